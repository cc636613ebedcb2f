#include "model/scripting/SetDocument.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include "foundation/Logger.h"
#include "foundation/QMURLServer.h"
#include "model/scripting/SetScripting.h"

namespace SetDocument {

namespace {

std::function<void(const QString&)>& importer() {
    static std::function<void(const QString&)> instance;
    return instance;
}

}  // namespace

bool isSetFilePath(const QString& path) {
    return path.endsWith(QLatin1String(".qmset"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".qmimport"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".qmpubset"), Qt::CaseInsensitive);
}

void setImporter(std::function<void(const QString& path)> newImporter) {
    importer() = std::move(newImporter);
}

bool hasImporter() {
    return bool(importer());
}

namespace {

std::optional<QString> checkSetFile(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        return QStringLiteral("the set file's path must be absolute");
    }
    if (!isSetFilePath(path)) {
        return QStringLiteral("the file is not a set file (.qmset, .qmimport, .qmpubset)");
    }
    const bool bundle = path.endsWith(QLatin1String(".qmset"), Qt::CaseInsensitive);
    if (!info.exists() || (bundle ? !info.isDir() : !info.isFile())) {
        return QStringLiteral("there is no set file at that path");
    }
    if (!importer()) {
        return QStringLiteral("the set importer is not ready");
    }
    return std::nullopt;
}

}  // namespace

std::optional<QString> openSetFile(const QString& path) {
    if (auto refused = checkSetFile(path)) {
        return refused;
    }
    Logger::logWithLevel(Logger::Trace, "load set file (%@ characters)", path.size());
    importer()(QDir::cleanPath(path));
    return std::nullopt;
}

void registerScriptCommand() {
    SetScripting::registerCommand(QStringLiteral("openSetFile"), [](const QJsonObject& request) {
        const QString path = request.value(QStringLiteral("path")).toString();
        if (auto refused = checkSetFile(path)) {
            return SetScripting::failure(*refused);
        }
        // The importer may ask the user: it runs after the other program has its answer.
        QTimer::singleShot(0, QCoreApplication::instance(), [path] {
            if (auto refused = openSetFile(path)) {
                Logger::logWithLevel(Logger::Warning, "set file not opened: %@", *refused);
            }
        });
        return SetScripting::success();
    });
}

bool handOver(const QString& path, const QString& socketPath) {
    const QJsonObject request{{"command", "openSetFile"}, {"path", QFileInfo(path).absoluteFilePath()}};
    const std::optional<QByteArray> reply =
        QMURLServer::sendScript(QJsonDocument(request).toJson(QJsonDocument::Compact), 3000, socketPath);
    return reply && QJsonDocument::fromJson(*reply).object().value(QStringLiteral("ok")).toBool();
}

}  // namespace SetDocument
