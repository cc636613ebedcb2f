#include <gtest/gtest.h>

#include "exchange/subscriptions/SubscriptionScheduler.h"
#include "model/RuleModelTestSupport.h"
#include "model/subscriptions/SubscriptionSchedule.h"
#include "platform/sim/FakeClock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include "foundation/LWDirWatcher.h"

namespace {

using namespace exchange::subscriptions;

class FakeTimer final : public SchedulerTimer {
public:
    void start(double seconds, std::function<void()> fire) override {
        pending = seconds;
        fire_ = std::move(fire);
    }
    void stop() override {
        pending.reset();
        fire_ = nullptr;
    }
    void fire() {
        auto fire = std::exchange(fire_, nullptr);
        pending.reset();
        if (fire)
            fire();
    }
    std::optional<double> pending;

private:
    std::function<void()> fire_;
};

class RecordingLog final : public CheckAllLog {
public:
    void clear() override { text.clear(); }
    void append(const QString &t, Style style) override {
        text += style == Style::Plain ? t : QStringLiteral("*%1*").arg(t);
    }
    void removeLastLine() override { text.truncate(std::max<qsizetype>(0, text.lastIndexOf('\n'))); }
    void runEnded() override { button = "OK"; }
    void runStarted() override { button = "Stop"; }
    QString text;
    QString button;
};

struct SchedulerFixture : ::testing::Test {
    app_test::RecordingRuleServices services;
    platform::sim::FakeClock clock;
    FakeTimer *timer = nullptr;
    QList<AbbreviationSetPtr> sets;
    std::map<const AbbreviationSet *, QDateTime> due;
    QStringList checked;
    bool sheetOpen = false;
    double idle = 100;
    qsizetype downloads = 0;
    SyncSafetyFacts safety;
    std::unique_ptr<SubscriptionScheduler> scheduler;
    RecordingLog log;

    QDateTime now() const {
        return QDateTime::fromSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count());
    }

    void SetUp() override {
        auto fake = std::make_unique<FakeTimer>();
        timer = fake.get();
        safety.lastWakeUp = now().addSecs(-3600);
        SubscriptionScheduler::Environment env;
        env.sets = [this] { return sets; };
        env.otherSheetOpen = [this] { return sheetOpen; };
        env.editingElsewhere = [] { return false; };
        env.idleSeconds = [this] { return idle; };
        env.activeDownloads = [this] { return downloads; };
        env.syncSafety = [this] { return safety; };
        env.nextCheckDate = [this](AbbreviationSet &set) -> std::optional<QDateTime> {
            auto found = due.find(&set);
            return found == due.end() ? std::nullopt : std::optional<QDateTime>(found->second);
        };
        env.checkSubscription = [this](AbbreviationSet &set) { checked.append(set.visibleName()); };
        scheduler = std::make_unique<SubscriptionScheduler>(env, clock, std::move(fake));
        scheduler->setLog(&log);
    }

    AbbreviationSetPtr subscribed(const QString &name, int dueInSeconds, const QString &source = {}) {
        AbbreviationSetPtr set = app_test::makeSet(name);
        SubscriptionState::setSubscriptionSource(
            *set, source.isEmpty() ? QStringLiteral("https://example.org/%1.qmpubset").arg(name) : source);
        due[set.get()] = now().addSecs(dueInSeconds);
        sets.append(set);
        return set;
    }
};

TEST_F(SchedulerFixture, WaitsWhileTheUserIsBusyTypingOrDownloading) {
    subscribed("A", -10);
    sheetOpen = true;
    scheduler->checkSubscriptions();
    EXPECT_EQ(timer->pending, 60.0);
    timer->fire();
    EXPECT_EQ(timer->pending, 60.0) << "retries every minute while the sheet stays";
    EXPECT_TRUE(checked.isEmpty());

    sheetOpen = false;
    idle = 5;
    timer->fire();
    EXPECT_EQ(timer->pending, 11.0) << "typed 5 s ago: 15 - 5 + 1";

    idle = 100;
    downloads = 1;
    timer->fire();
    EXPECT_EQ(timer->pending, 1.0);

    downloads = 0;
    timer->fire();
    EXPECT_EQ(checked, QStringList{"A"});
    EXPECT_EQ(timer->pending, 600.0) << "the safety net stays while the check runs";
}

