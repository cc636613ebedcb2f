#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "foundation/LWDefaults.h"
#include "model/RuleModelTestSupport.h"
#include "model/subscriptions/SubscriptionSchedule.h"
#include "platform/sim/FakeClock.h"

namespace {

namespace SS = SubscriptionState;
using Set = AbbreviationSet;

AbbreviationSetPtr subscribedSet(const QString& source = "https://example.org/team.qmpubset") {
    AbbreviationSetPtr set = app_test::makeSet("Team");
    set->setOptionForKeyWithSaving(source, Set::subscribeKey, false);
    return set;
}

TEST(SubscriptionIntervalTest, CleanAndEffectiveIntervals) {
    app_test::RecordingRuleServices services;
    const std::vector<std::pair<qint64, qint64>> cleaned = {
        {0, 86400}, {900, 900}, {901, 901}, {-5, 900}, {1, 900}, {300, 900}};
    for (const auto& [in, out] : cleaned) {
        EXPECT_EQ(SS::cleanInterval(in), out) << in;
    }
    struct Case {
        QVariant suggested, overridden;
        qint64 effective;
    };
    const std::vector<Case> cases = {
        {{}, {}, 86400}, {300, {}, 900}, {3600, 7200, 7200}, {3600, 600, 3600}, {"3600", {}, 3600}};
    for (const Case& c : cases) {
        AbbreviationSetPtr set = subscribedSet();
        set->setOptionForKeyWithSaving(c.suggested, Set::subscriptionCheckIntervalKey, false);
        set->setOptionForKeyWithSaving(c.overridden, Set::subscriptionOverriddenCheckIntervalKey, false);
        EXPECT_EQ(SS::subscriptionCheckIntervalSeconds(*set), c.effective) << c.suggested.toString().toStdString();
    }
}

TEST(SubscriptionIntervalTest, PauseSourceAndLogForm) {
    app_test::RecordingRuleServices services;
    AbbreviationSetPtr local = app_test::makeSet("Local");
    SS::setSubscriptionIsPaused(*local, true);
    EXPECT_FALSE(local->subscriptionIsPaused());

    QTemporaryDir folder;
    const QString file = QDir(folder.path()).filePath("a.qmpubset");
    QFile(file).open(QIODevice::WriteOnly);
    AbbreviationSetPtr set = app_test::makeSet("S");
    SS::setSubscriptionSource(*set, "file://" + file);
    EXPECT_FALSE(set->optionForKey(Set::subscriptionModDateKey).toString().isEmpty());
    SS::setSubscriptionIsPaused(*set, true);
    EXPECT_TRUE(set->subscriptionIsPaused());
    SS::setSubscriptionSource(*set, QString());
    EXPECT_FALSE(set->subscriptionIsPaused());
    EXPECT_FALSE(set->optionForKey(Set::subscriptionModDateKey).isValid());

    EXPECT_EQ(SS::urlForLog("https://user:secret@example.org/p/a.qmpubset?token=abc#x"),
              "https://example.org/p/a.qmpubset");
}

class ScheduleTest : public ::testing::Test {
  protected:
    app_test::RecordingRuleServices services;
    platform::sim::FakeClock clock;
    SubscriptionSchedule schedule{&clock, 42};
};

TEST_F(ScheduleTest, FirstCheckFallsInTheRandomWindow) {
    AbbreviationSetPtr set = subscribedSet();
    for (int i = 0; i < 50; ++i) {
        schedule.dropNextSubscriptionCheckDate(*set);
        const qint64 wait = schedule.now().secsTo(*schedule.nextSubscriptionCheckDate(*set));
        EXPECT_GE(wait, 780);
        EXPECT_LE(wait, 1679);
        const qint64 forInterval = schedule.now().secsTo(*schedule.nextSubscriptionCheckDateForInterval(*set, 3600));
        EXPECT_GE(forInterval, 180);
        EXPECT_LE(forInterval, 1079);
    }
    EXPECT_FALSE(schedule.nextSubscriptionCheckDate(*app_test::makeSet("Local")));
}

TEST_F(ScheduleTest, FailuresReplaceTheIntervalAndTheCacheHoldsUntilDropped) {
    AbbreviationSetPtr set = subscribedSet();
    const QDateTime last = schedule.now().addSecs(-100);
    SS::setLastSubscriptionCheckDate(*set, last);
    SS::setNrFailedSubscriptionChecks(*set, 2);
    const QDateTime next = *schedule.nextSubscriptionCheckDate(*set);
    const qint64 wait = last.secsTo(next);
    EXPECT_GE(wait, 1200 + 180);
    EXPECT_LE(wait, 1200 + 1079);
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(*schedule.nextSubscriptionCheckDate(*set), next) << "cached dates are answered unchanged";
    SS::setNrFailedSubscriptionChecks(*set, 0);
    schedule.dropNextSubscriptionCheckDate(*set);
    EXPECT_GE(last.secsTo(*schedule.nextSubscriptionCheckDate(*set)), 86400 + 180);
}

TEST_F(ScheduleTest, SetsOfOneSourceWaitForEachOther) {
    AbbreviationSetPtr first = subscribedSet();
    AbbreviationSetPtr second = subscribedSet();
    SS::setLastImportDate(*second, schedule.now().addDays(-3));
    const QDateTime before = *schedule.nextSubscriptionCheckDate(*second);
    schedule.rememberSubscriptionCheck(*first);
    const QDateTime checked = schedule.now();
    EXPECT_EQ(*schedule.nextSubscriptionCheckDate(*second), before) << "the minimum waits for a new computation";
    schedule.dropNextSubscriptionCheckDate(*second);
    EXPECT_EQ(*schedule.nextSubscriptionCheckDate(*second), checked.addSecs(86400 - 60));
}

TEST_F(ScheduleTest, SeededSourcesDrawDifferentDelays) {
    AbbreviationSetPtr set = subscribedSet();
    SubscriptionSchedule a(&clock, 1), b(&clock, 1), c(&clock, 2);
    QList<double> fromA, fromB, fromC;
    for (int i = 0; i < 8; ++i) {
        fromA.append(a.computerSpecificExtraDelay(*set));
        fromB.append(b.computerSpecificExtraDelay(*set));
        fromC.append(c.computerSpecificExtraDelay(*set));
    }
    EXPECT_EQ(fromA, fromB);
    EXPECT_NE(fromA, fromC);
    SubscriptionSchedule systemSeeded1(&clock), systemSeeded2(&clock);
    QList<double> s1, s2;
    for (int i = 0; i < 8; ++i) {
        s1.append(systemSeeded1.computerSpecificExtraDelay(*set));
        s2.append(systemSeeded2.computerSpecificExtraDelay(*set));
    }
    EXPECT_NE(s1, s2);
}

TEST_F(ScheduleTest, RedirectFailureFallsBackToTheSourceInOneCheck) {
    AbbreviationSetPtr set = subscribedSet("https://origin.example/a.qmpubset");
    set->setOptionForKeyWithSaving("https://mirror.example/a.qmpubset", Set::redirectSubscriptionKey, false);
    QStringList fetched;
    QStringList log;
    SubscriptionSchedule::Services hooks;
    hooks.importFromURL = [&](const QUrl& url, AbbreviationSet&) { fetched.append(url.host()); };
    hooks.checkAllMessage = [&](const QString& line) { log.append(line); };
    hooks.removeLastCheckAllMessage = [&] { log.append("(removed)"); };
    schedule.setServices(hooks);

    schedule.checkSubscription(*set);
    EXPECT_EQ(fetched, QStringList{"mirror.example"});
    EXPECT_FALSE(schedule.rememberSubscriptionError(*set, "404")) << "a retry is under way";
    EXPECT_EQ(fetched, (QStringList{"mirror.example", "origin.example"}));
    EXPECT_TRUE(schedule.rememberSubscriptionError(*set, "404"));
    EXPECT_EQ(set->nrFailedSubscriptionChecks(), 2);
    EXPECT_EQ(SS::subscriptionCheckFailure(*set), "404");
    EXPECT_FALSE(schedule.rememberSubscriptionError(*set, QString()));
    EXPECT_EQ(set->nrFailedSubscriptionChecks(), 0);
    EXPECT_TRUE(SS::subscriptionCheckFailure(*set).isEmpty());
}

// A publisher's file may move its subscribers to another web address, but
// never make this machine read one of its own files.
TEST_F(ScheduleTest, ARedirectToALocalFileIsIgnored) {
    AbbreviationSetPtr set = subscribedSet("https://origin.example/a.qmpubset");
    set->setOptionForKeyWithSaving("file:///etc/passwd", Set::redirectSubscriptionKey, false);
    QStringList fetched;
    int fileImports = 0;
    SubscriptionSchedule::Services hooks;
    hooks.importFromURL = [&](const QUrl& url, AbbreviationSet&) { fetched.append(url.host()); };
    hooks.importFileSubscription = [&](const QString&, const QString&, AbbreviationSet&) {
        ++fileImports;
        return AbbreviationSetPtr();
    };
    schedule.setServices(hooks);
    schedule.checkSubscription(*set);
    EXPECT_EQ(fetched, QStringList{"origin.example"});
    EXPECT_EQ(fileImports, 0);
}

TEST_F(ScheduleTest, FileSourcesUnchangedOrFailingToImport) {
    QTemporaryDir folder;
    const QString file = QDir(folder.path()).filePath("a.qmpubset");
    QFile(file).open(QIODevice::WriteOnly);
    AbbreviationSetPtr set = subscribedSet("file://" + file);
    int imports = 0;
    SubscriptionSchedule::Services hooks;
    hooks.importFileSubscription = [&](const QString&, const QString&, AbbreviationSet&) {
        ++imports;
        return AbbreviationSetPtr();
    };
    schedule.setServices(hooks);
    schedule.checkSubscription(*set);
    EXPECT_EQ(imports, 1);
    EXPECT_EQ(SS::subscriptionCheckFailure(*set), "could not load set file");

    set->setOptionForKeyWithSaving(SubscriptionState::dateOption(*set, "none").toString(), Set::fileStampKey, false);
    AbbreviationSetPtr stamped = subscribedSet("file://" + file);
    SS::setSubscriptionSource(*stamped, "file://" + file);
    stamped->setOptionForKeyWithSaving(stamped->optionForKey(Set::subscriptionModDateKey), Set::fileStampKey, false);
    schedule.checkSubscription(*stamped);
    EXPECT_EQ(imports, 1) << "an unchanged file is not imported";
    EXPECT_TRUE(SS::subscriptionCheckFailure(*stamped).isEmpty());
}

}  // namespace

