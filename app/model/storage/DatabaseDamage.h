#pragma once
// The one place where the application tells the user about damage the core
// found in its database: rows that fail their check (their rules and sets
// are missing from every list, and nothing is saved into the file until it
// is restored) and stored expansions a read refused (the core keeps a copy
// of the file as it was before it writes to it again). The core hands the
// list with every set listing (the load's answer) and answers it on its own
// after every save. What is known of a file is one account, told in one
// window: what the reads, the check and the rebuild found of it is gathered,
// and a later finding changes the account (and the window's text) instead
// of opening another window. A file the core rebuilt from its records
// (damage in its indexes alone) is told the same way, naming where the
// damaged file is kept. A start the core refused (no local database it can
// open) and a save the store refused are put into words here too, so that
// every damage reaches the user in the same kind of window.
//
// May be asked on any thread: the presenter is called on the main thread,
// from the application's event loop, and never once the program ends.
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>

namespace DatabaseDamage {

struct Damage {
    QString path;
    qint64 records = 0;  // rows not read
    qint64 values = 0;   // stored expansions refused
    // Rules that use one of them (and so expand to nothing); -1 when the
    // core did not count them.
    qint64 valueRules = -1;
    QString keptCopy;    // the copy kept before a write (empty before one)
    QString backups;     // the folder of the dated backups
    // The damaged file, kept aside after the core rebuilt it from its
    // records (empty when that did not happen).
    QString rebuiltSetAside;
    // That rebuild held every table to the witness of its rows (kept
    // outside their own pages): only then was nothing lost for certain.
    bool rebuiltWitnessed = false;
    // Why the file cannot be read whole and no rebuild could be shown to
    // hold every record (empty when that is not so), and how many records
    // were shown to be missing or misread (0 when they could not be
    // counted). Only a backup brings them back; nothing is saved into it.
    QString unreadable;
    qint64 unreadableRecords = 0;
    // The same count by what the records are, when the core splits it
    // (-1 when it does not): the person's rules and sets, and the stored
    // expansions; and whether it could count them whole (else: at least).
    qint64 unreadableRules = -1;
    qint64 unreadableSets = -1;
    qint64 unreadableExpansions = -1;
    bool unreadableCounted = true;
    // The rows the reads found failing their check, by what they are
    // (-1 when the core does not split them).
    qint64 recordsRules = -1;
    qint64 recordsSets = -1;
    // Live rules listed under no set because their set's record is missing
    // (-1: not counted).
    qint64 hiddenRules = -1;
    // What the person misses of the damaged records, as the core counts it
    // (-1: not counted): rules whose current version cannot be read, sets
    // none of whose versions can, and the rules listed under none of them;
    // and whether that is the whole loss (else: at least).
    qint64 missingRules = -1;
    qint64 missingSets = -1;
    qint64 missingSetRules = -1;
    bool missingCounted = true;
};

// The core's list ("damaged_databases" of a listing, or its own answer).
QList<Damage> parse(const QJsonValue& list);
// The text the user reads for one damaged file.
QString message(const Damage& damage);

// Takes the list a set listing brought (nothing when it has none).
void takeFromListing(const QJsonObject& listing);
// Asks the core for its list (after a save, or a read it refused).
void check();
// The same beside the caller, once for any number of calls until it runs:
// for reads it refused, which may come by the hundred on a thread that
// must not wait (the main thread's listings).
void checkSoon();
// The same once the check of the database that runs beside the start has
// given its verdict; waits for it, so never on the event loop's thread.
void checkAfterStartCheck();
// Whether that verdict is in, waiting for it at most `limit` (asking for
// it beside the caller when no one did yet): a change that comes before it
// would be answered as done and refused at its save a while later. On a
// small base the verdict comes within moments of the start.
bool awaitStartCheckVerdict(std::chrono::milliseconds limit);
// Called beside the caller before that verdict is asked of the core; tests
// of the program hold it there to have changes come while the check runs.
void setStartCheckGate(std::function<void()> gate);

// The text of a start the core refused: why, where the databases are and
// where their dated backups are.
// Only a damaged file is offered its newest backup.
QString startRefusalMessage(const QString& reason, const QString& databases, const QString& backups,
                            bool damaged = true);
// The text after a backup was put in place of the damaged file, with the
// rule and set rows the damaged file still read that were carried into it,
// and the live rules that could not be (counted, the first named).
QString restoredMessage(const QString& restoredFrom, const QString& setAside,
                        qint64 carriedRules = 0, qint64 carriedSets = 0, qint64 uncarriedRules = 0,
                        const QStringList& uncarriedAbbreviations = {});

// A save the store refused: told once (a file already told as damaged says
// that saves are refused, and is not told again).
void tellRefusedSave(const QString& reason);
// A file known to hold rows that could not be read (the store refuses every
// save into it until it is restored); empty when there is none.
QString fileWithUnreadRecords();

// What the presenter is asked to show.
struct Notice {
    enum class Kind {
        // The account of a damaged file: a window open for it takes the new
        // text. `offerRestore`: the file cannot be read whole, and its
        // newest backup can be put in its place.
        Damage,
        // A save the store refused (a file not known to be damaged).
        RefusedSave,
        // A save was stored after a refused one was told: that notice is
        // no longer true.
        SavesStoredAgain,
    };
    Kind kind = Kind::Damage;
    QString path;
    QString text;
    bool offerRestore = false;
};
// Who shows the notices; without one they go to the log only.
void setPresenter(std::function<void(const Notice& notice)> presenter);
// The store took a save: a refused save told earlier is no longer true.
void noteSaveStored();
// Who reads the sets again once the core rebuilt the file they were read
// from (called on the main thread, once per rebuild).
void setRebuiltObserver(std::function<void()> observer);
// A backup took the damaged file's place: what was told and refused
// starts over.
void forgetAfterRestore();
// Files told about so far (tests), and starting over.
QStringList toldPaths();
void forgetForTesting();

}  // namespace DatabaseDamage
