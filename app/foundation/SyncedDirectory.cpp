#include "foundation/SyncedDirectory.h"

#include <QUuid>

const QString SyncedDirectory::iCloudIdentifierName = QStringLiteral("_iCloud_identifier_name_");

namespace {

std::mutex& locatorLock() {
    static std::mutex lock;
    return lock;
}

SyncedDirectory::ContainerLocator& currentLocator() {
    static SyncedDirectory::ContainerLocator locator;
    return locator;
}

}  // namespace

std::shared_ptr<SyncedDirectory> SyncedDirectory::directoryWithNameUuidPathTimestampIsReadonly(
    const QString& name, const QString& identifier, const QString& path, const QDateTime& timestamp,
    bool readonly) {
    auto directory = std::make_shared<SyncedDirectory>();
    directory->name_ = name;
    directory->identifier_ = identifier;
    directory->path_ = path;
    directory->timestamp_ = timestamp;
    directory->readonly_ = readonly;
    return directory;
}

void SyncedDirectory::setContainerLocator(ContainerLocator locator) {
    std::lock_guard guard(locatorLock());
    currentLocator() = std::move(locator);
}

std::shared_ptr<SyncedDirectory> SyncedDirectory::iCloudDirectory() {
    ContainerLocator locator;
    {
        std::lock_guard guard(locatorLock());
        locator = currentLocator();
    }
    if (!locator) {
        return nullptr;
    }
    const std::optional<QUrl> container = locator();
    if (!container || !container->isValid()) {
        return nullptr;
    }
    QString text = container->toString(QUrl::FullyEncoded | QUrl::StripTrailingSlash) +
                   QStringLiteral("/Documents");
    // Only blanks are decoded; other escapes stay as they are.
    if (text.startsWith(QLatin1String("file://"))) {
        text.remove(0, 7);
    }
    text.replace(QLatin1String("%20"), QLatin1String(" "));
    const QString identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    return directoryWithNameUuidPathTimestampIsReadonly(iCloudIdentifierName, identifier, text,
                                                        QDateTime::currentDateTimeUtc(), false);
}

bool SyncedDirectory::isiCloud() const {
    return name() == iCloudIdentifierName;
}

QString SyncedDirectory::identifier() const {
    std::lock_guard guard(lock_);
    return identifier_;
}
void SyncedDirectory::setIdentifier(const QString& identifier) {
    std::lock_guard guard(lock_);
    identifier_ = identifier;
}
QString SyncedDirectory::name() const {
    std::lock_guard guard(lock_);
    return name_;
}
void SyncedDirectory::setName(const QString& name) {
    std::lock_guard guard(lock_);
    name_ = name;
}
QString SyncedDirectory::path() const {
    std::lock_guard guard(lock_);
    return path_;
}
void SyncedDirectory::setPath(const QString& path) {
    std::lock_guard guard(lock_);
    path_ = path;
}
QDateTime SyncedDirectory::timestamp() const {
    std::lock_guard guard(lock_);
    return timestamp_;
}
void SyncedDirectory::setTimestamp(const QDateTime& timestamp) {
    std::lock_guard guard(lock_);
    timestamp_ = timestamp;
}
bool SyncedDirectory::readonly() const {
    std::lock_guard guard(lock_);
    return readonly_;
}
void SyncedDirectory::setReadonly(bool readonly) {
    std::lock_guard guard(lock_);
    readonly_ = readonly;
}
