// The status supervision: from simulated session facts to whether expansion
// runs, the capture's installation, the icon and the text the user reads.
#include <gtest/gtest.h>

#include <QStringList>

#include "keystroke/shell/StatusSupervisor.h"
#include "platform/sim/FakeClock.h"
#include "shell/ShellSimulation.h"

using keystroke::shell::StatusFacts;
using keystroke::shell::StatusSupervisor;
using shell_test::SimCapture;
using shell_test::SimFacts;

namespace {

struct Recorder {
    QStringList lines;
    QStringList clears;
    QStringList icons;
    QString text;
    StatusSupervisor::Listener listener() {
        StatusSupervisor::Listener l;
        l.recordStatusChange = [this](const QString& line) { lines << line; };
        l.clearKeys = [this](const QString& reason) { clears << reason; };
        l.iconChanged = [this](const QString& icon, const QString& userText) {
            icons << icon;
            text = userText;
        };
        return l;
    }
};

struct Fixture {
    SimFacts facts;
    SimCapture capture;
    platform::sim::FakeClock clock;
    Recorder recorder;
    StatusSupervisor supervisor{facts, capture, clock, recorder.listener()};
};

}  // namespace

TEST(StatusSupervisor, EachSessionStateGivesItsIconAndUserText) {
    struct Case {
        const char* name;
        void (*change)(StatusFacts&);
        bool enabled;
        const char* icon;
        const char* textPart;  // empty: no text
    };
    const Case cases[] = {
        {"all well", [](StatusFacts&) {}, true, "Qsmall", ""},
        {"no XInput 2.2", [](StatusFacts& f) { f.xinput22 = false; }, false, "QsmallX",
         "lacks XInput 2.2"},
        {"no XTest", [](StatusFacts& f) { f.xtest = false; }, false, "QsmallX", "XTest"},
        {"no X connection", [](StatusFacts& f) { f.xConnection = false; }, false, "QsmallX",
         "cannot be reached"},
        {"Wayland", [](StatusFacts& f) { f.waylandSession = true; }, false, "QsmallX",
         "Wayland sessions are not supported"},
        {"grab held", [](StatusFacts& f) { f.keyboardGrabbed = true; }, false, "QsmallPW",
         "another application holds the keyboard"},
        {"screen locked", [](StatusFacts& f) { f.screenLocked = true; }, false, "QsmallPW",
         "screen is locked"},
        {"IBus active", [](StatusFacts& f) { f.inputMethodEngine = "IBus"; }, false, "QsmallDis",
         "IBus input method is active"},
        {"unsafe input source", [](StatusFacts& f) { f.unsafeInputSource = true; }, false,
         "QsmallDis", "an input method is active"},
        {"Fcitx active but every input mode allowed",
         [](StatusFacts& f) {
             f.inputMethodEngine = "Fcitx";
             f.allowAllInputModes = true;
         },
         true, "Qsmall", ""},
        {"paused", [](StatusFacts& f) { f.pausedManually = true; }, false, "QsmallPause",
         "Expansion is paused"},
        {"front application disabled", [](StatusFacts& f) { f.frontAppDisabled = true; }, false,
         "QsmallDis", "off in this application"},
        {"key debugging", [](StatusFacts& f) { f.debugKeys = 2; }, true, "QsmallDis", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.change(f.facts.facts);
        f.supervisor.updateStatus(false);
        EXPECT_EQ(f.supervisor.isEnabled(), c.enabled);
        EXPECT_EQ(f.supervisor.statusIconName(), c.icon);
        if (*c.textPart == '\0') {
            EXPECT_TRUE(f.supervisor.userStatusText().isEmpty())
                << f.supervisor.userStatusText().toStdString();
        } else {
            EXPECT_TRUE(f.supervisor.userStatusText().contains(QLatin1String(c.textPart)))
                << f.supervisor.userStatusText().toStdString();
        }
        EXPECT_EQ(f.recorder.text, f.supervisor.userStatusText());
        // The capture is installed only once expansion is possible.
        EXPECT_EQ(f.capture.installed, c.enabled);
    }
}

TEST(StatusSupervisor, CaptureStaysThroughSecureInputAndGoesWhenItStopsWorking) {
    Fixture f;
    f.supervisor.updateStatus(false);
    ASSERT_TRUE(f.capture.installed);
    EXPECT_EQ(f.recorder.lines.first(), "ENABLED(1): AMpwduik - ");

    f.facts.facts.screenLocked = true;
    f.supervisor.updateStatus(false);
    EXPECT_FALSE(f.supervisor.isEnabled());
    EXPECT_TRUE(f.capture.installed);
    EXPECT_EQ(f.recorder.clears, QStringList{"(CLR-en--M)"});
    EXPECT_TRUE(f.recorder.lines.contains("SECURE-ON holder=screen locker (unknown) front=?"));

    f.clock.advance(std::chrono::milliseconds(2500));
    f.facts.facts.screenLocked = false;
    f.supervisor.updateStatus(false);
    EXPECT_TRUE(f.supervisor.isEnabled());
    EXPECT_TRUE(f.recorder.lines.contains("SECURE-OFF after 2.5s"));
    EXPECT_EQ(f.supervisor.secureInputDurationSummary(),
              "Total secure-input: 2.5s across 1 episodes, holders: screen locker ×1");

    f.facts.facts.waylandSession = true;
    f.supervisor.updateStatus(false);
    EXPECT_FALSE(f.capture.installed);
    EXPECT_EQ(f.capture.removals, 1);
    EXPECT_EQ(f.supervisor.statusIconName(), "QsmallX");
}

TEST(StatusSupervisor, SecureInputAlreadyOnAtLaunchStartsAnEpisode) {
    Fixture f;
    f.facts.facts.keyboardGrabbed = true;
    f.supervisor.updateStatus(false);
    EXPECT_TRUE(f.recorder.lines.contains(
        "SECURE-ON (already active at launch) holder=keyboard grab (unknown) front=?"));
    EXPECT_EQ(f.supervisor.secureInputEpisodeCount(), 1);
    EXPECT_TRUE(f.supervisor.disabledDurationSummary().contains(
        "DISABLED FOR ENTIRE SESSION (never enabled since launch) — current cause: secure input"));
}

// A window manager holds the keyboard for the moment of a switch: a tick
// that saw the grab must not keep the keys typed once it ended from
// expanding until the next tick. Other reasons wait for the tick.
TEST(StatusSupervisor, AKeyAfterAGrabEndedFindsExpansionOnWithoutATick) {
    Fixture f;
    f.supervisor.updateStatus(false);
    f.facts.facts.keyboardGrabbed = true;
    f.supervisor.updateStatus(false);
    ASSERT_FALSE(f.supervisor.isEnabled());
    // Still held: the key finds expansion off.
    EXPECT_FALSE(f.supervisor.isEnabledForKey());

    f.facts.facts.keyboardGrabbed = false;
    EXPECT_FALSE(f.supervisor.isEnabled());
    EXPECT_TRUE(f.supervisor.isEnabledForKey());
    EXPECT_TRUE(f.supervisor.isEnabled());
    EXPECT_EQ(f.recorder.clears, (QStringList{"(CLR-en--M)", "(CLR-en+-M)"}));

    f.facts.facts.pausedManually = true;
    f.supervisor.updateStatus(false);
    f.facts.facts.pausedManually = false;
    EXPECT_FALSE(f.supervisor.isEnabledForKey());
}

TEST(StatusSupervisor, OwnWindowDisablesFromTheSecondTickWithoutClearingTheBuffer) {
    Fixture f;
    f.supervisor.updateStatus(false);
    f.facts.facts.activeWindow = true;
    f.supervisor.updateStatus(false);
    EXPECT_TRUE(f.supervisor.isEnabled());
    f.supervisor.updateStatus(false);
    EXPECT_FALSE(f.supervisor.isEnabled());
    EXPECT_TRUE(f.recorder.clears.isEmpty());
}

TEST(StatusSupervisor, ShortcutSkipsTheStatusLineUnlessForced) {
    Fixture f;
    f.supervisor.updateStatus(false);
    const auto lines = f.recorder.lines.size();
    f.supervisor.updateStatus(false);
    EXPECT_EQ(f.recorder.lines.size(), lines);
    const auto icons = f.recorder.icons.size();
    f.supervisor.updateStatus(true);
    EXPECT_EQ(f.recorder.lines.size(), lines + 1);
    EXPECT_EQ(f.recorder.icons.size(), icons + 1);
}

TEST(StatusSupervisor, BrokenCaptureIsRepairedAtMostEveryFiveSeconds) {
    Fixture f;
    f.supervisor.tick();
    ASSERT_TRUE(f.capture.installed);
    f.capture.healthy = false;
    f.capture.repairWorks = false;
    f.supervisor.tick();  // within 5 s of the installation: no repair yet
    EXPECT_EQ(f.capture.repairs, 0);
    f.clock.advance(std::chrono::seconds(5));
    f.supervisor.tick();
    EXPECT_EQ(f.capture.repairs, 1);
    EXPECT_TRUE(f.recorder.lines.contains("TAP-RETRY keyboard=FAILED"));
    f.clock.advance(std::chrono::seconds(2));
    f.supervisor.tick();
    EXPECT_EQ(f.capture.repairs, 1);
    f.clock.advance(std::chrono::seconds(3));
    f.capture.repairWorks = true;
    f.supervisor.tick();
    EXPECT_EQ(f.capture.repairs, 2);
    EXPECT_TRUE(f.recorder.lines.contains("TAP-RETRY keyboard=valid"));
}

TEST(StatusSupervisor, SummariesBeforeAndAfterEpisodes) {
    Fixture f;
    EXPECT_EQ(f.supervisor.disabledDurationSummary(), "no disabled episodes recorded");
    EXPECT_EQ(f.supervisor.secureInputDurationSummary(), "no secure-input episodes recorded");
    f.supervisor.updateStatus(false);
    f.facts.facts.pausedManually = true;
    f.supervisor.updateStatus(false);
    f.clock.advance(std::chrono::seconds(3));
    f.facts.facts.pausedManually = false;
    f.supervisor.updateStatus(false);
    EXPECT_EQ(f.supervisor.disabledDurationSummary(),
              "Total disabled: 3.0s across 1 episodes, longest gap: 3.0s, CLEARs while disabled: 0");
}

TEST(StatusSupervisor, FixedIconStopsEvaluationUntilCleared) {
    Fixture f;
    f.supervisor.setFixedStatusIcon("QsmallPause");
    f.supervisor.updateStatus(true);
    EXPECT_EQ(f.supervisor.statusIconName(), "QsmallPause");
    EXPECT_FALSE(f.capture.installed);
    f.supervisor.setFixedStatusIcon(QString());
    f.supervisor.updateStatus(false);
    EXPECT_EQ(f.supervisor.statusIconName(), "Qsmall");
}
