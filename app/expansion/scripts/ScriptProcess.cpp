#include "expansion/scripts/ScriptProcess.h"

#include <QStringDecoder>

#include "foundation/LWScripts.h"
#include "foundation/Logger.h"

ScriptProcessResult runScriptProcess(const QString& program, const QStringList& arguments,
                                     const QStringList& environment, double timeoutSeconds,
                                     LWChildProcess::ErrorOutput errors,
                                     const std::optional<QByteArray>& input) {
    LWChildProcess::Options options;
    options.program = program;
    options.arguments = arguments;
    if (!environment.isEmpty()) {
        options.environment = environment;
    }
    options.standardInput = input;
    options.timeoutSeconds = timeoutSeconds;
    options.graceSeconds = LWScripts::gracePeriodSeconds();
    options.errorOutput = errors;
    options.outputThroughPipe = true;
    return scriptProcessResult(LWChildProcess::run(options), timeoutSeconds);
}

ScriptProcessResult scriptProcessResult(const LWChildProcess::Result& run, double timeoutSeconds) {
    ScriptProcessResult result;
    result.started = run.started;
    result.timedOut = run.timedOut;
    result.status = run.status();
    if (!run.started) {
        Logger::logWithLevel(Logger::Warning, "script could not start: %@", run.launchError);
        return result;
    }
    if (run.timedOut) {
        Logger::logWithLevel(Logger::Warning, "script stopped at its time-out of %1.3f sec",
                             timeoutSeconds);
    }
    if (run.outputTruncated) {
        Logger::logWithLevel(Logger::Warning, "script output cut at %d bytes",
                             static_cast<int>(run.output.size()));
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(run.output);
    if (!decoder.hasError()) {
        result.output = std::move(text);
    }
    Logger::logWithLevel(Logger::Trace, "script ended: status %d, %1.3f sec, %d bytes of output",
                         result.status, run.durationSeconds, static_cast<int>(run.output.size()));
    return result;
}
