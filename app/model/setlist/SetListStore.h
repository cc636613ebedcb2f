#pragma once
// What the set list needs of the storage: the sets and their rules as the
// core holds them, partial saves that the core confirms or refuses, rule
// tombstones, set deletions, stored expansion data in batches, the qset
// export, and the sets that ship with the application. The storage bridge
// answers these over the core; InMemorySetListStore answers them for tests
// and benchmarks.
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "model/AbbreviationSet.h"

// The answer of fetchSets: the failure is told apart from an empty store, so
// that nothing is created over data that could not be read.
struct SetListFetch {
    enum class Status { Sets, Empty, Failed };
    Status status = Status::Empty;
    // New set objects without rules, in the order the core keeps them.
    QList<AbbreviationSetPtr> sets;
    QString error;  // why the fetch failed (no user text)
};

// The answer of a save: refused saves say why and leave the caller's marks alone.
struct SetSaveAnswer {
    bool confirmed = false;
    QString reason;
    static SetSaveAnswer confirm() { return {true, {}}; }
    static SetSaveAnswer refuse(QString why) { return {false, std::move(why)}; }
};

// The set list's order: by the ranks the user's moves stored, sets without
// a rank last, sets of equal rank as they came.
void sortSetsByRank(QList<AbbreviationSetPtr>& sets);

// A deleted rule as the core keeps it: the deletion time is its time stamp,
// the rule's time stamp before the deletion its base.
struct RuleTombstone {
    QString uuid;
    QString setUuid;
    QDateTime timestamp;
    QDateTime baseTimestamp;
    // The deleted rule itself, for stores that write whole records.
    AbbreviationPtr rule;
};

class SetListStore {
  public:
    virtual ~SetListStore() = default;

    // Sets up the core's folders; false when the core cannot be used.
    virtual bool setupCoreDirectories() = 0;
    // Why every save would be refused now (the store cannot be opened, or
    // holds records it could not read), before a change is made; empty
    // when saves may go ahead.
    virtual QString writeRefusal() const { return {}; }
    // Whether writes wait now: the store's file is still being checked after
    // the start, and a write would wait for that check (seconds on a large
    // base, on whatever thread writes). The list takes every change
    // meanwhile, holds its writes, and writes them once `whenWritesGo` calls.
    virtual bool holdsWrites() const { return false; }
    // Calls `go` on the main thread once writes need not wait any more;
    // never when the program ends first (its end writes what is held).
    virtual void whenWritesGo(std::function<void()> /*go*/) {}
    // Whether the store holds nothing of the person's, as it reads its own
    // file (a listing without sets proves nothing: a damaged index hides
    // rows, a file that cannot be read or used now holds what it holds).
    // Only then are a first start's sets made.
    virtual bool isNewProfile() { return true; }
    virtual SetListFetch fetchSets() = 0;
    // New rule objects of the set in its order; nothing when they cannot be read.
    virtual std::optional<QList<AbbreviationPtr>> fetchRules(const AbbreviationSet& set) = 0;
    // The same for each of the sets, in their order (a store may read them
    // side by side).
    virtual std::vector<std::optional<QList<AbbreviationPtr>>> fetchRulesOfSets(
        const QList<AbbreviationSetPtr>& sets) {
        std::vector<std::optional<QList<AbbreviationPtr>>> rules;
        rules.reserve(static_cast<std::size_t>(sets.size()));
        for (const AbbreviationSetPtr& set : sets) {
            rules.push_back(fetchRules(*set));
        }
        return rules;
    }
    // Writes the set record and the changed rules. The set's and each rule's
    // base time stamp is the time stamp of the state the change started from.
    virtual SetSaveAnswer saveSet(const AbbreviationSet& set, const QList<AbbreviationPtr>& rules) = 0;
    // Writes a set that is not in the list yet with every rule of it, from
    // any thread: an import stores the set it read before the set reaches
    // the list. Nothing when this store is written on the main thread only.
    virtual std::optional<SetSaveAnswer> saveNewSetFromAnyThread(const AbbreviationSet&) {
        return std::nullopt;
    }
    // Writes the records of sets the store holds already, without their
    // rules, on a thread of its own (a large set's record can cost the core
    // what its rules cost): every later write and read through the store
    // waits for it first. False when this store writes on the main thread
    // only; the caller saves as usual then.
    virtual bool beginSetRecordsSave(const QList<AbbreviationSetPtr>&) { return false; }
    // The answer of that write once it has ended (waited for when asked),
    // given once; nothing while it runs or when none was begun.
    virtual std::optional<SetSaveAnswer> takeSetRecordsSaveAnswer(bool /*wait*/) {
        return std::nullopt;
    }
    virtual SetSaveAnswer writeTombstones(const QList<RuleTombstone>& tombstones) = 0;
    virtual SetSaveAnswer deleteSets(const QList<AbbreviationSetPtr>& sets, bool toTrash,
                                     bool tombstoneRules) = 0;
    // Copies of sets deleted since the last call that the Trash refused and
    // that are kept in a private folder instead (full paths); cleared.
    virtual QStringList takeKeptSetCopies() { return {}; }
    // The core takes the written changes in (one rebuild after a batch).
    virtual void updateCore() = 0;
    // The data stored under the digests, in one question; missing ones left out.
    virtual QHash<QString, QByteArray> fetchBlobs(const QStringList& shas) = 0;
    // Whether fetchBlobs may be asked on another thread while the main
    // thread goes on using the store (the preload of expansion data then
    // fetches and decodes beside it). False: the main thread asks.
    virtual bool fetchesBlobsFromAnyThread() const { return false; }
    // Writes a qset file of the sets; the core's JSON answer, or nothing.
    virtual std::optional<QString> exportQsetFile(const QStringList& setUuids,
                                                  qint64 checkIntervalSeconds,
                                                  const QString& path) = 0;
    // A set that ships with the application ("Demo Set", "DOuble CAps"), as
    // a new object with its rules; nullptr when there is none of that name.
    virtual AbbreviationSetPtr predefinedSet(const QString& name) = 0;
    // The rules kept by the first version of the application, as a set; nullptr when none.
    virtual AbbreviationSetPtr firstVersionSet() = 0;
};
