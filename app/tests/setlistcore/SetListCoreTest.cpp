// The set list over the real core, each test in a base folder of its own:
// the start order and the default sets, reading failures, debounced saves
// that survive a new start, refused saves, deletions, and the nested-rule
// lookup with the trust of the rules' sets.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest/QTest>

#include <quillmate/QuillmateCoreWrapper.h>

#include "common/LogCapture.h"
#include "expansion/AbbreviationExpansionRule.h"
#include "expansion/ExpansionProcessor.h"
#include "expansion/SetListNestedRuleLookup.h"
#include "model/RuleModelServices.h"
#include "model/SetTrust.h"
#include "model/setlist/CoreSetListStore.h"
#include "model/setlist/SetListStartup.h"
#include "model/storage/QMCore.h"
#include "model/storage/StorageSaveRetry.h"

namespace {

using Pairs = QList<std::pair<QString, QString>>;

// The sets that ship with the application, as the tests want them.
AbbreviationSetPtr shippedSet(const QString& name) {
    Pairs rules;
    if (name == QLatin1String("Demo Set")) {
        rules = {{"qm", "Quillmate"}, {"addr", "Main Street 1"}};
    } else if (name == QLatin1String("DOuble CAps")) {
        rules = {{"THe", "The"}};
    } else {
        return nullptr;
    }
    auto set = std::make_shared<AbbreviationSet>();
    set->setVisibleName(name);
    set->setSetIsEnabled(true);
    for (const auto& [abbreviation, expansion] : rules) {
        AbbreviationPtr rule = Abbreviation::create();
        rule->setAbbreviation(abbreviation);
        rule->setExpansionWithSavingBlob(expansion, false);
        rule->setExpansionMimeType(QStringLiteral("text/plain"));
        set->addAbbreviation(rule);
    }
    return set;
}

class SetListCoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(base.isValid());
        useCoreFolder(base.path());
    }
    void TearDown() override {
        SetListStartup::quit();
        QMCore::setHooks({});
        QMCore::forgetSetUpForTesting();
        RuleModelServices::install({});
    }

    void useCoreFolder(const QString& folder) {
        SetListStartup::quit();
        QMCore::forgetSetUpForTesting();
        hooks.localCoreDirectory = folder;
        QMCore::setHooks(hooks);
    }
    // While `refuse` is true, the core refuses every save (its document
    // names no host of this base).
    void refuseSavesWhile(const bool& refuse) {
        hooks.beforeSend = [&refuse](QJsonObject& document) {
            if (refuse) {
                document.insert(QStringLiteral("host_uuid"), QStringLiteral("not a host"));
            }
        };
        QMCore::setHooks(hooks);
    }
    // A start as the application makes it, with time moved by the test.
    SetListStartup::Outcome start(bool createDefaults = true) {
        clock = std::make_shared<ManualSetListScheduler>(QDateTime::currentDateTimeUtc());
        SetListStartup::Options options;
        options.scheduler = clock;
        options.predefinedSets = shippedSet;
        options.createDefaults = createDefaults;
        SetListStartup::Outcome outcome = SetListStartup::start(options);
        // Saves made while the check beside the start runs are held until
        // its verdict; these tests move the clock and read what was saved.
        EXPECT_TRUE(QTest::qWaitFor([] { return !QMCore::writesWaitForStartCheck(); }, 60000));
        return outcome;
    }
    SetStorage& list() { return *SetListStartup::storage(); }
    QStringList names() {
        QStringList result;
        for (AbbreviationSet* set : list().setsWithoutHeaders()) {
            result.append(set->visibleName());
        }
        return result;
    }
    static AbbreviationPtr ruleNamed(const AbbreviationSet& set, const QString& abbreviation) {
        for (const AbbreviationPtr& rule : set.list()) {
            if (rule->abbreviation() == abbreviation) {
                return rule;
            }
        }
        return nullptr;
    }
    // A set the user makes, stored by the debounced save.
    AbbreviationSet& addStoredSet(const QString& name, const Pairs& rules) {
        AbbreviationSetPtr set = list().addEmptySetWithRegexOption(false);
        set->setVisibleName(name);
        set->save(QStringLiteral("rename"));
        for (const auto& [abbreviation, expansion] : rules) {
            AbbreviationPtr rule = set->addNewAbbreviation();
            rule->setAbbreviation(abbreviation);
            rule->updateConflictStatus();  // as the editor does after a change
            rule->setExpansionWithSavingBlob(expansion, true);
            rule->setExpansionMimeType(QStringLiteral("text/plain"));
            set->saveChangedAbbreviation(QStringLiteral("edit"), rule.get());
        }
        clock->advance(SetStorage::saveDelayMs);
        EXPECT_FALSE(list().anySavePending());
        return *set;
    }

    QTemporaryDir base;
    QMCore::Hooks hooks;
    std::shared_ptr<ManualSetListScheduler> clock;
};

