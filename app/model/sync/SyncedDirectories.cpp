#include "model/sync/SyncedDirectories.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <quillmate/QuillmateCoreWrapper.h>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "model/storage/QMCore.h"
#include "model/storage/StorageConversions.h"

namespace SC = StorageConversions;

namespace SyncedDirectories {

const QString customDirectoryName = QStringLiteral("Custom_Sync_Directory");

namespace {

const QString optOutKey = QStringLiteral("iCloudSyncOptedOut");

std::function<void()>& watchHook() {
    static std::function<void()> hook;
    return hook;
}

bool failWith(Error* error, int code, const QString& description, const QString& reason) {
    if (error != nullptr) {
        *error = Error{code, description, reason};
    }
    return false;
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

}  // namespace

void setWatchCoreDirectoriesHook(std::function<void()> hook) { watchHook() = std::move(hook); }

QList<std::shared_ptr<SyncedDirectory>> syncedDirectories() {
    const bool optedOut = isICloudSyncOptedOut();
    QList<std::shared_ptr<SyncedDirectory>> result;
    const std::optional<std::string> text =
        quillmate::QuillmateCoreWrapper::localSettingFor("personal_synced_directories");
    if (!text) {
        return result;
    }
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(*text));
    if (!document.isArray()) {
        return result;
    }
    for (const QJsonValue& value : document.array()) {
        const QJsonObject object = value.toObject();
        const QString stamp = object.value(QStringLiteral("timestamp")).toString();
        QDateTime date = stamp.isEmpty() ? QDateTime() : SC::dateFromString(stamp);
        if (!date.isValid()) {
            date = QDateTime::currentDateTimeUtc();
        }
        auto directory = SyncedDirectory::directoryWithNameUuidPathTimestampIsReadonly(
            object.value(QStringLiteral("label")).toString(), object.value(QStringLiteral("uuid")).toString(),
            object.value(QStringLiteral("synced_dir")).toString(), date,
            object.value(QStringLiteral("synced_dir_mode")).toString() == QLatin1String("r"));
        if (directory->isiCloud() && optedOut) {
            Logger::logWithLevel(Logger::Warning,
                                 "QUILLMATE-1654: ignoring iCloud sync directory - the user opted out on this Mac");
            continue;
        }
        result.append(directory);
    }
    return result;
}

QString saveSyncedDirectories(const QList<std::shared_ptr<SyncedDirectory>>& directories) {
    QJsonArray array;
    for (const auto& directory : directories) {
        const QDateTime date = directory->timestamp().isValid() ? directory->timestamp()
                                                                : QDateTime::currentDateTimeUtc();
        if (directory->identifier().isEmpty() || directory->path().isEmpty()) {
            Logger::logWithLevel(Logger::Warning, "QMCore: skipping synced directory without uuid or path: %@ (%@ characters)",
                                 directory->identifier(), directory->path().size());
            continue;
        }
        const QString label =
            directory->name().isEmpty() ? QFileInfo(directory->path()).fileName() : directory->name();
        array.append(QJsonObject{{QStringLiteral("timestamp"), SC::stringFromDate(date)},
                                 {QStringLiteral("uuid"), directory->identifier()},
                                 {QStringLiteral("synced_dir"), directory->path()},
                                 {QStringLiteral("label"), label},
                                 {QStringLiteral("synced_dir_mode"),
                                  directory->readonly() ? QStringLiteral("r") : QStringLiteral("rw")}});
    }
    const QByteArray json =
        QJsonDocument(QJsonObject{{QStringLiteral("personal_synced_directories"), array}}).toJson(QJsonDocument::Compact);
    const std::optional<std::string> answer = quillmate::QuillmateCoreWrapper::updateSyncedDirsSettings(json.toStdString());
    // No answer at all: the core could not be asked.
    const QString result = answer ? QString::fromStdString(*answer) : QStringLiteral("path_other_error");
    Logger::logWithLevel(Logger::Info, "QMCore: Updated directories in local settings with result %@", result);
    if (result.isEmpty()) {
        QMCore::forceUpdateCore();
        // The watching follows every change of the list, not only the
        // cloud folder's removal.
        if (watchHook()) {
            watchHook()();
        }
    }
    return result;
}

bool isICloudSyncEnabled() {
    for (const auto& directory : syncedDirectories()) {
        if (directory->isiCloud()) {
            return true;
        }
    }
    return false;
}

bool isICloudSyncOptedOut() { return LWDefaults::userDefaults().boolForKey(optOutKey); }

bool addSyncedICloudDirectory(Error* error) {
    LWDefaults::userDefaults().setBoolForKey(false, optOutKey);
    const std::shared_ptr<SyncedDirectory> cloud = SyncedDirectory::iCloudDirectory();
    if (!cloud) {
        Logger::logWithLevel(Logger::Error, "iCloud sync setup failed: URLForUbiquityContainerIdentifier returned nil.");
        return failWith(error, 1, QStringLiteral("iCloud is not available."),
                        QStringLiteral("iCloud Drive may be disabled or you may not be signed into iCloud."));
    }
    if (!QFileInfo::exists(cloud->path()) && !QDir().mkpath(cloud->path())) {
        Logger::logWithLevel(Logger::Error, "Failed to create iCloud sync directory");
    }
    if (!QFileInfo::exists(cloud->path())) {
        Logger::logWithLevel(Logger::Error, "iCloud sync directory wasn't created!");
        return failWith(error, 2, QStringLiteral("The iCloud sync directory could not be found after creation."),
                        QStringLiteral("The directory was not created at the expected iCloud path. iCloud Drive "
                                       "may not have enough storage or may be temporarily unavailable."));
    }
    QList<std::shared_ptr<SyncedDirectory>> list = syncedDirectories();
    list.append(cloud);
    const QString result = saveSyncedDirectories(list);
    return result.isEmpty() || failWith(error, 4, QStringLiteral("Saving iCloud sync folder failed"), result);
}

bool removeSyncedICloudDirectory(Error* error) {
    QList<std::shared_ptr<SyncedDirectory>> list = syncedDirectories();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i]->isiCloud()) {
            list.removeAt(i);
            const QString result = saveSyncedDirectories(list);
            if (!result.isEmpty()) {
                return failWith(error, 4, QStringLiteral("Removing iCloud sync folder failed"), result);
            }
            break;
        }
    }
    LWDefaults::userDefaults().setBoolForKey(true, optOutKey);
    if (watchHook()) {
        watchHook()();
    }
    return true;
}

