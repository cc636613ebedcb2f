#include "expansion/scripts/ExecutableItems.h"

#include <QFileInfo>
#include <QProcessEnvironment>

#include "expansion/ExpansionProcessor.h"
#include "expansion/scripts/LWAppleScript.h"
#include "expansion/scripts/ScriptDesktop.h"
#include "expansion/scripts/ScriptEnvironment.h"
#include "expansion/scripts/ScriptProcess.h"
#include "foundation/Logger.h"

namespace ExecutableItems {

QString executableItemResult(const QString& path, const QString& parameter, bool trusted,
                             double timeoutSeconds, const std::optional<QStringList>& environment) {
    const QString name = QFileInfo(path).fileName();
    if (!trusted) {
        Logger::logWithLevel(Logger::Info, "item %@ not run: its set is not allowed to run programs", name);
        return {};
    }
    // An absolute path, so that a bare name is never looked up in PATH.
    const QString program = QFileInfo(path).absoluteFilePath();
    const QStringList arguments = parameter.isEmpty() ? QStringList() : QStringList{parameter};
    Logger::logWithLevel(Logger::Trace, "### -- shell script %@ (%d arguments)", name,
                         static_cast<int>(arguments.size()));
    const ScriptProcessResult run = runScriptProcess(
        program, arguments,
        environment ? *environment : QProcessEnvironment::systemEnvironment().toStringList(),
        timeoutSeconds, LWChildProcess::ErrorOutput::WithOutput);
    if (!run.started) {
        Logger::logWithLevel(Logger::Warning, "item %@ gave no result: it could not start", name);
        return QStringLiteral("<script error>");
    }
    // At the time-out the output written until then is the result.
    if (!run.output) {
        Logger::logWithLevel(Logger::Warning, "item %@ wrote output that is not UTF-8", name);
        return QStringLiteral("<?>");
    }
    Logger::logWithLevel(Logger::Trace, "### script result of length %d", static_cast<int>(run.output->size()));
    return *run.output;
}

ExpansionText runExecutableItem(ExpansionProcessor& processor, const QString& path,
                                const QString& parameter, bool runScripts) {
    if (!runScripts || !processor.scriptsAllowed()) {
        if (!processor.scriptsAllowed()) {
            processor.noteHeldBack();
        }
        return {};
    }
    const QStringList environment = ScriptEnvironment::environmentForScript(processor);
    QString result;
    {
        ScopedScriptPause pause;
        result = executableItemResult(path, parameter, true, ScriptEnvironment::shellScriptTimeout(),
                                      environment);
    }
    return ExpansionText(resultAfterBlock(processor, result));
}

ExpansionText appleScriptItemResult(ExpansionProcessor& processor, const QString& path,
                                    const QString& parameter, bool runScripts) {
    if (!runScripts || !processor.scriptsAllowed()) {
        if (!processor.scriptsAllowed()) {
            processor.noteHeldBack();
        }
        return {};
    }
    std::optional<LWAppleScript> script = LWAppleScript::scriptWithPath(path);
    if (!script) {
        return {};
    }
    std::optional<QString> result = script->runHandler(QStringLiteral("expand"), QStringList{parameter});
    if (!result) {
        result = script->run();
    }
    if (!result) {
        const std::optional<QVariantMap>& error = script->error();
        if (error && error->contains(LWAppleScript::briefMessageKey)) {
            result = QStringLiteral("<script error: %1>").arg(error->value(LWAppleScript::briefMessageKey).toString());
        } else if (error && error->contains(LWAppleScript::numberKey)) {
            result = QStringLiteral("<script error #%1>").arg(error->value(LWAppleScript::numberKey).toString());
        } else {
            result = QStringLiteral("<script error>");
        }
        Logger::logWithLevel(Logger::Warning, "AppleScript item %@ not run: %@", QFileInfo(path).fileName(),
                             LWAppleScript::unavailableMessage());
    }
    return ExpansionText(resultAfterBlock(processor, *result));
}

QString resultAfterBlock(ExpansionProcessor& processor, const QString& result) {
    if (!result.startsWith(QLatin1String("{{"))) {
        return result;
    }
    const qsizetype end = ExpansionProcessor::findMatchingBraceIn(result, 0);
    Logger::logWithLevel(Logger::Trace, "### end of block = %d", static_cast<int>(end));
    if (end < 4) {
        return result;
    }
    const QString inside = result.mid(2, end - 4);
    const QString rest = result.mid(end);
    const std::optional<QString> postProcessing =
        processor.handleDefinedVariables(processor.parseAssignments(inside, {}, nullptr, false));
    if (!postProcessing) {
        return rest;
    }
    const bool all = postProcessing->startsWith(QLatin1String("all"));
    if (!all && !postProcessing->startsWith(QLatin1String("marker"))) {
        return rest;
    }
    ExpansionText text(rest);
    processor.parseExpansion(text, {}, nullptr, all && processor.scriptsAllowed());
    Logger::logWithLevel(Logger::Trace, "postProcessing script result (%d): %d characters before, %d after",
                         all ? 1 : 0, static_cast<int>(rest.size()), static_cast<int>(text.length()));
    return text.string();
}

}  // namespace ExecutableItems
