#pragma once
// Noticing when entries appear, disappear or are renamed in a folder, or when
// the folder itself changes its attributes, is renamed or deleted, without
// polling it. All watchers share one inotify queue served by the event loop of
// the thread that made the first watcher (the main thread); each change is
// posted as LWDirWatcherNotification with the folder's "path" to the
// observers of the watcher that watches it. Changes that arrive together are
// coalesced: one notification per folder and delivery. Changes inside the
// files of a folder are not reported.
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

#include "foundation/QMNotificationCenter.h"

class LWDirWatcher;

// The receiving side of LWDirWatcherNotification: override directoryChanged.
// Destroying the observer ends its registrations.
class LWDirectoryObserver {
  public:
    LWDirectoryObserver() = default;
    virtual ~LWDirectoryObserver();
    LWDirectoryObserver(const LWDirectoryObserver&) = delete;
    LWDirectoryObserver& operator=(const LWDirectoryObserver&) = delete;

    void directoryChangeNotification(const QMNotification& notification);
    virtual void directoryChanged(const QString& path);
};

// One watched folder: its watcher (not owned), its path, and the inotify
// watch descriptor (-1 when the kernel dropped the watch, e.g. after the
// folder was deleted). Records are equal when their paths are.
class LWWatchedDir {
  public:
    static LWWatchedDir directoryWithWatcher(const QString& path, LWDirWatcher* watcher) {
        return LWWatchedDir(path, watcher);
    }
    LWWatchedDir(QString path, LWDirWatcher* watcher) : watcher_(watcher), path_(std::move(path)) {}

    LWDirWatcher* watcher() const { return watcher_; }
    const QString& path() const { return path_; }
    int dirfd() const { return dirfd_; }
    void setDirfd(int descriptor) { dirfd_ = descriptor; }
    bool operator==(const LWWatchedDir& other) const { return path_ == other.path_; }

  private:
    LWDirWatcher* watcher_;
    QString path_;
    int dirfd_ = -1;
};

class LWDirWatcher {
  public:
    // The shared watcher, made on the first call and never destroyed.
    static LWDirWatcher& sharedWatcher();
    // A new, independent watcher.
    static std::unique_ptr<LWDirWatcher> watcher();

    LWDirWatcher();
    // Stops watching each of its folders first.
    ~LWDirWatcher();
    LWDirWatcher(const LWDirWatcher&) = delete;
    LWDirWatcher& operator=(const LWDirWatcher&) = delete;

    // Starts watching the folder; false (and a log line) when it cannot be
    // watched, true when it is watched now or was already.
    bool addDirectory(const QString& path);
    void removeDirectory(const QString& path);
    bool isWatchingDirectory(const QString& path) const;

    void addObserver(LWDirectoryObserver* observer);
    void removeObserver(LWDirectoryObserver* observer);
    // Posts the notification for the path at once, on the calling thread.
    void postNotificationForDirectory(const QString& path);

    // Files of these names that another program writes and closes count as
    // changes of their folder too (for all watchers; names only grow).
    static void reportWrittenFilesNamed(const QStringList& names);

    // Creates the shared inotify queue once; false when it cannot be made.
    static bool setupInotify();

  private:
    std::map<QString, std::unique_ptr<LWWatchedDir>> watchedDirectories_;
};
