#pragma once
// A store that keeps sets and rules in memory the way the core does: records
// with time stamps, expansion data once per digest, tombstones, and saves
// refused when a record's base time stamp is not the stored one. Tests and
// benchmarks use it; it can fail fetches and refuse saves on demand, and it
// counts every question it is asked.
#include <QVariantMap>

#include <functional>
#include <map>

#include "model/setlist/SetListStore.h"

class InMemorySetListStore final : public SetListStore {
  public:
    struct StoredRule {
        QString uuid;
        QString setUuid;
        QString abbreviation;
        QString sha;
        int caseMeaning = 0;
        bool wholeWord = false;
        double rank = 0.0;
        QDateTime timestamp;
        QDateTime baseTimestamp;
        bool deleted = false;
    };
    struct StoredSet {
        QString uuid;
        QString uniqueID;
        QString name;
        double rank = 1.0;
        QVariantMap options;
        QVariantMap applications;
        QDateTime timestamp;
        QDateTime baseTimestamp;
        bool deleted = false;
        QStringList ruleOrder;  // rule UUIDs in the order they were first stored
    };
    struct Calls {
        int fetchSets = 0;
        int fetchRules = 0;
        int fetchBlobs = 0;
        int blobForSha = 0;
        int saveSet = 0;
        int savedRules = 0;   // rules written by the last confirmed save
        int tombstones = 0;
        int updateCore = 0;
        int deleteSets = 0;
        int setRecordsSaves = 0;  // writes of set records beside the main thread
    };

    // --- Seeding (tests, benchmarks) --------------------------------------------------
    // A stored set with plain rules (abbreviation, expansion); answers its UUID.
    QString addStoredSet(const QString& name, const QList<std::pair<QString, QString>>& rules,
                         double rank = 1.0, const QVariantMap& options = {});
    // Rules of a set that ships with the application.
    void addPredefinedSet(const QString& name, const QList<std::pair<QString, QString>>& rules);
    void setFirstVersionRules(const QList<std::pair<QString, QString>>& rules);

    // --- Behaviour on demand --------------------------------------------------------------
    bool coreReady = true;
    bool failFetches = false;
    std::optional<QString> refuseSavesWith;  // a reason: every save is refused
    // From the save with this number on (counted in calls.saveSet), every
    // save is refused ("refused").
    std::optional<int> refuseSavesFrom;
    QStringList unreadableRuleSets;          // set UUIDs whose rules cannot be read
    QStringList refusedBlobs;                // digests whose data cannot be read (damaged)
    // Expansion data answered on any thread (a test that sets this writes
    // nothing while a fetch runs); each fetch calls beforeBlobFetch first, on
    // the asking thread.
    bool blobsFromAnyThread = false;
    std::function<void()> beforeBlobFetch;
    // Set records written "beside the main thread" when asked (stored at
    // once here; the answer is there when taken).
    bool setRecordsBeside = false;
    // Writes held as while the core's file is checked after a start; what
    // whenWritesGo was given is kept in `writesGo` for the test to call.
    bool holdWrites = false;
    std::function<void()> writesGo;

    // --- Inspection ---------------------------------------------------------------------
    Calls calls;
    const StoredSet* storedSet(const QString& uuid) const;
    const StoredRule* storedRule(const QString& uuid) const;
    // The live rules of a set in stored order (tombstones left out).
    QList<StoredRule> liveRules(const QString& setUuid) const;
    QList<RuleTombstone> writtenTombstones;
    std::optional<QByteArray> blob(const QString& sha) const;
    // The single fetch the rules use when their data is asked for one by one.
    std::optional<QByteArray> blobForSha(const QString& sha);
    // A fresh listing of every live rule, as the core's own listing would give
    // it (the baseline of the load benchmark).
    qsizetype listAllRules() const;

    // --- SetListStore -------------------------------------------------------------------
    bool setupCoreDirectories() override { return coreReady; }
    bool holdsWrites() const override { return holdWrites; }
    void whenWritesGo(std::function<void()> go) override { writesGo = std::move(go); }
    SetListFetch fetchSets() override;
    std::optional<QList<AbbreviationPtr>> fetchRules(const AbbreviationSet& set) override;
    SetSaveAnswer saveSet(const AbbreviationSet& set, const QList<AbbreviationPtr>& rules) override;
    bool beginSetRecordsSave(const QList<AbbreviationSetPtr>& sets) override;
    std::optional<SetSaveAnswer> takeSetRecordsSaveAnswer(bool wait) override;
    SetSaveAnswer writeTombstones(const QList<RuleTombstone>& tombstones) override;
    SetSaveAnswer deleteSets(const QList<AbbreviationSetPtr>& sets, bool toTrash,
                             bool tombstoneRules) override;
    void updateCore() override { ++calls.updateCore; }
    QHash<QString, QByteArray> fetchBlobs(const QStringList& shas) override;
    bool fetchesBlobsFromAnyThread() const override { return blobsFromAnyThread; }
    std::optional<QString> exportQsetFile(const QStringList& setUuids, qint64 checkIntervalSeconds,
                                          const QString& path) override;
    AbbreviationSetPtr predefinedSet(const QString& name) override;
    AbbreviationSetPtr firstVersionSet() override;

  private:
    // Why the set's record would be refused now, if it would.
    std::optional<SetSaveAnswer> refusalOfSetRecord(const AbbreviationSet& set) const;
    StoredSet& writeSetRecord(const AbbreviationSet& set);
    QString storeBlob(const QByteArray& data);
    AbbreviationPtr makeRule(const StoredRule& stored) const;
    AbbreviationSetPtr makeSetWithRules(const QString& name,
                                        const QList<std::pair<QString, QString>>& rules);

    std::map<QString, StoredSet> sets_;
    std::optional<SetSaveAnswer> setRecordsAnswer_;
    QStringList setOrder_;
    QHash<QString, StoredRule> rules_;
    QHash<QString, QByteArray> blobs_;
    QHash<QString, QList<std::pair<QString, QString>>> predefined_;
    std::optional<QList<std::pair<QString, QString>>> firstVersion_;
};
