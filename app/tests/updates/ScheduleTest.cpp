// The update schedule on a fake clock: what gets armed, when a check runs,
// the idle and full-screen gate, the throttle and dropped requests.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSet>
#include <QTimeZone>

#include "platform/sim/FakeClock.h"
#include "tests/updates/UpdateTestSupport.h"
#include "updates/UpdateSettings.h"
#include "updates/UpdateURLCommands.h"
#include "updates/VersionFile.h"

using namespace updates;
using namespace std::chrono_literals;

namespace {

const QByteArray kVersionFile =
    "<XML_DIZ_INFO><Program_Info><Program_Version>9.2</Program_Version>"
    "<Program_Release_Year>2025</Program_Release_Year><Program_Release_Month>3</Program_Release_Month>"
    "<Program_Release_Day>7</Program_Release_Day></Program_Info></XML_DIZ_INFO>";

class RecordingPresenter final : public AlertPresenter {
  public:
    void present(const NewVersionAlert& alert, std::function<void(int)> done) override {
        alerts.push_back(alert);
        this->done = std::move(done);
    }
    std::vector<NewVersionAlert> alerts;
    std::function<void(int)> done;
};

struct Fixture {
    update_test::TempDefaults store;
    platform::sim::FakeClock clock;
    std::shared_ptr<update_test::RecordingTimer> timer = std::make_shared<update_test::RecordingTimer>();
    std::shared_ptr<update_test::TableServer> server = std::make_shared<update_test::TableServer>();
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
    double idle = 1000;
    bool fullScreen = false;
    QSet<QString> options;
    QStringList settingsUpdates;
    std::unique_ptr<QMVersionChecker> checker;

    LWDefaults& defaults() { return *store.defaults; }

    QMVersionChecker& make(QString version = QStringLiteral("9.0")) {
        CheckerEnvironment env;
        env.defaults = store.defaults.get();
        env.clock = &clock;
        env.bootTime = [this] { return clock.now().time_since_epoch(); };
        env.idleTime = [this] { return idle; };
        env.fullScreen = [this] { return fullScreen; };
        env.timer = timer;
        env.server = server;
        env.presenter = presenter;
        env.hasOption = [this](const QString& key) { return options.contains(key); };
        env.updateAppSettings = [this](const QString& url) { settingsUpdates.append(url); };
        env.facts = [] { return UsageFacts{QStringLiteral("PRETTY_NAME=\"Debian GNU/Linux 12\""), QStringLiteral("en"), 0}; };
        env.currentVersion = version;
        env.systemVersion = QStringLiteral("12.0");
        env.synchronousChecks = true;
        env.pauseBeforeCounters = 0;
        checker = std::make_unique<QMVersionChecker>(env);
        checker->start();
        settle();
        return *checker;
    }
    void settle() { QCoreApplication::processEvents(); }
    int padRequests() { return server->countPrefix(QStringLiteral("/vck/quillmate.xml")); }
};

}  // namespace

TEST(UpdateSchedule, NoScheduleArmsNothingButForcedChecksWork) {
    for (const QVariant& interval : {QVariant(), QVariant(0), QVariant(4)}) {
        Fixture f;
        f.defaults().setObjectForKey(interval.isValid() ? QVariant(interval.toString()) : QVariant(),
                                     keys::updateInterval);
        auto& checker = f.make();
        EXPECT_FALSE(f.timer->armed) << interval.toString().toStdString();
        EXPECT_EQ(f.padRequests(), 0) << "the launch check only calls the counters";
        EXPECT_FALSE(checker.checkRunning());
        checker.checkNow(true);
        f.settle();
        EXPECT_EQ(f.padRequests(), 1);
        EXPECT_FALSE(f.timer->armed) << "a forced check re-arms nothing without a schedule";
        EXPECT_EQ(checker.availableVersion(), std::nullopt);
    }
}

