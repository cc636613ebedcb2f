// Changes the store refused at the end are kept in a private file and given
// back at the next start, without undoing what the store holds newer.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <stop_token>

#include <sys/stat.h>

#include "SetListTestSupport.h"
#include "model/Abbreviation.h"
#include "model/recovery/KeptChangesReader.h"
#include "model/recovery/UnsavedChanges.h"
#include "model/storage/RuleJSON.h"

namespace {

using namespace setlist_test;

// Kept records of a set the store never took, with `count` rules; the first
// expands to `firstExpansion`, the others to "x".
UnsavedChanges::Kept keptNewSet(int count, const QByteArray& firstExpansion = "x",
                                const QString& setUuid = QStringLiteral("2bc65d83-ed84-4115-94da-3580e10a091e"),
                                const QString& name = QStringLiteral("Recovered")) {
    UnsavedChanges::Kept kept;
    kept.keptAt = QStringLiteral("now");
    kept.sets.append(QJsonObject{{"uuid", setUuid},
                                 {"deleted", false},
                                 {"enabled", true},
                                 {"name", name},
                                 {"options", QJsonArray{"case_ignore", "expand_at_word_break"}},
                                 {"purpose", "shortcut_expansion"},
                                 {"rank", 50},
                                 {"rule_type", "abbreviation_rules"},
                                 {"timestamp", "2026-12-15T01:00:00.000Z"},
                                 {"host_uuid", "00000000-0000-4000-8000-00000000cafe"}});
    for (int i = 0; i < count; ++i) {
        kept.rules.append(QJsonObject{
            {"abbreviation", QStringLiteral("r%1").arg(i)},
            {"abbreviation_type", "text/plain"},
            {"deleted", false},
            {"enabled", true},
            {"expansion", QString::fromLatin1((i == 0 ? firstExpansion : "x").toBase64())},
            {"expansion_encoding", "base64"},
            {"expansion_type", "text/plain"},
            {"host_uuid", "00000000-0000-4000-8000-00000000cafe"},
            {"options", QJsonArray{"case_match", "expand_on_match", "chain_none"}},
            {"rank", i},
            {"timestamp", "2026-12-15T01:00:00.000Z"},
            {"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces)},
            {"set_uuid", setUuid}});
    }
    return kept;
}

class UnsavedChangesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        f.store->addStoredSet(QStringLiteral("Work"),
                              {{"btw", "by the way"}, {"omw", "on my way"}});
        f.clock =
            std::make_shared<ManualSetListScheduler>(QDateTime::currentDateTimeUtc().addSecs(1));
        f.start();
    }
    AbbreviationSet& work() { return f.set(0); }
    // An edit of the first rule and a new rule, both refused at the end and kept.
    void endRefusedAfterTwoEdits() {
        // Edits are stamped by the wall clock: one that differs from the stored state's.
        QThread::msleep(2);
        work().abbreviationAtIndex(0)->setAbbreviation(QStringLiteral("btw!"));
        work().saveChangedAbbreviation(QStringLiteral("edit"), work().abbreviationAtIndex(0).get());
        const AbbreviationPtr added =
            Abbreviation::abbreviationWithExpansion(QStringLiteral("new"), QStringLiteral("x"));
        work().addAbbreviation(added);
        work().saveChangedAbbreviation(QStringLiteral("add"), added.get());
        f.store->refuseSavesWith = QStringLiteral("database is locked");
        EXPECT_FALSE(UnsavedChanges::saveEverything(*f.storage));
        const UnsavedChanges::Kept kept = UnsavedChanges::collect(*f.storage);
        EXPECT_EQ(kept.rules.size(), 2);
        EXPECT_EQ(kept.sets.size(), 1);
        QString error;
        ASSERT_TRUE(UnsavedChanges::keep(kept, path(), &error)) << error.toStdString();
        // A second refused end keeps the same changes once.
        ASSERT_TRUE(UnsavedChanges::keep(kept, path(), &error)) << error.toStdString();
        EXPECT_EQ(UnsavedChanges::read(path())->rules.size(), 2);
        EXPECT_EQ(QFile(QFileInfo(path()).path()).permissions() &
                      (QFileDevice::ReadOther | QFileDevice::ExeOther),
                  0);
        // The next start, with a store that writes again.
        f.storage.reset();
        f.store->refuseSavesWith.reset();
        f.clock->advance(1000);
        f.start();
        EXPECT_EQ(abbreviationsOf(work()), (QStringList{"btw", "omw"}));
    }
    QString path() const { return folder.path() + "/Unsaved Changes/changes.json"; }
    void restoreWithAStoreOfExpansions(bool refused);

