#include <gtest/gtest.h>

#include "keystroke/LWKeyGenerator.h"
#include "keystroke/LWOutputSink.h"
#include "platform/KeyCodes.h"
#include "platform/sim/FakeClock.h"
#include "platform/sim/InputSimSession.h"
#include "platform/sim/KeyOutputSim.h"

using namespace keystroke;
using namespace platform;

namespace {

class StepScheduler : public ResumeScheduler {
  public:
    void schedule(std::chrono::nanoseconds after, std::function<void()> pass) override {
        pending = after;
        pass_ = std::move(pass);
    }
    void cancel() override {
        pending.reset();
        pass_ = nullptr;
    }
    void runUntilIdle(sim::FakeClock& clock) {
        while (pending) {
            clock.advance(*pending);
            pending.reset();
            auto pass = std::move(pass_);
            pass();
        }
    }
    std::optional<std::chrono::nanoseconds> pending;

  private:
    std::function<void()> pass_;
};

}  // namespace

TEST(OutputSink, ExpansionReplacesAbbreviationAndUserKeysFollow) {
    sim::FakeClock clock;
    sim::InputSimSession session(clock, QStringLiteral("de"));
    sim::KeyOutputSim output(session);
    QStringList pasted;
    LWOutputSink sink(
        output, [&](const QString& text) { pasted << text; }, nullptr);
    StepScheduler scheduler;
    LWPostingQueue queue(clock, sink, scheduler);
    LWKeyGenerator generator(queue);
    ASSERT_TRUE(session.start([](const InputEvent&) {}));

    ASSERT_TRUE(session.userTypes(QStringLiteral("xgr")));
    queue.pauseEvents();
    generator.sendBackspaces(3, KeyPacing{});
    generator.sendString(QString::fromUtf8("Grüße — 5 € λ→∞, façon"), KeyPacing{});
    queue.resumeEvents();
    // The output run holds the user's keys from the first posted event.
    EXPECT_TRUE(output.isInOutputRun());
    session.userPressKey(keys::kKeyX);
    scheduler.runUntilIdle(clock);

    EXPECT_FALSE(output.isInOutputRun());
    EXPECT_EQ(session.document().text(), QString::fromUtf8("Grüße — 5 € λ→∞, façonx"));
    EXPECT_TRUE(pasted.isEmpty());
}

TEST(OutputSink, UntypeablePartGoesToThePasteFallback) {
    sim::FakeClock clock;
    sim::InputSimSession session(clock, QStringLiteral("us"));
    sim::KeyOutputSim output(session);
    QStringList pasted;
    LWOutputSink sink(
        output, [&](const QString& text) { pasted << text; }, nullptr);
    StepScheduler scheduler;
    LWPostingQueue queue(clock, sink, scheduler);
    QString greek;
    for (char16_t c = 0x3B1; c < 0x3B1 + 20; ++c)
        greek += QChar(c);
    queue.pauseEvents();
    ASSERT_TRUE(queue.postKeyboardString(greek, 0, {}));
    queue.resumeEvents();
    scheduler.runUntilIdle(clock);
    EXPECT_EQ(pasted, QStringList{greek});
    EXPECT_FALSE(output.isInOutputRun());
}

TEST(OutputSink, TextBeyondTheSpareKeycodesIsRefusedWhenNothingCanPasteIt) {
    sim::FakeClock clock;
    sim::InputSimSession session(clock, QStringLiteral("us"));
    sim::KeyOutputSim output(session);
    LWOutputSink sink(output, nullptr, nullptr);
    StepScheduler scheduler;
    LWPostingQueue queue(clock, sink, scheduler);
    LWKeyGenerator generator(queue);
    ASSERT_TRUE(session.start([](const InputEvent&) {}));
    // 40 distinct characters the layout lacks, with 19 spare keycodes.
    QString chinese;
    for (char16_t c = 0x4E00; c < 0x4E00 + 40; ++c)
        chinese += QChar(c);
    QString fits;
    for (char16_t c = 0x4E00; c < 0x4E00 + sim::KeyOutputSim::kSpareKeycodes; ++c)
        fits += QChar(c);

    queue.pauseEvents();
    EXPECT_FALSE(generator.sendString(chinese, KeyPacing{}));
    EXPECT_FALSE(queue.postKeyboardString(chinese, 0, {}));
    EXPECT_EQ(queue.numberOfGeneratedEvents(), 0u);
    EXPECT_TRUE(generator.sendString(fits + QStringLiteral(" ok"), KeyPacing{}));
    queue.resumeEvents();
    scheduler.runUntilIdle(clock);
    EXPECT_EQ(session.document().text(), fits + QStringLiteral(" ok"));
    EXPECT_EQ(sink.lostTextParts(), 0u);
}