TEST_F(SetListCoreTest, AFirstStartCreatesTheDefaultSetsAndTheNextStartLoadsThem) {
    const SetListStartup::Outcome first = start();
    EXPECT_TRUE(first.coreReady);
    EXPECT_EQ(first.load.outcome, SetStorage::LoadOutcome::CreatedDefaults);
    EXPECT_TRUE(first.problem.isEmpty());
    EXPECT_EQ(names(), (QStringList{"Demo Set", "DOuble CAps"}));
    EXPECT_TRUE(list().didAddDefaultSet());
    // The new sets reach the core through the debounced save.
    clock->advance(SetStorage::emptyAbbreviationSaveDelayMs);
    EXPECT_FALSE(list().anySavePending());
    EXPECT_TRUE(SetListStartup::quit());

    const SetListStartup::Outcome second = start();
    EXPECT_EQ(second.load.outcome, SetStorage::LoadOutcome::Loaded);
    EXPECT_FALSE(list().didAddDefaultSet());
    EXPECT_EQ(names(), (QStringList{"Demo Set", "DOuble CAps"}));
    AbbreviationSet* demo = list().setWithName(QStringLiteral("Demo Set")).get();
    ASSERT_NE(demo, nullptr);
    ASSERT_NE(ruleNamed(*demo, "addr"), nullptr);
    EXPECT_EQ(ruleNamed(*demo, "addr")->expansionString(), "Main Street 1");
    EXPECT_EQ(list().totalNumberOfAbbreviations(), 3u);
}

TEST_F(SetListCoreTest, AStoreThatCannotBeReadGetsNoDefaultSetsAndSaysSo) {
    app_test::LogCapture log(Logger::Error);
    // A file where the core's folder should be: the core cannot use it.
    const QString blocked = QDir(base.path()).filePath(QStringLiteral("not-a-folder"));
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    useCoreFolder(blocked);

    const SetListStartup::Outcome outcome = start();
    EXPECT_FALSE(outcome.coreReady);
    EXPECT_EQ(outcome.load.outcome, SetStorage::LoadOutcome::Failed);
    EXPECT_FALSE(outcome.problem.isEmpty());
    EXPECT_TRUE(names().isEmpty());
    EXPECT_FALSE(list().didAddDefaultSet());
    EXPECT_TRUE(log.contains("not creating default sets"));
    // Nothing was written over the folder.
    EXPECT_TRUE(QFileInfo(blocked).isFile());

    // Told apart by the bridge itself too: a store that is set up and empty.
    useCoreFolder(base.path());
    ASSERT_TRUE(QMCore::setupCoreDirectories());
    EXPECT_EQ(QMCore::fetchSets(false).status, QMCore::FetchSetsResult::Status::Empty);
}

