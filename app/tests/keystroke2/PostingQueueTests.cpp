#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>
#include <numeric>
#include <stdexcept>

#include "foundation/LWAppSettings.h"
#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/QMApplicationServices.h"
#include "foundation/QMHooks.h"
#include "keystroke/LWKeyGenerator.h"
#include "keystroke/LWPostingQueue.h"
#include "platform/sim/FakeClock.h"

using namespace keystroke;
using namespace std::chrono_literals;

namespace {

// What reached the system, in order: "post" for our output, "user" for a
// replayed user key, "wake" for a wait event, each with the fake time.
struct Record {
    std::string what;
    PostedKey key;
    double at;
};

class RecordingSink : public PostingSink {
  public:
    explicit RecordingSink(const platform::sim::FakeClock& clock) : clock_(clock) {}
    bool canPost() const override { return connected; }
    void postKey(const PostedKey& key) override { log.push_back({"post", key, since()}); }
    void replayUserEvent(const PostedKey& key) override { log.push_back({"user", key, since()}); }
    void wakeFrontApplication() override { log.push_back({"wake", {}, since()}); }
    double since() const { return Seconds(clock_.now() - start_).count(); }

    bool connected = true;
    std::vector<Record> log;

  private:
    const platform::sim::FakeClock& clock_;
    platform::Clock::Monotonic start_ = clock_.now();
};

class FakeScheduler : public ResumeScheduler {
  public:
    void schedule(std::chrono::nanoseconds after, std::function<void()> pass) override {
        pending = after;
        pass_ = std::move(pass);
        intervals.push_back(after);
    }
    void cancel() override {
        pending.reset();
        pass_ = nullptr;
    }
    std::optional<std::chrono::nanoseconds> pending;
    std::vector<std::chrono::nanoseconds> intervals;

    // Runs every scheduled pass, moving the clock as a timer would.
    void runUntilIdle(platform::sim::FakeClock& clock) {
        for (int guard = 0; pending && guard < 100000; ++guard) {
            clock.advance(*pending);
            auto pass = std::move(pass_);
            pending.reset();
            pass();
        }
    }

  private:
    std::function<void()> pass_;
};

struct QueueFixture : ::testing::Test {
    platform::sim::FakeClock clock;
    RecordingSink sink{clock};
    FakeScheduler scheduler;
    LWPostingQueue queue{clock, sink, scheduler};
    LWKeyGenerator generator{queue};

    void play() {
        queue.resumeEvents();
        scheduler.runUntilIdle(clock);
    }
    std::vector<QString> postedTexts() const {
        std::vector<QString> texts;
        for (const auto& r : sink.log)
            if (r.what == "post" && r.key.down && !r.key.text.isEmpty())
                texts.push_back(r.key.text);
        return texts;
    }
    // Sizes of the runs of key-downs of one code between delays.
    std::vector<int> keyBlocks(int keyCode) const {
        std::vector<int> blocks;
        int run = 0;
        double last = -1;
        for (const auto& r : sink.log) {
            if (r.what != "post" || r.key.keyCode != keyCode || !r.key.down)
                continue;
            if (last >= 0 && r.at - last > 0.005) {
                blocks.push_back(run);
                run = 0;
            }
            ++run;
            last = r.at;
        }
        if (run)
            blocks.push_back(run);
        return blocks;
    }
};

std::vector<std::size_t> partLengths(const QString& text) {
    std::vector<std::size_t> lengths;
    std::size_t begin = 0;
    for (auto end : LWPostingQueue::postingParts(text)) {
        lengths.push_back(end - begin);
        begin = end;
    }
    return lengths;
}

}  // namespace

