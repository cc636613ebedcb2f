#pragma once
// The storage bridge: the one place where the application talks to the core
// library (through its facade QuillmateCoreWrapper). It sets up the core's
// directory, loads sets and rules, saves only what changed as small partial
// model documents, deletes with tombstones, stores expansion data by digest
// and forwards imports and exports.
//
// Saving never loses an edit. A save counts as stored only when the core
// answers with the saved records (a JSON object); any other answer is the
// core's refusal. A refused batch is sent again record by record, so that
// one bad record does not hold back the others; the must-save marks of rules
// are cleared only for records the core confirmed, and refused rules keep
// their mark and the core's reason (`refusalReasonForRule`). Sets whose save
// failed are kept in the retry schedule (StorageSaveRetry) with a growing
// delay; repeated failure is what the status menu shows.
//
// Logging names counts, identities and lengths, never rule or set content.
// Everything runs on the main thread, except saveNewSet (an import stores
// the set it read on its reading thread, before the set is in the list).
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "model/AbbreviationSet.h"

namespace platform {
class Clock;
}
class StorageSaveRetry;

class QMCore {
  public:
    QMCore() = delete;

    // What one save or deletion achieved.
    struct SaveResult {
        bool sent = false;         // a document went to the core
        bool stored = false;       // the core confirmed every record that was sent
        QString failure;           // the core's answer when it refused (empty otherwise)
        QStringList storedUuids;   // records the core confirmed
        QStringList refusedUuids;  // records the core refused, each kept marked
    };

    // What can be replaced for tests: the clock of time stamps, the writer of
    // a deleted set's copy, the move to the Trash and the local core directory.
    struct Hooks {
        const platform::Clock* clock = nullptr;
        // Writes a copy of the set into the file; false when it could not.
        std::function<bool(AbbreviationSet& set, const QString& path)> writeSetCopy;
        // Moves the file to the user's Trash; false when it could not.
        std::function<bool(const QString& path)> moveToTrash;
        QString localCoreDirectory;
        // Sees (and may change) every document just before it goes to the core.
        std::function<void(QJsonObject& document)> beforeSend;
    };
    static void setHooks(Hooks hooks);
    static const Hooks& hooks();