    SetListFixture f;
    QTemporaryDir folder;
};

TEST_F(UnsavedChangesTest, TheNextStartGivesBackWhatTheEndCouldNotStore) {
    ASSERT_NO_FATAL_FAILURE(endRefusedAfterTwoEdits());
    const UnsavedChanges::Restored restored = UnsavedChanges::restore(*f.storage, path());
    EXPECT_TRUE(restored.stored) << restored.error.toStdString();
    EXPECT_EQ(restored.rules, 2);
    EXPECT_EQ(abbreviationsOf(work()), (QStringList{"btw!", "omw", "new"}));
    EXPECT_FALSE(QFile::exists(path()));
}

// Changes kept only because the end came before the file's check could
// vouch for it say that the store refused nothing (the next start gives them
// back without asking); once changes the store refused are kept with them,
// or the file is one of an earlier version, the file counts as refused.
TEST_F(UnsavedChangesTest, WhetherTheStoreRefusedTheKeptChangesIsKeptWithThem) {
    const UnsavedChanges::Kept one = keptNewSet(1);
    UnsavedChanges::Kept unchecked = one;
    unchecked.refusedByStore = false;
    QString error;
    ASSERT_TRUE(UnsavedChanges::keep(unchecked, path(), &error)) << error.toStdString();
    ASSERT_TRUE(UnsavedChanges::read(path()).has_value());
    EXPECT_FALSE(UnsavedChanges::read(path())->refusedByStore);
    EXPECT_FALSE(UnsavedChanges::readLeavingRules(path())->refusedByStore);
    ASSERT_TRUE(UnsavedChanges::keep(unchecked, path(), &error)) << error.toStdString();
    EXPECT_FALSE(UnsavedChanges::read(path())->refusedByStore);
    ASSERT_TRUE(UnsavedChanges::keep(one, path(), &error)) << error.toStdString();
    EXPECT_TRUE(UnsavedChanges::read(path())->refusedByStore);
    ASSERT_TRUE(UnsavedChanges::keep(unchecked, path(), &error)) << error.toStdString();
    EXPECT_TRUE(UnsavedChanges::read(path())->refusedByStore) << "refused once, offered as refused";

    QFile earlier(path());
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly | QIODevice::Truncate));
    earlier.write(
        R"({"kept_at": "2026-01-01T00:00:00.000Z", "sets": [], "rules": [], "deletions": []})");
    earlier.close();
    ASSERT_TRUE(UnsavedChanges::read(path()).has_value());
    EXPECT_TRUE(UnsavedChanges::read(path())->refusedByStore);
}

TEST_F(UnsavedChangesTest, ARuleChangedSinceStaysAsTheStoreHasIt) {
    ASSERT_NO_FATAL_FAILURE(endRefusedAfterTwoEdits());
    QThread::msleep(2);
    work().abbreviationAtIndex(0)->setAbbreviation(QStringLiteral("btw-later"));
    work().saveChangedAbbreviation(QStringLiteral("edit"), work().abbreviationAtIndex(0).get());
    ASSERT_TRUE(f.storage->flushPendingSaves());
    const UnsavedChanges::Restored restored = UnsavedChanges::restore(*f.storage, path());
    EXPECT_TRUE(restored.stored) << restored.error.toStdString();
    EXPECT_EQ(restored.rules, 1);
    EXPECT_EQ(restored.leftNewer, 1);
    EXPECT_EQ(abbreviationsOf(work()), (QStringList{"btw-later", "omw", "new"}));
}

