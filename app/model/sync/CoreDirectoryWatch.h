#pragma once
// Noticing other hosts' changes in the core's directories and reloading the
// sets without disturbing the user. The "hosts" folders of the local core
// directory and of every synced directory are watched, with every host
// folder in them except this host's own; a change starts a 2 s timer (a
// burst of changes ends in one check); the check waits while the user is
// busy (idle for less than 10 s, or a sheet, the search or the quick
// definition is open) and then asks the core to take the change in, and the
// sets are reloaded when the core's model changed. Pending saves of the set
// list are written first, so that a reload never drops an edit.
//
// Writes into this host's own database by another process (the command-line
// expander, any program on the core's interface) and changes the watching
// misses are found by a poll: the core is asked every pollIntervalMs whether
// its databases changed (a few file times, nothing opened), and the same
// check follows. A check whose update does not go through (the store refused
// it) is repeated by the next poll instead of being lost.
//
// The core may take other writers' changes in outside this check (the set
// list asks it to after each save): told so, the check owes the set list a
// reload, which the next check or poll gives even though the core then finds
// nothing new.
//
// Every own write is announced with willChange; changes within 1 s after it
// are taken as its echo. A foreign change can fall into that window, so the
// check is not dropped but moved to after the window.
//
// Main thread only.
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/LWDirWatcher.h"

namespace platform {
class Clock;
class IdleTime;
}  // namespace platform

// What the directory watching needs of the set list (built elsewhere).
class SetListReloading {
  public:
    virtual ~SetListReloading() = default;
    // Writes every pending debounced save now.
    virtual void flushPendingSaves() = 0;
    // Loads the sets again from the core and lets the editor rebuild its
    // tables and the overlaps be recomputed.
    virtual void reloadSetsAfterChange() = 0;
};

class CoreDirectoryWatch : public LWDirectoryObserver {
  public:
    struct Services {
        std::function<QString()> localCoreDirectory;
        std::function<QStringList()> syncedDirectoryPaths;
        // This host's UUID in lower case (empty while the core has none).
        std::function<QString()> localHostUUID;
        std::function<bool()> isModelUpdateAvailable;
        std::function<bool()> updateCore;
        // Why a reload must wait for the user (a sheet, searching, defining), or nothing.
        std::function<std::optional<QString>()> interactionInProgress;
        std::shared_ptr<platform::IdleTime> idle;
        const platform::Clock* clock = nullptr;
        SetListReloading* setList = nullptr;
        LWDirWatcher* watcher = nullptr;  // null: the shared watcher
    };

    static constexpr double ownChangeWindow = 1.0;
    static constexpr int updateDelayMs = 2000;
    static constexpr double busyIdleSeconds = 10.0;
    static constexpr int pollIntervalMs = 5000;

    // Services not given are the core's, the synced directories' and the shared watcher.
    explicit CoreDirectoryWatch(Services services);
    ~CoreDirectoryWatch() override;

    void willChange(const QString& reason);
    // A write of this program on another thread (the restore of kept
    // changes) holds the core's lock for seconds: while it runs, the core is
    // not asked whether its databases changed (the main thread would wait
    // for the lock), what the folders report counts as its echo, and an
    // update waits. Main thread only.
    static void beginOwnWriteElsewhere();
    static void endOwnWriteElsewhere();
    static bool ownWriteElsewhere();
    void watchCoreDirectories();
    // The synced directories changed (the core took their models in): the
    // watched folders follow, and the set list shows what the core now holds.
    void syncedDirectoriesChanged();
    // Asks the core every interval whether its databases changed.
    void startPolling(int intervalMs = pollIntervalMs);
    void pollForChanges();
    void directoryChanged(const QString& path) override;
    // The core took other writers' changes in elsewhere.
    void othersChangesTakenIn();
    bool isReloadOwed() const { return reloadOwed_; }
    void startUpdateTimer(int delayMs = updateDelayMs);
    void stopUpdateTimer();
    void updateStorage();
    // True when the sets were reloaded.
    bool updateStorageImmediately();
    // A change made in our own settings (the assets folder): taken in at
    // once, unless the user works in a window that holds sets; then the
    // update timer takes it in once the window has closed.
    void updateStorageUnlessHeld();
    QString localHostDirectoryName();

    const QSet<QString>& watchedDirectories() const { return watched_; }
    bool isUpdateTimerActive() const { return timer_.isActive(); }
    bool isPolling() const { return pollTimer_.isActive(); }
    int updateTimerInterval() const { return timer_.interval(); }
    const QString& postponementReason() const { return postponementReason_; }

  private:
    double secondsSinceOwnChange() const;
    LWDirWatcher& watcher() const;

    Services services_;
    QTimer timer_;
    QTimer pollTimer_;
    std::optional<std::chrono::steady_clock::time_point> lastOwnChange_;
    QString postponementReason_;
    QString hostFolderName_;
    QSet<QString> watched_;
    bool observing_ = false;
    bool reloadOwed_ = false;
};
