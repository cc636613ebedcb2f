#include "expansion/scripts/ScriptMarkers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "expansion/ExpansionContext.h"
#include "expansion/ExpansionProcessor.h"
#include "expansion/scripts/JavaScriptScripts.h"
#include "expansion/scripts/ScriptDesktop.h"
#include "expansion/scripts/ScriptEnvironment.h"
#include "expansion/scripts/ScriptProcess.h"
#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/QMPaths.h"

namespace {

QString& runScriptsFolderOverride() {
    static QString folder;
    return folder;
}

QString cannotRun(const QString& markerName) {
    return QStringLiteral("cannot run %1 script").arg(markerName);
}

// The built-in runners: sh scripts that hand the script, their only
// argument, to the interpreter found along PATH (the search path of the
// child's environment).
const QMap<QString, QByteArray>& builtInRunners() {
    static const QMap<QString, QByteArray> runners = {
        {"RunPerl.perl", "#!/bin/sh\nexec perl -e \"$1\"\n"},
        {"RunPHP.php", "#!/bin/sh\nexec php -r \"$1\"\n"},
        {"RunPython3.py", "#!/bin/sh\nexec python3 -c \"$1\"\n"},
        {"RunRuby.ruby", "#!/bin/sh\nexec ruby -e \"$1\"\n"},
        // The Swift interpreter takes its script on standard input ("-").
        {"RunSwift.swift", "#!/bin/sh\nprintf '%s\\n' \"$1\" | swift -\n"},
    };
    return runners;
}

bool& missingMessageShown(ExpansionProcessor& processor, const QString& family) {
    if (family == QLatin1String("PHP")) return processor.phpMissingMessageShown;
    if (family == QLatin1String("Perl")) return processor.perlMissingMessageShown;
    if (family == QLatin1String("Ruby")) return processor.rubyMissingMessageShown;
    if (family == QLatin1String("Swift")) return processor.swiftMissingMessageShown;
    return processor.pythonMissingMessageShown;
}

// The alert once per expansion and family; the expansion is not inserted.
QString interpreterMissing(ExpansionProcessor& processor, const QString& markerName,
                           const QString& family) {
    bool& shown = missingMessageShown(processor, family);
    Logger::logWithLevel(Logger::Warning, "%@ script not run: %@ is not available", markerName, family);
    if (!shown) {
        shown = true;
        ScriptDesktop::shared().showMissingInterpreterAlert(family);
        ExpansionProcessor::setExpansionCancellationType(family + QStringLiteral(" missing"));
    }
    return cannotRun(markerName);
}

}  // namespace

namespace ScriptMarkers {

std::optional<InterpreterRunner> interpreterRunnerFor(const QString& markerName) {
    const auto is = [&](const char* name) {
        return markerName.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };
    if (is("/Perl")) return InterpreterRunner{"RunPerl.perl", "perl", "Perl"};
    if (is("/PHP")) return InterpreterRunner{"RunPHP.php", "php", "PHP"};
    if (is("/Python") || is("/Python3")) return InterpreterRunner{"RunPython3.py", "python3", "Python"};
    // Python 2 is not part of current systems: only a runner of the user's
    // own can run it.
    if (is("/Python2")) return InterpreterRunner{"RunPython2.py", QString(), "Python"};
    if (is("/Ruby")) return InterpreterRunner{"RunRuby.ruby", "ruby", "Ruby"};
    // Where a Swift toolchain is installed, `swift` runs the script.
    if (is("/Swift")) return InterpreterRunner{"RunSwift.swift", "swift", "Swift"};
    return std::nullopt;
}

QString runScriptsFolder() {
    const QString& folder = runScriptsFolderOverride();
    return folder.isEmpty() ? QMPaths::dataDirectory() + QStringLiteral("/RunScripts") : folder;
}

void setRunScriptsFolder(const QString& folder) {
    runScriptsFolderOverride() = folder;
}

std::optional<QString> customRunScriptPath(const QString& fileName) {
    const QString path = runScriptsFolder() + QLatin1Char('/') + fileName;
    const QFileInfo info(path);
    if (info.exists() && !info.isDir()) {
        return path;
    }
    return std::nullopt;
}

std::optional<QString> builtInRunnerPath(const QString& fileName) {
    const auto found = builtInRunners().constFind(fileName);
    if (found == builtInRunners().constEnd()) {
        return std::nullopt;
    }
    QString error;
    const QString runtime = QMPaths::privateRuntimeDirectory(&error);
    if (runtime.isNull()) {
        Logger::logWithLevel(Logger::Warning, "no private folder for script runners: %@", error);
        return std::nullopt;
    }
    const QString folder = runtime + QStringLiteral("/runners");
    if (!QMPaths::makePrivateDirectory(folder)) {
        Logger::logWithLevel(Logger::Warning, "cannot create the folder of script runners");
        return std::nullopt;
    }
    const QString path = folder + QLatin1Char('/') + fileName;
    QFile existing(path);
    if (QFileInfo(path).isSymLink() || !existing.open(QIODevice::ReadOnly) ||
        existing.readAll() != *found) {
        existing.close();
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(*found) != found->size() || !file.commit()) {
            Logger::logWithLevel(Logger::Warning, "cannot write the script runner %@", fileName);
            return std::nullopt;
        }
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
    }
    return path;
}

