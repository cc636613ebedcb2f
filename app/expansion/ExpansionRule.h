#pragma once
// What the expansion processor needs of the matched rule and its set, as a
// plain record. The rule objects fill it (glue beside them); tests and the
// command-line tool write it directly, so the processor does not depend on
// how rules are stored.
#include <QString>

#include <optional>

#include "expansion/ExpansionMarks.h"
#include "foundation/text/AttributedString.h"

struct ExpansionRule {
    enum Type { plainText = 0, picture = 1, formattedText = 2 };

    QString abbreviation;
    QString expansionString;  // the plain text of the expansion
    int expansionType = plainText;
    std::optional<AttributedString> formattedExpansion;
    bool wholeWord = false;
    bool isRegularExpression = false;
    // The rule's date language without region; empty: the preferred one.
    QString dateLanguage;
    // The visible name of the rule's set, and its identity.
    QString setName;
    QString setUUID;
    // Whether the rule's set may run code, fetch addresses or open files.
    // Sets the user imported or subscribed to may not until the user allows
    // them; an expansion that involves an untrusted rule (nested ones too)
    // runs with all of these off.
    bool trusted = true;
    // Leading backspace key markers: how many backspaces they describe and
    // how many characters they take.
    int backspacesBeforeExpansion = 0;
    int lengthOfBackspaceDescription = 0;
    // The rule's stored expansion could not be read (the database is
    // damaged): it is never expanded, so that the abbreviation is not
    // deleted for nothing.
    bool expansionUnreadable = false;

    bool isHTML() const {
        return expansionType == plainText && expansionString.startsWith(ExpansionMarks::htmlPrefix());
    }
};