// A kept rule whose set neither the store nor the file has can never be
// given back: the rest is restored, and the file is set aside (the rule
// stays readable there) instead of being offered again at every start.
TEST_F(UnsavedChangesTest, ARuleOfAVanishedSetIsToldAndNotOfferedAgain) {
    ASSERT_NO_FATAL_FAILURE(endRefusedAfterTwoEdits());
    UnsavedChanges::Kept kept = *UnsavedChanges::read(path());
    QJsonObject orphan = kept.rules.first().toObject();
    orphan.insert("uuid", QUuid::createUuid().toString(QUuid::WithoutBraces));
    orphan.insert("set_uuid", QUuid::createUuid().toString(QUuid::WithoutBraces));
    orphan.insert("abbreviation", "orphan");
    kept.rules.append(orphan);
    QFile::remove(path());
    QString error;
    ASSERT_TRUE(UnsavedChanges::keep(kept, path(), &error)) << error.toStdString();

    const UnsavedChanges::Restored restored = UnsavedChanges::restore(*f.storage, path());
    EXPECT_TRUE(restored.stored) << restored.error.toStdString();
    EXPECT_EQ(restored.rules, 2);
    EXPECT_EQ(restored.withoutSet, 1);
    EXPECT_EQ(abbreviationsOf(work()), (QStringList{"btw!", "omw", "new"}));
    EXPECT_FALSE(QFile::exists(path()));
    ASSERT_TRUE(QFile::exists(restored.setAsidePath));
    EXPECT_TRUE(UnsavedChanges::droppedText(restored).contains(restored.setAsidePath));
    EXPECT_EQ(UnsavedChanges::read(restored.setAsidePath)->rules.size(), 3);
}

// A change to a set's own record (its name, whether it is on) refused at the
// end comes back like a rule's, unless the store holds the set newer.
TEST_F(UnsavedChangesTest, ASetsOwnChangesComeBackUnlessTheStoreHoldsItNewer) {
    for (const bool changedSince : {false, true}) {
        SCOPED_TRACE(changedSince ? "changed since" : "unchanged since");
        f.storage.reset();
        f.start();
        QThread::msleep(2);
        work().setVisibleName(QStringLiteral("Work renamed"));
        work().setSetIsEnabled(false);
        f.storage->saveSet(work(), QStringLiteral("name change"), nullptr);
        f.store->refuseSavesWith = QStringLiteral("database is locked");
        EXPECT_FALSE(UnsavedChanges::saveEverything(*f.storage));
        const UnsavedChanges::Kept kept = UnsavedChanges::collect(*f.storage);
        ASSERT_EQ(kept.sets.size(), 1);
        EXPECT_EQ(kept.rules.size(), 0);
        QString error;
        ASSERT_TRUE(UnsavedChanges::keep(kept, path(), &error)) << error.toStdString();
        f.storage.reset();
        f.store->refuseSavesWith.reset();
        f.clock->advance(1000);
        f.start();
        ASSERT_EQ(work().visibleName(), QStringLiteral("Work"));
        if (changedSince) {
            QThread::msleep(2);
            work().setVisibleName(QStringLiteral("Work later"));
            f.storage->saveSet(work(), QStringLiteral("name change"), nullptr);
            ASSERT_TRUE(f.storage->flushPendingSaves());
        }
        const UnsavedChanges::Restored restored = UnsavedChanges::restore(*f.storage, path());
        EXPECT_TRUE(restored.stored) << restored.error.toStdString();
        EXPECT_EQ(work().visibleName(), changedSince ? QStringLiteral("Work later") : QStringLiteral("Work renamed"));
        EXPECT_EQ(work().setIsEnabled(), changedSince);
        EXPECT_EQ(abbreviationsOf(work()), (QStringList{"btw", "omw"}));
        EXPECT_FALSE(QFile::exists(path()));
        // What the store holds, as the next start reads it.
        f.storage.reset();
        f.start();
        EXPECT_EQ(work().visibleName(), changedSince ? QStringLiteral("Work later") : QStringLiteral("Work renamed"));
        EXPECT_EQ(abbreviationsOf(work()), (QStringList{"btw", "omw"}));
        work().setVisibleName(QStringLiteral("Work"));
        work().setSetIsEnabled(true);
        f.storage->saveSet(work(), QStringLiteral("name change"), nullptr);
        ASSERT_TRUE(f.storage->flushPendingSaves());
    }
}

