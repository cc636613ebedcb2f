#pragma once
// A rule's JSON record, as the storage bridge sends it to the core and reads
// it back: the abbreviation without its set's common prefix and suffix, its
// identity and time stamps, its owning set, the expansion either by digest or
// inline (Base64), the effective options, the comment, the rank and whether
// it is struck through.
#include <QByteArray>
#include <QJsonObject>
#include <QStringList>

#include <optional>

#include "model/Abbreviation.h"

class AbbreviationSet;

namespace RuleJSON {

// The record of the rule. Empty only for a rule the core could not take
// (none at present: every rule gives a record).
QJsonObject toJSONDictionary(const Abbreviation& rule);

// A new rule from a record of the core, owned by the set (which may be
// none). The rule is not marked for saving; content stored by digest is
// loaded when first asked for.
AbbreviationPtr fromJSONDictionary(const QJsonObject& record, AbbreviationSet* set);

// The members of a rule's record that a rule is made from, as a JSON
// object gives them: a text member of another kind reads as an empty text,
// a flag as false, the rank as 0; the expansion, its encoding and the
// description are kept only when they are texts. A reader of the core's
// pages fills it without building a JSON object per rule.
struct RuleRecord {
    QString uuid;
    QString hostUuid;
    bool enabled = false;
    bool deleted = false;
    QString abbreviationType;
    QString abbreviation;
    double rank = 0.0;
    QString expansionType;
    std::optional<QString> expansionEncoding;
    std::optional<QString> expansion;
    // The expansion's bytes, already decoded by a reader that did so as it
    // read (no text copy of a long expansion is made then): when given, they
    // are the content and `expansion` and its encoding are not looked at.
    std::optional<QByteArray> expansionData;
    QString expansionSha;
    QStringList options;
    std::optional<QString> description;
    QString timestamp;
    QString baseTimestamp;
};

// The members of the record as a JSON object holds them.
RuleRecord recordOfJSONDictionary(const QJsonObject& record);

// The same rule as fromJSONDictionary makes from the record's object.
AbbreviationPtr fromRecord(const RuleRecord& record, AbbreviationSet* set);

}  // namespace RuleJSON
