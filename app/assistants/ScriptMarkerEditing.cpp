#include "assistants/ScriptMarkerEditing.h"

#include "foundation/LWPropertyList.h"
#include "foundation/Logger.h"

#include <QVariantMap>

namespace ScriptMarkerEditing {

namespace {

bool isAsciiLetter(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isPython(const QString& language) {
    return language.compare(QLatin1String("Python"), Qt::CaseInsensitive) == 0;
}

}  // namespace

const QStringList& scriptLanguages() {
    static const QStringList languages = {
        QStringLiteral("AppleScript"), QStringLiteral("JavaScript"), QStringLiteral("Shell"),
        QStringLiteral("Perl"),        QStringLiteral("PHP"),        QStringLiteral("Python"),
        QStringLiteral("Ruby"),        QStringLiteral("Swift")};
    return languages;
}

bool isRunnableHere(int languageIndex) {
    return languageIndex > appleScriptIndex && languageIndex < scriptLanguages().size();
}

QString scriptTemplateForLanguage(const QString& language, const QString& path) {
    const LWPropertyList::ReadResult read = LWPropertyList::readFile(path);
    if (!read.value) {
        Logger::logWithLevel(Logger::Warning, "script templates cannot be read: %@", read.error);
        return QString();
    }
    const QVariant entry = read.value->toMap().value(language);
    if (entry.typeId() != QMetaType::QString) {
        return QString();
    }
    return entry.toString().trimmed();
}

Opening openingForMarker(const QString& marker, const QString& templatesPath) {
    Opening opening;
    QString inner = marker;
    if (marker.size() >= 3 && marker.startsWith(QLatin1String("{/")) && marker.endsWith(QLatin1Char('}'))) {
        inner = marker.mid(2, marker.size() - 3);
    }
    if (inner == QLatin1String("script")) {
        // A new script: Shell is the language that runs everywhere here.
        opening.isSeed = true;
        opening.languageIndex = shellIndex;
        opening.text = scriptTemplateForLanguage(scriptLanguages().at(shellIndex), templatesPath);
        return opening;
    }
    qsizetype wordStart = 0;
    while (wordStart < inner.size() && !isAsciiLetter(inner.at(wordStart))) {
        ++wordStart;
    }
    qsizetype wordEnd = wordStart;
    while (wordEnd < inner.size() && isAsciiLetter(inner.at(wordEnd))) {
        ++wordEnd;
    }
    const QString word = inner.mid(wordStart, wordEnd - wordStart);
    QString source = word.isEmpty() ? inner : inner.mid(wordEnd);
    source = source.trimmed();
    // The first language is the one every other word falls back to.
    for (int index = static_cast<int>(scriptLanguages().size()) - 1; index >= 1; --index) {
        if (word.compare(scriptLanguages().at(index), Qt::CaseInsensitive) == 0) {
            opening.languageIndex = index;
            break;
        }
    }
    // The version digit that followed the word ("{/Python3\n…").
    if (isPython(word) && source.size() >= 2 &&
        (source.at(0) == QLatin1Char('2') || source.at(0) == QLatin1Char('3')) && source.at(1) == QLatin1Char('\n')) {
        Logger::logWithLevel(Logger::Trace, "Python version");
        source = QStringLiteral("#Python") + source;
    }
    opening.text = source;
    return opening;
}

QString scriptMarker(int languageIndex, const QString& text) {
    QString language = scriptLanguages().value(languageIndex, scriptLanguages().at(appleScriptIndex));
    QString script = text.trimmed();
    if (isPython(language) && script.size() >= 9 &&
        (script.startsWith(QLatin1String("#Python2\n")) || script.startsWith(QLatin1String("#Python3\n")))) {
        language += script.at(7);
        script = script.mid(9);
    }
    return QStringLiteral("{/") + language + QLatin1Char('\n') + script + QStringLiteral("\n}");
}

QString textAfterLanguageChange(const QString& text, const QString& oldTemplate, const QString& newTemplate) {
    return text.trimmed() == oldTemplate ? newTemplate : text;
}

}  // namespace ScriptMarkerEditing