TEST(UpdateSchedule, DueDatesTable) {
    struct Case {
        const char* name;
        int interval;
        bool minuteOption;
        bool versionFileAnswers;
        double expectedAfterCheck;
    };
    const Case cases[] = {
        {"daily", 1, false, true, 86400},
        {"weekly", 2, false, true, 604800},
        {"monthly", 3, false, true, 2419200},
        {"minute mode", 3, true, true, 60},
        {"daily after a failure", 1, false, false, 106200},
        {"weekly after a failure", 2, false, false, 106200},
    };
    for (const Case& c : cases) {
        Fixture f;
        if (c.versionFileAnswers) f.server->answers[QStringLiteral("/vck/quillmate.xml")] = kVersionFile;
        if (c.minuteOption) f.options.insert(QStringLiteral(" month=minute"));
        f.defaults().setIntegerForKey(c.interval, keys::updateInterval);
        auto& checker = f.make();
        ASSERT_TRUE(f.timer->armed) << c.name;
        EXPECT_DOUBLE_EQ(*f.timer->armed, 10) << c.name << ": first check 10 s after launch";
        f.clock.advance(10s);
        f.timer->fire();
        f.settle();
        EXPECT_EQ(f.padRequests(), 1) << c.name;
        ASSERT_TRUE(f.timer->armed) << c.name;
        EXPECT_DOUBLE_EQ(*f.timer->armed, c.expectedAfterCheck) << c.name;
        EXPECT_FALSE(checker.checkRunning());
    }
}

TEST(UpdateSchedule, InterruptedForcedCheckIsDueTenSecondsAfterLaunch) {
    Fixture f;
    f.defaults().setIntegerForKey(2, keys::updateInterval);
    f.defaults().setStringForKey(QStringLiteral("..."), keys::lastUpdateCheck);
    f.defaults().setStringForKey(QStringLiteral("9.0"), keys::lastCurrentVersion);
    f.make();
    ASSERT_TRUE(f.timer->armed);
    EXPECT_DOUBLE_EQ(*f.timer->armed, 10);
}

TEST(UpdateSchedule, StoredCheckTimeCountsFromItself) {
    Fixture f;
    f.defaults().setIntegerForKey(1, keys::updateInterval);
    f.defaults().setStringForKey(QStringLiteral("9.0"), keys::lastCurrentVersion);
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());
    f.defaults().setStringForKey(checkTimeText(now.addSecs(-3600)), keys::lastUpdateCheck);
    f.make();
    ASSERT_TRUE(f.timer->armed);
    EXPECT_DOUBLE_EQ(*f.timer->armed, 86400 - 3600);
    // An unreadable stored time makes the check due (after the launch delay).
    Fixture g;
    g.defaults().setIntegerForKey(1, keys::updateInterval);
    g.defaults().setStringForKey(QStringLiteral("yesterday"), keys::lastUpdateCheck);
    g.make();
    ASSERT_TRUE(g.timer->armed);
    EXPECT_DOUBLE_EQ(*g.timer->armed, 10);
}

TEST(UpdateSchedule, IdleRequirementFallsByFiveDownToFifteen) {
    Fixture f;
    f.defaults().setIntegerForKey(2, keys::updateInterval);
    f.make();
    f.idle = 0.5;  // the user keeps typing
    std::vector<double> rearmed;
    for (int i = 0; i < 25; ++i) {
        f.timer->fire();
        ASSERT_TRUE(f.timer->armed);
        rearmed.push_back(*f.timer->armed + f.idle);
    }
    const std::vector<double> expected = {120, 115, 110, 105, 100, 95, 90, 85, 80, 75, 70, 65, 60,
                                          55,  50,  45,  40,  35,  30, 25, 20, 15, 15, 15, 15};
    EXPECT_EQ(rearmed, expected);
    EXPECT_EQ(f.padRequests(), 0);
    // Idle long enough: the check runs and the reduction starts again.
    f.idle = 16;
    f.timer->fire();
    f.settle();
    EXPECT_EQ(f.padRequests(), 1);
    EXPECT_EQ(f.checker->minimumIdleReduction(), 0);
}