TEST_F(SetListCoreTest, AnEditIsStoredByTheDebouncedSaveAndSurvivesANewStart) {
    start(false);
    AbbreviationSet& work = addStoredSet(QStringLiteral("Work"), {{"btw", "by the way"}, {"ty", "thanks"}});
    const QString uuid = work.uuid();
    AbbreviationPtr rule = ruleNamed(work, "btw");
    rule->setExpansionWithSavingBlob(QStringLiteral("by the way!"), true);
    work.saveChangedAbbreviation(QStringLiteral("edit"), rule.get());
    clock->advance(SetStorage::saveDelayMs - 1);
    EXPECT_TRUE(list().hasPendingSave(work));
    clock->advance(1);
    EXPECT_FALSE(list().hasPendingSave(work));
    EXPECT_FALSE(rule->isMustSaveSet());

    // A new set list over the same folder, without quitting the first one's way.
    start(false);
    AbbreviationSetPtr again = list().setWithName(QStringLiteral("Work"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->uuid(), uuid);
    ASSERT_NE(ruleNamed(*again, "btw"), nullptr);
    EXPECT_EQ(ruleNamed(*again, "btw")->expansionString(), "by the way!");
    EXPECT_EQ(ruleNamed(*again, "ty")->expansionString(), "thanks");
}

// The program reads the sets ahead on a thread of its own while it puts
// itself together; the start takes what was read, unless a write came first.
TEST_F(SetListCoreTest, AStartTakesTheSetsReadAheadAndAWriteBeforeItDropsThem) {
    start(false);
    addStoredSet(QStringLiteral("Work"), {{"btw", "by the way"}, {"ty", "thanks"}});
    SetListStartup::quit();

    CoreSetListStore::beginPrefetch();
    EXPECT_EQ(CoreSetListStore::prefetchFoundSets(), std::optional<bool>(true));
    start(false);
    EXPECT_EQ(CoreSetListStore::prefetchFoundSets(), std::nullopt);  // taken
    AbbreviationSetPtr work = list().setWithName(QStringLiteral("Work"));
    ASSERT_NE(work, nullptr);
    ASSERT_EQ(work->list().size(), 2);
    EXPECT_EQ(ruleNamed(*work, "btw")->containingSet(), work.get());
    EXPECT_EQ(ruleNamed(*work, "ty")->expansionString(), "thanks");

    // Read ahead, then a rule added and stored through a store: the start
    // shows the rule.
    CoreSetListStore::beginPrefetch();
    AbbreviationPtr added = work->addNewAbbreviation();
    added->setAbbreviation(QStringLiteral("omw"));
    added->setExpansionWithSavingBlob(QStringLiteral("on my way"), true);
    CoreSetListStore writer;
    ASSERT_TRUE(writer.saveSet(*work, {added}).confirmed);
    EXPECT_EQ(CoreSetListStore::prefetchFoundSets(), std::nullopt);  // dropped
    start(false);
    AbbreviationSetPtr again = list().setWithName(QStringLiteral("Work"));
    ASSERT_NE(again, nullptr);
    ASSERT_NE(ruleNamed(*again, "omw"), nullptr);
    EXPECT_EQ(ruleNamed(*again, "omw")->expansionString(), "on my way");
}

TEST_F(SetListCoreTest, ARefusedSaveKeepsTheEditAndALaterSaveStoresIt) {
    app_test::LogCapture log(Logger::Error);
    bool refuse = false;
    refuseSavesWhile(refuse);
    start(false);
    AbbreviationSet& work = addStoredSet(QStringLiteral("Work"), {{"omw", "on my way"}});
    AbbreviationPtr rule = ruleNamed(work, "omw");

    refuse = true;
    rule->setExpansionWithSavingBlob(QStringLiteral("on my way home"), true);
    work.saveChangedAbbreviation(QStringLiteral("edit"), rule.get());
    clock->advance(SetStorage::saveDelayMs);
    EXPECT_TRUE(rule->isMustSaveSet());
    EXPECT_TRUE(list().hasPendingSave(work));
    // The one schedule of refused saves is the application's (the status menu watches it).
    EXPECT_EQ(QMCore::retry().failuresInARow(work.uuid()), 1);
    EXPECT_FALSE(log.contains("on my way"));
    // Tried again after a growing delay while the core keeps refusing.
    clock->advance(StorageSaveRetry::delayAfterFailures(1).count());
    EXPECT_EQ(QMCore::retry().failuresInARow(work.uuid()), 2);
    clock->advance(StorageSaveRetry::delayAfterFailures(2).count());
    EXPECT_TRUE(QMCore::retry().hasRepeatedFailure());

    refuse = false;
    clock->advance(StorageSaveRetry::delayAfterFailures(3).count());
    EXPECT_FALSE(rule->isMustSaveSet());
    EXPECT_FALSE(list().hasPendingSave(work));
    EXPECT_FALSE(QMCore::retry().hasRepeatedFailure());

    start(false);
    AbbreviationSetPtr again = list().setWithName(QStringLiteral("Work"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ruleNamed(*again, "omw")->expansionString(), "on my way home");
}

TEST_F(SetListCoreTest, ARefusedSaveAtQuitIsReportedAndTheStoredStateStaysWhole) {
    bool refuse = false;
    refuseSavesWhile(refuse);
    start(false);
    AbbreviationSet& work = addStoredSet(QStringLiteral("Work"), {{"omw", "on my way"}});
    AbbreviationPtr rule = ruleNamed(work, "omw");
    rule->setExpansionWithSavingBlob(QStringLiteral("changed"), true);
    work.saveChangedAbbreviation(QStringLiteral("edit"), rule.get());
    refuse = true;
    EXPECT_FALSE(SetListStartup::quit());
    refuse = false;
    start(false);
    EXPECT_EQ(names(), QStringList{"Work"});
    AbbreviationSetPtr again = list().setWithName(QStringLiteral("Work"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ruleNamed(*again, "omw")->expansionString(), "on my way");
}

// A set the core made (a command-line import) gets its external ID at the
// start; its record is written beside the start, a refusal is tried again
// as a refused save is, and an edit made meanwhile comes after it.
TEST_F(SetListCoreTest, TheIDOfASetTheCoreMadeIsStoredBesideTheStart) {
    app_test::LogCapture log(Logger::Error);
    bool refuse = false;
    refuseSavesWhile(refuse);
    ASSERT_TRUE(start(false).coreReady);
    SetListStartup::quit();
    // The command-line import: one set named after its file.
    const auto importCSV = [this](const QString& name, const QByteArray& rows) {
        const QString csv = QDir(base.path()).filePath(name + QStringLiteral(".csv"));
        {
            QFile file(csv);
            if (!file.open(QIODevice::WriteOnly) || file.write(rows) != rows.size()) {
                return false;
            }
        }
        return quillmate::QuillmateCoreWrapper::importCSVFileOptions(csv.toStdString(),
                                                                     std::nullopt)
            .has_value();
    };
    ASSERT_TRUE(importCSV(QStringLiteral("Imported"), "xone,one\nxtwo,two\n"));

    // Refused: the ID stays, and goes again as a refused save does.
    refuse = true;
    start(false);
    AbbreviationSetPtr imported = list().setWithName(QStringLiteral("Imported"));
    ASSERT_NE(imported, nullptr);
    const QString id = imported->uniqueIDIfPresent();
    EXPECT_FALSE(id.isEmpty());
    EXPECT_EQ(list().setWithUniqueID(id), imported);
    // The start did not wait for the write: its answer is taken later.
    EXPECT_FALSE(list().hasPendingSave(*imported));
    QElapsedTimer waited;
    waited.start();
    while (!list().hasPendingSave(*imported) && waited.elapsed() < 30000) {
        clock->advance(SetStorage::setRecordsCheckMs);
        QThread::msleep(5);
    }
    ASSERT_TRUE(list().hasPendingSave(*imported));
    EXPECT_EQ(QMCore::retry().failuresInARow(imported->uuid()), 1);
    refuse = false;
    clock->advance(StorageSaveRetry::delayAfterFailures(1).count());
    EXPECT_FALSE(list().hasPendingSave(*imported));
    EXPECT_EQ(QMCore::retry().failuresInARow(imported->uuid()), 0);

    start(false);
    imported = list().setWithName(QStringLiteral("Imported"));
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->uniqueIDIfPresent(), id);

    // Stored: a rename saved at once after the start keeps both.
    ASSERT_TRUE(importCSV(QStringLiteral("Second"), "xthree,three\n"));
    start(false);
    AbbreviationSetPtr made = list().setWithName(QStringLiteral("Second"));
    ASSERT_NE(made, nullptr);
    const QString secondId = made->uniqueIDIfPresent();
    EXPECT_FALSE(secondId.isEmpty());
    made->setVisibleName(QStringLiteral("Renamed"));
    made->save(QStringLiteral("rename"));
    clock->advance(SetStorage::saveDelayMs);
    EXPECT_FALSE(list().anySavePending());
    start(false);
    made = list().setWithName(QStringLiteral("Renamed"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->uniqueIDIfPresent(), secondId);
    EXPECT_EQ(list().setWithName(QStringLiteral("Imported"))->uniqueIDIfPresent(), id);
    EXPECT_EQ(made->list().size(), 1);
}

TEST_F(SetListCoreTest, ASetLargerThanOneListingPageLoadsWholeAndInOrder) {
    start(false);
    AbbreviationSetPtr set = list().addEmptySetWithRegexOption(false);
    set->setVisibleName(QStringLiteral("Large"));
    set->save(QStringLiteral("rename"));
    const int count = 503;
    for (int i = 0; i < count; ++i) {
        AbbreviationPtr rule = set->addNewAbbreviation();
        rule->setAbbreviation(QStringLiteral("k%1").arg(i, 4, 10, QLatin1Char('0')));
        rule->setExpansionWithSavingBlob(QStringLiteral("value %1").arg(i), false);
    }
    set->save(QStringLiteral("bulk"));
    // A second set, and a deleted rule, whose pages go with the first set's.
    AbbreviationSet& small =
        addStoredSet(QStringLiteral("Small"), {{"s1", "one"}, {"s2", "two"}, {"s3", "three"}});
    small.deleteAbbreviations({ruleNamed(small, "s2")});
    clock->advance(SetStorage::saveDelayMs);
    ASSERT_FALSE(list().anySavePending());

    // Pages of 100: six of the first set's and one of the second, read side
    // by side, come back in order, each rule with its set.
    QMCore::setRulePageSizeForTesting(100);
    start(false);
    QMCore::setRulePageSizeForTesting(0);
    AbbreviationSetPtr again = list().setWithName(QStringLiteral("Large"));
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->list().size(), count);
    for (const int i : {0, 99, 100, 250, 499, 500, count - 1}) {
        EXPECT_EQ(again->list().at(i)->abbreviation(), QStringLiteral("k%1").arg(i, 4, 10, QLatin1Char('0')));
        EXPECT_EQ(again->list().at(i)->expansionString(), QStringLiteral("value %1").arg(i));
        EXPECT_EQ(again->list().at(i)->containingSet(), again.get());
    }
    AbbreviationSetPtr smallAgain = list().setWithName(QStringLiteral("Small"));
    ASSERT_NE(smallAgain, nullptr);
    ASSERT_EQ(smallAgain->list().size(), 2);
    EXPECT_EQ(smallAgain->list().at(1)->abbreviation(), QStringLiteral("s3"));
    EXPECT_EQ(smallAgain->list().at(1)->expansionString(), QStringLiteral("three"));
    EXPECT_EQ(smallAgain->list().at(1)->containingSet(), smallAgain.get());
}

TEST_F(SetListCoreTest, ADeletedRuleStaysDeletedAfterAReload) {
    start(false);
    AbbreviationSet& work =
        addStoredSet(QStringLiteral("Work"), {{"aa", "first"}, {"bb", "second"}, {"cc", "third"}});
    AbbreviationPtr doomed = ruleNamed(work, "bb");
    work.deleteAbbreviations({doomed});
    clock->advance(SetStorage::saveDelayMs);
    EXPECT_FALSE(QMCore::hasPendingTombstones());

    list().loadSets(false);
    AbbreviationSetPtr reloaded = list().setWithName(QStringLiteral("Work"));
    ASSERT_NE(reloaded, nullptr);
    EXPECT_EQ(ruleNamed(*reloaded, "bb"), nullptr);
    EXPECT_EQ(reloaded->list().size(), 2);

    start(false);
    EXPECT_EQ(ruleNamed(*list().setWithName(QStringLiteral("Work")), "bb"), nullptr);
    EXPECT_NE(ruleNamed(*list().setWithName(QStringLiteral("Work")), "cc"), nullptr);
}

TEST_F(SetListCoreTest, NestedRulesAreFoundByAbbreviationWithTheTrustOfTheirSet) {
    start(false);
    AbbreviationSet& own = addStoredSet(QStringLiteral("Own"), {{"sig", "Kind regards"}, {"xsig", "other"}});
    AbbreviationSet& imported = addStoredSet(QStringLiteral("Imported"), {{"run", "{/Shell echo hi}"}});
    SetTrust::recordOrigin(imported.uuid(), SetOrigin::imported);

    SetListNestedRuleLookup lookup;
    const std::optional<NestedRuleMatch> sig = lookup.findNestedRule(QStringLiteral("sig"));
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->rule.expansionString, "Kind regards");
    EXPECT_EQ(sig->lengthOfMatch, 3);
    EXPECT_EQ(sig->rule.setUUID, own.uuid());
    EXPECT_EQ(sig->rule.setName, "Own");
    EXPECT_TRUE(sig->rule.trusted);
    // The longest abbreviation that ends the name wins.
    EXPECT_EQ(lookup.findNestedRule(QStringLiteral("xsig"))->rule.expansionString, "other");

    const std::optional<NestedRuleMatch> run = lookup.findNestedRule(QStringLiteral("run"));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->rule.setUUID, imported.uuid());
    EXPECT_FALSE(run->rule.trusted);

    EXPECT_FALSE(lookup.findNestedRule(QStringLiteral("nothing")));
    // A disabled set's rules are not found.
    own.setSetIsEnabled(false);
    EXPECT_FALSE(lookup.findNestedRule(QStringLiteral("sig")));
    own.setSetIsEnabled(true);
    SetTrust::forgetSet(imported.uuid());
}

