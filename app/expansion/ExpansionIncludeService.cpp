#include "expansion/ExpansionIncludeService.h"

#include "expansion/ExpansionProcessor.h"
#include "expansion/functions/IncludeFunctions.h"
#include "expansion/functions/IncludeUrl.h"
#include "foundation/Logger.h"

namespace {

// Names that exist without any item: the functions and script languages.
const QStringList& builtInNames() {
    static const QStringList names = {
        "/Url",      "/Lowercase", "/Uppercase", "/Capital",  "/DecodeHTML", "/EncodeHTML",
        "/Length",   "/Unicode",   "/Left",      "/Right",    "/Mid",        "/Repeat",
        "/Index",    "/Choose",    "/Count",     "/List",     "/Any",        "/Replace",
        "/Regex",    "/Extract",   "/Sort",      "/Case",     "/IncUpAll",   "/IncUp1st",
        "/IncLo1st", "/AppleScript", "/JavaScript", "/Shell", "/Swift",      "/Perl",
        "/PHP",      "/Python",    "/Python2",   "/Python3",  "/Ruby"};
    return names;
}

bool isBreak(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
           c == QLatin1Char('\r');
}

}  // namespace

ExpansionIncludeService::ExpansionIncludeService(std::shared_ptr<IncludableItems> items)
    : items_(std::move(items)) {
    if (!items_) {
        items_ = std::make_shared<FolderIncludableItems>(
            [] { return ExpansionProcessor::services().host->includesFolderPath(); });
    }
}

bool ExpansionIncludeService::isIncludableName(const QString& name) {
    if (name.isEmpty()) {
        return false;
    }
    if (ExpansionProcessor::isFunctionName(name) || ExpansionProcessor::isScriptLanguage(name)) {
        return true;
    }
    return items_->pathForItem(name).has_value();
}

qsizetype ExpansionIncludeService::includableNameLength(QStringView text) {
    if (text.isEmpty()) {
        return 0;
    }
    // Only a "/" or a possible item can begin a name: most markers end here.
    if (text.front() != QLatin1Char('/') && items_->longestItemName() == 0) {
        return 0;
    }
    if (isIncludableName(text.toString())) {
        return text.size();
    }
    const qsizetype limit =
        std::min<qsizetype>(std::max<qsizetype>(20, items_->longestItemName() + 1), text.size());
    for (qsizetype i = 1; i < limit; ++i) {
        if (isBreak(text.at(i)) && isIncludableName(text.left(i).toString())) {
            return i;
        }
    }
    return 0;
}

bool ExpansionIncludeService::isIncludableNamePrefix(QStringView text) {
    for (const QString& name : builtInNames()) {
        if (name.startsWith(text, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return items_->hasItemWithPrefix(text);
}

ExpansionText ExpansionIncludeService::urlResult(ExpansionProcessor& processor,
                                                 const ExpansionText& parameter,
                                                 const ExpansionVariables& variables, bool runScripts) {
    // Refused before the parameter is evaluated, so that nothing it reads
    // (the clipboard, a field) is sent anywhere. (An expansion that may not
    // fetch never gets here: the parser refuses /Url for every service.)
    if (ExpansionProcessor::services().host->userKeysHeld()) {
        Logger::logWithLevel(Logger::Warning, "/Url refused: the user's keys are held back");
        return ExpansionText();
    }
    const QString address = processor.parseString(parameter.string(), variables, nullptr, runScripts);
    const std::optional<QUrl> url = IncludeUrl::addressFor(address);
    if (!url) {
        Logger::logWithLevel(Logger::Warning,
                             "/Url refused: an address of length %@ is no http or https address",
                             address.size());
        return ExpansionText();
    }
    const IncludeUrl::Outcome outcome = IncludeUrl::fetch(*url);
    return ExpansionText(outcome.text ? *outcome.text : outcome.error);
}

ExpansionText ExpansionIncludeService::includeResult(ExpansionProcessor& processor, const QString& name,
                                                     const ExpansionText& parameter,
                                                     const ExpansionVariables& variables,
                                                     QStringList* collection, bool runScripts) {
    (void)collection;  // include results are only asked for in the evaluating pass
    Logger::logWithLevel(Logger::Trace, "### includeResult:%@ (parameter of length %@)", name,
                         parameter.length());
    if (name.startsWith(QLatin1Char('/'))) {
        if (ExpansionProcessor::isFunctionName(name)) {
            if (name.compare(QLatin1String("/Url"), Qt::CaseInsensitive) == 0) {
                return urlResult(processor, parameter, variables, runScripts);
            }
            const IncludeFunctions::Evaluation evaluation{processor, variables, runScripts};
            return IncludeFunctions::functionResult(name, parameter, evaluation).value_or(ExpansionText());
        }
        if (ExpansionProcessor::isScriptLanguage(name)) {
            if (!processor.scriptsAllowed()) {
                Logger::logWithLevel(Logger::Warning,
                                     "script %@ refused: the rule's set is not trusted to run code", name);
                processor.noteHeldBack();
                return ExpansionText();
            }
            IncludeScriptCall call;
            call.kind = IncludeScriptCall::Kind::language;
            call.name = name;
            call.parameter = parameter;
            call.variables = &variables;
            if (!runScripts) {
                return ExpansionText();
            }
            const IncludeItems::ScriptRunner& runner = IncludeItems::scriptRunner();
            if (!runner) {
                Logger::logWithLevel(Logger::Warning, "scripts are not available; %@ gives nothing", name);
                return ExpansionText();
            }
            return runner(processor, call);
        }
    }
    const std::optional<QString> path = items_->pathForItem(name);
    if (!path) {
        Logger::logWithLevel(Logger::Trace, "includable item of name length %@ not found", name.size());
        return ExpansionText();
    }
    if (!processor.scriptsAllowed()) {
        Logger::logWithLevel(Logger::Warning,
                             "include item refused: the rule's set is not trusted to open files");
        processor.noteHeldBack();
        return ExpansionText();
    }
    return IncludeItems::itemResult(processor, name, *path, parameter, variables, runScripts);
}
