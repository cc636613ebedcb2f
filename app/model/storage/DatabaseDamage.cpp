#include "model/storage/DatabaseDamage.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThreadPool>

#include <quillmate/QuillmateCoreWrapper.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "foundation/Logger.h"
#include "foundation/system/ProgramEnding.h"
#include "model/RefusedExpansions.h"
#include "model/storage/QMCore.h"

namespace DatabaseDamage {

namespace {

struct State {
    std::mutex mutex;
    // What is known of each damaged file (gathered from every answer that
    // named it), and the text last told of it: the file is told again only
    // when its account reads differently.
    QHash<QString, Damage> accounts;
    QHash<QString, QString> told;
    QStringList toldOrder;
    QString unreadRecordsFile;
    bool refusedSaveTold = false;
    // The start check's verdict was asked for, and taken (until a restore
    // starts over).
    bool startVerdictAsked = false;
    bool startVerdictTaken = false;
    std::condition_variable startVerdictSignal;
    std::function<void(const Notice&)> presenter;
    std::function<void()> rebuiltObserver;
};

State& state() {
    static auto* held = new State();
    return *held;
}

// One account of a file from what was known and what an answer adds: the
// counts are the largest any answer gave (a later read adds to what the
// check counted, never less), the places the newest named.
Damage merged(const Damage& known, const Damage& added) {
    Damage account = known;
    account.path = added.path;
    account.records = std::max(known.records, added.records);
    account.values = std::max(known.values, added.values);
    account.valueRules = std::max(known.valueRules, added.valueRules);
    account.unreadableRecords = std::max(known.unreadableRecords, added.unreadableRecords);
    account.unreadableRules = std::max(known.unreadableRules, added.unreadableRules);
    account.unreadableSets = std::max(known.unreadableSets, added.unreadableSets);
    account.unreadableExpansions = std::max(known.unreadableExpansions, added.unreadableExpansions);
    account.recordsRules = std::max(known.recordsRules, added.recordsRules);
    account.recordsSets = std::max(known.recordsSets, added.recordsSets);
    account.hiddenRules = std::max(known.hiddenRules, added.hiddenRules);
    // What the person misses is counted whole by the core at each answer,
    // from all it knows then: the newest count stands. A count taken from
    // the rows the reads found failing their check, before the structure
    // check counted the loss, may be larger than the loss (a page of
    // another kind read as rules).
    if (added.missingRules >= 0) {
        account.missingRules = added.missingRules;
        account.missingSets = added.missingSets;
        account.missingSetRules = added.missingSetRules;
        account.missingCounted = added.missingCounted;
    }
    if (!added.unreadable.isEmpty()) {
        account.unreadableCounted = added.unreadableCounted;
    }
    if (!added.rebuiltSetAside.isEmpty()) {
        account.rebuiltWitnessed = added.rebuiltWitnessed;
    }
    for (auto [field, value] : {std::pair{&Damage::keptCopy, &added.keptCopy},
                                std::pair{&Damage::backups, &added.backups},
                                std::pair{&Damage::rebuiltSetAside, &added.rebuiltSetAside},
                                std::pair{&Damage::unreadable, &added.unreadable}}) {
        if (!value->isEmpty()) {
            account.*field = *value;
        }
    }
    return account;
}

void deliver(const Notice& notice) {
    if (notice.kind != Notice::Kind::SavesStoredAgain) {
        Logger::logWithLevel(Logger::Error, "database damage: %@", notice.text);
    }
    std::function<void(const Notice&)> presenter;
    {
        const std::lock_guard lock(state().mutex);
        presenter = state().presenter;
    }
    if (!presenter) {
        return;
    }
    // Always on the main thread, from the event loop: a load or a save that
    // found the damage finishes first, whichever thread it ran on. Never
    // once the program ends (the window would be made after, or hold, the
    // end).
    foundation::onMainThreadUnlessEnding([presenter, notice] { presenter(notice); });
}

void take(const QList<Damage>& damage) {
    for (const Damage& file : damage) {
        Notice notice;
        std::function<void()> rebuilt;
        {
            const std::lock_guard lock(state().mutex);
            const Damage known = state().accounts.value(file.path);
            const Damage account = merged(known, file);
            if (account.rebuiltSetAside != known.rebuiltSetAside &&
                !account.rebuiltSetAside.isEmpty()) {
                // What was read came from the file before it was rebuilt.
                rebuilt = state().rebuiltObserver;
            }
            state().accounts.insert(file.path, account);
            if (account.records > 0 || !account.unreadable.isEmpty()) {
                state().unreadRecordsFile = account.path;
            }
            notice.path = account.path;
            notice.text = message(account);
            notice.offerRestore = !account.unreadable.isEmpty();
            if (rebuilt) {
                foundation::onMainThreadUnlessEnding(rebuilt);
            }
            if (state().told.value(account.path) == notice.text) {
                continue;
            }
            if (!state().told.contains(account.path)) {
                state().toldOrder.append(account.path);
            }
            state().told.insert(account.path, notice.text);
        }
        deliver(notice);
    }
}

QString backupsSentence(const QString& backups) {
    QString text = QStringLiteral(" To get everything back, quit Quillmate and restore the file from a backup");
    if (!backups.isEmpty()) {
        text += QStringLiteral(" (dated backups are in %1)").arg(backups);
    }
    return text + QLatin1Char('.');
}

// The refused expansions, and what the person misses of them: the rules
// that use one (a refused old version no rule uses loses nothing).
QString refusedExpansions(const Damage& damage) {
    const QString stored = QStringLiteral("%1 stored expansion(s) cannot be read").arg(damage.values);
    if (damage.valueRules < 0) {
        return stored + QStringLiteral(" and are not expanded");
    }
    if (damage.valueRules == 0) {
        return stored + QStringLiteral("; none of your rules uses them");
    }
    return stored + QStringLiteral("; %1 of your rules use them and are not expanded").arg(damage.valueRules);
}

// What the person misses of the damaged records as the lists show it, one
// sentence each: rules missing, sets missing with the rules listed under
// them, "at least" where the core could not count the loss whole, and that
// nothing is missing where an older version alone cannot be read. Empty
// when the core did not count it.
// `readVerb` as the sentence around them says it ("cannot be read", "could
// not be read").
QStringList missedRecords(const Damage& damage, const QString& readVerb) {
    QStringList said;
    if (damage.missingRules < 0) {
        return said;
    }
    const QString atLeast = damage.missingCounted ? QString() : QStringLiteral("At least ");
    if (damage.missingRules > 0) {
        said << QStringLiteral("%1%2 stored rule(s) %3 and are missing from your sets")
                    .arg(atLeast)
                    .arg(damage.missingRules)
                    .arg(readVerb);
    }
    if (damage.missingSets > 0) {
        said << (damage.missingSetRules > 0
                     ? QStringLiteral("%1%2 stored set(s) %3 and are missing; their %4 rule(s) "
                                      "are not listed")
                           .arg(atLeast)
                           .arg(damage.missingSets)
                           .arg(readVerb)
                           .arg(damage.missingSetRules)
                     : QStringLiteral("%1%2 stored set(s) %3 and are missing")
                           .arg(atLeast)
                           .arg(damage.missingSets)
                           .arg(readVerb));
    }
    const bool missing = damage.missingRules > 0 || damage.missingSets > 0;
    if (!damage.missingCounted) {
        // The count is only what could be counted: the person is not to
        // take it for the whole loss.
        const qint64 stored = std::max(damage.unreadableRecords, damage.records);
        said << (missing ? QStringLiteral("Not every stored record could be counted; more rules "
                                          "or sets may be missing")
                 : stored > 0
                     ? QStringLiteral("%1 stored record(s) cannot be read; how many of your rules "
                                      "or sets may be missing could not be counted")
                           .arg(stored)
                     : QStringLiteral("Some stored records could not be counted; rules or sets "
                                      "may be missing from your sets"));
    } else if (!missing) {
        said << (damage.records > 0 ? QStringLiteral("%1 stored older version(s) of your rules or "
                                                     "sets %2; none of your rules or sets is "
                                                     "missing")
                                          .arg(damage.records)
                                          .arg(readVerb)
                                    : QStringLiteral("None of your rules or sets is missing from "
                                                     "your sets"));
    }
    return said;
}

}  // namespace

QList<Damage> parse(const QJsonValue& list) {
    QList<Damage> files;
    for (const QJsonValue& value : list.toArray()) {
        const QJsonObject object = value.toObject();
        Damage damage;
        damage.path = object.value(QStringLiteral("path")).toString();
        damage.records = object.value(QStringLiteral("damaged_records")).toInteger();
        damage.values = object.value(QStringLiteral("damaged_values")).toInteger();
        damage.valueRules = object.value(QStringLiteral("damaged_value_rules")).toInteger(-1);
        damage.keptCopy = object.value(QStringLiteral("kept_copy")).toString();
        damage.backups = object.value(QStringLiteral("backups")).toString();
        damage.rebuiltSetAside = object.value(QStringLiteral("rebuilt_set_aside")).toString();
        damage.rebuiltWitnessed = object.value(QStringLiteral("rebuilt_witnessed")).toBool();
        damage.unreadable = object.value(QStringLiteral("unreadable")).toString();
        damage.unreadableRecords = object.value(QStringLiteral("unreadable_records")).toInteger();
        // Only the tables something is missing from are named.
        if (const QJsonValue byTable = object.value(QStringLiteral("unreadable_by_table"));
            byTable.isObject()) {
            damage.unreadableRules = byTable[QStringLiteral("rules")].toInteger();
            damage.unreadableSets = byTable[QStringLiteral("sets")].toInteger();
            damage.unreadableExpansions = byTable[QStringLiteral("expansion_blobs")].toInteger();
            damage.unreadableCounted =
                object.value(QStringLiteral("unreadable_counted")).toBool(true);
        }
        if (object.contains(QStringLiteral("missing_rules"))) {
            damage.missingRules = object.value(QStringLiteral("missing_rules")).toInteger();
            damage.missingSets = object.value(QStringLiteral("missing_sets")).toInteger();
            damage.missingSetRules = object.value(QStringLiteral("missing_set_rules")).toInteger();
            damage.missingCounted = object.value(QStringLiteral("missing_counted")).toBool(true);
        }
        if (const QJsonValue byTable = object.value(QStringLiteral("damaged_records_by_table"));
            byTable.isObject()) {
            damage.recordsRules = byTable[QStringLiteral("rules")].toInteger();
            damage.recordsSets = byTable[QStringLiteral("sets")].toInteger();
        }
        if (!damage.path.isEmpty() &&
            (damage.records > 0 || damage.values > 0 || !damage.rebuiltSetAside.isEmpty() ||
             !damage.unreadable.isEmpty())) {
            files.append(damage);
        }
    }
    return files;
}

QString message(const Damage& damage) {
    if (!damage.unreadable.isEmpty()) {
        // One account of the file: what the check found is the whole story,
        // whatever the reads noticed before it.
        QString text = QStringLiteral("The Quillmate database %1 is damaged and cannot be read whole (%2).")
                           .arg(damage.path, damage.unreadable);
        // Told as the person meets it: rules and sets missing from the
        // lists, and listed rules that expand to nothing. The reads' count
        // of rows failing their check is of rules and sets; the check's
        // count is of every kind of record unless the core splits it.
        if (const QStringList missed = missedRecords(damage, QStringLiteral("cannot be read"));
            !missed.isEmpty()) {
            text += QLatin1Char(' ') + missed.join(QStringLiteral(". ")) + QLatin1Char('.');
            // The reads tried each value a rule uses, past damaged pages:
            // their count is what cannot be served. The structure check's
            // count stops where its own read of the table stops.
            Damage values = damage;
            values.values = damage.values > 0 ? damage.values : damage.unreadableExpansions;
            if (values.values > 0) {
                text += QLatin1Char(' ') + refusedExpansions(values) + QLatin1Char('.');
            }
        } else if (damage.unreadableRules >= 0) {
            const QString atLeast =
                damage.unreadableCounted ? QString() : QStringLiteral("At least ");
            const qint64 rules = std::max(damage.unreadableRules, damage.recordsRules);
            const qint64 sets = std::max(damage.unreadableSets, damage.recordsSets);
            if (rules > 0) {
                text += QStringLiteral(
                            " %1%2 stored rule(s) cannot be read and are missing from your sets.")
                            .arg(atLeast)
                            .arg(rules);
            }
            if (sets > 0) {
                text += damage.hiddenRules > 0
                            ? QStringLiteral(
                                  " %1%2 stored set(s) cannot be read; their %3 rule(s) are not "
                                  "listed.")
                                  .arg(atLeast)
                                  .arg(sets)
                                  .arg(damage.hiddenRules)
                            : QStringLiteral(
                                  " %1%2 stored set(s) cannot be read; their rules are not listed.")
                                  .arg(atLeast)
                                  .arg(sets);
            }
            if ((rules > 0 || sets > 0) && !damage.unreadableCounted) {
                // The count is only what could be counted: the person is not
                // to take it for the whole loss.
                text += QStringLiteral(" Records beyond these could not be counted; more rules "
                                       "may be missing.");
            }
            if (rules <= 0 && sets <= 0) {
                text +=
                    damage.unreadableCounted
                        ? QStringLiteral(" None of your rules or sets is missing from your sets.")
                        : QStringLiteral(
                              " Some stored records could not be counted; rules may be missing.");
            }
            Damage values = damage;
            values.values = std::max(damage.values, damage.unreadableExpansions);
            if (values.values > 0) {
                text += QLatin1Char(' ') + refusedExpansions(values) + QLatin1Char('.');
            }
        } else {
            const qint64 missing = std::max(damage.unreadableRecords, damage.records);
            if (missing > 0) {
                text +=
                    QStringLiteral(
                        " %1 stored record(s) cannot be read (rules, sets or their expansions).")
                        .arg(missing);
            }
            if (damage.values > 0) {
                text += QLatin1Char(' ') + refusedExpansions(damage) + QLatin1Char('.');
            }
            if (damage.records > 0) {
                text += QStringLiteral(" %1 stored rule(s) or set(s) are missing from your sets.")
                            .arg(damage.records);
            } else {
                text += QStringLiteral(" Some stored rules or sets may be missing from your sets.");
            }
        }
        text += QStringLiteral(
            " Quillmate does not rebuild it and saves no change into it: the file stays as it is.");
        text += QStringLiteral(" Quillmate can put the newest backup that opens in its place");
        if (!damage.backups.isEmpty()) {
            text += QStringLiteral(" (dated backups are in %1)").arg(damage.backups);
        }
        return text + QStringLiteral("; the damaged file is kept beside it, renamed.");
    }
    QString text;
    if (!damage.rebuiltSetAside.isEmpty()) {
        // The core rebuilds only when the new file was shown to hold every
        // record; damage its reads found besides is told below instead.
        // Nothing was lost for certain only where every table matched the
        // witness of its rows; a file that had none yet was held only
        // against its indexes and the references between its tables.
        const bool clean = damage.records == 0 && damage.values == 0;
        const bool whole = clean && damage.rebuiltWitnessed;
        text = QStringLiteral(
                   "The Quillmate database %1 was damaged in its index or free pages, while "
                   "every stored rule and set could still be read. Quillmate rebuilt the "
                   "database from them%2. The damaged file is kept as %3.")
                   .arg(damage.path, whole ? QStringLiteral("; nothing was lost") : QString(),
                        damage.rebuiltSetAside);
        if (clean && !whole) {
            text += QStringLiteral(
                " Its rows could not be held against the record of them the file keeps (it had "
                "none yet, or it was damaged too), only against its indexes and the references "
                "between them.");
        }
        if (clean) {
            return text;
        }
        text += QLatin1Char(' ');
    }
    QStringList found;
    if (const QStringList missed = missedRecords(damage, QStringLiteral("could not be read"));
        damage.records > 0 && !missed.isEmpty()) {
        found.append(missed.join(QStringLiteral("; ")) +
                     QStringLiteral("; changes are not saved into the file until it is restored"));
    } else if (damage.records > 0) {
        // By what they are when the core splits them.
        QString what = QStringLiteral("%1 stored rule(s) or set(s)").arg(damage.records);
        if (damage.recordsRules >= 0 && damage.recordsSets > 0) {
            what = damage.recordsRules > 0
                       ? QStringLiteral("%1 stored rule(s) and %2 set(s)")
                             .arg(damage.recordsRules)
                             .arg(damage.recordsSets)
                       : QStringLiteral("%1 stored set(s)").arg(damage.recordsSets);
        } else if (damage.recordsRules >= 0) {
            what = QStringLiteral("%1 stored rule(s)").arg(damage.recordsRules);
        }
        found.append(what +
                     QStringLiteral(" could not be read and are missing from your sets; changes "
                                    "are not saved into the file until it is restored"));
    }
    if (damage.values > 0) {
        found.append(refusedExpansions(damage) +
                     (damage.valueRules == 0 ? QString()
                                             : QStringLiteral("; typing their abbreviations is refused with a message")));
    }
    text += QStringLiteral("The Quillmate database %1 is damaged: %2.")
                .arg(damage.path, found.join(QStringLiteral("; ")));
    if (!damage.keptCopy.isEmpty()) {
        text += QStringLiteral(" A copy of it as it was is kept as %1.").arg(damage.keptCopy);
    } else if (damage.values > 0) {
        text += QStringLiteral(
            " Before Quillmate writes to it again, it keeps a copy of it as it "
            "is next to it.");
    }
    return text + backupsSentence(damage.backups);
}

QString startRefusalMessage(const QString& reason, const QString& databases, const QString& backups,
                            bool damaged) {
    if (!damaged) {
        return QStringLiteral(
                   "Quillmate cannot open its rule database (%1). The database is in %2. "
                   "Until it opens, your sets are not shown and no change can be saved.")
            .arg(reason, databases);
    }
    return QStringLiteral(
               "Quillmate cannot open its rule database: it is damaged (%1). The database is "
               "in %2; dated backups are in %3. Quillmate can put the newest backup that "
               "opens in its place: the damaged file is kept beside it, renamed, and nothing "
               "is written over it. Until then your sets are not shown and no change can be "
               "saved.")
        .arg(reason, databases, backups);
}

QString restoredMessage(const QString& restoredFrom, const QString& setAside, qint64 carriedRules,
                        qint64 carriedSets, qint64 uncarriedRules,
                        const QStringList& uncarriedAbbreviations) {
    QString text = QStringLiteral("Quillmate restored its rule database from the backup %1.")
                       .arg(restoredFrom);
    if (!setAside.isEmpty()) {
        text += QStringLiteral(" The damaged file is kept as %1.").arg(setAside);
    }
    if (carriedRules > 0 || carriedSets > 0) {
        text += QStringLiteral(
                    " The changes to your rules and sets that the damaged file still held and "
                    "the backup lacked were carried into it (%1 rule record(s), %2 set "
                    "record(s)).")
                    .arg(carriedRules)
                    .arg(carriedSets);
    }
    if (uncarriedRules > 0) {
        text += QStringLiteral(
                    " %1 rule(s) of the damaged file could not be carried, as their expansion "
                    "cannot be read: %2. They stay in the damaged file.")
                    .arg(uncarriedRules)
                    .arg(uncarriedAbbreviations.join(QStringLiteral(", ")) +
                         (uncarriedAbbreviations.size() < uncarriedRules ? QStringLiteral(", …")
                                                                         : QString()));
    }
    return text + QStringLiteral(" Other changes made after that backup are not in it.");
}

void tellRefusedSave(const QString& reason) {
    {
        const std::lock_guard lock(state().mutex);
        if (state().refusedSaveTold || !state().unreadRecordsFile.isEmpty()) {
            return;
        }
        state().refusedSaveTold = true;
    }
    Notice notice;
    notice.kind = Notice::Kind::RefusedSave;
    notice.text = QStringLiteral(
                      "Quillmate could not save your changes into its rule database: %1. "
                      "The changes stay in Quillmate while it runs and are kept for the "
                      "next start when it quits.")
                      .arg(reason);
    deliver(notice);
}

void noteSaveStored() {
    {
        const std::lock_guard lock(state().mutex);
        if (!state().refusedSaveTold) {
            return;
        }
        // A later refusal is news again.
        state().refusedSaveTold = false;
    }
    Logger::logWithLevel(Logger::Warning, "the rule database stores changes again");
    Notice notice;
    notice.kind = Notice::Kind::SavesStoredAgain;
    deliver(notice);
}

QString fileWithUnreadRecords() {
    const std::lock_guard lock(state().mutex);
    return state().unreadRecordsFile;
}

void takeFromListing(const QJsonObject& listing) {
    const QJsonValue list = listing.value(QStringLiteral("damaged_databases"));
    if (list.isArray()) {
        take(parse(list));
    }
}

void check() {
    const std::optional<std::string> answer = quillmate::QuillmateCoreWrapper::damagedDatabases();
    if (!answer) {
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(*answer));
    if (document.isArray()) {
        take(parse(document.array()));
    }
}

namespace {

// One damage check at a time, the next no sooner than this after the last
// began. A check counts what the person misses over every rule (a large
// base: tens to hundreds of milliseconds, the core held only while the few
// fields the counts read are copied); the reads it answers (a listing of
// many refused values) come by the thousand, and a check queued anew
// whenever one had started kept the core busy for good: every call of the
// main thread into the core waited behind them, and the end waited for
// those still queued.
constexpr auto kDamageCheckSpacing = std::chrono::milliseconds(1000);

struct SoonChecks {
    std::mutex mutex;
    bool running = false;
    bool again = false;
};

SoonChecks& soonChecks() {
    static SoonChecks checks;
    return checks;
}

// Waits out the spacing in short steps; false once the end was asked for.
bool spaceOutNextCheck(std::chrono::steady_clock::time_point began) {
    while (std::chrono::steady_clock::now() - began < kDamageCheckSpacing) {
        if (foundation::endingRequested()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !foundation::endingRequested();
}

}  // namespace

void checkSoon() {
    if (foundation::endingRequested()) {
        return;
    }
    {
        const std::lock_guard lock(soonChecks().mutex);
        if (soonChecks().running) {
            soonChecks().again = true;
            return;
        }
        soonChecks().running = true;
    }
    QThreadPool::globalInstance()->start([] {
        for (;;) {
            const auto began = std::chrono::steady_clock::now();
            check();
            {
                const std::lock_guard lock(soonChecks().mutex);
                if (!soonChecks().again) {
                    soonChecks().running = false;
                    return;
                }
                soonChecks().again = false;
            }
            // What came in meanwhile is taken by one more check, later.
            if (!spaceOutNextCheck(began)) {
                const std::lock_guard lock(soonChecks().mutex);
                soonChecks().running = false;
                return;
            }
        }
    });
}

namespace {

std::function<void()>& startCheckGate() {
    static std::function<void()> gate;
    return gate;
}

}  // namespace

void setStartCheckGate(std::function<void()> gate) {
    startCheckGate() = std::move(gate);
}

void checkAfterStartCheck() {
    {
        const std::lock_guard lock(state().mutex);
        state().startVerdictAsked = true;
    }
    if (startCheckGate()) {
        startCheckGate()();
    }
    const std::optional<std::string> answer =
        quillmate::QuillmateCoreWrapper::damagedDatabasesAfterCheck();
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(answer.value_or(std::string())));
    if (document.isArray()) {
        QList<Damage> files = parse(document.array());
        // The rules a missing set hides are counted from the core's model
        // once the start's check is done: the person misses them too. The
        // core counts them only for a caller that waits (this one, beside
        // the event loop, waited for the check already).
        const QMCore::DatabaseHealth health = QMCore::databaseHealth(true);
        for (Damage& file : files) {
            if (health.state == QMCore::DatabaseHealth::State::Damaged &&
                file.path == health.path) {
                file.hiddenRules = health.hiddenRules;
            }
        }
        take(files);
    }
    // Also without an answer: no check is running then, and changes must
    // not wait for one.
    {
        const std::lock_guard lock(state().mutex);
        state().startVerdictTaken = true;
    }
    state().startVerdictSignal.notify_all();
}

bool awaitStartCheckVerdict(std::chrono::milliseconds limit) {
    std::unique_lock lock(state().mutex);
    if (state().startVerdictTaken) {
        return true;
    }
    if (!state().startVerdictAsked) {
        state().startVerdictAsked = true;
        QThreadPool::globalInstance()->start([] { checkAfterStartCheck(); });
    }
    return state().startVerdictSignal.wait_for(lock, limit,
                                               [] { return state().startVerdictTaken; });
}

void setRebuiltObserver(std::function<void()> observer) {
    const std::lock_guard lock(state().mutex);
    state().rebuiltObserver = std::move(observer);
}

void setPresenter(std::function<void(const Notice& notice)> presenter) {
    const std::lock_guard lock(state().mutex);
    state().presenter = std::move(presenter);
}

QStringList toldPaths() {
    const std::lock_guard lock(state().mutex);
    return state().toldOrder;
}

void forgetAfterRestore() {
    // The backup's expansions are asked for anew.
    RefusedExpansions::forgetAll();
    const std::lock_guard lock(state().mutex);
    state().accounts.clear();
    state().told.clear();
    state().toldOrder.clear();
    state().unreadRecordsFile.clear();
    state().refusedSaveTold = false;
    state().startVerdictAsked = false;
    state().startVerdictTaken = false;
}

void forgetForTesting() {
    forgetAfterRestore();
}

}  // namespace DatabaseDamage
