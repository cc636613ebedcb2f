#include "foundation/SupportFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "foundation/LWPropertyList.h"
#include "foundation/Logger.h"
#include "foundation/QMPaths.h"

namespace {

QString& machineWideOverride() {
    static QString path;
    return path;
}

}  // namespace

namespace LWAppSupport {

QString movedAsidePath(const QString& path) {
    QString candidate = path + QStringLiteral(" (moved aside)");
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n) {
        candidate = path + QStringLiteral(" (moved aside %1)").arg(n);
    }
    return candidate;
}

QString supportFolderPathWithoutCreating() {
    return QMPaths::dataDirectory();
}

QString supportFolderPath() {
    const QString path = supportFolderPathWithoutCreating();
    return createDirectoryIfMissing(path);
}

QString machineWideFolderPath() {
    return machineWideOverride().isEmpty() ? QStringLiteral("/usr/share/Quillmate")
                                           : machineWideOverride();
}

void setMachineWideFolderPathForTesting(const QString& path) {
    machineWideOverride() = path;
}

QString resolvedAlias(const QString& path) {
    const QFileInfo info(path);
    if (!info.isSymLink()) {
        return path;
    }
    const QString target = info.canonicalFilePath();  // every link on the way followed
    return target.isEmpty() ? path : target;
}

QString createDirectoryIfMissing(const QString& path, bool* ok) {
    const QFileInfo info(path);
    Logger::logWithLevel(Logger::Trace, "%@ exists: %@ dir: %@", path, info.exists() ? 1 : 0,
                         info.isDir() ? 1 : 0);
    const auto answer = [ok](const QString& result, bool exists) {
        if (ok != nullptr) {
            *ok = exists;
        }
        return result;
    };
    if (info.isSymLink()) {
        const QString target = resolvedAlias(path);
        if (target != path && QFileInfo(target).isDir()) {
            return answer(target, true);
        }
    } else if (info.isDir()) {
        return answer(path, true);
    }
    if (info.exists() || info.isSymLink()) {
        // Something else is in the way: it is the user's, so it moves aside.
        const QString aside = movedAsidePath(path);
        if (!QFile::rename(path, aside)) {
            Logger::logWithLevel(Logger::Error,
                                 "%@ is in the way of a folder and cannot be moved aside", path);
            return answer(path, false);
        }
        Logger::logWithLevel(Logger::Warning, "%@ was in the way of a folder; moved to %@", path,
                             aside);
    }
    const bool made = QMPaths::makePrivateDirectory(path);
    if (!made) {
        Logger::logWithLevel(Logger::Error, "folder %@ could not be created", path);
    }
    return answer(path, made);
}

QString makeSupportSubfolder(const QString& relativePath) {
    QString path = supportFolderPath();
    for (const QString& component : relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (component == QLatin1String(".") || component == QLatin1String("..")) {
            Logger::logWithLevel(Logger::Error, "support subfolder %@ refused", relativePath);
            return {};
        }
        path = createDirectoryIfMissing(QDir(path).filePath(component));
    }
    return path;
}

QVariant objectForKeyInSupportPreferencesFile(const QString& key, const QString& filePath) {
    const QFileInfo info(filePath);
    if (!info.exists() || info.isDir()) {
        return {};
    }
    const LWPropertyList::ReadResult read = LWPropertyList::readFile(filePath);
    if (!read.value || read.value->typeId() != QMetaType::QVariantMap) {
        return {};
    }
    return read.value->toMap().value(key);
}

QVariant objectForKeyInPreferences(const QString& key, const QString& fileName) {
    const QVariant user = objectForKeyInSupportPreferencesFile(
        key, QDir(supportFolderPathWithoutCreating()).filePath(fileName));
    if (user.isValid()) {
        Logger::logWithLevel(Logger::Trace, "found %@ in user library", key);
        return user;
    }
    const QString global = QDir(machineWideFolderPath()).filePath(fileName);
    Logger::logWithLevel(Logger::Trace, "trying path %@", global);
    const QVariant machine = objectForKeyInSupportPreferencesFile(key, global);
    if (machine.isValid()) {
        Logger::logWithLevel(Logger::Trace, "found %@ in global library", key);
    }
    return machine;
}

}  // namespace LWAppSupport
