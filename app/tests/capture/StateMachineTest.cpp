#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUrl>

#include "CaptureTestSupport.h"
#include "foundation/LWDefaults.h"
#include "foundation/QMURLCommands.h"
#include "foundation/QMUtilities.h"
#include "keystroke/ExpandByNameCommand.h"
#include "platform/WindowSystem.h"

using namespace capture_test;
using namespace platform;
using namespace platform::keys;
using namespace std::chrono_literals;
using keystroke::ExpansionDecision;

namespace {

// One typing step of a case: text typed key by key, or one key with flags.
struct Step {
    QString text;
    int key = -1;
    std::uint64_t flags = 0;
    bool click = false;
    std::chrono::milliseconds wait{0};
    static Step type(const char* text) { return {QString::fromUtf8(text)}; }
    static Step press(int key, std::uint64_t flags = 0) { return {{}, key, flags}; }
    static Step clickMouse() { return {{}, -1, 0, true}; }
};

void run(Road& road, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        road.clock.advance(step.wait);
        if (step.click) {
            road.session.userClicks(1);
        } else if (step.key >= 0) {
            road.session.userPressKey(step.key, step.flags);
        } else {
            ASSERT_TRUE(road.session.userTypes(step.text)) << step.text.toStdString();
        }
        road.clock.advance(30ms);
    }
}

}  // namespace

TEST(StateMachineTest, TypedSequencesGiveTheExpectedDecisions) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* document;  // after the played expansions
        int decisions;
        int deleteCount = -1;  // of the last decision
        char16_t terminator = 0;
        keystroke::KeystrokeSettings settings = {};
    };
    keystroke::KeystrokeSettings returnOn;
    returnOn.returnExpandsWholeWord = true;
    keystroke::KeystrokeSettings tabOn;
    tabOn.tabExpandsWholeWord = true;
    keystroke::KeystrokeSettings escapeTerminates;
    escapeTerminates.escClears = false;
    const std::vector<Case> cases = {
        {"a rule that needs no word end expands on its last letter",
         {Step::type("say btw")},
         "say by the way",
         1,
         3},
        {"a whole-word rule waits for its terminator", {Step::type("addr")}, "addr", 0},
        {"space ends a whole-word rule and is typed again",
         {Step::type("my addr ")},
         "my 1 Main Street ",
         1,
         5,
         u' '},
        {"punctuation ends it too", {Step::type("addr,")}, "1 Main Street,", 1, 5, u','},
        {"a whole-word rule only at a word start", {Step::type("xaddr ")}, "xaddr ", 0},
        {"a rule ending with a period", {Step::type("see e.g.")}, "see for example", 1, 4},
        {"Return is no terminator by default",
         {Step::type("addr"), Step::press(kKeyReturn), Step::type("addr")},
         "addr\naddr",
         0},
        {"Return ends the rule when turned on",
         {Step::type("addr"), Step::press(kKeyReturn)},
         "1 Main Street\n",
         1,
         5,
         u'\r',
         returnOn},
        {"Tab is no terminator by default",
         {Step::type("addr"), Step::press(kKeyTab), Step::type(" ")},
         "addr\t ",
         0},
        {"Tab ends the rule when turned on",
         {Step::type("addr"), Step::press(kKeyTab)},
         "1 Main Street\t",
         1,
         5,
         u'\t',
         tabOn},
        {"backspace removes one character",
         {Step::type("adx"), Step::press(kKeyDelete), Step::type("dr ")},
         "1 Main Street ",
         1,
         5,
         u' '},
        {"control-backspace clears",
         {Step::type("ad"), Step::press(kKeyDelete, kEventControl), Step::type("addr ")},
         "1 Main Street ",
         1,
         5,
         u' '},
        {"a shortcut clears the buffer",
         {Step::type("add"), Step::press(kKeyC, kEventCommand), Step::type("r ")},
         "addr ",
         0},
        {"control characters clear the buffer",
         {Step::type("add"), Step::press(kKeyC, kEventControl), Step::type("r ")},
         "addr ",
         0},
        {"a control shortcut is no typing: the next word starts afresh",
         {Step::press(kKeyC, kEventControl), Step::type("addr ")},
         "1 Main Street ",
         1,
         5,
         u' '},
        {"an arrow key clears the buffer",
         {Step::type("add"), Step::press(kKeyLeftArrow), Step::type("r ")},
         "adr d",
         0},
        {"a click clears the buffer",
         {Step::type("add"), Step::clickMouse(), Step::type("r ")},
         "addr ",
         0},
        {"Escape clears by default",
         {Step::type("addr"), Step::press(kKeyEscape), Step::type(" ")},
         "addr ",
         0},
        {"Escape ends a whole-word rule where it does not clear",
         {Step::type("addr"), Step::press(kKeyEscape)},
         "1 Main Street",
         1,
         5,
         u'\x1b',
         escapeTerminates},
        {"the text after an expansion can start a new rule",
         {Step::type("btw addr ")},
         "by the way 1 Main Street ",
         2,
         5,
         u' '},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Road road;
        road.source.addSet(QStringLiteral("Words"),
                           {{"btw", "by the way"}, {"e.g.", "for example"}}, false);
        road.source.addSet(QStringLiteral("Places"), {{"addr", "1 Main Street"}}, true);
        road.machine.setSettings(c.settings);
        run(road, c.steps);
        EXPECT_EQ(road.document(), QString::fromUtf8(c.document));
        ASSERT_EQ(int(road.sink.decisions.size()), c.decisions);
        if (c.decisions > 0) {
            const ExpansionDecision& last = road.sink.decisions.back();
            EXPECT_EQ(last.deleteCount, c.deleteCount);
            EXPECT_EQ(last.terminator, c.terminator);
            EXPECT_EQ(last.retypeTerminator, c.terminator != 0);
            EXPECT_EQ(last.application.className, QStringLiteral("Kate"));
            EXPECT_EQ(last.set, last.rule->containingSet());
        }
        EXPECT_FALSE(road.machine.hasOutstandingDecision());
    }
}

TEST(StateMachineTest, AutoRepeatClearsTheBuffer) {
    Road road;
    road.source.addSet(QStringLiteral("Places"), {{"addr", "1 Main Street"}}, true);
    // The capture flags a second press without a release.
    road.session.userTypes(QStringLiteral("ad"));
    road.session.userKey(kKeyD, 0, KeyDirection::Down, true);
    road.session.userTypes(QStringLiteral("r "));
    EXPECT_TRUE(road.sink.decisions.empty());
    // Raw events do not show repeats: a key held past the repeat delay has
    // typed more than we saw.
    road.session.userTypes(QStringLiteral("add"));
    road.session.userKey(kKeyR, 0, KeyDirection::Down);
    road.clock.advance(700ms);
    road.session.userKey(kKeyR, 0, KeyDirection::Up);
    road.session.userTypes(QStringLiteral(" "));
    EXPECT_TRUE(road.sink.decisions.empty());
    // A short press is no repeat.
    road.session.userTypes(QStringLiteral("addr "));
    EXPECT_EQ(road.sink.decisions.size(), 1u);
}

