#pragma once
// Changes to the sets that the store refused when the program ended. They
// are not dropped: their records (the sets and the rules still marked for
// saving, exactly as they would have gone to the store) are kept in a file
// of the user's private state folder, and the next start offers them back.
// Giving them back is the save that failed, done now: a rule the store holds
// in a newer state meanwhile is left as the store has it.
//
// The file is outside input when it is read again: it is read as data, within
// the bounds below, and shown as plain text. A file beyond them, or not of
// the shape written here, is set aside (renamed beside it) with the reason,
// never offered and never written over. Records the store refuses for what
// they hold are dropped with a message rather than kept and sent again at
// every save.
//
// Everything runs on the main thread, except the steps of a restore that say
// otherwise.
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stop_token>

#include "model/AbbreviationSet.h"
#include "model/ExpansionBlobBatch.h"

class SetListStore;
class SetStorage;

namespace UnsavedChanges {

// "<state folder>/Unsaved Changes/changes.json"; the folder is private (0700).
QString defaultPath();

// The largest file read (a larger one is set aside).
inline constexpr qint64 maxFileBytes = 64LL * 1024 * 1024;
// The longest time-stamp text ("kept_at"); the program writes 24 characters.
inline constexpr qsizetype maxKeptAtLength = 64;

struct Kept {
    QJsonArray sets;       // set records, one per set with unsaved changes
    QJsonArray rules;      // rule records still marked for saving
    QString keptAt;        // when they were kept (time-stamp text)
    // Deletions the store refused: {"array": where the tombstone goes,
    // "record": the tombstone}.
    QJsonArray deletions;
    // Rule records left in the file rather than held in `rules` (a restore
    // reads them from there one batch at a time): how many, and the file.
    qsizetype rulesLeftInFile = 0;
    QString file;
    // The store refused them. False: the program ended before the file
    // could be known sound (its check had no verdict yet) and kept them
    // rather than write into it unchecked; nothing conflicts with them in
    // the store, and the next start gives them back without asking.
    bool refusedByStore = true;
    bool isEmpty() const {
        return sets.isEmpty() && rules.isEmpty() && rulesLeftInFile == 0 && deletions.isEmpty();
    }
};

// Writes every pending save of the list and the tombstones the core kept
// back, as the program ends; false when the store refused any of them. Once
// the store refused one, the rest are not tried (they are kept instead).
bool saveEverything(SetStorage& storage);

// The records of what the list still has to save.
Kept collect(SetStorage& storage);

// Adds the records to the file (a record kept earlier gives way to a newer
// one of the same identity); false with the reason when it cannot be written.
bool keep(const Kept& kept, const QString& path, QString* error);

// What the file keeps; none when there is no file. A file that cannot be
// read, is larger than maxFileBytes or is not of the shape written by keep
// is left alone here and `error` says why.
std::optional<Kept> read(const QString& path, QString* error = nullptr);
// The same, with the rule records checked and counted but left in the file
// (the file is read in pieces: neither its text nor its rules are held).
std::optional<Kept> readLeavingRules(const QString& path, QString* error = nullptr);

// Renames a file that cannot be read to "<path>.unreadable-<ms>"; the new
// path, empty when it could not be moved.
QString setAside(const QString& path);
// What the user is told about a file set aside.
QString setAsideText(const QString& path, const QString& reason, const QString& setAsidePath);

// The most refusal reasons of dropped deletions held for the user's text.
inline constexpr qsizetype maxDroppedReasons = 10;

struct Restored {
    qsizetype rules = 0;        // rules given back
    qsizetype deletions = 0;    // deletions given back
    qsizetype setsAdded = 0;    // sets the list no longer had, added again
    qsizetype leftNewer = 0;    // rules the store holds in a newer state
    // Deletions the store refused for what they hold (while it stored an
    // empty document): dropped, with the store's reasons.
    qsizetype dropped = 0;
    QStringList droppedReasons;  // the first few (maxDroppedReasons)
    // Deletions the store itself refused (held, read only): the main thread
    // keeps them with the other pending deletions (keepDeletionsRefusedByStore).
    QList<QPair<QString, QJsonObject>> deletionsRefusedByStore;
    // Rules naming a set that neither the store nor the file has: not given
    // back, and the file is set aside (setAsidePath) instead of removed, so
    // that they are not offered at every start and still not lost.
    qsizetype withoutSet = 0;
    QString setAsidePath;
    bool stored = false;        // the store took them (the file is removed)
    bool refused = false;       // the store refused some of them (the file stays)
    // The program's end stopped the restore: what was written stays in the
    // store, and the file stays whole for the next start, which finds those
    // records stored and gives back the rest.
    bool stopped = false;
    QStringList savedSetUuids;  // the sets whose records the store took
    // The digests of the large expansions stored apart (the rules name them).
    QStringList storedApartShas;
    QString error;
};
// Gives the kept changes back to the list and writes them; the file is
// removed once the store took them (or dropped what it refuses), and kept
// when it refused again. A file that cannot be read is set aside.
Restored restore(SetStorage& storage, const QString& path);

// The same in its steps, so that the slow ones can run off the main thread:
// 1. (any thread) what the file keeps, its rules left in it; none, with
//    result.error, when there is nothing or the file was set aside;
std::optional<Kept> readForRestore(const QString& path, Restored& result);
// 2. (any thread, before the sets and rules) the kept deletions, first, as
//    they would have gone before the sets' saves; those the store itself
//    refused wait in the result for
void restoreDeletions(const Kept& kept, Restored& result, std::stop_token stop = {});
// 2a. (main thread: the core's pending deletions are the set list's) which
//    keeps them pending, to be sent again with the next save;
void keepDeletionsRefusedByStore(Restored& result);
// 2b. (main thread: IDs are unique within the set list) the IDs the sets
//    the restore adds again will keep, by their UUIDs; a set the list has
//    no longer and whose record holds none gets one now, so that the reload
//    after the restore need not store each such set (all its rules) again;
QHash<QString, QString> idsForAddedSets(SetStorage& storage, const Kept& kept);
// 3. (any thread, with a store of its own) the sets and rules, a rule the
//    store holds in a newer state left as it is; `progress` hears of records
//    done out of all. False when the stored sets could not be read (nothing
//    was written then). Off the main thread, `setsRead` takes the set
//    objects read, to be let go on the main thread (a set's end tells the set
//    list). The records are used up as they are restored; the rules left in
//    the file are read from it as they are restored, in the file's order, a
//    batch at a time (a file changed meanwhile so that it cannot be read
//    ends the restore there, refused);
//    With `saveBlobs`, the large expansions of each batch of rules are
//    stored first, all at once, so that the rules' save names them by
//    digest instead of carrying them (not copied into the save's text and
//    the store's reading of it);
//    Once `stop` is requested (the program ends), no further save is made
//    and the file is read no further (result.stopped);
bool restoreRecords(SetListStore& store, Kept&& kept, Restored& result,
                    const std::function<void(qsizetype done, qsizetype total)>& progress,
                    QList<AbbreviationSetPtr>* setsRead,
                    const QHash<QString, QString>& addedSetIDs = {},
                    const SaveBlobs& saveBlobs = {}, std::stop_token stop = {});
// 4. (main thread) the file removed when the store took everything, and the
//    list reloaded from the store.
void finishRestore(SetStorage& storage, const QString& path, Restored& result);
// 5. (main thread, after 4) the list's rules that name an expansion the
//    restore stored apart and do not hold it yet: for their expansions to be
//    loaded off the main thread (a rule loads its own on any thread), so
//    that the list's loading of every rule's expansion after a reload finds
//    them there instead of reading tens of MB on the main thread.
QList<AbbreviationPtr> rulesToLoadExpansionsOf(SetStorage& storage, const Restored& result);

// Removes the file (the user declined the offer).
bool discard(const QString& path);

// The number of rules a set of records holds, for the texts below.
qsizetype ruleCount(const Kept& kept);
// What the user is told at the end when the store refused.
QString refusedAtEndText(const QString& path);
// What the next start offers (plain text).
QString offerText(const Kept& kept);
// The time the changes were kept as the offer names it: a time stamp as the
// local time, any other text as it stands.
QString keptAtText(const Kept& kept);
// What the user is told about what was not given back (deletions dropped,
// rules without their set); empty when none.
QString droppedText(const Restored& restored);

}  // namespace UnsavedChanges