QString shellQuoted(const QString& value) {
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString scriptText(ExpansionProcessor& processor, const QString& markerName,
                   const ExpansionText& parameter, const ExpansionVariables& variables,
                   bool runScripts) {
    const QString& raw = parameter.string();
    const bool quoting =
        markerName.compare(QLatin1String("/Shell"), Qt::CaseInsensitive) == 0 &&
        ExpansionContext::store().boolForKey(QStringLiteral("shellQuoteMarkerValues"));
    if (!quoting) {
        return processor.parseString(raw, variables, nullptr, runScripts);
    }
    QString script;
    qsizetype i = 0;
    qsizetype literalStart = 0;
    while (i < raw.size()) {
        if (raw.at(i) == QLatin1Char('{')) {
            const qsizetype end = ExpansionProcessor::findMatchingBraceIn(raw, i);
            if (end > i) {
                script += raw.mid(literalStart, i - literalStart);
                const QString marker = raw.mid(i, end - i);
                const QString value = processor.parseString(marker, variables, nullptr, runScripts);
                // A marker that stays as written is text of the script.
                script += value == marker ? marker : shellQuoted(value);
                i = end;
                literalStart = i;
                continue;
            }
        }
        ++i;
    }
    script += raw.mid(literalStart);
    return script;
}

ExpansionText scriptMarkerResult(ExpansionProcessor& processor, const QString& markerName,
                                 const ExpansionText& parameter,
                                 const ExpansionVariables& variables, bool runScripts) {
    const QString script = scriptText(processor, markerName, parameter, variables, runScripts);
    Logger::logWithLevel(Logger::Trace, "inline script parameter of length %d",
                         static_cast<int>(script.size()));
    if (!runScripts || !processor.scriptsAllowed()) {
        if (!processor.scriptsAllowed()) {
            Logger::logWithLevel(Logger::Info, "%@ not run: the rule's set is not allowed to run scripts",
                                 markerName);
            processor.noteHeldBack();
        }
        return {};
    }
    const auto is = [&](const char* name) {
        return markerName.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };

    if (is("/Shell")) {
        const QStringList environment = ScriptEnvironment::environmentForScript(processor);
        ScriptProcessResult run;
        {
            ScopedScriptRunning running;
            run = runScriptProcess(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script},
                                   environment, ScriptEnvironment::shellScriptTimeout(),
                                   LWChildProcess::ErrorOutput::Discard);
        }
        if (!run.started) {
            return ExpansionText(cannotRun(markerName));
        }
        // At its time-out a script's result is what it wrote until then,
        // whatever status the termination left.
        if ((run.status != 0 && !run.timedOut) || !run.output) {
            // A failing command gives no result, as it always has.
            Logger::logWithLevel(Logger::Warning, "/Shell script ended with status %d%@", run.status,
                                 run.output ? "" : " and output that is not UTF-8");
            return {};
        }
        QString output = *run.output;
        if (output.endsWith(QLatin1Char('\n'))) {
            output.chop(1);
        }
        Logger::logWithLevel(Logger::Trace, "script result of length %d", static_cast<int>(output.size()));
        return ExpansionText(output);
    }

    if (is("/JavaScript")) {
        return JavaScriptScripts::markerResult(processor, markerName, script);
    }

    const std::optional<InterpreterRunner> runner = interpreterRunnerFor(markerName);
    if (!runner) {
        // AppleScript has no runner here.
        Logger::logWithLevel(Logger::Warning, "%@ script not run: no runner on this system", markerName);
        return ExpansionText(cannotRun(markerName));
    }
    QString program;
    QStringList arguments;
    if (const std::optional<QString> custom = customRunScriptPath(runner->runnerFileName)) {
        program = *custom;
        arguments = {script};
    } else {
        if (runner->interpreter.isEmpty() ||
            !ScriptEnvironment::scriptLanguagePath(runner->interpreter)) {
            return ExpansionText(interpreterMissing(processor, markerName, runner->family));
        }
        const std::optional<QString> builtIn = builtInRunnerPath(runner->runnerFileName);
        if (!builtIn) {
            Logger::logWithLevel(Logger::Warning, "%@ script not run: its runner is missing", markerName);
            return ExpansionText(cannotRun(markerName));
        }
        // Read by sh, so that a folder mounted without exec rights serves too.
        program = QStringLiteral("/bin/sh");
        arguments = {*builtIn, script};
    }
    Logger::logWithLevel(Logger::Trace, "script path = %@", program);
    const QStringList environment = ScriptEnvironment::environmentForScript(processor);
    ScriptProcessResult run;
    {
        ScopedScriptRunning running;
        run = runScriptProcess(program, arguments, environment, ScriptEnvironment::shellScriptTimeout(),
                               LWChildProcess::ErrorOutput::WithOutput);
    }
    // At the time-out, too, the output written until then is the result.
    if (!run.started || !run.output) {
        if (run.started) {
            Logger::logWithLevel(Logger::Warning, "%@ script output is not UTF-8", markerName);
        }
        return ExpansionText(cannotRun(markerName));
    }
    Logger::logWithLevel(Logger::Trace, "script result of length %d", static_cast<int>(run.output->size()));
    return ExpansionText(*run.output);
}

}  // namespace ScriptMarkers