TEST(StateMachineTest, AKeyWhoseReleaseAHoldKeptIsNoRepeat) {
    // The key that completed an abbreviation is still down when the hold
    // begins: its release comes back only after a long expansion, and the
    // window never saw it repeat.
    Road road;
    road.source.addSet(QStringLiteral("Words"), {{"btw", "by the way"}, {"xna", "naive"}}, false);
    road.sink.playAtOnce = false;
    road.session.userTypes(QStringLiteral("bt"));
    road.session.userKey(kKeyW, 0, KeyDirection::Down);
    ASSERT_EQ(road.sink.decisions.size(), 1u);
    road.clock.advance(700ms);
    road.session.userKey(kKeyW, 0, KeyDirection::Up);
    road.session.userTypes(QStringLiteral(" x"));
    road.clock.advance(700ms);
    road.sink.playAtOnce = true;
    road.sink.play();
    road.session.userTypes(QStringLiteral("na "));
    EXPECT_EQ(road.sink.decisions.size(), 2u);
    EXPECT_EQ(road.document(), QStringLiteral("by the way naive "));
}

TEST(StateMachineTest, AShortPressReadLateIsNoRepeat) {
    // The program was busy: the release of a short press is read long after
    // its press. The server's times tell how long the key was down.
    Road road;
    road.source.addSet(QStringLiteral("Places"), {{"addr", "1 Main Street"}}, true);
    road.session.userTypes(QStringLiteral("ad"));
    InputEvent down;
    down.kind = InputEvent::Kind::KeyDown;
    down.keyCode = kKeyD;
    down.time = road.clock.now();
    down.serverTimeMs = 4294967280u;  // the server's clock wraps meanwhile
    road.machine.handle(down);
    road.clock.advance(700ms);
    InputEvent up = down;
    up.kind = InputEvent::Kind::KeyUp;
    up.time = road.clock.now();
    up.serverTimeMs = down.serverTimeMs + 40;
    road.machine.handle(up);
    road.session.userTypes(QStringLiteral("r "));
    EXPECT_EQ(road.sink.decisions.size(), 1u);
}

TEST(StateMachineTest, AKeyRepeatsAfterItsKeyboardsOwnDelay) {
    // How long a key may stay down before the window got repeats is the
    // keyboard's own setting where the capture knows it: a press held past
    // a guess but short of the keyboard's delay typed one letter, and a
    // key that does not repeat never typed more.
    struct Case {
        std::optional<std::chrono::milliseconds> repeatDelay;
        std::chrono::milliseconds held;
        bool repeated;
    };
    const Case cases[] = {
        {660ms, 600ms, false},       {660ms, 700ms, true},
        {250ms, 300ms, true},        {InputEvent::kNeverRepeats, 5000ms, false},
        {std::nullopt, 600ms, true},  // unknown: the setting's 500 ms
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held.count());
        Road road;
        road.source.addSet(QStringLiteral("Places"), {{"addr", "1 Main Street"}}, true);
        road.session.userTypes(QStringLiteral("ad"));
        InputEvent down;
        down.kind = InputEvent::Kind::KeyDown;
        down.keyCode = kKeyD;
        down.time = road.clock.now();
        down.serverTimeMs = 1000;
        down.repeatDelay = c.repeatDelay;
        road.machine.handle(down);
        road.clock.advance(c.held);
        InputEvent up = down;
        up.kind = InputEvent::Kind::KeyUp;
        up.time = road.clock.now();
        up.serverTimeMs = down.serverTimeMs + std::uint32_t(c.held.count());
        up.repeatDelay.reset();
        road.machine.handle(up);
        road.session.userTypes(QStringLiteral("r "));
        EXPECT_EQ(road.sink.decisions.size(), c.repeated ? 0u : 1u);
    }
}

TEST(StateMachineTest, AKeyGivenBackThatThePersonStillHoldsRepeatsFromThen) {
    // Pressed while an expansion played and given back after it, the key is
    // still held: the window repeats it counting from when it was given
    // back. Held on past the repeat delay, the text is no longer what we
    // saw, and a rule typed next must not delete what it takes for its own.
    struct Case {
        std::chrono::milliseconds heldAfter;
        bool repeated;
    };
    for (const Case& c : {Case{100ms, false}, Case{700ms, true}}) {
        SCOPED_TRACE(c.heldAfter.count());
        Road road;
        road.source.addSet(QStringLiteral("Words"), {{"btw", "by the way"}}, false);
        road.source.addSet(QStringLiteral("Places"), {{"addr", "1 Main Street"}}, true);
        road.sink.playAtOnce = false;
        road.session.userTypes(QStringLiteral("btw "));
        road.session.userKey(kKeyA, 0, KeyDirection::Down);
        road.clock.advance(1000ms);
        road.sink.playAtOnce = true;
        road.sink.play();
        ASSERT_FALSE(road.session.isHoldingUserKeys());
        road.clock.advance(c.heldAfter);
        road.session.userKey(kKeyA, 0, KeyDirection::Up);
        road.session.userTypes(QStringLiteral("ddr "));
        EXPECT_EQ(road.sink.decisions.size(), c.repeated ? 1u : 2u);
    }
}

TEST(StateMachineTest, AReleaseReadAsTheHoldStartsThatShowsRepeatsCancelsTheExpansion) {
    // The program was busy while the abbreviation's last key stayed down:
    // its release, read only as the hold starts, tells by the server's times
    // that the window repeated it. The abbreviation is not what the window
    // ends with: the expansion gives way. So too for a key given back that
    // the hold let go of late (the person had let go of it during the last
    // hold).
    struct Case {
        std::chrono::milliseconds held;
        bool repeated;
        InputEvent::Origin origin = InputEvent::Origin::User;
    };
    const Case cases[] = {{100ms, false},
                          {700ms, true},
                          {100ms, false, InputEvent::Origin::Replay},
                          {900ms, true, InputEvent::Origin::Replay}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held.count());
        Road road;
        road.source.addSet(QStringLiteral("Words"), {{"btw", "by the way"}}, false);
        road.sink.playAtOnce = false;
        road.session.userTypes(QStringLiteral("bt"));
        InputEvent down;
        down.kind = InputEvent::Kind::KeyDown;
        down.keyCode = kKeyW;
        down.time = road.clock.now();
        down.serverTimeMs = 1000;
        down.repeatDelay = 660ms;
        down.origin = c.origin;
        InputEvent up = down;
        up.kind = InputEvent::Kind::KeyUp;
        up.serverTimeMs = down.serverTimeMs + std::uint32_t(c.held.count());
        up.repeatDelay.reset();
        road.session.userEventInFlight(up);
        road.machine.handle(down);
        EXPECT_EQ(road.sink.decisions.size(), c.repeated ? 0u : 1u);
        EXPECT_EQ(road.machine.overtakenDecisions(), c.repeated ? 1u : 0u);
        EXPECT_EQ(road.session.isHoldingUserKeys(), !c.repeated);
        EXPECT_EQ(road.buffer.string().isEmpty(), c.repeated);
    }
}