    // --- Directories and set-up -------------------------------------------------
    // $XDG_DATA_HOME/Quillmate (the support folder), created private when missing.
    static QString getLocalCoreDirectory();
    // Linux has no cloud container: never a synced core directory of its own.
    static std::optional<QString> getSyncedCoreDirectory() { return std::nullopt; }
    static bool isLocalCoreDirectorySetUp();
    static bool hasExistingCoreHostData();
    // Hands the local core directory to the core once; true when it is set up.
    // A set-up begun in the background is waited for.
    static bool setupCoreDirectories();
    // Begins the set-up on a thread of its own: on a large base the core
    // reads its whole database then, and the program puts its keyboard,
    // tray and windows together meanwhile. Nothing else asks the core until
    // setupCoreDirectories() has answered (it waits for this one).
    static void beginSetupInBackground();
    // From here on the calling thread (the event loop's) never sets the core
    // up itself: a set-up reads the whole database and may wait for another
    // program's lock. A start that failed is tried again beside it
    // (trySetUpAgain); until then the core counts as not set up there.
    static void setUpOnlyBesideThisThread();
    // The set-up tried again on the calling thread, which is not the event
    // loop's: true when the core runs now.
    static bool trySetUpAgain();
    // After the check beside the start rebuilt the file from its records:
    // the core reads its model again from the new file (the start's load
    // read the damaged one, whose table may have given fewer rows than the
    // rebuild proved). Reads the whole base: never on the event loop's
    // thread. True when the core runs on the rebuilt file.
    static bool readAgainAfterRebuild();
    // What the core knows of its database file: sound (checked), unchecked
    // (read, its full check has no verdict yet), not usable now (the file
    // is kept as it is and the same start works once the cause is gone:
    // this user may not read it, another program holds it locked, it is no
    // regular file, or it cannot be read), damaged (only then may a backup
    // take its place), or none (no start was made yet, or it was stopped).
    // Never opens the file nor waits for a lock; with `waitForCheck` it
    // waits for the verdict of the check beside the start first (never on
    // the main thread then).
    struct DatabaseHealth {
        enum class State { None, Unchecked, Sound, NotUsable, Damaged };
        State state = State::None;
        // For NotUsable: "permission", "in_use", "not_regular_file" or "io".
        QString reason;
        QString message;  // the core's words, naming the file
        QString path;
        // Damaged: whether a rebuild proved every record (false: the file
        // is kept as it is, and nothing may be said to be whole).
        bool proven = true;
        qint64 missingRecords = 0;
        bool missingCounted = true;  // false: at least missingRecords
        qint64 damagedValues = 0;
        // Damaged: live rules listed under no set (their set's record is
        // missing); counted only with `waitForCheck` (it goes through every
        // rule), else -1.
        qint64 hiddenRules = -1;
        QString rebuiltSetAside;  // the damaged file kept after a proven rebuild
    };
    static DatabaseHealth databaseHealth(bool waitForCheck = false);
    // Whether this profile is new: the core and its database file, read
    // through its tables themselves and found sound, hold no set and no
    // rule. A file damaged, unproven or not usable now is never new, nor is
    // one an index of which lists nothing. Only then are first sets made.
    static bool isNewProfile();
    // Where the host databases and their dated backups are.
    static QString localDatabasesFolder();
    static QString backupsFolder();
    // Why the core refused the last set-up (its own words); a plain text
    // when it gave none.
    static QString setUpRefusal();
    // Why every save is refused now, before one is tried: the core is not
    // set up, its database holds records it could not read, or the last
    // save was refused because the file is damaged (until one is stored
    // again). Empty when saves may go ahead; a change made while the check
    // beside the start has given no verdict yet is taken, and its write
    // waits for the verdict (writesWaitForStartCheck).
    static QString storeRefusal();
    // Whether a write now would wait for the check of the database that
    // runs beside the start (its verdict is not in, and the program does not
    // end: the end's writes go as the start read the file). Asks for the
    // verdict when nobody did yet. Never waits.
    static bool writesWaitForStartCheck();
    // Calls `go` on the main thread (the caller's) once that verdict is in;
    // never once the program ends.
    static void whenStartCheckDone(std::function<void()> go);
    // The same as far as the person was told already (the core is not set
    // up, the database is known damaged) or needs no telling (the program
    // ends: what it could not write is kept), without waiting for anything.
    static QString toldStoreRefusal();
    // After a set-up the core refused: the newest dated backup that opens
    // takes the damaged database's place (which is kept aside, renamed);
    // the next setupCoreDirectories() starts on it.
    struct BackupRestore {
        bool restored = false;
        QString restoredFrom;
        QString setAside;
        QString error;
        // What the damaged file still read that was carried into it, and
        // the live rules that could not be.
        qint64 carriedRules = 0;
        qint64 carriedSets = 0;
        qint64 uncarriedRules = 0;
        QStringList uncarriedAbbreviations;
    };
    static BackupRestore restoreNewestBackup();
    // The same while the core runs on a file the check beside the start
    // found unreadable: the core ends first (no set-up starts meanwhile),
    // then starts again on the backup, or on the file as it is when no
    // backup could be put in place.
    static BackupRestore restoreNewestBackupEndingCore();
    // A dated backup of the local database when the newest is a day old
    // (the newest few are kept); never of a file reads found damaged.
    static bool backUpDatabaseIfDue();
    // Tests that switch base folders start over.
    static void forgetSetUpForTesting();
    // The program ends (true) or a test starts over (false). While it ends,
    // a document the store refuses is not sent again record by record, and
    // once one was refused every later save is refused without a try: each
    // try waits out the same lock, and what is refused then is kept for the
    // next start instead.
    static void setEnding(bool ending);
    // While the program ends: whether the saves refused were refused only
    // because the file's check had no verdict when the end stopped it (the
    // store itself refused nothing, during the run or at the end).
    static bool refusedOnlyForTheEnd();
    // The program ends for certain (a quit, an ending signal, a lost
    // display): the long reads of the whole database file (its check, a
    // rebuild) stop within moments, so that neither the start nor a save
    // holds the end for seconds; a save that would need one is refused and
    // its changes kept for the next start. Only stores a flag: safe in a
    // signal handler.
    static void stopFileChecks() noexcept;
    // The calling thread (the event loop's) waits for another program's
    // lock on the database a moment at most: while one holds the file, a
    // read or save of this thread is refused as busy (a save is kept and
    // tried again later) instead of holding the typing and every request
    // for seconds.
    static void keepLockWaitsShortOnThisThread();
    // Rules per listing page (tests of sets larger than a page); 0: the default.
    static void setRulePageSizeForTesting(int size);
    static bool setLogLevelFileLogLevel(const QString& console, const QString& file);