// The waits come from the settings when they name a number of seconds; the
// built-in ones stay otherwise, and a shorter idle requirement is not raised
// to the 15 s floor.
TEST(UpdateSchedule, SettingsShortenTheWaitsAndOnlyValidOnesCount) {
    const struct {
        const char* name;
        QVariant delay;
        QVariant idleSetting;
        double armed;
        double idle;       // what the first firing asks for
        double thirdIdle;  // what the third asks for while the user types
    } cases[] = {
        {"absent", QVariant(), QVariant(), 10, 120, 110},
        {"numbers", QVariant(1), QVariant(2.5), 1, 2.5, 2.5},
        {"texts of numbers", QVariant(QStringLiteral("3")), QVariant(QStringLiteral("4")), 3, 4, 4},
        {"negative", QVariant(-5), QVariant(-1), 10, 120, 110},
        {"not numbers", QVariant(QStringLiteral("soon")), QVariant(QStringLiteral("later")), 10, 120, 110},
        {"beyond a year", QVariant(1e300), QVariant(1e300), 365.0 * 24 * 3600, 365.0 * 24 * 3600,
         365.0 * 24 * 3600 - 10},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.defaults().setIntegerForKey(2, keys::updateInterval);
        if (c.delay.isValid()) f.defaults().setObjectForKey(c.delay, keys::updateDelayAfterLaunch);
        if (c.idleSetting.isValid()) f.defaults().setObjectForKey(c.idleSetting, keys::updateIdleBeforeCheck);
        f.make();
        ASSERT_TRUE(f.timer->armed) << c.name;
        EXPECT_DOUBLE_EQ(*f.timer->armed, c.armed) << c.name;
        f.idle = 0.5;
        f.timer->fire();
        ASSERT_TRUE(f.timer->armed) << c.name;
        EXPECT_DOUBLE_EQ(*f.timer->armed + f.idle, c.idle) << c.name;
        f.timer->fire();
        f.timer->fire();
        ASSERT_TRUE(f.timer->armed) << c.name;
        EXPECT_DOUBLE_EQ(*f.timer->armed + f.idle, c.thirdIdle) << c.name;
        EXPECT_EQ(f.padRequests(), 0) << c.name;
        f.idle = c.idle;
        f.timer->fire();
        f.settle();
        EXPECT_EQ(f.padRequests(), 1) << c.name << ": idle as long as asked";
    }
}

TEST(UpdateSchedule, UnknownIdleTimeSkipsTheIdleTest) {
    Fixture f;
    f.defaults().setIntegerForKey(2, keys::updateInterval);
    f.make();
    f.idle = -1;
    f.timer->fire();
    f.settle();
    EXPECT_EQ(f.padRequests(), 1);
}

TEST(UpdateSchedule, FullScreenPostponesUnlessTheUserAllows) {
    Fixture f;
    f.defaults().setIntegerForKey(2, keys::updateInterval);
    f.make();
    f.fullScreen = true;
    f.timer->fire();
    ASSERT_TRUE(f.timer->armed);
    EXPECT_DOUBLE_EQ(*f.timer->armed, 300);
    EXPECT_EQ(f.padRequests(), 0);
    f.defaults().setBoolForKey(false, keys::checkForUpdatesInFullScreenMode);
    f.timer->fire();
    f.settle();
    EXPECT_EQ(f.padRequests(), 1);
}

TEST(UpdateSchedule, TimerChecksWithin120SecondsAreThrottled) {
    Fixture f;
    f.options.insert(QStringLiteral(" month=minute"));
    f.server->answers[QStringLiteral("/vck/quillmate.xml")] = kVersionFile;
    f.defaults().setIntegerForKey(3, keys::updateInterval);
    f.make();
    f.timer->fire();
    f.settle();
    ASSERT_EQ(f.padRequests(), 1);
    const QString stored = f.defaults().stringForKey(keys::lastUpdateCheck);
    f.clock.advance(60s);
    f.timer->fire();
    f.settle();
    EXPECT_EQ(f.padRequests(), 1) << "throttled";
    EXPECT_EQ(f.defaults().stringForKey(keys::lastUpdateCheck), stored) << "stores nothing";
    EXPECT_TRUE(f.timer->armed) << "the completion still re-arms";
    f.checker->checkNow(true);
    f.settle();
    EXPECT_EQ(f.padRequests(), 2) << "forced checks are never throttled";
    f.clock.advance(121s);
    f.timer->fire();
    f.settle();
    EXPECT_EQ(f.padRequests(), 3);
}