TEST(PostingParts, CutsTextAsExpected) {
    const QString pair = QString::fromUtf16(u"\U0001F600");
    struct Case {
        const char* name;
        QString text;
        std::vector<std::size_t> lengths;
    } cases[] = {
        {"45 letters", QString(45, 'a'), {20, 20, 5}},
        {"two spaces between words", QStringLiteral("hello  world"), {6, 6}},
        {"trailing line feed", QStringLiteral("abc\n"), {3, 1}},
        {"leading line feed", QStringLiteral("\nabc"), {1, 3}},
        {"surrogate pair at the window edge", QString(19, 'a') + pair + "b", {19, 3}},
        {"letter then 20 controls", QStringLiteral("a") + QString(20, '\t'), {}},
        {"needs a 201st part", QString(20 * 200 + 1, 'x'), {}},
        {"exactly 200 parts", QString(20 * 200, 'x'), std::vector<std::size_t>(200, 20)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(partLengths(c.text), c.lengths) << c.name;
}

TEST_F(QueueFixture, TextPartsGoOutInOrderWithThePartDelayOnly) {
    queue.pauseEvents();
    ASSERT_TRUE(queue.postKeyboardString(QString(45, 'a'), 0, PostingDelays{}));
    EXPECT_EQ(queue.scheduledDelays(), std::vector<double>(3, PostingDelays::defaultPartDelay));
    play();
    EXPECT_EQ(postedTexts(),
              (std::vector<QString>{QString(20, 'a'), QString(20, 'a'), QString(5, 'a')}));
    EXPECT_FALSE(queue.isPaused());
}

TEST_F(QueueFixture, UncuttableTextQueuesNothing) {
    queue.pauseEvents();
    EXPECT_FALSE(queue.postKeyboardString(QStringLiteral("a") + QString(20, '\t'), 0, {}));
    EXPECT_EQ(queue.numberOfGeneratedEvents(), 0u);
}

TEST_F(QueueFixture, HeldUserKeysFollowTheOutputTenMillisecondsApart) {
    queue.pauseEvents();
    generator.sendString(QStringLiteral("hello"), KeyPacing{});
    for (int code : {1, 2, 3})
        queue.appendBlockedEvent(PostedKey{code, 0, true, {}});
    play();
    ASSERT_EQ(sink.log.size(), 5u);
    EXPECT_EQ(sink.log[0].what, "post");
    EXPECT_EQ(sink.log[1].what, "post");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sink.log[2 + i].what, "user");
        EXPECT_EQ(sink.log[2 + i].key.keyCode, i + 1);
    }
    EXPECT_NEAR(sink.log[3].at - sink.log[2].at, 0.01, 1e-9);
    EXPECT_NEAR(sink.log[4].at - sink.log[3].at, 0.01, 1e-9);
    EXPECT_FALSE(queue.isPaused());
}

TEST_F(QueueFixture, WithoutOutputTheHeldKeysAreReplayedBeforeTheReset) {
    queue.pauseEvents();
    generator.sendString(QStringLiteral("hello"), KeyPacing{});
    queue.appendBlockedEvent(PostedKey{4, 0, true, {}});
    queue.appendBlockedEvent(PostedKey{5, 0, true, {}});
    sink.connected = false;
    play();
    ASSERT_EQ(sink.log.size(), 2u);
    EXPECT_EQ(sink.log[0].key.keyCode, 4);
    EXPECT_EQ(sink.log[1].key.keyCode, 5);
    EXPECT_FALSE(queue.isPaused());
}

TEST_F(QueueFixture, DelaysAreTimersNotPolling) {
    queue.pauseEvents();
    queue.postKey(0, 0);
    queue.postDelay(0.25);
    queue.postKey(1, 0);
    play();
    ASSERT_EQ(sink.log.size(), 4u);
    EXPECT_NEAR(sink.log[2].at - sink.log[1].at, 0.25, 1e-9);
    // One timer for the delay, no 1 ms polling.
    EXPECT_EQ(scheduler.intervals.size(), 1u);
}

TEST_F(QueueFixture, DelayOutsideAPausedQueueKeepsOrderWithoutBlocking) {
    queue.postDelay(0.1);
    EXPECT_TRUE(queue.isPaused());
    queue.postKey(9, 0);
    EXPECT_TRUE(sink.log.empty());
    scheduler.runUntilIdle(clock);
    ASSERT_EQ(sink.log.size(), 2u);
    EXPECT_NEAR(sink.log[0].at, 0.1, 1e-9);
}

TEST_F(QueueFixture, ConditionIsPolledUntilTrueOrTimeOut) {
    int calls = 0;
    queue.pauseEvents();
    queue.postCondition([&] { return ++calls >= 3; }, 1.0);
    queue.postKey(2, 0);
    play();
    EXPECT_EQ(calls, 3);
    ASSERT_EQ(sink.log.size(), 2u);
    EXPECT_NEAR(sink.log[0].at, 0.02, 1e-9);

    sink.log.clear();
    queue.pauseEvents();
    queue.postCondition([] { return false; }, 0.05);
    queue.postKey(3, 0);
    play();
    ASSERT_EQ(sink.log.size(), 2u);
    EXPECT_NEAR(sink.log[0].at - 0.02, 0.05, 1e-6);
}

TEST_F(QueueFixture, KeystrokesGoInBlocksOfTwenty) {
    queue.pauseEvents();
    generator.sendKeystroke(123, 0, 45);
    play();
    EXPECT_EQ(keyBlocks(123), (std::vector<int>{20, 20, 5}));
}