    // --- Identity and model updates ----------------------------------------------
    static QString hostUUID();  // empty when the core has no host
    static QString UUDIDfromKey(const QString& key);
    static bool isModelUpdateAvailable();
    static bool updateCore();
    static bool forceUpdateCore();
    // Once the sets' rules were read (each rule holds its expansion), the
    // core's own copy of the loaded expansions goes: the core reads them
    // from its databases when asked for from then on.
    static bool releaseLoadedExpansionData();
    static QString coreDiagnosticInfo();

    // --- Loading ---------------------------------------------------------------------
    // The personal sets in the core's order, each with its subscription and rules.
    static QList<AbbreviationSetPtr> loadSets();
    // Only the sets with these UUIDs, each with its subscription and rules
    // (the sets an import just stored, without listing every other set's rules).
    static QList<AbbreviationSetPtr> loadSetsWithUuids(const QStringList& uuids);
    static QList<AbbreviationPtr> loadSetRules(AbbreviationSet& set);
    // The answer of fetchSets: a store that could not be read is told apart
    // from an empty one, so that nothing is created over unread data.
    struct FetchSetsResult {
        enum class Status { Sets, Empty, Failed };
        Status status = Status::Empty;
        QList<AbbreviationSetPtr> sets;
        QString error;  // why the fetch failed (no user text)
    };
    // The personal sets in the core's order with their subscriptions; their
    // rules too when asked for.
    static FetchSetsResult fetchSets(bool withRules);
    // The set's rules; nothing when the core could not list them.
    static std::optional<QList<AbbreviationPtr>> fetchSetRules(AbbreviationSet& set);
    // The rules of each set, in the sets' order; nothing for a set whose
    // rules the core could not list. The sets are only read meanwhile.
    static std::vector<std::optional<QList<AbbreviationPtr>>> fetchRulesOfSets(
        const QList<AbbreviationSet*>& sets);
    // fetchSets over the sets whose UUID is wanted (every set when null).
    static FetchSetsResult fetchSetsWhere(bool withRules, const std::function<bool(const QString& uuid)>& wanted);