bool addOrReplaceCustomSyncDirectoryWithPath(const QString& path, Error* error) {
    if (path.isEmpty()) {
        Logger::logWithLevel(Logger::Error, "Custom sync path is empty.");
        return failWith(error, 1, QStringLiteral("No sync folder path was provided."),
                        QStringLiteral("The path field is empty. Please enter a valid folder path."));
    }
    const QString expanded = expandTilde(path);
    if (!QFileInfo::exists(expanded)) {
        Logger::logWithLevel(Logger::Error, "Custom sync path does not exist (%@ characters)", path.size());
        return failWith(error, 3, QStringLiteral("The specified sync folder does not exist."),
                        QStringLiteral("No folder was found at: %1").arg(path));
    }
    auto record = SyncedDirectory::directoryWithNameUuidPathTimestampIsReadonly(
        customDirectoryName, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), expanded,
        QDateTime::currentDateTimeUtc(), false);
    QList<std::shared_ptr<SyncedDirectory>> list = syncedDirectories();
    bool replaced = false;
    for (auto& entry : list) {
        if (entry->name() == customDirectoryName) {
            entry = record;
            replaced = true;
            break;
        }
    }
    if (!replaced) {
        list.append(record);
    }
    const QString result = saveSyncedDirectories(list);
    return result.isEmpty() || failWith(error, 4, QStringLiteral("Saving custom sync folder failed"), result);
}

bool removeCustomSyncedDirectory(Error* error) {
    QList<std::shared_ptr<SyncedDirectory>> list = syncedDirectories();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i]->name() == customDirectoryName) {
            list.removeAt(i);
            const QString result = saveSyncedDirectories(list);
            return result.isEmpty() ||
                   failWith(error, 4, QStringLiteral("Removing custom sync folder failed"), result);
        }
    }
    return true;
}

QString currentCustomSyncedPath() {
    for (const auto& directory : syncedDirectories()) {
        if (directory->name() == customDirectoryName) {
            return directory->path();
        }
    }
    return {};
}

}  // namespace SyncedDirectories
