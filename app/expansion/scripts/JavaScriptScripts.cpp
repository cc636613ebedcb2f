#include "expansion/scripts/JavaScriptScripts.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include "expansion/ExpansionProcessor.h"
#include "expansion/scripts/JavaScriptHelpers.h"
#include "expansion/scripts/ScriptDesktop.h"
#include "expansion/scripts/ScriptEnvironment.h"
#include "expansion/scripts/ScriptProcess.h"
#include "foundation/Logger.h"

namespace {

// The helper interrupts a script at the time-out itself and then answers;
// the program waits this much longer before it kills a helper whose engine
// is stuck inside one long operation.
constexpr double kHelperAnswerSeconds = 0.5;

QString& helperPathOverride() {
    static QString path;
    return path;
}

enum class HelperOutcome { answered, timedOut, failed };

struct HelperRun {
    HelperOutcome outcome = HelperOutcome::failed;
    QJsonObject answer;
};

// Runs the request in the helper; the console lines go to the log.
HelperRun runInHelper(ExpansionProcessor& processor, QJsonObject request, const QString& what) {
    HelperRun run;
    const QString helper = JavaScriptScripts::helperPath();
    if (!JavaScriptScripts::helperAvailable()) {
        Logger::logWithLevel(Logger::Warning, "%@ not run: the JavaScript helper %@ is missing", what, helper);
        return run;
    }
    QJsonObject environment;
    const QMap<QString, QString> variables = ScriptEnvironment::scriptVariables(processor);
    for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
        environment.insert(it.key(), it.value());
    }
    const double timeout = ScriptEnvironment::shellScriptTimeout();
    request.insert(QStringLiteral("environment"), environment);
    request.insert(QStringLiteral("timeout"), timeout);

    ScriptProcessResult result;
    {
        ScopedScriptRunning running;
        const double wait = timeout + kHelperAnswerSeconds;
        result = scriptProcessResult(
            JavaScriptHelpers::runRequest(helper, QJsonDocument(request).toJson(QJsonDocument::Compact), wait),
            wait);
    }
    if (!result.started) {
        return run;
    }
    if (result.timedOut) {
        run.outcome = HelperOutcome::timedOut;
        return run;
    }
    if (result.status != 0 || !result.output) {
        // Killed at its memory limit, or a broken answer.
        Logger::logWithLevel(Logger::Warning, "%@ ended without an answer (status %d)", what, result.status);
        return run;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(result.output->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        Logger::logWithLevel(Logger::Warning, "%@ gave an answer that cannot be read", what);
        return run;
    }
    run.answer = document.object();
    for (const QJsonValue& line : run.answer.value(QStringLiteral("log")).toArray()) {
        Logger::logWithLevel(Logger::Debug, "JavaScript console: %@", line.toString());
    }
    if (run.answer.value(QStringLiteral("timedOut")).toBool()) {
        Logger::logWithLevel(Logger::Warning, "%@ stopped at its time-out of %1.3f sec", what, timeout);
        run.outcome = HelperOutcome::timedOut;
        return run;
    }
    if (run.answer.contains(QStringLiteral("error"))) {
        Logger::logWithLevel(Logger::Warning, "%@ threw an exception", what);
        Logger::logWithLevel(Logger::Debug, "JavaScript exception: %@",
                             run.answer.value(QStringLiteral("error")).toString());
    }
    run.outcome = HelperOutcome::answered;
    return run;
}

}  // namespace

namespace JavaScriptScripts {

QString helperPath() {
    const QString& path = helperPathOverride();
    if (!path.isEmpty()) {
        return path;
    }
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quillmate-js");
}

void setHelperPath(const QString& path) {
    helperPathOverride() = path;
}

bool helperAvailable() {
    const QFileInfo info(helperPath());
    return info.isFile() && info.isExecutable();
}

ExpansionText markerResult(ExpansionProcessor& processor, const QString& markerName, const QString& script) {
    const HelperRun run =
        runInHelper(processor, QJsonObject{{QStringLiteral("script"), script}}, markerName + QStringLiteral(" script"));
    if (run.outcome == HelperOutcome::timedOut) {
        // A script stopped at its time-out has no value: the engine writes
        // no output on the way, so nothing was written until then.
        return {};
    }
    if (run.outcome != HelperOutcome::answered) {
        return ExpansionText(QStringLiteral("cannot run %1 script").arg(markerName));
    }
    // A script that throws, or whose value is undefined or null, gives the
    // empty text, as the other languages' failures do.
    const QString result = run.answer.value(QStringLiteral("result")).toString();
    Logger::logWithLevel(Logger::Trace, "script result of length %d", static_cast<int>(result.size()));
    return ExpansionText(result);
}

std::optional<ExpansionPreprocessing::Replacements> preprocessingReplacements(
    ExpansionProcessor& processor, const ExpansionPreprocessing::Script& script,
    const QString& rest, qsizetype* pairsGiven) {
    const HelperRun run = runInHelper(
        processor,
        QJsonObject{
            {QStringLiteral("script"), script.script},
            {QStringLiteral("expansion"), rest},
            {QStringLiteral("maxPairs"), double(ExpansionPreprocessing::kMaxReplacementPairs)}},
        QStringLiteral("JavaScript preprocessing script"));
    if (run.outcome != HelperOutcome::answered || !run.answer.contains(QStringLiteral("pairs"))) {
        return std::nullopt;
    }
    const QJsonArray given = run.answer.value(QStringLiteral("pairs")).toArray();
    ExpansionPreprocessing::Replacements pairs;
    const qsizetype taken = std::min(given.size(), ExpansionPreprocessing::kMaxReplacementPairs);
    pairs.reserve(taken);
    for (qsizetype index = 0; index < taken; ++index) {
        const QJsonArray keyAndValue = given.at(index).toArray();
        if (keyAndValue.size() == 2 && keyAndValue.at(0).isString() &&
            keyAndValue.at(1).isString()) {
            pairs.append({keyAndValue.at(0).toString(), keyAndValue.at(1).toString()});
        }
    }
    if (pairsGiven != nullptr) {
        *pairsGiven = std::max<qsizetype>(
            given.size(), qsizetype(run.answer.value(QStringLiteral("pairsGiven")).toDouble(0)));
    }
    return pairs;
}

}  // namespace JavaScriptScripts