TEST_F(QueueFixture, MovesGoInApplicationBlocks) {
    struct Case {
        std::int64_t blockSize, count;
        std::vector<int> blocks;
    } cases[] = {{100, 250, {100, 100, 50}}, {0, 250, {100, 100, 50}}, {100, -3, {}}, {100, 0, {}}};
    for (const auto& c : cases) {
        sink.log.clear();
        queue.pauseEvents();
        KeyPacing pacing;
        pacing.moveBlockSize = c.blockSize;
        // Keys 1 ms apart count as one block; the 10 ms block delay splits them.
        pacing.moveInterDelay = 0.001;
        generator.sendMoveKeystroke(124, 0, c.count, pacing);
        play();
        std::vector<int> blocks;
        int run = 0;
        double last = -1;
        for (const auto& r : sink.log) {
            if (r.key.keyCode != 124 || !r.key.down)
                continue;
            if (last >= 0 && r.at - last > 0.005) {
                blocks.push_back(run);
                run = 0;
            }
            ++run;
            last = r.at;
        }
        if (run)
            blocks.push_back(run);
        EXPECT_EQ(blocks, c.blocks) << c.blockSize << " " << c.count;
    }
}

TEST_F(QueueFixture, BackspacePacing) {
    queue.pauseEvents();
    generator.sendBackspaces(3, KeyPacing{});
    const double pre = static_cast<double>(0.05f), inter = static_cast<double>(0.001f);
    EXPECT_EQ(queue.scheduledDelays(), (std::vector<double>{pre, inter, inter, pre}));
    play();
    std::vector<double> downs;
    for (const auto& r : sink.log)
        if (r.key.keyCode == 51 && r.key.down)
            downs.push_back(r.at);
    ASSERT_EQ(downs.size(), 3u);
    EXPECT_NEAR(downs[0], pre, 1e-9);
    EXPECT_NEAR(downs[1] - downs[0], inter, 1e-9);

    queue.clearScheduledDelays();
    queue.pauseEvents();
    generator.sendBackspaces(1, KeyPacing{});
    EXPECT_EQ(queue.scheduledDelays(), (std::vector<double>{pre, LWKeyGenerator::blockDelay, pre}));
}

TEST_F(QueueFixture, SplitDirectSpacesTypesEachTrailingSpaceAlone) {
    KeyPacing pacing;
    pacing.splitDirectSpaces = true;
    queue.pauseEvents();
    generator.sendString(QStringLiteral("ab  "), pacing);
    play();
    EXPECT_EQ(postedTexts(), (std::vector<QString>{"ab", " ", " "}));
}

TEST(PostingDelaysSetting, PartDelayIsASetting) {
    QTemporaryDir dir;
    LWDefaults defaults(LWDefaults::Options{dir.path(), [] { return QVariantMap{}; }, {}});
    EXPECT_EQ(postingDelaysFromDefaults(defaults).partDelay, PostingDelays::defaultPartDelay);
    defaults.setDoubleForKey(0.004, PostingDelays::partDelayKey);
    EXPECT_EQ(postingDelaysFromDefaults(defaults).partDelay, 0.004);
}

TEST_F(QueueFixture, HundredCharacterExpansionPacingFigure) {
    QString text;
    const QString mix = QString::fromUtf8("Grüße, façon — 5 € λ→∞ ");
    while (text.size() < 100)
        text += mix;
    text.truncate(100);
    queue.pauseEvents();
    ASSERT_TRUE(generator.sendString(text, KeyPacing{}));
    const auto& d = queue.scheduledDelays();
    const double total = std::accumulate(d.begin(), d.end(), 0.0);
    std::printf("[pacing] 100-character expansion: %zu parts, scheduled delays %.1f ms\n",
                LWPostingQueue::postingParts(text).size(), total * 1000);
    EXPECT_LT(total, 0.020);
}

TEST_F(QueueFixture, AnExceptionWhilePlayingCancelsTheRestAndStillGivesTheUserKeysBack) {
    QStringList lines;
    const Logger::Sink previous = Logger::setSink([&lines](const QString& line) { lines << line; });
    queue.pauseEvents();
    generator.sendString(QStringLiteral("before"), KeyPacing{});
    queue.postAction([] { throw std::runtime_error("broken action"); });
    generator.sendString(QStringLiteral("after"), KeyPacing{});
    for (int code : {1, 2})
        queue.appendBlockedEvent(PostedKey{code, 0, true, {}});
    EXPECT_NO_THROW(play());
    Logger::setSink(previous);

    EXPECT_EQ(postedTexts(), std::vector<QString>{QStringLiteral("before")});
    std::vector<int> replayed;
    for (const auto& r : sink.log)
        if (r.what == "user")
            replayed.push_back(r.key.keyCode);
    EXPECT_EQ(replayed, (std::vector<int>{1, 2}));
    EXPECT_FALSE(queue.isPaused());
    EXPECT_TRUE(lines.join('\n').contains("TAP queued expansion cancelled after exception"))
        << lines.join('\n').toStdString();
}