TEST_F(SchedulerFixture, SyncSafetyFollowsWakeUpOrTheClientsStart) {
    const QDateTime t = now();
    struct Case {
        const char *name;
        SyncSafetyFacts facts;
        double wait;
    };
    const Case cases[] = {
        {"woke 100 s ago", {t.addSecs(-100), t.addSecs(-9000), {}, {}}, 200},
        {"started long ago", {{}, t.addSecs(-9000), {}, {}}, 0},
        {"just started, client 100 s ago", {{}, t.addSecs(-10), t.addSecs(-100), t.addSecs(-9000)}, 200},
        {"just started, no client: the session", {{}, t.addSecs(-10), {}, t.addSecs(-50)}, 250},
        {"just started, nothing known", {{}, t.addSecs(-10), {}, {}}, 0},
        {"reference in the future", {t.addSecs(30), {}, {}, {}}, 0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(timeUntilSyncSafe(c.facts, t), c.wait) << c.name;

    subscribed("A", -10);
    safety = {{}, t.addSecs(-10), t.addSecs(-100), {}};
    scheduler->checkSubscriptions();
    EXPECT_EQ(timer->pending, 205.0) << "waits 200 s + 5 s";
    EXPECT_TRUE(checked.isEmpty());
}

TEST_F(SchedulerFixture, DueSetsGoInListOrderAndPausedOnesNeverAndAreNotWatched) {
    subscribed("First", -5);
    subscribed("Second", -5);
    AbbreviationSetPtr paused = subscribed("Paused", -500, "file:///tmp/shared/p.qmpubset");
    SubscriptionState::setSubscriptionIsPaused(*paused, true);
    EXPECT_EQ(scheduler->nextSubscriptionUpdateSet()->visibleName(), "First");
    EXPECT_TRUE(scheduler->watchedFolders().isEmpty());

    scheduler->toggleSubscriptionPause(*paused);
    EXPECT_EQ(checked, QStringList{"Paused"}) << "resuming makes it due at once";
    EXPECT_TRUE(scheduler->watchedFolders().contains("/tmp/shared"));

    checked.clear();
    due.clear();
    due[sets[0].get()] = now().addSecs(30);
    scheduler->checkSubscriptions();
    EXPECT_TRUE(checked.isEmpty());
    EXPECT_EQ(timer->pending, 32.0) << "a future due date is waited for, plus 2 s";
}

TEST_F(SchedulerFixture, CheckingAllListsPausedSetsAndCanBeCancelled) {
    subscribed("One", 5000);
    AbbreviationSetPtr paused = subscribed("Two", 5000);
    SubscriptionState::setSubscriptionIsPaused(*paused, true);
    subscribed("Three", 5000);
    idle = 1;  // typing does not hold a check of all subscriptions
    scheduler->updateAllSubscriptions();
    EXPECT_EQ(log.button, "Stop");
    EXPECT_EQ(checked, QStringList{"One"});
    scheduler->checkSubscriptions();  // One's check ended
    EXPECT_EQ(checked, (QStringList{"One", "Three"}));
    EXPECT_TRUE(log.text.contains("Subscription of *Two* is paused"));
    scheduler->checkSubscriptions();  // Three's check ended
    EXPECT_TRUE(log.text.endsWith("*Finished.*"));
    EXPECT_EQ(log.button, "OK");
    EXPECT_FALSE(scheduler->runActive());
    scheduler->checkAllMessage("ignored");
    EXPECT_FALSE(log.text.contains("ignored")) << "the log takes nothing once the run ended";
    EXPECT_TRUE(scheduler->closeAllSubscriptionCheck());

    checked.clear();
    scheduler->updateAllSubscriptions();
    EXPECT_FALSE(scheduler->closeAllSubscriptionCheck()) << "the first press cancels, the sheet stays";
    EXPECT_TRUE(log.text.endsWith("*Cancelled.*"));
    EXPECT_EQ(log.button, "OK");
    EXPECT_TRUE(scheduler->closeAllSubscriptionCheck());

    sets.clear();
    scheduler->updateAllSubscriptions();
    EXPECT_EQ(log.text, "There are no subscribed sets.");
    EXPECT_EQ(log.button, "OK");
}

// A file subscription is checked after its folder changes, seen by the
// real directory watcher.
TEST_F(SchedulerFixture, AFileSubscriptionIsCheckedWhenItsFolderChanges) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath("shared.qmpubset");
    subscribed("Shared", 5000, "file://" + file);

    struct Observer final : LWDirectoryObserver {
        SubscriptionScheduler *scheduler = nullptr;
        void directoryChanged(const QString &path) override { scheduler->directoryChanged(path); }
    } observer;
    observer.scheduler = scheduler.get();
    std::unique_ptr<LWDirWatcher> watcher = LWDirWatcher::watcher();
    watcher->addObserver(&observer);
    scheduler->nextSubscriptionUpdateSet();
    for (const QString &path : scheduler->watchedFolders())
        ASSERT_TRUE(watcher->addDirectory(path));

    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("EDITION0001x");
    out.close();
    QElapsedTimer waited;
    waited.start();
    while (checked.isEmpty() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(checked.value(0), "Shared");
}

} // namespace
