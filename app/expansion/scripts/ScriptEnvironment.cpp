#include "expansion/scripts/ScriptEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <cmath>

#include "expansion/ExpansionContext.h"
#include "expansion/ExpansionProcessor.h"
#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"

namespace ScriptEnvironment {

bool isValidVariableName(const QString& key) {
    if (key.isEmpty() || key.contains(QLatin1Char('=')) || key.contains(QChar(0))) {
        return false;
    }
    for (const QChar c : key) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) {
            return true;
        }
    }
    return false;
}

bool isProxyVariable(const QString& key) {
    static const QStringList names = {"http_proxy", "https_proxy", "all_proxy", "no_proxy",
                                      "ftp_proxy"};
    return names.contains(key, Qt::CaseInsensitive);
}

QStringList scriptPaths() {
    LWDefaults& store = ExpansionContext::store();
    const bool logging = store.boolForKey(QStringLiteral("logScriptPaths"));
    QStringList paths;
    const QString original = qEnvironmentVariable("PATH");
    if (logging) {
        Logger::logWithLevel(Logger::Trace, "original paths: %@", original);
    }
    paths += original.split(QLatin1Char(':'));
    paths += QStringList{"/usr/bin", "/bin", "/usr/sbin", "/sbin", "/usr/local/bin"};
    const QString own = store.stringForKey(QStringLiteral("scriptPaths"));
    if (!own.isEmpty()) {
        paths = own.split(QLatin1Char(':')) + paths;
    }
    if (logging) {
        Logger::logWithLevel(Logger::Trace, "scriptPaths: %@", paths.join(QLatin1Char(':')));
    }
    QStringList result;
    for (const QString& path : paths) {
        if (path.isEmpty() || result.contains(path) || !QFileInfo(path).isDir()) {
            continue;
        }
        result.append(path);
    }
    if (logging) {
        Logger::logWithLevel(Logger::Trace, "new paths: %@", result.join(QLatin1Char(':')));
    }
    return result;
}

std::optional<QString> scriptLanguagePath(const QString& interpreter) {
    if (interpreter.isEmpty() || interpreter.contains(QLatin1Char('/'))) {
        return std::nullopt;
    }
    for (const QString& folder : scriptPaths()) {
        const QString candidate = folder + QLatin1Char('/') + interpreter;
        const QFileInfo info(candidate);
        const bool exists = info.isFile() && info.isExecutable();
        Logger::logWithLevel(Logger::Trace, "checking path: %@%@", candidate,
                             exists ? " -- EXISTS" : " -- DOES NOT EXIST");
        if (exists) {
            return candidate;
        }
    }
    return std::nullopt;
}

QMap<QString, QString> scriptVariables(ExpansionProcessor& processor) {
    const MarkerDate date = processor.currentMarkerDate();
    ExpansionContext::setContextObjectForKey(
        QString::fromStdString(absl::FormatTime("%Y-%m-%d", date.time, date.zone)),
        QStringLiteral("Quillmate_date"));
    ExpansionContext::setContextObjectForKey(
        QString::fromStdString(absl::FormatTime("%H:%M:%S", date.time, date.zone)),
        QStringLiteral("Quillmate_time"));

    QMap<QString, QString> variables;
    variables.insert(QStringLiteral("PATH"), scriptPaths().join(QLatin1Char(':')));

    QMap<QString, QString>& context = ExpansionContext::dictionary();
    QStringList removed;
    int refused = 0;
    for (auto it = context.cbegin(); it != context.cend(); ++it) {
        const QString& key = it.key();
        if (key == QLatin1String("PATH")) {
            continue;  // the search path above is the one scripts get
        }
        if (!isValidVariableName(key)) {
            removed.append(key);
            continue;
        }
        if (isProxyVariable(key) || it.value().contains(QChar(0))) {
            ++refused;
            continue;
        }
        variables.insert(key, it.value());
    }
    // Keys that can never be variables go, as they always have; PATH stays.
    for (const QString& key : removed) {
        context.remove(key);
    }
    if (!removed.isEmpty()) {
        Logger::logWithLevel(Logger::Info,
                             "%d context keys that are not variable names removed (lengths %@)",
                             static_cast<int>(removed.size()), [&] {
                                 QStringList lengths;
                                 for (const QString& key : removed) {
                                     lengths.append(QString::number(key.size()));
                                 }
                                 return lengths.join(QLatin1Char(','));
                             }());
    }
    Logger::logWithLevel(Logger::Trace, "script environment: %d context values, %d refused",
                         static_cast<int>(variables.size() - 1), refused);
    return variables;
}

QStringList environmentForScript(ExpansionProcessor& processor) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QMap<QString, QString> variables = scriptVariables(processor);
    for (auto it = variables.cbegin(); it != variables.cend(); ++it) {
        environment.insert(it.key(), it.value());
    }
    return environment.toStringList();
}

double shellScriptTimeout() {
    const double seconds =
        ExpansionContext::store().doubleForKeyDefaultValue(QStringLiteral("shellScriptTimeout"), 5.0);
    return std::isfinite(seconds) && seconds > 0 ? seconds : 5.0;
}

}  // namespace ScriptEnvironment
