#pragma once
// The value of one folder through which sets are synchronised between
// machines: its UUID, label, path, time of the last change and whether it is
// only read from. One reserved name marks a cloud drive folder; this system
// knows none on Linux unless a locator for one is installed, so by default
// iCloudDirectory answers nothing and the rest runs without such a folder.
// Fields may be read and written from several threads.
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class SyncedDirectory {
  public:
    static const QString iCloudIdentifierName;  // "_iCloud_identifier_name_"

    // Answers the file URL of the cloud drive container, or nothing.
    using ContainerLocator = std::function<std::optional<QUrl>()>;

    static std::shared_ptr<SyncedDirectory> directoryWithNameUuidPathTimestampIsReadonly(
        const QString& name, const QString& identifier, const QString& path,
        const QDateTime& timestamp, bool readonly);

    // A new value for the cloud drive's "Documents" folder (a new UUID each
    // time), or nothing when no container is available.
    static std::shared_ptr<SyncedDirectory> iCloudDirectory();
    // Installs the locator iCloudDirectory asks (nullptr: none).
    static void setContainerLocator(ContainerLocator locator);

    bool isiCloud() const;

    QString identifier() const;
    void setIdentifier(const QString& identifier);
    QString name() const;
    void setName(const QString& name);
    QString path() const;
    void setPath(const QString& path);
    QDateTime timestamp() const;
    void setTimestamp(const QDateTime& timestamp);
    bool readonly() const;
    void setReadonly(bool readonly);

  private:
    mutable std::mutex lock_;
    QString identifier_;
    QString name_;
    QString path_;
    QDateTime timestamp_;
    bool readonly_ = false;
};