TEST_F(SetListCoreTest, TheProcessorExpandsNestedRulesFromTheSetList) {
    start(false);
    AbbreviationSet& own = addStoredSet(QStringLiteral("Own"), {{"sig", "Kind regards"}, {"letter", "Dear Ann,\n{\"sig\"}"}});
    const ExpansionServices saved = ExpansionProcessor::services();
    installSetListExpansionServices();
    const ExpansionRule letter = AbbreviationExpansionRule::fromAbbreviation(*ruleNamed(own, "letter"));
    EXPECT_EQ(letter.setName, "Own");
    EXPECT_TRUE(letter.trusted);
    ExpansionProcessor processor(letter, QStringLiteral("letter"));
    EXPECT_EQ(processor.processExpansion().string(), "Dear Ann,\nKind regards");
    EXPECT_EQ(ExpansionProcessor::services().sets->setCount(), 1);
    ExpansionProcessor::setServices(saved);
}

TEST_F(SetListCoreTest, RegularExpressionRulesAnswerWithTheirCaptureGroups) {
    start(false);
    AbbreviationSetPtr regex = list().addEmptySetWithRegexOption(true);
    regex->setVisibleName(QStringLiteral("Patterns"));
    regex->save(QStringLiteral("rename"));
    AbbreviationPtr rule = regex->addNewAbbreviation();
    rule->setAbbreviation(QStringLiteral("d([0-9]+)"));
    rule->updateConflictStatus();
    rule->setExpansionWithSavingBlob(QStringLiteral("day $1"), true);
    regex->saveChangedAbbreviation(QStringLiteral("edit"), rule.get());
    clock->advance(SetStorage::saveDelayMs);

    SetListNestedRuleLookup lookup;
    const std::optional<NestedRuleMatch> match = lookup.findNestedRule(QStringLiteral("d42"));
    ASSERT_TRUE(match);
    EXPECT_TRUE(match->rule.isRegularExpression);
    EXPECT_EQ(match->lengthOfMatch, 3);
    ASSERT_TRUE(match->captureGroups);
    EXPECT_EQ(*match->captureGroups, (QStringList{"d42", "42"}));
}

}  // namespace
