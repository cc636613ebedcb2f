#include "expansion/scripts/ScriptingIncludes.h"

#include "expansion/ExpansionProcessor.h"
#include "expansion/scripts/ScriptMarkers.h"

namespace {

const QStringList& scriptLanguageNames() {
    static const QStringList names = {"/AppleScript", "/JavaScript", "/Shell", "/Swift", "/Perl",
                                      "/PHP",         "/Python",     "/Python2", "/Python3", "/Ruby"};
    return names;
}

bool isIncludeBreak(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
           c == QLatin1Char('\r');
}

}  // namespace

ScriptingIncludes::ScriptingIncludes(std::shared_ptr<ExpansionIncludes> functions)
    : functions_(functions ? std::move(functions) : std::make_shared<NoIncludes>()) {}

qsizetype ScriptingIncludes::scriptLanguageNameLength(QStringView text) {
    for (const QString& name : scriptLanguageNames()) {
        if (text.size() >= name.size() &&
            text.left(name.size()).compare(name, Qt::CaseInsensitive) == 0 &&
            (text.size() == name.size() || isIncludeBreak(text.at(name.size())))) {
            return name.size();
        }
    }
    return 0;
}

qsizetype ScriptingIncludes::includableNameLength(QStringView text) {
    if (const qsizetype length = scriptLanguageNameLength(text)) {
        return length;
    }
    return functions_->includableNameLength(text);
}

bool ScriptingIncludes::isIncludableNamePrefix(QStringView text) {
    for (const QString& name : scriptLanguageNames()) {
        if (name.startsWith(text, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return functions_->isIncludableNamePrefix(text);
}

ExpansionText ScriptingIncludes::includeResult(ExpansionProcessor& processor, const QString& name,
                                               const ExpansionText& parameter,
                                               const ExpansionVariables& variables,
                                               QStringList* collection, bool runScripts) {
    if (ExpansionProcessor::isScriptLanguage(name)) {
        return ScriptMarkers::scriptMarkerResult(processor, name, parameter, variables, runScripts);
    }
    return functions_->includeResult(processor, name, parameter, variables, collection, runScripts);
}