namespace {

TEST(EditionRepairTest, EachSubscribedSetIsClearedOnce) {
    app_test::RecordingRuleServices services;
    LWDefaults::userDefaults().setObjectForKey(QStringLiteral("not a list"),
                                               "resetSubscriptionEditionStampSets1649");
    AbbreviationSetPtr subscribed = subscribedSet();
    subscribed->setUuid("abababab-abab-4bab-8bab-abababababab");
    subscribed->setOptionForKeyWithSaving(QVariantMap{{"publicationDate", "x"}}, Set::editionKey, false);
    subscribed->setOptionForKeyWithSaving("stamp", Set::serverStampKey, false);
    AbbreviationSetPtr local = app_test::makeSet("Local");
    local->setUuid("cdcdcdcd-cdcd-4dcd-8dcd-cdcdcdcdcdcd");
    const QList<AbbreviationSet*> sets{subscribed.get(), local.get()};

    EXPECT_EQ(SS::resetSubscriptionEditionStampsOnce(sets), 1);
    EXPECT_FALSE(subscribed->optionForKey(Set::editionKey).isValid());
    EXPECT_FALSE(subscribed->optionForKey(Set::serverStampKey).isValid());
    EXPECT_EQ(LWDefaults::userDefaults().objectForKey("resetSubscriptionEditionStampSets1649").toStringList(),
              QStringList{"ABABABAB-ABAB-4BAB-8BAB-ABABABABABAB"});
    subscribed->setOptionForKeyWithSaving("stamp", Set::serverStampKey, false);
    EXPECT_EQ(SS::resetSubscriptionEditionStampsOnce(sets), 0) << "never twice";
    EXPECT_TRUE(subscribed->optionForKey(Set::serverStampKey).isValid());
    LWDefaults::userDefaults().synchronize();
}

}  // namespace
