#pragma once
// The start and the end of the application's set list, in the order the
// parts depend on each other: the core's directories are set up, the storage
// bridge is put behind the rule and set objects, the set list is made over
// the core with timers on the event loop, its hooks are installed, and the
// sets are loaded (with the default sets of a first start, never over a
// store that could not be read). At the end every pending save and count
// file is written before the set list goes.
//
// The application shell calls start() once the QApplication exists and
// quit() from its aboutToQuit handler; both run on the main thread.
#include <QString>

#include <memory>

#include "model/setlist/CoreSetListStore.h"
#include "model/setlist/SetStorage.h"

namespace SetListStartup {

struct Options {
    // The timers of the set list; nullptr: the Qt event loop's.
    std::shared_ptr<SetListScheduler> scheduler;
    // The sets that ship with the application (see CoreSetListStore).
    CoreSetListStore::PredefinedSets predefinedSets;
    bool createDefaults = true;
};

struct Outcome {
    // The core's directories could be set up.
    bool coreReady = false;
    SetStorage::LoadResult load;
    // A line for the log and the status menu when the sets could not be read.
    QString problem;
};

// Starts the set list (a second call ends the first one's list after a
// flush and starts again). The storage is SetStorage::shared() afterwards.
Outcome start(const Options& options = {});
// The running set list, or nullptr.
SetStorage* storage();
// Writes what is pending and ends the set list; false when the core refused
// a save (its changes stay marked and are logged; nothing is dropped silently).
bool quit();

}  // namespace SetListStartup