TEST(StateMachineTest, LoneModifierPressesAddTheirMarkOrClear) {
    Road road;
    const QString shiftRule = QStringLiteral("sig") + QChar(0x21E7);
    road.source.addSet(QStringLiteral("Marks"), {{shiftRule, "Best regards"}}, false);
    const auto shiftTap = [&](std::chrono::milliseconds held) {
        road.session.userKey(kKeyShift, kEventShift, KeyDirection::Down);
        road.clock.advance(held);
        road.session.userKey(kKeyShift, 0, KeyDirection::Up);
    };
    road.session.userTypes(QStringLiteral("sig"));
    shiftTap(300ms);  // a long press is nothing
    EXPECT_TRUE(road.sink.decisions.empty());
    shiftTap(50ms);
    ASSERT_EQ(road.sink.decisions.size(), 1u);
    EXPECT_EQ(road.sink.decisions[0].trigger, ExpansionDecision::Trigger::Modifier);
    // The mark never reached the window: only the three letters go.
    EXPECT_EQ(road.sink.decisions[0].deleteCount, 3);
    EXPECT_EQ(road.document(), QStringLiteral("Best regards"));

    // Shift held for a capital is no lone press.
    road.session.userTypes(QStringLiteral(" sig"));
    road.session.userKey(kKeyShift, kEventShift, KeyDirection::Down);
    road.session.userKey(kKeyA, kEventShift, KeyDirection::DownUp);
    road.session.userKey(kKeyShift, 0, KeyDirection::Up);
    EXPECT_EQ(road.sink.decisions.size(), 1u);
}

TEST(StateMachineTest, PerApplicationSetsDecideWhichRulesApply) {
    Road road;
    AbbreviationSet* mail =
        road.source.addSet(QStringLiteral("Mail"), {{"sig", "Best regards"}}, true, false, false);
    AbbreviationSet* code =
        road.source.addSet(QStringLiteral("Code"), {{"fn", "function"}}, true, false, false);
    road.source.assigned.insert(QStringLiteral("Thunderbird"), {mail});
    road.source.assigned.insert(QStringLiteral("Kate"), {code});
    road.source.assigned.insert(QStringLiteral("KWrite"), {code});

    road.inApplication(QStringLiteral("Kate"), 100);
    road.session.userTypes(QStringLiteral("sig fn "));
    ASSERT_EQ(road.sink.decisions.size(), 1u);
    EXPECT_EQ(road.sink.decisions[0].rule->abbreviation(), QStringLiteral("fn"));
    EXPECT_EQ(road.sink.decisions[0].set, code);

    road.inApplication(QStringLiteral("Thunderbird"), 200);
    road.session.userTypes(QStringLiteral("fn sig "));
    ASSERT_EQ(road.sink.decisions.size(), 2u);
    EXPECT_EQ(road.sink.decisions[1].rule->abbreviation(), QStringLiteral("sig"));
    EXPECT_EQ(road.sink.decisions[1].application.className, QStringLiteral("Thunderbird"));

    // Same sets in another application: the index is reused, not rebuilt.
    road.inApplication(QStringLiteral("Kate"), 100);
    road.session.userTypes(QStringLiteral("x"));
    const std::uint64_t builds = road.matcher.buildCount();
    road.inApplication(QStringLiteral("KWrite"), 300);
    road.session.userTypes(QStringLiteral(" fn "));
    EXPECT_EQ(road.matcher.buildCount(), builds);
    EXPECT_EQ(road.sink.decisions.size(), 3u);

    // Our own windows never expand.
    road.inApplication(QStringLiteral("Quillmate"), getpid());
    road.session.userTypes(QStringLiteral(" fn "));
    EXPECT_EQ(road.sink.decisions.size(), 3u);
}

TEST(StateMachineTest, KeysTypedDuringAnExpansionArriveAfterIt) {
    Road road;
    road.source.addSet(QStringLiteral("Words"), {{"btw", "by the way"}}, false);
    road.sink.playAtOnce = false;
    road.session.userTypes(QStringLiteral("btw"));
    ASSERT_EQ(road.sink.decisions.size(), 1u);
    EXPECT_TRUE(road.session.isHoldingUserKeys());
    // Typed while the output has not played yet: held, in order.
    road.session.userTypes(QStringLiteral(" ok"));
    EXPECT_EQ(road.document(), QStringLiteral("btw"));
    road.sink.play();
    EXPECT_EQ(road.document(), QStringLiteral("by the way ok"));
    EXPECT_FALSE(road.session.isHoldingUserKeys());
    // The given-back keys passed the machine once: the buffer holds them.
    EXPECT_TRUE(road.buffer.string().endsWith(QStringLiteral(" ok")));
    EXPECT_EQ(road.buffer.string().count(QStringLiteral("ok")), 1);
}

TEST(StateMachineTest, AbbreviationsTypedDuringAnExpansionExpandInTurnAfterIt) {
    // Immediate, whole-word and the first rule again, typed while the first
    // expansion plays: each held key passes the matcher before the next
    // reaches the document, although the output asks for the keys before it
    // reports the decision done.
    Road road;
    road.source.addSet(QStringLiteral("Words"), {{"btw", "by the way"}, {"xna", "naive"}}, false);
    road.source.addSet(QStringLiteral("Whole"), {{"xwd", "whole word"}}, true);
    road.sink.playAtOnce = false;
    road.sink.releaseBeforeFinishing = true;
    road.session.userTypes(QStringLiteral("btw"));
    ASSERT_EQ(road.sink.decisions.size(), 1u);
    road.session.userTypes(QStringLiteral(" xna xwd btw ok"));
    EXPECT_EQ(road.document(), QStringLiteral("btw"));
    road.sink.playAtOnce = true;
    road.sink.play();
    EXPECT_EQ(road.document(), QStringLiteral("by the way naive whole word by the way ok"));
    EXPECT_EQ(road.sink.decisions.size(), 4u);
    EXPECT_FALSE(road.session.isHoldingUserKeys());
    EXPECT_FALSE(road.machine.hasOutstandingDecision());
    EXPECT_TRUE(road.buffer.string().endsWith(QStringLiteral(" ok")));
}

