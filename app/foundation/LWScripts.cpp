#include "foundation/LWScripts.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

#include <atomic>

#include "foundation/LWLogRedaction.h"
#include "foundation/Logger.h"

namespace {

std::atomic<double> gracePeriod{0.5};

// The bytes as UTF-8 text, or nothing when they are not valid UTF-8.
std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

QString expandTilde(const QString& path) {
    if (path == QLatin1String("~")) {
        return QDir::homePath();
    }
    if (path.startsWith(QLatin1String("~/"))) {
        return QDir::homePath() + path.mid(1);
    }
    return path;
}

QString shownArguments(const QStringList& arguments) {
    QStringList shown;
    for (const QString& argument : arguments) {
        shown.append(LWLogRedaction::redactedText(argument, 80));
    }
    return LWLogRedaction::shortened(QLatin1Char('(') + shown.join(QStringLiteral(", ")) +
                                     QLatin1Char(')'));
}

}  // namespace

void LWScripts::setGracePeriodSeconds(double seconds) {
    gracePeriod = seconds < 0 ? 0 : seconds;
}

double LWScripts::gracePeriodSeconds() {
    return gracePeriod;
}

std::optional<QString> LWScripts::runShellScriptWithParametersTimeout(
    const QString& scriptPath, const QStringList& parameters, double timeoutSeconds,
    const std::optional<QStringList>& environment) {
    // An absolute path, so that a bare name is never looked up in PATH.
    const QString path = QFileInfo(expandTilde(scriptPath)).absoluteFilePath();
    const QString name = QFileInfo(path).fileName();
    Logger::logWithLevel(Logger::Trace, "running script %@", name);

    LWChildProcess::Options options;
    options.program = path;
    options.arguments = parameters;
    options.timeoutSeconds = timeoutSeconds;
    options.graceSeconds = gracePeriod;
    options.environment = environment;
    options.errorOutput = LWChildProcess::ErrorOutput::WithOutput;
    Logger::logWithLevel(Logger::Trace, "launching %@", path);
    const LWChildProcess::Result result = LWChildProcess::run(options);
    if (!result.started) {
        if (result.outputFile.isEmpty()) {
            Logger::logWithLevel(Logger::Trace, "mkstemp failed: %@", result.launchError);
            return QStringLiteral("cannot create temporary file");
        }
        return QStringLiteral("script %1 failed: %2").arg(name, result.launchError);
    }
    Logger::logWithLevel(Logger::Trace, "temp file: %@", result.outputFile);
    if (result.timedOut) {
        Logger::logWithLevel(Logger::Trace, "script timeout: %@ %@", name,
                             shownArguments(parameters));
    }
    Logger::logWithLevel(Logger::Trace, "stopped; duration = %1.3f sec", result.durationSeconds);
    Logger::logWithLevel(Logger::Trace, "status = %d", result.status());
    std::optional<QString> text = strictUtf8(result.output);
    if (Logger::isEnabled(Logger::Trace)) {
        Logger::logWithLevel(Logger::Trace, "script result: %@",
                             text ? LWLogRedaction::redactedText(*text) : QStringLiteral("(null)"));
    }
    return text;
}

std::optional<QString> LWScripts::commandResult(const QStringList& argv, double timeoutSeconds) {
    if (argv.isEmpty() || argv.front().isEmpty()) {
        Logger::logWithLevel(Logger::Warning, "commandResult: no program given");
        return std::nullopt;
    }
    Logger::logWithLevel(Logger::Trace, "run command: %@", shownArguments(argv));
    LWChildProcess::Options options;
    options.program = argv.front();
    options.arguments = argv.mid(1);
    options.timeoutSeconds = timeoutSeconds;
    options.graceSeconds = gracePeriod;
    options.errorOutput = LWChildProcess::ErrorOutput::Inherit;
    const LWChildProcess::Result result = LWChildProcess::run(options);
    if (!result.started) {
        Logger::logWithLevel(Logger::Warning, "command %@ failed: %@",
                             LWLogRedaction::redactedText(argv.front()), result.launchError);
        return std::nullopt;
    }
    if (result.timedOut) {
        Logger::logWithLevel(Logger::Warning, "command %@ stopped after %1.3f sec",
                             LWLogRedaction::redactedText(argv.front()), timeoutSeconds);
    }
    return strictUtf8(result.output);
}

std::optional<QString> LWScripts::shellCommandResult(const QString& commandLine,
                                                     double timeoutSeconds) {
    const QStringList argv{QStringLiteral("/bin/sh"), QStringLiteral("-c"), commandLine};
    Logger::logWithLevel(Logger::Trace, "run command: %@", shownArguments(argv));
    LWChildProcess::Options options;
    options.program = argv.front();
    options.arguments = argv.mid(1);
    options.timeoutSeconds = timeoutSeconds;
    options.graceSeconds = gracePeriod;
    options.errorOutput = LWChildProcess::ErrorOutput::Inherit;
    const LWChildProcess::Result result = LWChildProcess::run(options);
    if (!result.started) {
        Logger::logWithLevel(Logger::Warning, "shellCommandResult failed for %@: %@",
                             LWLogRedaction::redactedText(commandLine), result.launchError);
        return std::nullopt;
    }
    if (result.timedOut) {
        Logger::logWithLevel(Logger::Warning, "shellCommandResult stopped %@ after %1.3f sec",
                             LWLogRedaction::redactedText(commandLine), timeoutSeconds);
    }
    return strictUtf8(result.output);
}

void LWScripts::openFile(const QString& path) {
    Logger::logWithLevel(Logger::Trace, "opening %@", path);
    // An absolute path can never be taken for an option of the opener.
    const QString absolute = QFileInfo(expandTilde(path)).absoluteFilePath();
    // The viewer lives on its own: not our child, and what it prints does
    // not land in our standard output or error.
    QProcess opener;
    opener.setProgram(QStringLiteral("xdg-open"));
    opener.setArguments({absolute});
    opener.setStandardInputFile(QProcess::nullDevice());
    opener.setStandardOutputFile(QProcess::nullDevice());
    opener.setStandardErrorFile(QProcess::nullDevice());
    if (!opener.startDetached()) {
        Logger::logWithLevel(Logger::Warning, "opening file %@ failed: %@", path,
                             "xdg-open could not be started");
    }
    Logger::logWithLevel(Logger::Trace, "opened");
}