    // --- Saving ------------------------------------------------------------------------
    // The rules' records in one document; each stored rule's must-save mark is
    // cleared, refused rules keep theirs.
    static SaveResult saveRules(const QList<AbbreviationPtr>& rules);
    static SaveResult saveSet(AbbreviationSet& set);
    static SaveResult saveSets(const QList<AbbreviationSet*>& sets);
    // saveSets in two halves: the records made from the sets on the sets'
    // own thread, and their sending from any thread (the core takes its
    // own lock), so that a write the caller need not wait for runs beside it.
    struct PreparedSave {
        QList<QPair<QString, QJsonObject>> records;
        QDateTime time;
    };
    static PreparedSave prepareSetsSave(const QList<AbbreviationSet*>& sets);
    static SaveResult sendPreparedSave(const PreparedSave& save);
    // The set's record and the given rules of it in one document, so that
    // the core merges, writes and answers once; stored rules lose their
    // must-save mark as with saveRules.
    static SaveResult saveSetWithRules(AbbreviationSet& set, const QList<AbbreviationPtr>& rules);
    // A set that is not in the set list yet, with every rule of it, as saveSetWithRules;
    // may run on any thread (the records of a large set are built side by side).
    static SaveResult saveNewSet(AbbreviationSet& set);
    // The set's record and its rules marked for saving, as the debounced save
    // does it; a failure puts the set into the retry schedule, success takes
    // it out.
    static SaveResult saveChangedSet(AbbreviationSet& set);
    // Tombstones of the rules, all with one time stamp of this call.
    static SaveResult deleteRules(const QList<AbbreviationPtr>& rules);
    // The same, stamped with the given time (the caller's clock).
    static SaveResult deleteRulesAt(const QList<AbbreviationPtr>& rules, const QDateTime& time);
    static SaveResult deleteSubscriptionForSet(AbbreviationSet* set);
    struct DeleteSetsResult {
        SaveResult save;
        // Copies that could not go to the Trash and were kept in the private
        // "Deleted Sets" folder instead (full paths).
        QStringList keptCopies;
        // Sets whose copy could not be written at all (UUIDs).
        QStringList copiesNotWritten;
    };
    static DeleteSetsResult deleteSetsToTrash(const QList<AbbreviationSet*>& sets, bool toTrash) {
        return deleteSetsToTrashTombstoneRules(sets, toTrash, false);
    }
    static DeleteSetsResult deleteSetsToTrashTombstoneRules(const QList<AbbreviationSet*>& sets,
                                                            bool toTrash, bool tombstoneRules);
    // Tombstones the core refused are kept and sent again: at the start of the
    // next changed-set save, or when the retry schedule names
    // StorageSaveRetry::deletionsKey as due.
    static bool hasPendingTombstones();
    static SaveResult retryPendingTombstones();
    // The refused tombstones themselves (the array each goes in, its record),
    // so that a deletion outlives the program when the store still refuses
    // at its end; keepPendingTombstones hands kept ones back for the next try
    // (one already pending stays as it is).
    static QList<QPair<QString, QJsonObject>> pendingTombstoneRecords();
    static void keepPendingTombstones(const QList<QPair<QString, QJsonObject>>& records);
    // While the store takes an empty document, each pending tombstone goes
    // alone once more, and one refused again is dropped: the store refuses
    // it for what it holds (a malformed record from the recovery file), and
    // keeping it would send it at every save and keep it at every end. The
    // dropped ones' UUIDs with the store's reasons.
    static QList<QPair<QString, QString>> dropTombstonesRefusedAlone();
    // Tombstones given back from elsewhere (the file of kept changes), sent on
    // any thread without touching the pending ones: many at once, and when
    // the store refuses, the records its answer names are dropped and the
    // rest sent again (an answer naming none is followed by each half
    // alone). What became of them: stored, refused by the store itself (to
    // be kept pending on the main thread), or refused for what they hold
    // while the store takes an empty document (dropped, with the store's
    // reasons by UUID). Once `stop` is requested no further document is
    // sent: the rest is neither stored nor dropped.
    struct TombstoneDelivery {
        qsizetype stored = 0;
        QList<QPair<QString, QJsonObject>> refusedByStore;
        QList<QPair<QString, QString>> dropped;
        QString failure;       // the store's first refusal
        bool stopped = false;  // `stop` came before every record was sent
    };
    static TombstoneDelivery deliverTombstones(const QList<QPair<QString, QJsonObject>>& records,
                                               std::stop_token stop = {});
    // The folder where copies of deleted sets stay when the Trash refuses them.
    static QString deletedSetsFolder();
    // The core's reason for refusing the rule's last save; empty when none.
    static QString refusalReasonForRule(const QString& ruleUuid);

    // --- Expansion data, imports, exports -----------------------------------------------
    // The digest (64 lower-case hexadecimal digits), or none when not stored.
    static std::optional<QString> saveBlob(const QByteArray& data);
    // The digests of the contents in their order, all stored in one
    // transaction; none when none was stored.
    static std::optional<QStringList> saveBlobs(const QList<QByteArray>& contents);
    // The stored bytes; empty when there are none.
    static QByteArray getBlobForSha(const QString& sha);
    static QString importATextFile(const QString& path);
    static QString importCSVFileOptions(const QString& path, const std::optional<QString>& options);
    static QString importEspansoFile(const QString& path);
    static QString qsetGeneratorString();
    // The core's result text, or none when there is nothing to export.
    static std::optional<QString> exportQsetFileForSetUUIDsCheckIntervalToPath(
        const QStringList& setUuids, qint64 checkInterval, const QString& path);
    static bool setFormattedExpansionForRuleRtfData(const QString& ruleUuid, const QByteArray& rtf);

    // --- Diagnostics ---------------------------------------------------------------------
    static QString deletedObjectsDiagnosticReport();

    // The retry schedule of failed set saves (process-wide).
    static StorageSaveRetry& retry();
    // Time of "now" for records and tombstones (the hooks' clock, else the system's).
    static QDateTime now();

  private:
    static bool setupCoreDirectoriesNow();
    // The core's set-up on the local directory, whatever a restore is doing:
    // only the restore itself calls it while it runs.
    static bool setUpCore();
};
