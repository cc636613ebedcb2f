#pragma once
// The set list joined to the directory watching, the subscriptions, the
// publishing and the set trust. The application shell wraps the set list's
// store with observedSetListStore before it makes the set list, and calls
// SetListJoins::install once the set list exists; the returned object keeps
// the directory watching alive.
//
// Main thread only.
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "model/setlist/SetListStore.h"
#include "model/subscriptions/SubscriptionSchedule.h"
#include "model/sync/CoreDirectoryWatch.h"

class QGuiApplication;
class SetStorage;

// The directory watching's view of the current set list.
class SetListSyncReloading final : public SetListReloading {
  public:
    // `reloaded` runs after each reload (the editor rebuilds its tables there).
    explicit SetListSyncReloading(std::function<void()> reloaded = {}) : reloaded_(std::move(reloaded)) {}
    void flushPendingSaves() override;
    void reloadSetsAfterChange() override;

  private:
    std::function<void()> reloaded_;
};

// The store the set list should be made over: saves and deletions it
// confirms reach the subscription schedule, the publisher and the set trust.
std::shared_ptr<SetListStore> observedSetListStore(std::shared_ptr<SetListStore> store);

class SetListJoins {
  public:
    struct Options {
        QGuiApplication* application = nullptr;  // publishing when it resigns active and quits
        std::shared_ptr<platform::IdleTime> idle;
        // Why a reload must wait for the user (a sheet, searching, defining), or nothing.
        std::function<std::optional<QString>()> interactionInProgress;
        std::function<void()> setListReloaded;
        // The editor's and importers' parts of the schedule (kept as given).
        SubscriptionSchedule::Services schedule;
        // Runs a publishing script (null: the publisher's own way).
        std::function<std::optional<QString>(const QString& script, const QString& file)> runPublishingScript;
        // The directory watching's own services (folders, core, clock,
        // watcher); those left empty are the core's and the system's.
        CoreDirectoryWatch::Services watch;
    };

    // Joins everything to the current set list and starts watching the core's directories.
    static std::unique_ptr<SetListJoins> install(Options options);
    ~SetListJoins();
    SetListJoins(const SetListJoins&) = delete;
    SetListJoins& operator=(const SetListJoins&) = delete;

    CoreDirectoryWatch& directoryWatch() { return *watch_; }

  private:
    SetListJoins() = default;
    std::unique_ptr<SetListSyncReloading> reloading_;
    std::unique_ptr<CoreDirectoryWatch> watch_;
};
