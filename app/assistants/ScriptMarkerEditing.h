#pragma once
// What the script assistant reads and writes: script markers "{/<language>",
// a line feed, the script, a line feed, "}"; the eight languages it offers;
// the template of each language from the "ScriptTemplates" property list.
//
// AppleScript scripts do not run on this system. The language stays in the
// list so that markers written elsewhere open and are written back
// unchanged; the assistant says that they do not run. Swift, PHP and the
// other interpreters run where they are installed.
#include <QString>
#include <QStringList>

namespace ScriptMarkerEditing {

// AppleScript JavaScript Shell Perl PHP Python Ruby Swift (indexes 0 … 7).
const QStringList& scriptLanguages();
inline constexpr int appleScriptIndex = 0;
inline constexpr int shellIndex = 2;
// Whether scripts of the language at the index run here.
bool isRunnableHere(int languageIndex);

// The resource the templates are read from, each time one is needed.
inline const QString templatesResource = QStringLiteral(":/assistants/ScriptTemplates.plist");
// The language's template, white space trimmed at both ends; empty when the
// file, its entry or the language is missing.
QString scriptTemplateForLanguage(const QString& language, const QString& path = templatesResource);

// What a marker opens with.
struct Opening {
    int languageIndex = appleScriptIndex;
    QString text;         // the script, or the template of a new marker
    bool isSeed = false;  // "{/script}": a new marker
};
// "{/script}" opens with Shell and its template. Otherwise the language is
// the first word of letters after "{/" (any case; a word not in the list
// reads as AppleScript) and the script is the rest, trimmed; a Python
// version digit after the word comes first, as the line "#Python2"/"#Python3".
Opening openingForMarker(const QString& marker, const QString& templatesPath = templatesResource);

// The marker for the language at the index and the editor's text: the text
// trimmed; a first line "#Python2" or "#Python3" under Python becomes the
// language's version ("{/Python3\n…\n}").
QString scriptMarker(int languageIndex, const QString& text);

// The editor's text after a change of language: the new template when the
// trimmed text is still the old language's template, else the text as it is.
QString textAfterLanguageChange(const QString& text, const QString& oldTemplate, const QString& newTemplate);

}  // namespace ScriptMarkerEditing