// Keys that no hold keeps (typed on the keyboard our output types on, as a
// remote desktop types) reach the window after the abbreviation: before the
// output has begun they go with it and come again after the expansion,
// counting in the buffer as typed; once it has begun they overtake it.
TEST(StateMachineTest, KeysNoHoldKeepsAreTakenAlongUntilTheOutputBegins) {
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "before the output began" : "after");
        Road road;
        road.source.addSet(QStringLiteral("Words"), {{"btw", "by the way"}}, false);
        road.sink.playAtOnce = false;
        road.sink.takesAlong = before;
        road.session.userTypes(QStringLiteral("btw"));
        ASSERT_EQ(road.sink.decisions.size(), 1u);
        // The hold does not keep these keys.
        road.machine.setInputFormOpen(true);
        road.session.releaseUserKeys();
        road.machine.setInputFormOpen(false);
        road.session.userTypes(QStringLiteral(" o"));
        if (!before) {
            EXPECT_EQ(road.machine.overtakenDecisions(), 1u);
            EXPECT_EQ(road.sink.cancelled, QList<std::uint64_t>{road.sink.decisions[0].serial});
            EXPECT_FALSE(road.machine.hasOutstandingDecision());
            continue;
        }
        EXPECT_EQ(road.sink.takenAlong, QStringLiteral(" o"));
        EXPECT_EQ(road.machine.overtakenDecisions(), 0u);
        EXPECT_TRUE(road.machine.hasOutstandingDecision());
        road.sink.playAtOnce = true;
        road.sink.play();
        EXPECT_EQ(road.document(), QStringLiteral("by the way o"));
        // The buffer knows the window: typing on after it expands again.
        EXPECT_TRUE(road.buffer.string().endsWith(QStringLiteral(" o")));
        road.session.userTypes(QStringLiteral("k btw"));
        EXPECT_EQ(road.document(), QStringLiteral("by the way ok by the way"));
    }
}

namespace {

// `brb` typed and decided, its output begun on the keyboard the person's
// keys also come from (one the hold cannot keep: the person's keys there
// arrive among the output's), the abbreviation deleted; the expansion's
// serial.
std::uint64_t beginExpansionOnTheOutputsKeyboard(Road& road) {
    road.source.addSet(QStringLiteral("Words"), {{"brb", "be"}}, false);
    road.sink.playAtOnce = false;
    road.session.userTypes(QStringLiteral("brb"));
    if (road.sink.decisions.size() != 1u)
        return 0;
    road.machine.setInputFormOpen(true);
    road.session.releaseUserKeys();
    road.machine.setInputFormOpen(false);
    road.sink.playsOwnKeys = true;
    for (int i = 0; i < 3; ++i)
        road.session.deliverOwnKey(kKeyDelete, 0, KeyDirection::DownUp);
    return road.sink.decisions[0].serial;
}

}  // namespace

