#include "model/storage/AssetsFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <optional>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/SupportFolders.h"

namespace {

const QString includesFolderKey = QStringLiteral("IncludesFolder");

struct AssetsState {
    AssetsFolder::Services services;
    QString cachedPath;
    std::optional<QHash<QString, QString>> table;
};

AssetsState& assetsState() {
    static AssetsState s;
    return s;
}

QString expandedTilde(const QString& path) {
    if (path == QLatin1String("~")) {
        return QDir::homePath();
    }
    if (path.startsWith(QLatin1String("~/"))) {
        return QDir::homePath() + path.mid(1);
    }
    return path;
}

// Copies the resource folder's files into the folder; files already there stay.
void copyResourceFolder(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(source));
        if (it.fileInfo().isDir()) {
            QDir().mkpath(target);
        } else if (!QFileInfo::exists(target)) {
            QDir().mkpath(QFileInfo(target).absolutePath());
            QFile::copy(source, target);
        }
    }
}

}  // namespace

namespace AssetsFolder {

void setServices(Services services) {
    assetsState().services = std::move(services);
}

bool hasServices() {
    const Services& services = assetsState().services;
    return services.legacySetsFolderPath && services.isFunctionOrScriptLanguage && services.updateStorageImmediately;
}

QString includesFolderPath() {
    AssetsState& s = assetsState();
    if (!s.cachedPath.isEmpty()) {
        return s.cachedPath;
    }
    QString chosen = LWDefaults::userDefaults().stringForKey(includesFolderKey);
    if (chosen.isEmpty() && s.services.legacySetsFolderPath) {
        const QString legacy = s.services.legacySetsFolderPath();
        if (!legacy.isEmpty() && QFileInfo(legacy).isDir()) {
            chosen = QDir(legacy).filePath(QStringLiteral("Includes"));
        }
    }
    if (!chosen.isEmpty()) {
        const QString expanded = expandedTilde(chosen);
        if (QFileInfo(expanded).isDir()) {
            s.cachedPath = expanded;
            return s.cachedPath;
        }
    }
    const QString defaultFolder =
        QDir(LWAppSupport::supportFolderPath()).filePath(QStringLiteral("Assets"));
    if (QFileInfo(QStringLiteral(":/Assets")).isDir() && !QFileInfo::exists(defaultFolder)) {
        copyResourceFolder(QStringLiteral(":/Assets"), defaultFolder);
    }
    s.cachedPath = LWAppSupport::makeSupportSubfolder(QStringLiteral("Assets"));
    LWDefaults::userDefaults().setStringForKey(s.cachedPath, includesFolderKey);
    return s.cachedPath;
}

void setIncludesFolderPath(const QString& path) {
    const QString expanded = expandedTilde(path);
    const QString current = includesFolderPath();
    if (expanded == current) {
        return;
    }
    if (!QFileInfo(expanded).isDir()) {
        Logger::logWithLevel(Logger::Trace, "No directory at %@, keep existing %@", expanded,
                             current);
        return;
    }
    assetsState().cachedPath = expanded;
    LWDefaults::userDefaults().setStringForKey(path, includesFolderKey);
    if (assetsState().services.updateStorageImmediately) {
        assetsState().services.updateStorageImmediately();
    }
}

void forgetCachedPath() {
    assetsState().cachedPath.clear();
}

bool isInCloudStorageFolder(const QString& path) {
    for (const QString& component : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (component.compare(QLatin1String("CloudStorage"), Qt::CaseInsensitive) == 0 ||
            component.compare(QLatin1String("Dropbox"), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

void setIncludableItemsPaths(const QHash<QString, QString>& table) {
    assetsState().table = table;
}

QString includablePathForItem(const QString& name) {
    const AssetsState& s = assetsState();
    if (s.services.isFunctionOrScriptLanguage && s.services.isFunctionOrScriptLanguage(name)) {
        return name;
    }
    if (!s.table) {
        Logger::logWithLevel(Logger::Trace, "No includableItemsPaths");
        return {};
    }
    const auto found = s.table->constFind(name);
    if (found != s.table->constEnd()) {
        return *found;
    }
    const QString last = name.section(QLatin1Char('/'), -1);
    return s.table->value(QStringLiteral("*/") + last);
}

qsizetype longestIncludableItem() {
    qsizetype longest = 0;
    if (assetsState().table) {
        for (auto it = assetsState().table->constBegin(); it != assetsState().table->constEnd();
             ++it) {
            longest = std::max(longest, it.key().size());
        }
    }
    return longest;
}

}  // namespace AssetsFolder