TEST(UpdateSchedule, ForcedCheckWhileOneRunsIsDropped) {
    Fixture f;
    f.server->answers[QStringLiteral("/vck/quillmate.xml")] = kVersionFile;
    f.make();
    f.checker->checkNow(false);  // its completion waits in the event queue
    ASSERT_TRUE(f.checker->checkRunning());
    const QString stored = f.defaults().stringForKey(keys::lastUpdateCheck);
    f.checker->checkNow(true);
    EXPECT_EQ(f.defaults().stringForKey(keys::lastUpdateCheck), stored) << "no \"...\" stored";
    f.settle();
    EXPECT_EQ(f.padRequests(), 1);
    EXPECT_FALSE(f.checker->checkRunning());
}

TEST(UpdateSchedule, ChangingTheIntervalRearmsAtOnce) {
    Fixture f;
    // The store announces changes of keys it holds a value for (the
    // application registers a schedule at start).
    f.defaults().setIntegerForKey(0, keys::updateInterval);
    f.make();
    EXPECT_FALSE(f.timer->armed);
    f.defaults().setIntegerForKey(1, keys::updateInterval);
    update_test::processUntil([&] { return f.timer->armed.has_value(); });
    ASSERT_TRUE(f.timer->armed);
    EXPECT_DOUBLE_EQ(*f.timer->armed, 10);
    f.defaults().setIntegerForKey(0, keys::updateInterval);
    update_test::processUntil([&] { return !f.timer->armed.has_value(); });
    EXPECT_FALSE(f.timer->armed);
}

TEST(UpdateSchedule, EveryCheckAsksForTheSettingsList) {
    Fixture f;
    f.make(QStringLiteral("9.0s"));
    f.checker->checkNow(true);
    f.settle();
    ASSERT_FALSE(f.settingsUpdates.isEmpty());
    EXPECT_TRUE(f.settingsUpdates.last().endsWith(QStringLiteral("/autoupdate/quillmate/autoupdate9.0.plist")))
        << f.settingsUpdates.last().toStdString();
}

TEST(UpdateSchedule, URLCommands) {
    Fixture f;
    f.server->answers[QStringLiteral("/vck/quillmate.xml")] = kVersionFile;
    f.make();
    int preferencesShown = 0;
    const auto vcheck = versionCheckCommand(*f.checker, [&] { ++preferencesShown; });
    vcheck(QUrl(QStringLiteral("quillmate://vcheck")), QMURLOrigin::Link);
    EXPECT_EQ(preferencesShown, 1);
    EXPECT_EQ(f.padRequests(), 0) << "the check waits for the next turn of the event loop";
    update_test::processUntil([&] { return f.padRequests() == 1 && !f.checker->checkRunning(); });
    EXPECT_EQ(f.padRequests(), 1);
    EXPECT_EQ(f.presenter->alerts.size(), 1u);
    const int before = int(f.settingsUpdates.size());
    updateAppSettingsCommand(*f.checker)(QUrl(QStringLiteral("quillmate://updateplist")), QMURLOrigin::Link);
    EXPECT_EQ(f.settingsUpdates.size(), before + 1);
}

TEST(UpdateSchedule, EventLoopTimerFiresOnceAndCancels) {
    const auto timer = makeEventLoopUpdateTimer();
    int fired = 0;
    timer->arm(0.02, [&] { ++fired; });
    EXPECT_TRUE(update_test::processUntil([&] { return fired == 1; }));
    timer->arm(0.02, [&] { ++fired; });
    timer->arm(0.03, [&] { fired += 10; });  // replaces the first
    EXPECT_TRUE(update_test::processUntil([&] { return fired == 11; }));
    timer->arm(0.02, [&] { ++fired; });
    timer->cancel();
    update_test::processUntil([] { return false; }, 100);
    EXPECT_EQ(fired, 11);
}