TEST(StateMachineTest, APressTheOutputsHeldKeyTookIsTypedAfterTheExpansion) {
    // Keys typed on the output's own keyboard, where no hold keeps them: a
    // press of the key the output holds down there is taken by the server
    // for a repeat of the output's, and the window gets nothing from it.
    // Once the output's keys are back, the mend types the person's key.
    struct Case {
        const char* name;
        bool pressTypedNothing;
        std::pair<int, QString> mend;
    } cases[] = {{"the press reached the window", false, {2, QStringLiteral("eb")}},
                 {"the press was taken for a repeat", true, {0, QStringLiteral("b")}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Road road;
        const std::uint64_t serial = beginExpansionOnTheOutputsKeyboard(road);
        ASSERT_EQ(road.sink.decisions.size(), 1u);
        road.session.deliverOwnKey(kKeyB, 0, KeyDirection::Down);
        road.session.userKey(kKeyB, 0, KeyDirection::Down, c.pressTypedNothing);
        road.session.deliverOwnKey(kKeyB, 0, KeyDirection::Up);
        road.session.userKey(kKeyB, 0, KeyDirection::Up);
        road.session.deliverOwnKey(kKeyE, 0, KeyDirection::DownUp);
        EXPECT_EQ(road.machine.overtakenDecisions(), 0u);
        road.machine.decisionFinished(serial, true);
        ASSERT_EQ(road.sink.mends.size(), 1u);
        EXPECT_EQ(road.sink.mends[0], c.mend);
        EXPECT_TRUE(road.machine.hasOutstandingDecision());
        // The mend played: the window reads the expansion, then the key.
        for (int i = 0; i < c.mend.first; ++i)
            road.session.deliverOwnKey(kKeyDelete, 0, KeyDirection::DownUp);
        for (const QChar typed : c.mend.second)
            road.session.deliverOwnKey(typed == u'b' ? kKeyB : kKeyE, 0, KeyDirection::DownUp);
        road.machine.decisionFinished(serial, true);
        EXPECT_EQ(road.sink.mends.size(), 1u);
        EXPECT_FALSE(road.machine.hasOutstandingDecision());
        // The person's key counts after the expansion's mark, either way.
        EXPECT_TRUE(road.buffer.string().endsWith(u'b')) << road.buffer.string().toStdString();
    }
}

TEST(StateMachineTest, AShiftedKeyTypedAmongTheOutputsOnItsKeyboardComesAfterItAsTyped) {
    // The person types B with Shift on the output's own keyboard while the
    // expansion plays: the Shift alone types nothing, and the mend types the
    // capital after the expansion. When the capture saw the person let go
    // of a Shift it never saw them press (taken for the output's, or
    // swallowed while the output held it), what their keys meant is not
    // known: the window is left as it is.
    struct Case {
        const char* name;
        bool pressUnseen;
        std::vector<std::pair<int, QString>> mends;
    } cases[] = {{"the Shift seen as it went", false, {{2, QStringLiteral("eB")}}},
                 {"the Shift's press unseen", true, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Road road;
        const std::uint64_t serial = beginExpansionOnTheOutputsKeyboard(road);
        ASSERT_EQ(road.sink.decisions.size(), 1u);
        road.session.deliverOwnKey(kKeyB, 0, KeyDirection::DownUp);
        const auto shift = [&](bool down) {
            platform::InputEvent event;
            event.kind = platform::InputEvent::Kind::FlagsChanged;
            event.keyCode = kKeyShift;
            event.modifierFlags = down ? std::uint64_t(kEventShift) : 0;
            event.modifiersUnknown = !down && c.pressUnseen;
            road.machine.handle(event);
        };
        shift(true);
        road.session.userKey(kKeyB, kEventShift, KeyDirection::DownUp);
        shift(false);
        road.session.deliverOwnKey(kKeyE, 0, KeyDirection::DownUp);
        EXPECT_EQ(road.machine.overtakenDecisions(), 0u);
        road.machine.decisionFinished(serial, true);
        EXPECT_EQ(road.sink.mends, c.mends);
    }
}

TEST(StateMachineTest, KeysTypedIntoAnInputFormNeitherCountNorOvertakeTheDecision) {
    Road road;
    road.source.addSet(QStringLiteral("Words"), {{"btw", "by the way"}, {"ok", "okay"}}, false);
    road.sink.playAtOnce = false;
    road.session.userTypes(QStringLiteral("btw"));
    ASSERT_EQ(road.sink.decisions.size(), 1u);
    // The form opens: the hold is let go and the user types into the form,
    // longer than a decision may take otherwise.
    road.machine.setInputFormOpen(true);
    road.session.releaseUserKeys();
    road.clock.advance(keystroke::KeystrokeStateMachine::kDecisionTimeout +
                       std::chrono::seconds(1));
    road.session.userTypes(QStringLiteral("ok"));
    EXPECT_TRUE(road.sink.cancelled.isEmpty());
    EXPECT_EQ(road.sink.decisions.size(), 1u) << "the form's keys matched a rule";
    EXPECT_EQ(road.machine.overtakenDecisions(), 0u);
    EXPECT_TRUE(road.machine.hasOutstandingDecision());
    // Confirmed: held again for the output, which finishes the decision.
    road.session.holdUserKeys();
    road.machine.setInputFormOpen(false);
    road.session.userTypes(QStringLiteral("x"));
    EXPECT_TRUE(road.sink.cancelled.isEmpty());
    road.machine.decisionFinished(road.sink.decisions.back().serial, true);
    EXPECT_FALSE(road.machine.hasOutstandingDecision());
    EXPECT_FALSE(road.machine.isInputFormOpen());
    EXPECT_FALSE(road.session.isHoldingUserKeys());
}

TEST(StateMachineTest, AnExpansionAskedForByNameWhileAFormWaitsIsRefusedWithTheReason) {
    Road road;
    road.source.addSet(QStringLiteral("Words"), {{"btw", "by the way"}, {"ok", "okay"}}, false);
    road.sink.playAtOnce = false;
    road.session.userTypes(QStringLiteral("btw"));
    road.machine.setInputFormOpen(true);
    QString why;
    EXPECT_FALSE(road.machine.expandByName(QStringLiteral("ok"), &why));
    EXPECT_TRUE(why.contains(QStringLiteral("input form"))) << why.toStdString();
}

TEST(StateMachineTest, KeysTypedBeforeTheHoldTookEffectGoWithTheExpansionOrCancelIt) {
    // The program was busy a moment after the abbreviation's last key: the
    // keys pressed right after it reached the window before the hold took
    // effect. Plain characters are deleted with the abbreviation and typed
    // again after the expansion; a key that may have moved the caret or sent
    // the text cancels it instead of typing into the wrong place.
    struct InFlight {
        int key;
        std::uint64_t flags = 0;
    };
    struct Case {
        const char* name;
        const char* typed;  // its last key completes the abbreviation
        std::vector<InFlight> inFlight;
        const char* document;
        const char* typedAfter;  // null: the expansion gives way
        bool returnEndsWords = false;
    };
    const std::vector<Case> cases = {
        {"a letter", "btw", {{kKeyX}}, "by the wayx", "x"},
        {"a space and a capital", "btw", {{kKeySpace}, {kKeyO, kEventShift}}, "by the way O", " O"},
        {"after a terminator", "addr ", {{kKeyX}, {kKeyY}}, "1 Main Street xy", "xy"},
        {"an arrow key", "btw", {{kKeyLeftArrow}}, nullptr, nullptr},
        {"Return", "btw", {{kKeyReturn}}, nullptr, nullptr},
        // Where the user lets Return end words it is text there: it goes
        // with the expansion, and the text ends as if typed slowly.
        {"Return where it ends words",
         "btw",
         {{kKeyReturn}, {kKeyX}},
         "by the way\nx",
         "\rx",
         true},
        {"backspace", "btw", {{kKeyDelete}}, nullptr, nullptr},
        {"a control shortcut", "btw", {{kKeyC, kEventControl}}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Road road;
        road.source.addSet(QStringLiteral("Words"), {{"btw", "by the way"}}, false);
        road.source.addSet(QStringLiteral("Places"), {{"addr", "1 Main Street"}}, true);
        keystroke::KeystrokeSettings settings = road.machine.settings();
        settings.returnExpandsWholeWord = c.returnEndsWords;
        road.machine.setSettings(settings);
        const QString typed = QString::fromUtf8(c.typed);
        ASSERT_TRUE(road.session.userTypes(typed.chopped(1)));
        for (const InFlight& key : c.inFlight)
            road.session.userKeyInFlight(key.key, key.flags);
        ASSERT_TRUE(road.session.userTypes(typed.right(1)));
        EXPECT_FALSE(road.session.isHoldingUserKeys());
        EXPECT_FALSE(road.machine.hasOutstandingDecision());
        if (c.typedAfter == nullptr) {
            EXPECT_TRUE(road.sink.decisions.empty());
            EXPECT_EQ(road.machine.overtakenDecisions(), 1u);
            EXPECT_TRUE(road.buffer.string().isEmpty());
            continue;
        }
        ASSERT_EQ(road.sink.decisions.size(), 1u);
        const ExpansionDecision& decision = road.sink.decisions[0];
        EXPECT_EQ(decision.typedAfter, QString::fromUtf8(c.typedAfter));
        EXPECT_EQ(decision.deleteCount, decision.matchLength + (decision.terminator != 0 ? 1 : 0) +
                                            int(decision.typedAfter.size()));
        EXPECT_EQ(road.document(), QString::fromUtf8(c.document));
        EXPECT_EQ(road.machine.overtakenDecisions(), 0u);
        // The buffer knows what the window holds: a rule typed next expands.
        EXPECT_TRUE(road.buffer.string().endsWith(decision.typedAfter.section(u'\r', -1)));
        road.session.userTypes(QStringLiteral(" btw"));
        EXPECT_EQ(road.sink.decisions.size(), 2u);
    }
}

TEST(StateMachineTest, AbbreviationsAmongTheKeysTypedBeforeTheHoldExpandInTurn) {
    // A longer stall: a whole word and another abbreviation reached the
    // window before the hold. Each expands in turn, the keys after it going
    // with it.
    Road road;
    road.source.addSet(QStringLiteral("Words"), {{"btw", "by the way"}}, false);
    road.source.addSet(QStringLiteral("Places"), {{"addr", "1 Main Street"}}, true);
    road.session.userTypes(QStringLiteral("bt"));
    for (const int key :
         {kKeySpace, kKeyA, kKeyD, kKeyD, kKeyR, kKeySpace, kKeyB, kKeyT, kKeyW, kKeyX})
        road.session.userKeyInFlight(key);
    road.session.userTypes(QStringLiteral("w"));
    ASSERT_EQ(road.sink.decisions.size(), 3u);
    EXPECT_EQ(road.sink.decisions[0].typedAfter, QStringLiteral(" addr btwx"));
    EXPECT_EQ(road.sink.decisions[1].rule->abbreviation(), QStringLiteral("addr"));
    EXPECT_EQ(road.sink.decisions[1].terminator, u' ');
    EXPECT_EQ(road.sink.decisions[1].typedAfter, QStringLiteral("btwx"));
    EXPECT_EQ(road.sink.decisions[1].deleteCount, 4 + 1 + 4);
    EXPECT_EQ(road.sink.decisions[2].typedAfter, QStringLiteral("x"));
    EXPECT_EQ(road.document(), QStringLiteral("by the way 1 Main Street by the wayx"));
    EXPECT_EQ(road.machine.overtakenDecisions(), 0u);
    EXPECT_FALSE(road.session.isHoldingUserKeys());
    EXPECT_TRUE(road.buffer.string().endsWith(u'x'));
}

TEST(StateMachineTest, KeysTypedOnceTheOutputPlayedComeAfterTheExpansionAndStillMatch) {
    // The output has played and gives the held keys back; the decision ends
    // a moment later. A key typed in between reached the window after the
    // expansion: it overtakes nothing and counts after it.
    Road road;
    road.source.addSet(QStringLiteral("Words"), {{"btw", "by the way"}, {"ok", "okay"}}, false);
    road.sink.playAtOnce = false;
    road.session.userTypes(QStringLiteral("btw"));
    ASSERT_EQ(road.sink.decisions.size(), 1u);
    road.machine.outputPlayed();
    road.session.releaseUserKeys();
    road.session.userTypes(QStringLiteral(" ok"));
    EXPECT_TRUE(road.sink.cancelled.isEmpty());
    EXPECT_EQ(road.machine.overtakenDecisions(), 0u);
    EXPECT_EQ(road.sink.decisions.size(), 1u);
    road.machine.decisionFinished(road.sink.decisions.back().serial, true);
    ASSERT_EQ(road.sink.decisions.size(), 2u) << "the rule typed after the expansion";
    EXPECT_EQ(road.sink.decisions.back().rule->abbreviation(), QStringLiteral("ok"));
}

TEST(StateMachineTest, OurOwnOutputIsNotTyping) {
    Road road;
    road.source.addSet(QStringLiteral("Words"), {{"btw", "btw btw"}}, false);
    road.session.userTypes(QStringLiteral("btw"));
    // The expansion ends with the abbreviation, typed by us: no new match.
    ASSERT_EQ(road.sink.decisions.size(), 1u);
    EXPECT_EQ(road.document(), QStringLiteral("btw btw"));
    road.session.deliverOwnKey(kKeyB, 0, KeyDirection::DownUp);
    road.session.deliverOwnKey(kKeyT, 0, KeyDirection::DownUp);
    road.session.deliverOwnKey(kKeyW, 0, KeyDirection::DownUp);
    EXPECT_EQ(road.sink.decisions.size(), 1u);
}

TEST(StateMachineTest, SecureInputPassesNothingAndClearsTheBuffer) {
    Road road;
    road.source.addSet(QStringLiteral("Places"), {{"addr", "1 Main Street"}}, true);
    road.session.userTypes(QStringLiteral("add"));
    road.session.setSecureInput(true);
    EXPECT_TRUE(road.buffer.string().isEmpty());
    EXPECT_TRUE(road.machine.isSecureInput());
    road.session.userTypes(QStringLiteral("addr "));
    EXPECT_TRUE(road.sink.decisions.empty());
    EXPECT_TRUE(road.buffer.string().isEmpty());
    road.session.setSecureInput(false);
    road.session.userTypes(QStringLiteral("r "));
    EXPECT_TRUE(road.sink.decisions.empty());
    road.session.userTypes(QStringLiteral("addr "));
    EXPECT_EQ(road.sink.decisions.size(), 1u);

    // A password prompt in front: the same.
    road.inApplication(QStringLiteral("Pinentry"), 555);
    road.session.userTypes(QStringLiteral("addr "));
    EXPECT_EQ(road.sink.decisions.size(), 1u);
    EXPECT_TRUE(road.buffer.string().isEmpty());
    EXPECT_TRUE(road.machine.isSecureInput());
}

TEST(StateMachineTest, SecureInputDuringAnExpansionGivesNothingBack) {
    Road road;
    road.source.addSet(QStringLiteral("Words"), {{"btw", "by the way"}}, false);
    road.sink.playAtOnce = false;
    road.session.userTypes(QStringLiteral("btw"));
    road.session.setSecureInput(true);
    EXPECT_EQ(road.sink.cancelled.size(), 1);
    EXPECT_FALSE(road.machine.hasOutstandingDecision());
}

TEST(StateMachineTest, ExpansionNotAllowedIsCheckedBeforeTheKeyIsRecorded) {
    struct Paused : keystroke::KeystrokeEnvironment {
        bool canExpand() override { return false; }
    } paused;
    Road road;
    road.source.addSet(QStringLiteral("Words"), {{"btw", "by the way"}}, false);
    road.machine.setEnvironment(&paused);
    road.matcher.setKeyHistory({});
    road.session.userTypes(QStringLiteral("btw"));
    EXPECT_TRUE(road.sink.decisions.empty());
    EXPECT_FALSE(road.matcher.keyHistory().contains(QLatin1Char('+')));
    road.machine.setEnvironment(nullptr);
}

TEST(StateMachineTest, KeysOfOtherLayoutsAreTranslated) {
    const struct {
        const char* layout;
        const char* typed;
        const char* abbreviation;
    } cases[] = {
        {"de",
         "\xC3\xBC"
         "b ",
         "\xC3\xBC"
         "b"},  // ü on its own key
        {"de", "gr\xC3\xBC\xC3\x9F ", "gr\xC3\xBC\xC3\x9F"},
        {"fr",
         "\xC3\xA0"
         "b ",
         "\xC3\xA0"
         "b"},  // à on the AZERTY 0 key
        {"fr", "caf\xC3\xA9 ", "caf\xC3\xA9"},
        {"us", "na\xC3\xAFve ", nullptr},  // no way to type it: nothing typed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Road road(QString::fromLatin1(c.layout));
        if (!c.abbreviation) {
            EXPECT_FALSE(road.session.userTypes(QString::fromUtf8(c.typed)));
            continue;
        }
        road.source.addSet(QStringLiteral("Words"),
                           {{QString::fromUtf8(c.abbreviation), "expanded"}}, true);
        ASSERT_TRUE(road.session.userTypes(QString::fromUtf8(c.typed)));
        ASSERT_EQ(road.sink.decisions.size(), 1u);
        EXPECT_EQ(road.document(), QStringLiteral("expanded "));
    }
}

TEST(StateMachineTest, ExpandByNameOnlyForThisUsersOwnCommands) {
    Road road;
    road.source.addSet(QStringLiteral("Mail"), {{"sig", "Best regards"}}, true);
    road.session.document().setText(QStringLiteral("Hello "));
    // Each refusal says why, in the user's words.
    for (const char* name : {"nope", "ig", ""}) {
        QString why;
        EXPECT_FALSE(road.machine.expandByName(QString::fromLatin1(name), &why));
        EXPECT_TRUE(why.contains(*name ? "no active rule" : "no abbreviation"))
            << why.toStdString();
    }

    QMURLCommands& commands = QMURLCommands::handler();
    commands.setPageOpener([](const QString&) {});
    QTemporaryDir pages;
    commands.setPageFolder(pages.path());
    keystroke::registerExpandByNameCommand(commands, road.machine);
    const QUrl url(QStringLiteral("quillmate://expand?abbreviation=sig"));
    commands.dispatch(url, QMURLOrigin::Link);
    EXPECT_TRUE(road.sink.decisions.empty());
    commands.dispatch(url, QMURLOrigin::LocalSocket);
    ASSERT_EQ(road.sink.decisions.size(), 1u);
    EXPECT_EQ(road.sink.decisions[0].trigger, ExpansionDecision::Trigger::ByName);
    EXPECT_EQ(road.sink.decisions[0].deleteCount, 0);
    EXPECT_EQ(road.document(), QStringLiteral("Hello Best regards"));
    commands.unregisterCommand(QString::fromLatin1(keystroke::kExpandCommandName));
}

TEST(StateMachineTest, TerminatorKeysAreOffUnlessTurnedOn) {
    LWDefaults& defaults = LWDefaults::userDefaults();
    for (const char* key :
         {"enterExpandsWholeWord", "tabExpandsWholeWord", "returnExpandsWholeWord"})
        defaults.setObjectForKey(QVariant(), QString::fromLatin1(key));
    keystroke::KeystrokeSettings settings = keystroke::KeystrokeSettings::fromDefaults();
    EXPECT_FALSE(settings.enterExpandsWholeWord);
    EXPECT_FALSE(settings.tabExpandsWholeWord);
    EXPECT_FALSE(settings.returnExpandsWholeWord);
    EXPECT_TRUE(settings.escClears);
    EXPECT_TRUE(
        keystroke::KeystrokeSettings::terminatorKeysNote().contains(QStringLiteral("Return")));
    defaults.setBoolForKey(true, QStringLiteral("tabExpandsWholeWord"));
    settings = keystroke::KeystrokeSettings::fromDefaults();
    EXPECT_TRUE(settings.tabExpandsWholeWord);
    defaults.setObjectForKey(QVariant(), QStringLiteral("tabExpandsWholeWord"));
    EXPECT_TRUE(QMUtilities::nonStandardSettingsFrom(defaults).isEmpty() ||
                !QMUtilities::nonStandardSettingsFrom(defaults).contains(
                    QStringLiteral("ExpandsWholeWord")));
}

TEST(StateMachineTest, AFailedExpansionIsNotRunAgainByTheKeyTypedAfterIt) {
    // An immediate rule whose expansion fails (a script whose interpreter is
    // missing), and a terminator typed on at once, held during the attempt.
    struct Case {
        const char* name;
        const char* typedOn;
        const char* document;
    };
    for (const Case& c :
         {Case{"a space", " ", "qphp "}, Case{"a full stop and more", ". ok", "qphp. ok"}}) {
        SCOPED_TRACE(c.name);
        Road road;
        road.source.addSet(QStringLiteral("Scripts"), {{"qphp", "{php ok}"}}, false);
        road.sink.playAtOnce = false;
        road.session.userTypes(QStringLiteral("qphp"));
        ASSERT_EQ(road.sink.decisions.size(), 1u);
        road.session.userTypes(QString::fromUtf8(c.typedOn));
        road.machine.decisionFinished(road.sink.decisions.back().serial, false);
        EXPECT_EQ(road.sink.decisions.size(), 1u) << "the failed rule ran again";
        EXPECT_EQ(road.document(), QString::fromUtf8(c.document));
        EXPECT_FALSE(road.session.isHoldingUserKeys());
        // Typed again, it is tried again.
        road.session.userTypes(QStringLiteral(" qphp"));
        EXPECT_EQ(road.sink.decisions.size(), 2u);
    }
}

namespace {

// A desktop whose active window the test moves; its news arrives only when
// the test hands it on.
class MovingDesktop final : public platform::WindowSystem {
  public:
    bool available() const override { return true; }
    pid_t activeProcessId() override { return active.pid; }
    pid_t focusedProcessId() override { return active.pid; }
    std::vector<platform::ClientWindow> clientWindows() override { return {}; }
    bool activeWindowIsFullScreen() override { return false; }
    bool requestClose(pid_t) override { return false; }
    bool setIconified(pid_t, bool) override { return false; }
    bool activate(pid_t, bool) override { return false; }
    bool ping(pid_t, std::chrono::milliseconds) override { return true; }
    std::optional<platform::ActiveWindowFacts> activeWindowFacts() override { return active; }
    void setChangeHandler(std::function<void(platform::DesktopChange)>) override {}

    platform::ActiveWindowFacts active;
};

}  // namespace

TEST(StateMachineTest, AKeyTypedAtOnceAfterASwitchCountsForTheWindowSwitchedTo) {
    // The keys go to the other window before its news arrives: the first
    // key typed after the switch must neither stay with the window before
    // nor be cleared with it when the news comes.
    struct Case {
        const char* name;
        bool managerHeldTheKeyboard;  // the switch grabbed the keyboard (secure input meanwhile)
    };
    for (const Case& c : {Case{"a switch by the window manager's grab", true},
                          Case{"a switch by Alt+Tab seen as a shortcut", false}}) {
        SCOPED_TRACE(c.name);
        MovingDesktop desktop;
        desktop.active = {0x600001, 4242, "xterm", "XTerm", "xterm", "NORMAL"};
        Road road(QStringLiteral("us"), &desktop);
        road.front.refresh();
        road.source.addSet(QStringLiteral("Words"), {{"brb", "be right back"}}, false);
        road.session.userTypes(QStringLiteral("ab"));
        if (c.managerHeldTheKeyboard) {
            road.session.setSecureInput(true);
            desktop.active = {0x700001, 5151, "mousepad", "Mousepad", "notes", "NORMAL"};
            road.session.setSecureInput(false);
        } else {
            road.session.userPressKey(kKeyTab, kEventCommand);
            desktop.active = {0x700001, 5151, "mousepad", "Mousepad", "notes", "NORMAL"};
        }
        road.session.document().setText(QString());
        road.session.userTypes(QStringLiteral("b"));
        // The news of the switch arrives after the first key.
        if (road.front.refresh())
            road.machine.clearKeys(QStringLiteral("(CLR-focus)"));
        road.session.userTypes(QStringLiteral("rb"));
        ASSERT_EQ(road.sink.decisions.size(), 1u) << road.buffer.string().toStdString();
        EXPECT_EQ(road.sink.decisions[0].deleteCount, 3);
        EXPECT_EQ(road.sink.decisions[0].application.pid, 5151);
        EXPECT_EQ(road.document(), QStringLiteral("be right back"));
    }
}

TEST(StateMachineTest, AKeyCountsForTheWindowTheServerSentItToHoweverLateItIsRead) {
    // A quick hand's Alt+Tab and an abbreviation at once: the first key may
    // reach the window before the switch, none (the switcher still held the
    // keyboard) or the window after it, and is read once the switch is over
    // whichever it was. It counts where it went: an abbreviation expands
    // only when all of it went to one window.
    constexpr unsigned long kBefore = 0x600000;
    constexpr unsigned long kAfter = 0x700000;
    struct Case {
        const char* name;
        std::optional<unsigned long> firstKeyWentTo;
        bool seenAsShortcut;  // the switch's Alt+Tab reached the capture
        bool expands;
    } cases[] = {{"to the window before the switch", kBefore, true, false},
                 {"to the window before, no shortcut seen", kBefore, false, false},
                 {"to no window", InputEvent::kNoWindow, true, false},
                 {"to the window after the switch", kAfter, true, true},
                 {"to the window after, its news not here yet", kAfter, false, true},
                 {"to a window the capture cannot tell yet", std::nullopt, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovingDesktop desktop;
        desktop.active = {0x600001, 4242, "xterm", "XTerm", "xterm", "NORMAL"};
        desktop.active.focusTopLevel = kBefore;
        Road road(QStringLiteral("us"), &desktop);
        road.front.refresh();
        road.source.addSet(QStringLiteral("Words"), {{"brb", "be right back"}}, false);
        road.session.setKeysGoTo(kBefore);
        road.session.userTypes(QStringLiteral("ab"));
        if (c.seenAsShortcut)
            road.session.userPressKey(kKeyTab, kEventCommand);
        road.session.setKeysGoTo(c.firstKeyWentTo);
        desktop.active = {0x700001, 5151, "mousepad", "Mousepad", "notes", "NORMAL"};
        desktop.active.focusTopLevel = kAfter;
        road.session.userTypes(QStringLiteral("b"));
        road.session.setKeysGoTo(kAfter);
        road.session.userTypes(QStringLiteral("rb"));
        if (!c.expands) {
            EXPECT_TRUE(road.sink.decisions.empty());
            EXPECT_EQ(road.buffer.string(), QStringLiteral("rb"));
            continue;
        }
        ASSERT_EQ(road.sink.decisions.size(), 1u) << road.buffer.string().toStdString();
        EXPECT_EQ(road.sink.decisions[0].deleteCount, 3);
        EXPECT_EQ(road.sink.decisions[0].application.pid, 5151);
    }
}

TEST(StateMachineTest, AnExpansionRightAfterASwitchersGrabEndsWaitsForTheFocusToSettle) {
    // A window manager's switcher lets go of the keyboard and moves the
    // focus a moment later: an abbreviation typed at once reaches the
    // window before. Its output waits for the focus, and is dropped (the
    // keys left as typed) when the focus left that window; typing with no
    // switch never waits.
    constexpr unsigned long kTypedIn = 0x600000;
    constexpr unsigned long kOther = 0x700000;
    struct Case {
        const char* name;
        bool grabJustEnded;             // the focus may still move when decided
        bool stillSettlingAtFirstLook;  // and at the first look again
        unsigned long focusSettledOn;
        bool expands;
    } cases[] = {{"no switch", false, false, kTypedIn, true},
                 {"the focus stays", true, false, kTypedIn, true},
                 {"the focus moves before the output", true, false, kOther, false},
                 {"the focus moves after a second look", true, true, kOther, false},
                 {"the focus stays after a second look", true, true, kTypedIn, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Road road;
        road.source.addSet(QStringLiteral("Words"), {{"brb", "be right back"}}, false);
        road.session.setKeysGoTo(kTypedIn);
        road.session.setFocusMaySoonMove(c.grabJustEnded);
        road.session.userTypes(QStringLiteral("brb"));
        if (!c.grabJustEnded) {
            EXPECT_EQ(road.sink.focusLooks, 0);
            ASSERT_EQ(road.sink.decisions.size(), 1u);
            EXPECT_EQ(road.document(), QStringLiteral("be right back"));
            continue;
        }
        // Nothing typed before the focus settled; keys typed meanwhile wait.
        EXPECT_TRUE(road.sink.decisions.empty());
        EXPECT_EQ(road.sink.focusLooks, 1);
        EXPECT_TRUE(road.machine.hasOutstandingDecision());
        road.session.userTypes(QStringLiteral(" "));
        if (c.stillSettlingAtFirstLook) {
            road.machine.checkFocusSettled();
            EXPECT_EQ(road.sink.focusLooks, 2);
            EXPECT_TRUE(road.sink.decisions.empty());
        }
        road.session.setFocusMaySoonMove(false);
        road.session.setKeysGoTo(c.focusSettledOn);
        road.machine.checkFocusSettled();
        EXPECT_FALSE(road.machine.hasOutstandingDecision());
        EXPECT_FALSE(road.session.isHoldingUserKeys());
        if (c.expands) {
            ASSERT_EQ(road.sink.decisions.size(), 1u);
            EXPECT_EQ(road.sink.decisions[0].deleteCount, 3);
            EXPECT_EQ(road.document(), QStringLiteral("be right back "));
        } else {
            EXPECT_TRUE(road.sink.decisions.empty());
            EXPECT_EQ(road.document(), QStringLiteral("brb "));
        }
    }
}

TEST(StateMachineTest, OnlyThePersonsOwnKeyPressesCountAsTheirLastKey) {
    // The start waits with its windows while the person types: the keys the
    // program gives back or echoes are not the person typing now.
    Road road;
    road.source.addSet(QStringLiteral("Words"), {{"btw", "by the way"}}, false);
    EXPECT_FALSE(road.machine.lastPersonKeyAt());
    InputEvent key;
    key.kind = InputEvent::Kind::KeyDown;
    key.keyCode = kKeyW;
    key.time = road.clock.now();
    for (const InputEvent::Origin origin :
         {InputEvent::Origin::Replay, InputEvent::Origin::OwnEcho}) {
        key.origin = origin;
        road.machine.handle(key);
        EXPECT_FALSE(road.machine.lastPersonKeyAt()) << int(origin);
    }
    road.clock.advance(500ms);
    const auto typedAt = road.clock.now();
    road.session.userTypes(QStringLiteral("b"));
    ASSERT_TRUE(road.machine.lastPersonKeyAt());
    EXPECT_GE(*road.machine.lastPersonKeyAt(), typedAt);
}
