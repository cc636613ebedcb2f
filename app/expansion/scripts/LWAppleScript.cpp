#include "expansion/scripts/LWAppleScript.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "foundation/Logger.h"

const QString LWAppleScript::briefMessageKey = QStringLiteral("NSAppleScriptErrorBriefMessage");
const QString LWAppleScript::numberKey = QStringLiteral("NSAppleScriptErrorNumber");

QString LWAppleScript::unavailableMessage() {
    return QStringLiteral("AppleScript is not available on this system");
}

std::optional<LWAppleScript> LWAppleScript::scriptWithSource(const std::optional<QString>& source) {
    if (!source) {
        Logger::logWithLevel(Logger::Trace, "nil source");
        return std::nullopt;
    }
    Logger::logWithLevel(Logger::Trace, "script source of length %d", static_cast<int>(source->size()));
    return LWAppleScript(*source);
}

std::optional<LWAppleScript> LWAppleScript::scriptWithPath(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) {
        // A ".scptd" bundle: its compiled script cannot be read here.
        return LWAppleScript(QString());
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Logger::logWithLevel(Logger::Trace, "cannot load script %@: %@", info.fileName(), file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return LWAppleScript(decoder.hasError() ? QString() : text);
}

std::optional<QString> LWAppleScript::unavailable() {
    QVariantMap error;
    error.insert(briefMessageKey, unavailableMessage());
    error.insert(numberKey, -1);
    lastError_ = error;
    return std::nullopt;
}

std::optional<QString> LWAppleScript::run() {
    return unavailable();
}

std::optional<QString> LWAppleScript::runHandler(const QString& name,
                                                  const std::optional<QStringList>& parameters) {
    Logger::logWithLevel(Logger::Trace, "run AppleScript handler %@ with %d parameters", name,
                         parameters ? static_cast<int>(parameters->size()) : 0);
    return unavailable();
}
