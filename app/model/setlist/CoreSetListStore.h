#pragma once
// The set list's store over the core, through the storage bridge (QMCore):
// the sets and their rules as the core keeps them, partial saves that count
// only when the core confirmed every record, rule tombstones stamped with the
// set list's clock, set deletions through the Trash, expansion data by
// digest and the qset export. The set list depends on the bridge, never the
// other way round.
//
// Tombstones the core refused stay with the bridge and go again before the
// next save of any set (and when the application quits).
#include <functional>
#include <future>
#include <optional>
#include <utility>
#include <vector>

#include "model/setlist/SetListStore.h"

class CoreSetListStore final : public SetListStore {
  public:
    // Where the sets that ship with the application come from: a new set
    // with its rules for the name, or nullptr when there is none.
    using PredefinedSets = std::function<AbbreviationSetPtr(const QString& name)>;

    // Without a source of predefined sets, the demo set of a first start is
    // an empty set (the user's first set) and there are no other predefined
    // sets.
    explicit CoreSetListStore(PredefinedSets predefined = {});
    // A set-record write still running is waited for.
    ~CoreSetListStore() override;
    CoreSetListStore(const CoreSetListStore&) = delete;
    CoreSetListStore& operator=(const CoreSetListStore&) = delete;

    // The program's first load read ahead: the core's set-up, the list of
    // sets and every set's rules, on a thread of their own while the program
    // puts itself together. The next fetchSets and fetchRulesOfSets take
    // what it read (a list without sets is read again); a write through a
    // store before then drops it, so nothing older than the write is shown.
    static void beginPrefetch();
    // Whether the read-ahead (waited for) found sets; none without one.
    static std::optional<bool> prefetchFoundSets();
    // The sets the read-ahead found, each holding its rules, without header
    // rows and in the set list's order (by rank), for the typing road before
    // the set list takes the same objects; empty while it runs, when it
    // found none, could not read a set's rules, or was dropped.
    static QList<AbbreviationSetPtr> prefetchedSetsWithRules();
    static void dropPrefetch();

    // For a store used on another thread: the deletions the core refused
    // earlier are left to the set list's saves on the main thread.
    void leavePendingDeletions() { sendsPendingDeletions_ = false; }

    bool setupCoreDirectories() override;
    QString writeRefusal() const override;
    // While the check that runs beside the start has given no verdict.
    bool holdsWrites() const override;
    void whenWritesGo(std::function<void()> go) override;
    bool isNewProfile() override;
    SetListFetch fetchSets() override;
    std::optional<QList<AbbreviationPtr>> fetchRules(const AbbreviationSet& set) override;
    std::vector<std::optional<QList<AbbreviationPtr>>> fetchRulesOfSets(
        const QList<AbbreviationSetPtr>& sets) override;
    SetSaveAnswer saveSet(const AbbreviationSet& set, const QList<AbbreviationPtr>& rules) override;
    std::optional<SetSaveAnswer> saveNewSetFromAnyThread(const AbbreviationSet& set) override;
    bool beginSetRecordsSave(const QList<AbbreviationSetPtr>& sets) override;
    std::optional<SetSaveAnswer> takeSetRecordsSaveAnswer(bool wait) override;
    SetSaveAnswer writeTombstones(const QList<RuleTombstone>& tombstones) override;
    SetSaveAnswer deleteSets(const QList<AbbreviationSetPtr>& sets, bool toTrash,
                             bool tombstoneRules) override;
    QStringList takeKeptSetCopies() override { return std::exchange(keptSetCopies_, {}); }
    // Asks the core to take in what other writers changed. When it took
    // something in (a peer's edit that arrived with our own save), the
    // observer hears of it: the core's model now holds changes the set list
    // does not show, and no later check finds them new.
    void updateCore() override;
    static void setOthersChangesTakenInObserver(std::function<void()> observer);
    QHash<QString, QByteArray> fetchBlobs(const QStringList& shas) override;
    // The core answers reads on any thread.
    bool fetchesBlobsFromAnyThread() const override { return true; }
    std::optional<QString> exportQsetFile(const QStringList& setUuids, qint64 checkIntervalSeconds,
                                          const QString& path) override;
    AbbreviationSetPtr predefinedSet(const QString& name) override;
    // Linux never had the first version's preferences: none.
    // The set the first version kept in the settings, when there is one.
    AbbreviationSetPtr firstVersionSet() override;

  private:
    // A write drops what was read ahead of it, and comes after the
    // set-record write begun before it.
    void forgetReadAhead();
    void waitForSetRecordsSave();

    QStringList keptSetCopies_;
    bool sendsPendingDeletions_ = true;
    // The rules the read-ahead read for the sets fetchSets gave out.
    QList<AbbreviationSetPtr> prefetchedSets_;
    std::vector<std::optional<QList<AbbreviationPtr>>> prefetchedRules_;
    PredefinedSets predefined_;
    // The set-record write on its own thread, kept until its answer is taken.
    std::shared_future<SetSaveAnswer> setRecordsSave_;
};