TEST_F(QueueFixture, AUserKeyThatFailsToReplayIsSkippedAndTheNextStillComes) {
    struct ThrowingSink : RecordingSink {
        using RecordingSink::RecordingSink;
        void replayUserEvent(const PostedKey& key) override {
            if (key.keyCode == 1)
                throw std::runtime_error("replay failed");
            RecordingSink::replayUserEvent(key);
        }
    } throwing{clock};
    LWPostingQueue own{clock, throwing, scheduler};
    own.pauseEvents();
    own.appendBlockedEvent(PostedKey{1, 0, true, {}});
    own.appendBlockedEvent(PostedKey{2, 0, true, {}});
    EXPECT_NO_THROW({
        own.resumeEvents();
        scheduler.runUntilIdle(clock);
    });
    ASSERT_EQ(throwing.log.size(), 1u);
    EXPECT_EQ(throwing.log[0].key.keyCode, 2);
    EXPECT_FALSE(own.isPaused());
}

TEST_F(QueueFixture, LinuxPacingComesFromTheBuiltInApplicationSettingsAndTheUsersAdditions) {
    QTemporaryDir dir;
    LWDefaults defaults(LWDefaults::Options{dir.path(), [] { return QVariantMap{}; }, {}});
    QVariantMap user;
    LWAppSettings::Environment environment;
    environment.resourcePath = QMApplicationServices::appSettingsResourcePath();
    environment.folder = dir.filePath("Application Settings");
    environment.userDefault = [&user](const QString& name) -> std::optional<QVariant> {
        if (user.contains(name))
            return user.value(name);
        return std::nullopt;
    };
    LWAppSettings::setEnvironment(environment);
    const LWAppSettings application(LWAppSettingsProcessInfo{});

    KeyPacing pacing = keyPacingFromSettings(application, defaults);
    EXPECT_DOUBLE_EQ(pacing.bsPreDelay, 0.002);
    EXPECT_DOUBLE_EQ(pacing.bsInterDelay, 0.001);
    EXPECT_DOUBLE_EQ(pacing.bsPostDelay, 0.005);
    EXPECT_EQ(pacing.moveBlockSize, 100);

    // Deleting 3 characters and typing 100 costs well under the 50 ms
    // goal from trigger to visible text (it was 107 ms with fixed 50 ms
    // pauses around the deletion).
    QString text;
    while (text.size() < 100)
        text += QString::fromUtf8("Grüße, façon — 5 € λ→∞ ");
    text.truncate(100);
    queue.pauseEvents();
    generator.sendBackspaces(3, pacing);
    ASSERT_TRUE(generator.sendString(text, pacing));
    const auto& d = queue.scheduledDelays();
    const double total = std::accumulate(d.begin(), d.end(), 0.0);
    std::printf("[pacing] delete 3 + type 100 with the Linux defaults: %.1f ms of pauses\n",
                total * 1000);
    EXPECT_LT(total, 0.025);

    // The user's additions and own values still apply.
    defaults.setDoubleForKey(0.02, "bsAddInterDelay");
    user.insert("bsPreDelay", 0.03);
    pacing = keyPacingFromSettings(application, defaults);
    EXPECT_DOUBLE_EQ(pacing.bsInterDelay, 0.021);
    EXPECT_DOUBLE_EQ(pacing.bsPreDelay, 0.03);
    LWAppSettings::setEnvironment({});
}

TEST_F(QueueFixture, ThePacingSourceIsAHookThatReportsWhenMissing) {
    LWKeyGenerator::setPacingSource(nullptr);
    EXPECT_FALSE(QMHooks::isInstalled(QMHooks::Hook::Pacing));
    EXPECT_DOUBLE_EQ(LWKeyGenerator::currentPacing().bsPreDelay, KeyPacing{}.bsPreDelay);
    LWKeyGenerator::setPacingSource([] {
        KeyPacing pacing;
        pacing.bsPreDelay = 0.123;
        return pacing;
    });
    EXPECT_TRUE(QMHooks::isInstalled(QMHooks::Hook::Pacing));
    EXPECT_DOUBLE_EQ(LWKeyGenerator::currentPacing().bsPreDelay, 0.123);
    LWKeyGenerator::setPacingSource(nullptr);
}

TEST_F(QueueFixture, WithoutExplicitPacingTheGeneratorAsksThePacingSource) {
    LWKeyGenerator::setPacingSource([] {
        KeyPacing pacing;
        pacing.bsPreDelay = 0.002;
        pacing.bsInterDelay = 0.001;
        pacing.bsPostDelay = 0.005;
        return pacing;
    });
    queue.pauseEvents();
    generator.sendBackspaces(2);
    EXPECT_EQ(queue.scheduledDelays(), (std::vector<double>{0.002, 0.001, 0.01}));
    LWKeyGenerator::setPacingSource(nullptr);
}
