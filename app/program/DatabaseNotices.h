#pragma once
// The windows of the rule database's state, one at a time: the account of a
// damaged file (a later finding changes its text, never opens a second
// window), with the offer to put the newest backup in its place where the
// file cannot be read whole; the start on a database the core cannot open;
// what a restore did; and a save the store refused, which goes once a
// later save is stored. They wait for nobody: the program runs on meanwhile.
// Made on the main thread only, and not once the program ends.
#include <QString>

#include <functional>

#include "model/storage/QMCore.h"

namespace program::DatabaseNotices {

// Shows what DatabaseDamage tells. After a backup took the place of the
// file the core runs on, `reloadSets` reads the sets again from it.
void install(std::function<void()> reloadSets);

// The start on a database the core cannot open: why, where it and its
// dated backups are, and, when the core found it damaged, the offer of the
// newest backup. `restored` runs on the event loop once a backup is in
// place; the caller loads the sets from it.
void offerRestoreAtStart(bool damaged, std::function<void()> restored);
// The same for a database the core opened but whose sets it cannot read
// (`reason` says why); the core ends before a backup takes the file's place.
void offerRestoreOfUnreadableSets(const QString& reason, bool damaged,
                                  std::function<void()> restored);

// The start on a database the core may not use now (this user may not read
// it, another program holds it, it is no regular file): said as such, with
// no backup offered (the file is not damaged and keeps the person's rules).
// A later call changes the window's text; `closeNotUsable` closes it once
// the file can be used.
void tellNotUsable(const QString& text);
// The text of the window when it is still open (one closed stays closed).
void updateNotUsable(const QString& text);
void closeNotUsable();
// What the person reads for the core's account of a file not usable now.
QString notUsableText(const QMCore::DatabaseHealth& health);

// Beside the event loop: the core set up again (after a backup took the
// damaged file's place, or once a file not usable became usable) and the
// sets read ahead, so that the event loop's load takes what was read
// instead of reading the whole base itself. True when the core runs.
bool setUpAgainAndReadAhead();

}  // namespace program::DatabaseNotices
