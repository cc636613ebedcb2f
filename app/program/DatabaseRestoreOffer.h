#pragma once
// The window of a start on a rule database the core cannot open: it says
// why, where the database and its dated backups are, and offers to put the
// newest backup that opens in its place (the damaged file is kept aside).
// It waits for nobody: the program runs on meanwhile, without sets.
#include <QString>

#include <functional>

namespace program {

// `restored` runs on the event loop once a backup is in place; the caller
// loads the sets from it.
void offerDatabaseRestore(std::function<void()> restored);

// The same offer for a file the core runs on and found unreadable after the
// start, with the account `text` of what was found: the core ends before
// the backup takes the file's place.
void offerDatabaseRestoreWhileRunning(const QString& text, std::function<void()> restored);

}  // namespace program