TEST_F(UnsavedChangesTest, ASetTheStoreNoLongerHasComesBackWithItsIDAndIsWrittenOnce) {
    // Kept records of a set of many rules that the store never took: the
    // restore writes them once, and the reload after it finds the set with
    // its ID (before, the reload gave it one and stored the whole set again
    // on the main thread).
    const UnsavedChanges::Kept kept = keptNewSet(300);
    QString error;
    ASSERT_TRUE(UnsavedChanges::keep(kept, path(), &error)) << error.toStdString();
    const int savesBefore = f.store->calls.saveSet;
    const UnsavedChanges::Restored restored = UnsavedChanges::restore(*f.storage, path());
    EXPECT_TRUE(restored.stored) << restored.error.toStdString();
    EXPECT_EQ(restored.rules, 300);
    EXPECT_EQ(restored.setsAdded, 1);
    EXPECT_EQ(f.store->calls.saveSet - savesBefore, 1);
    const AbbreviationSetPtr back = f.storage->setWithName(QStringLiteral("Recovered"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->count(), 300);
    EXPECT_FALSE(back->uniqueIDIfPresent().isEmpty());
    EXPECT_FALSE(back->uniqueIDNeedsSaving());
    EXPECT_NE(back->uniqueIDIfPresent(), work().uniqueIDIfPresent());
    EXPECT_EQ(f.storage->setWithUniqueID(back->uniqueIDIfPresent()), back);
}

// A large set goes to the store in batches, so that no save holds all its
// rules at once. A batch refused keeps the file; the next restore leaves the
// rules stored before and gives back the rest.
TEST_F(UnsavedChangesTest, ALargeSetIsRestoredInBatchesAndARefusedBatchKeepsTheFile) {
    QString error;
    ASSERT_TRUE(UnsavedChanges::keep(keptNewSet(12'001), path(), &error)) << error.toStdString();
    const int savesBefore = f.store->calls.saveSet;
    f.store->refuseSavesFrom = savesBefore + 2;
    const UnsavedChanges::Restored refused = UnsavedChanges::restore(*f.storage, path());
    EXPECT_FALSE(refused.stored);
    EXPECT_EQ(refused.error, "refused");
    EXPECT_EQ(refused.rules, 5'000);
    EXPECT_EQ(f.store->calls.saveSet - savesBefore, 2) << "no batch after the refused one";
    EXPECT_TRUE(QFile::exists(path()));

    f.store->refuseSavesFrom.reset();
    const int savesAgain = f.store->calls.saveSet;
    const UnsavedChanges::Restored restored = UnsavedChanges::restore(*f.storage, path());
    EXPECT_TRUE(restored.stored) << restored.error.toStdString();
    EXPECT_EQ(restored.rules, 7'001);
    EXPECT_EQ(restored.leftNewer, 5'000);
    EXPECT_EQ(f.store->calls.saveSet - savesAgain, 2);
    EXPECT_FALSE(QFile::exists(path()));
    const AbbreviationSetPtr back = f.storage->setWithName(QStringLiteral("Recovered"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->count(), 12'001);
}

// The program's end stops a restore between two saves: what was saved stays,
// the file stays whole, and the next restore leaves those rules as stored and
// gives back the rest. Each moment of the stop is a case of its own (a table
// of tests): each restores twelve thousand rules twice, which took half a
// minute beside other work.
struct StoppedRestore {
    const char* name;
    const char* setUuid;
    qsizetype stopAtRule;  // 0: before the restore begins
    qsizetype savedFirst;
    int saves;
};

// Progress is told every 4,096 rules; a batch holds 5,000.
const StoppedRestore kStoppedRestores[] = {
    {"BeforeItBegins", "5d9e2f6c-1b7a-4c38-8e0d-3f2a6b9c1d40", 0, 0, 0},
    {"AfterABatch", "0c7b4e2a-9f16-4d5b-a3e8-6d1f2c7b9a05", 8'192, 5'000, 1}};

class StoppedRestores : public UnsavedChangesTest,
                        public ::testing::WithParamInterface<StoppedRestore> {};

TEST_P(StoppedRestores, ARestoreStoppedByTheEndKeepsTheFileForTheNextStart) {
    const StoppedRestore& c = GetParam();
    QString error;
    ASSERT_TRUE(UnsavedChanges::keep(
        keptNewSet(12'001, "x", QLatin1String(c.setUuid), QLatin1String(c.name)), path(), &error))
        << error.toStdString();
    std::stop_source stop;
    if (c.stopAtRule == 0) {
        stop.request_stop();
    }
    UnsavedChanges::Restored stopped;
    std::optional<UnsavedChanges::Kept> kept = UnsavedChanges::readForRestore(path(), stopped);
    ASSERT_TRUE(kept);
    const int savesBefore = f.store->calls.saveSet;
    UnsavedChanges::restoreDeletions(*kept, stopped, stop.get_token());
    ASSERT_TRUE(UnsavedChanges::restoreRecords(
        f.storage->store(), std::move(*kept), stopped,
        [&](qsizetype done, qsizetype) {
            if (c.stopAtRule > 0 && done >= c.stopAtRule) {
                stop.request_stop();
            }
        },
        nullptr, {}, {}, stop.get_token()));
    EXPECT_EQ(f.store->calls.saveSet - savesBefore, c.saves);
    UnsavedChanges::finishRestore(*f.storage, path(), stopped);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.stored);
    EXPECT_FALSE(stopped.error.isEmpty());
    EXPECT_EQ(stopped.rules, c.savedFirst);
    EXPECT_TRUE(QFile::exists(path()));

    const UnsavedChanges::Restored restored = UnsavedChanges::restore(*f.storage, path());
    EXPECT_TRUE(restored.stored) << restored.error.toStdString();
    EXPECT_EQ(restored.rules, 12'001 - c.savedFirst);
    EXPECT_EQ(restored.leftNewer, c.savedFirst);
    EXPECT_FALSE(QFile::exists(path()));
    const AbbreviationSetPtr back = f.storage->setWithName(QLatin1String(c.name));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->count(), 12'001);
}

INSTANTIATE_TEST_SUITE_P(Each, StoppedRestores, ::testing::ValuesIn(kStoppedRestores),
                         [](const ::testing::TestParamInfo<StoppedRestore>& info) {
                             return std::string(info.param.name);
                         });

// The rules are given back in the file's order, a batch for each run of one
// set's rules: the rules of two new sets taking turns all come back, and
// each set once.
TEST_F(UnsavedChangesTest, TheRulesOfTwoSetsTakingTurnsAreAllGivenBack) {
    UnsavedChanges::Kept kept = keptNewSet(6);
    const QString secondUuid = QStringLiteral("8d0f3b5e-63a4-4e0c-9a0e-2f6a8c1b7d42");
    QJsonObject second = kept.sets.first().toObject();
    second.insert("uuid", secondUuid);
    second.insert("name", "Second");
    kept.sets.append(second);
    for (qsizetype i = 1; i < kept.rules.size(); i += 2) {
        QJsonObject record = kept.rules[i].toObject();
        record.insert("set_uuid", secondUuid);
        kept.rules[i] = record;
    }
    QString error;
    ASSERT_TRUE(UnsavedChanges::keep(kept, path(), &error)) << error.toStdString();
    const UnsavedChanges::Restored restored = UnsavedChanges::restore(*f.storage, path());
    EXPECT_TRUE(restored.stored) << restored.error.toStdString();
    EXPECT_EQ(restored.rules, 6);
    EXPECT_EQ(restored.setsAdded, 2);
    EXPECT_EQ(restored.savedSetUuids.size(), 2);
    const AbbreviationSetPtr first = f.storage->setWithName(QStringLiteral("Recovered"));
    const AbbreviationSetPtr other = f.storage->setWithName(QStringLiteral("Second"));
    ASSERT_TRUE(first && other);
    EXPECT_EQ(abbreviationsOf(*first), (QStringList{"r0", "r2", "r4"}));
    EXPECT_EQ(abbreviationsOf(*other), (QStringList{"r1", "r3", "r5"}));
}

// With a store of expansions, each batch's expansions are stored first, in
// one call, and the rules' save names them; a refused call leaves the
// expansions in the rules' save. Either way the store ends with them.
void UnsavedChangesTest::restoreWithAStoreOfExpansions(bool refused) {
    const QByteArray large(70'000, 'y');
    QString error;
    ASSERT_TRUE(UnsavedChanges::keep(keptNewSet(3, large), path(), &error)) << error.toStdString();
    QHash<QString, QByteArray> blobs;
    RuleModelServices services = testIdentities();
    services.blobForSha = [&blobs](const QString& sha) -> std::optional<QByteArray> {
        const auto found = blobs.constFind(sha);
        return found != blobs.constEnd() ? std::optional(*found) : std::nullopt;
    };
    RuleModelServices::install(services);
    QList<QList<QByteArray>> batches;
    const SaveBlobs saveBlobs =
        [&](const QList<QByteArray>& contents) -> std::optional<QStringList> {
        batches.append(contents);
        if (refused) {
            return std::nullopt;
        }
        QStringList shas;
        for (const QByteArray& content : contents) {
            shas.append(QString::fromLatin1(
                QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
            blobs.insert(shas.back(), content);
        }
        return shas;
    };
    UnsavedChanges::Restored restored;
    std::optional<UnsavedChanges::Kept> kept = UnsavedChanges::readForRestore(path(), restored);
    ASSERT_TRUE(kept);
    // The rules stay in the file until their batch is made.
    EXPECT_TRUE(kept->rules.isEmpty());
    EXPECT_EQ(UnsavedChanges::ruleCount(*kept), 3);
    ASSERT_TRUE(UnsavedChanges::restoreRecords(f.storage->store(), std::move(*kept), restored, {},
                                               nullptr, {}, saveBlobs));
    UnsavedChanges::finishRestore(*f.storage, path(), restored);
    EXPECT_TRUE(restored.stored);
    EXPECT_EQ(restored.rules, 3);
    // Only the large expansion is stored apart.
    EXPECT_EQ(batches, (QList<QList<QByteArray>>{{large}}));
    // What the store took for each rule is its expansion.
    const auto sha = [](const QByteArray& data) {
        return QString::fromLatin1(
            QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    };
    QStringList stored;
    for (const InMemorySetListStore::StoredRule& rule :
         f.store->liveRules(QStringLiteral("2bc65d83-ed84-4115-94da-3580e10a091e"))) {
        stored.append(rule.sha);
    }
    EXPECT_EQ(stored, (QStringList{sha(large), sha("x"), sha("x")}));
    // The list's rule reads the expansion stored apart back, whole.
    const AbbreviationSetPtr back = f.storage->setWithName(QStringLiteral("Recovered"));
    ASSERT_TRUE(back);
    // Only its rule is left to load the expansion stored apart (off the main thread).
    const QList<AbbreviationPtr> toLoad =
        UnsavedChanges::rulesToLoadExpansionsOf(*f.storage, restored);
    EXPECT_EQ(toLoad, refused ? QList<AbbreviationPtr>{}
                              : QList<AbbreviationPtr>{back->abbreviationAtIndex(0)});
    if (!refused) {
        EXPECT_EQ(back->abbreviationAtIndex(0)->expansionString(), QString::fromLatin1(large));
        EXPECT_TRUE(UnsavedChanges::rulesToLoadExpansionsOf(*f.storage, restored).isEmpty());
    }
}

TEST_F(UnsavedChangesTest, ARestoreStoresEachBatchsExpansionsApartFirst) {
    restoreWithAStoreOfExpansions(false);
}

TEST_F(UnsavedChangesTest, ARefusedStoreOfExpansionsLeavesThemInTheRulesSave) {
    restoreWithAStoreOfExpansions(true);
}

TEST_F(UnsavedChangesTest, ARefusedRestoreKeepsTheFileAndADamagedFileIsSetAside) {
    ASSERT_NO_FATAL_FAILURE(endRefusedAfterTwoEdits());
    f.store->refuseSavesWith = QStringLiteral("database is locked");
    EXPECT_FALSE(UnsavedChanges::restore(*f.storage, path()).stored);
    EXPECT_TRUE(QFile::exists(path()));

    QFile damaged(path());
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("{\"rules\": [");
    damaged.close();
    QString error;
    EXPECT_FALSE(UnsavedChanges::read(path(), &error));
    EXPECT_FALSE(error.isEmpty());
    UnsavedChanges::Kept nothing;
    nothing.keptAt = QStringLiteral("now");
    ASSERT_TRUE(UnsavedChanges::keep(nothing, path(), &error));
    EXPECT_EQ(QDir(QFileInfo(path()).path()).entryList({"changes.json.unreadable-*"}).size(), 1);
}

// A rule's record read as its members, without a JSON object, reads as the
// JSON object of the same text does: members of other kinds, an option that
// is no text, a value nested deeper, a member unknown, an expansion with
// escapes or given as no text.
TEST(KeptChangesReaderRules, ARulesMembersReadAsTheirJsonObjectDoes) {
    const char* records[] = {
        R"({"uuid": "162c8a5c-2846-4d2d-a7dc-ce8af617115d", "set_uuid": "s", "abbreviation": "zz",
            "abbreviation_type": "text/plain", "enabled": true, "deleted": false, "rank": 7.5,
            "expansion": "eWVz", "expansion_encoding": "base64", "expansion_type": "text/html",
            "options": ["case_match", "chain_none"], "description": "a \"note\"\u00e9",
            "timestamp": "2026-12-15T01:00:00.000Z", "base_timestamp": "2026-12-14T01:00:00.000Z",
            "host_uuid": "00000000-0000-4000-8000-00000000cafe", "expansion_sha": "ab"})",
        R"({"uuid": 5, "rank": "high", "enabled": "yes", "deleted": 1, "options": "case_match",
            "expansion": {"text": "x"}, "expansion_encoding": null, "description": 3,
            "unknown": {"expansion": "deeper", "options": [1]}, "abbreviation": ["a"]})",
        R"({"options": [1, "expand_on_match", {"a": "b"}, null, ["x"]], "rank": -2,
            "expansion": "line\nbreak \ud83d\ude00", "expansion_encoding": "binary",
            "enabled": false, "deleted": true, "abbreviation": ""})",
    };
    for (const char* text : records) {
        const QByteArray file = QByteArray(R"({"rules": [)") + text + "]}";
        const QJsonObject object = QJsonDocument::fromJson(text).object();
        ASSERT_FALSE(object.isEmpty()) << text;
        const RuleJSON::RuleRecord expected = RuleJSON::recordOfJSONDictionary(object);
        QBuffer device;
        device.setData(file);
        ASSERT_TRUE(device.open(QIODevice::ReadOnly));
        std::vector<KeptChangesReader::KeptRule> read;
        const KeptChangesReader::Outcome outcome = KeptChangesReader::read(
            device, file.size(), 64,
            [](KeptChangesReader::List, QJsonObject&&, QString&) { return false; }, -1,
            [&read](KeptChangesReader::KeptRule&& rule, QString&) {
                read.push_back(std::move(rule));
                return true;
            });
        ASSERT_TRUE(outcome.whole) << outcome.problem.toStdString();
        ASSERT_EQ(read.size(), 1u) << text;
        const RuleJSON::RuleRecord& got = read[0].record;
        EXPECT_EQ(got.uuid, expected.uuid) << text;
        EXPECT_EQ(got.hostUuid, expected.hostUuid) << text;
        EXPECT_EQ(got.enabled, expected.enabled) << text;
        EXPECT_EQ(got.deleted, expected.deleted) << text;
        EXPECT_EQ(got.abbreviationType, expected.abbreviationType) << text;
        EXPECT_EQ(got.abbreviation, expected.abbreviation) << text;
        EXPECT_EQ(got.rank, expected.rank) << text;
        EXPECT_EQ(got.expansionType, expected.expansionType) << text;
        EXPECT_EQ(got.expansionEncoding, expected.expansionEncoding) << text;
        EXPECT_EQ(got.expansionSha, expected.expansionSha) << text;
        EXPECT_EQ(got.options, expected.options) << text;
        EXPECT_EQ(got.description, expected.description) << text;
        EXPECT_EQ(got.timestamp, expected.timestamp) << text;
        EXPECT_EQ(got.baseTimestamp, expected.baseTimestamp) << text;
        EXPECT_EQ(read[0].setUuid, object.value("set_uuid").toString()) << text;
        EXPECT_EQ(read[0].expansion, expected.expansion
                                         ? std::optional<QByteArray>(expected.expansion->toUtf8())
                                         : std::nullopt)
            << text;
    }
}

// The file is read as data: a file beyond the bounds, or not of the shape
// the program writes, is never offered; restoring it sets it aside with the
// reason, and nothing of it reaches the sets.
TEST_F(UnsavedChangesTest, HostileFilesAreSetAsideWithTheirReason) {
    const QString set = QStringLiteral("e108833e-85f1-4b40-9ce1-d02e9243876f");
    const QString rule = QStringLiteral("162c8a5c-2846-4d2d-a7dc-ce8af617115d");
    const auto document = [&](const QJsonObject& changes) {
        return QJsonDocument(changes).toJson();
    };
    const QJsonObject ruleRecord{{"uuid", rule}, {"set_uuid", set}, {"abbreviation", "zz"}};
    QJsonObject manyMembers = ruleRecord;
    for (int i = 0; i < 1000; ++i) {
        manyMembers.insert(QStringLiteral("m%1").arg(i), i);
    }
    const struct {
        const char* name;
        QByteArray contents;
        const char* reason;
    } cases[] = {
        // A heading, an image read from a local file and a link.
        {"rich text time",
         document(
             {{"kept_at",
               "<h1>Restore?</h1><img src='logo.png'><a href='https://example.invalid'>click</a>"},
              {"rules", QJsonArray{ruleRecord}}}),
         "its time stamp is longer than 64 characters"},
        {"10 MB time",
         document({{"kept_at", QString(10'000'000, u'x')}, {"rules", QJsonArray{ruleRecord}}}),
         "its time stamp is longer than 64 characters"},
        {"time not text", document({{"kept_at", 5}}), "its time stamp is not text"},
        {"not JSON", "{\"rules\": [", "the file is not a JSON object"},
        {"a list", "[]", "the file is not a JSON object"},
        {"rules not a list", document({{"rules", "x"}}), "its \"rules\" are not a list"},
        {"rule without identity", document({{"rules", QJsonArray{QJsonObject{{"set_uuid", set}}}}}),
         "a rule record has no valid identity or set"},
        {"rule without set", document({{"rules", QJsonArray{QJsonObject{{"uuid", rule}}}}}),
         "a rule record has no valid identity or set"},
        {"set not an object", document({{"sets", QJsonArray{5}}}),
         "a set record has no valid identity"},
        {"deletion into another array",
         document(
             {{"deletions", QJsonArray{QJsonObject{
                                {"array", "hosts"},
                                {"record", QJsonObject{{"uuid", rule}, {"deleted", true}}}}}}}),
         "a deletion is not a deleted rule, set or subscription"},
        {"lists given twice", R"({"rules": [], "sets": [], "rules": []})",
         "its \"rules\" are given twice"},
        {"number beyond a double",
         QStringLiteral(R"({"rules": [{"uuid": "%1", "set_uuid": "%2", "rank": 1e400}]})")
             .arg(rule, set)
             .toUtf8(),
         "a number is beyond the range of a double"},
        {"record of too many members", document({{"rules", QJsonArray{manyMembers}}}),
         "a record holds more than 1000 members"},
        {"deletion that deletes nothing",
         document(
             {{"deletions", QJsonArray{QJsonObject{{"array", "rules"}, {"record", ruleRecord}}}}}),
         "a deletion is not a deleted rule, set or subscription"},
    };
    const QDir keptFolder = QFileInfo(path()).dir();
    for (const auto& c : cases) {
        ASSERT_TRUE(keptFolder.mkpath(QStringLiteral(".")));
        for (const QString& aside : keptFolder.entryList({"changes.json.unreadable-*"})) {
            QFile::remove(keptFolder.filePath(aside));
        }
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.contents);
        file.close();
        QString error;
        EXPECT_FALSE(UnsavedChanges::read(path(), &error)) << c.name;
        EXPECT_TRUE(error.endsWith(QString::fromUtf8(c.reason)))
            << c.name << ": " << error.toStdString();
        const UnsavedChanges::Restored restored = UnsavedChanges::restore(*f.storage, path());
        EXPECT_FALSE(restored.stored) << c.name;
        EXPECT_EQ(restored.rules, 0) << c.name;
        EXPECT_TRUE(restored.error.contains(QString::fromUtf8(c.reason))) << c.name;
        EXPECT_FALSE(QFile::exists(path())) << c.name;
        EXPECT_EQ(keptFolder.entryList({"changes.json.unreadable-*"}).size(), 1) << c.name;
        EXPECT_EQ(abbreviationsOf(work()), (QStringList{"btw", "omw"})) << c.name;
    }
    // Larger than the bound: refused by its size, before it is read.
    QFile large(path());
    ASSERT_TRUE(large.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_TRUE(large.resize(UnsavedChanges::maxFileBytes + 1));
    large.close();
    QString error;
    EXPECT_FALSE(UnsavedChanges::read(path(), &error));
    EXPECT_EQ(error, "the file is larger than 64 MB");
    // A FIFO in its place is refused without waiting for a writer.
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path()).constData(), 0600), 0);
    EXPECT_FALSE(UnsavedChanges::read(path(), &error));
    EXPECT_EQ(error, "it is not a regular file");
    const UnsavedChanges::Restored restored = UnsavedChanges::restore(*f.storage, path());
    EXPECT_FALSE(restored.stored);
    EXPECT_FALSE(QFileInfo::exists(path()));
}

// What the offer shows of the file is text, never markup: a time stamp as a
// time, anything else as it stands, in a window that lays out plain text.
TEST_F(UnsavedChangesTest, TheOfferShowsTheFileAsPlainText) {
    UnsavedChanges::Kept kept;
    kept.keptAt = QStringLiteral("<h1>Restore?</h1><img src='x.png'>");
    EXPECT_EQ(UnsavedChanges::keptAtText(kept), kept.keptAt);
    EXPECT_TRUE(UnsavedChanges::offerText(kept).contains(kept.keptAt));
    kept.keptAt = QStringLiteral("2026-12-15T01:00:00.000Z");
    EXPECT_FALSE(UnsavedChanges::keptAtText(kept).contains(u'T'));
    EXPECT_TRUE(UnsavedChanges::keptAtText(kept).contains(QStringLiteral("15")));
}

}  // namespace
