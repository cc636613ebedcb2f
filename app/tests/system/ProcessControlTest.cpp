#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>

#include "SystemTestSupport.h"
#include "platform/x11/LinuxProcessSource.h"

using namespace std::chrono_literals;

namespace {

class ProcessControlTest : public ::testing::Test {
  protected:
    SimulatedDesktop sim;
};

TEST_F(ProcessControlTest, PoliteQuitAsksTheWindowsAndSendsNoSignal) {
    sim.desktop->startProcess(sim.app(901, QStringLiteral("Editor")));
    const LWProcess::Pointer editor = LWProcess::processWithPID(901);
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->quitRunningApplicationWithTimeout(0.05));
    EXPECT_EQ(sim.desktop->closeRequests(), std::vector<pid_t>{901});
    EXPECT_TRUE(sim.desktop->signalsSent().empty());
    EXPECT_FALSE(editor->isStillRunning());
    // Gone: nothing more to quit or kill.
    EXPECT_FALSE(editor->quitRunningApplicationWithTimeout(0.05));
    EXPECT_FALSE(editor->forceQuit());
}

TEST_F(ProcessControlTest, QuitPhasesInOrder) {
    struct Case {
        const char* what;
        bool hasWindow, closesOnRequest, ignoresTerm;
        std::vector<std::pair<pid_t, int>> signals;
    };
    const Case cases[] = {
        {"a process without windows ends on TERM", false, false, false, {{902, SIGTERM}}},
        {"one that ignores TERM is killed", false, false, true, {{902, SIGTERM}, {902, SIGKILL}}},
        {"a window that stays open is killed", true, false, false, {{902, SIGKILL}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedDesktop local;
        platform::sim::SimProcess process = local.app(902, QStringLiteral("Stubborn"));
        process.hasWindow = c.hasWindow;
        process.closesOnRequest = c.closesOnRequest;
        process.ignoresTerm = c.ignoresTerm;
        local.desktop->startProcess(process);
        const LWProcess::Pointer target = LWProcess::processWithPID(902);
        ASSERT_NE(target, nullptr);
        EXPECT_TRUE(target->quitRunningApplicationWithTimeout(0.03));
        EXPECT_EQ(local.desktop->signalsSent(), c.signals);
    }
}

TEST_F(ProcessControlTest, HideShowAndBringForwardGoToTheWindows) {
    sim.desktop->startProcess(sim.app(903, QStringLiteral("Viewer")));
    const LWProcess::Pointer viewer = LWProcess::processWithPID(903);
    ASSERT_NE(viewer, nullptr);
    viewer->setFrontProcess();
    viewer->setFrontProcessFrontWindowOnly();
    viewer->setHidden(false);
    EXPECT_EQ(sim.desktop->activations(),
              (std::vector<std::pair<pid_t, bool>>{{903, false}, {903, true}, {903, false}}));
    EXPECT_TRUE(viewer->waitUntilResponding(0.1));
}

TEST_F(ProcessControlTest, EventsMapToTheWindowsOrAreDropped) {
    platform::sim::SimProcess slow = sim.app(904, QStringLiteral("Slow"));
    slow.answersPing = false;
    sim.desktop->startProcess(slow);
    const LWProcess::Pointer target = LWProcess::processWithPID(904);
    ASSERT_NE(target, nullptr);
    // The event with a reply waits for an answer, no longer than its time-out.
    QElapsedTimer timer;
    timer.start();
    target->sendAppleEventClassEventIDTimeout(QStringLiteral("core"), QStringLiteral("doex"), 0.05);
    EXPECT_LT(timer.elapsed(), 2000);
    // Events without a receiver here change nothing; quit asks the windows.
    target->sendAppleEventClassEventID(QStringLiteral("misc"), QStringLiteral("actv"));
    target->sendAppleEventClassEventIDParameter(QStringLiteral("aevt"), QStringLiteral("odoc"),
                                                QString::fromUtf8("Grüße"));
    EXPECT_TRUE(sim.desktop->closeRequests().empty());
    target->sendAppleEventClassEventID(QStringLiteral("aevt"), QStringLiteral("quit"));
    EXPECT_EQ(sim.desktop->closeRequests(), std::vector<pid_t>{904});
}

TEST_F(ProcessControlTest, UserInterfaceEventsCannotBeObservedAndPostNothing) {
    sim.desktop->startProcess(sim.app(905, QStringLiteral("Viewer")));
    const LWProcess::Pointer viewer = LWProcess::processWithPID(905);
    ASSERT_NE(viewer, nullptr);
    int posted = 0;
    QMNotificationCenter::defaultCenter().addObserver(&posted, LWProcessUINotification, nullptr,
                                                      [&](const QMNotification&) { ++posted; });
    viewer->addAXNotification(QStringLiteral("AXFocusedWindowChanged"));
    viewer->addAXNotification(QStringLiteral("AXTitleChanged"));
    EXPECT_FALSE(viewer->hasAXObserver());
    viewer->removeAXNotification(QStringLiteral("AXTitleChanged"));
    viewer->unregisterAXNotifications();
    QCoreApplication::processEvents();
    EXPECT_EQ(posted, 0);
    QMNotificationCenter::defaultCenter().removeObserver(&posted);
}

// A real child that ignores TERM: the polite phase waits out its time-out,
// the forced phase ends it.
class RealChildTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::DesktopServices::install({std::make_shared<platform::sim::SimDesktop>(),
                                            std::make_shared<platform::x11::LinuxProcessSource>(),
                                            nullptr, nullptr, nullptr});
        LWProcess::resetForTesting();
        child.setProgram(QStringLiteral("/bin/sh"));
        // Report only once TERM is ignored, so no signal can come too early.
        child.setArguments(
            {QStringLiteral("-c"), QStringLiteral("trap '' TERM; echo ready; exec sleep 30")});
        child.start();
        ASSERT_TRUE(child.waitForStarted(5000));
        ASSERT_TRUE(child.waitForReadyRead(5000));
    }
    void TearDown() override {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished(5000);
        }
        LWProcess::resetForTesting();
        platform::DesktopServices::install({});
    }
    QProcess child;
};

TEST_F(RealChildTest, TwoPhaseQuitKillsAChildThatIgnoresTerm) {
    const LWProcess::Pointer process = LWProcess::processWithPID(pid_t(child.processId()));
    ASSERT_NE(process, nullptr);
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(process->quitRunningApplicationWithTimeout(0.2));
    EXPECT_GE(timer.elapsed(), 200);  // the polite phase ran its full time
    EXPECT_LT(timer.elapsed(), 3000);
    ASSERT_TRUE(child.waitForFinished(5000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(child.exitCode(), SIGKILL);
}

TEST_F(RealChildTest, ForceQuitChecksTheStartTimeBeforeKilling) {
    const pid_t pid = pid_t(child.processId());
    const LWProcess::Pointer process = LWProcess::processWithPID(pid);
    ASSERT_NE(process, nullptr);
    EXPECT_GT(process->launchDate().toSecsSinceEpoch(), 0);
    EXPECT_LT(std::abs(process->secondsRunning()), 60);

    // An object for the same id with another start time (a process that held
    // the id before) must not reach this child.
    LWProcess impostor({pid, process->serialNumber().startTicks + 1});
    EXPECT_EQ(impostor.unixPID(), 0);
    EXPECT_FALSE(impostor.forceQuit());
    platform::x11::LinuxProcessSource source;
    EXPECT_FALSE(source.sendSignal(pid, process->serialNumber().startTicks + 1, SIGKILL));
    EXPECT_FALSE(child.waitForFinished(50));

    EXPECT_TRUE(process->forceQuit());
    ASSERT_TRUE(child.waitForFinished(5000));
    EXPECT_EQ(child.exitCode(), SIGKILL);
}

TEST(ProcStatTest, ReadsFieldsAfterTheLastParenthesisOfTheName) {
    const QByteArray line =
        "4242 (odd) name) (x) S 1 2 3 4 5 6 7 8 9 10 150 50 13 14 15 16 17 18 987654 20 21\n";
    const auto stat = platform::x11::parseProcStat(line);
    ASSERT_TRUE(stat.has_value());
    EXPECT_EQ(stat->name, "odd) name) (x");
    EXPECT_EQ(stat->state, 'S');
    EXPECT_EQ(stat->userTicks, 150u);
    EXPECT_EQ(stat->systemTicks, 50u);
    EXPECT_EQ(stat->startTicks, 987654u);
    for (const char* damaged : {"", "12 (x S 1 2", "12 (x) S 1 2 3",
                                "12 (x) S a b c d e f g h i j k l m n o p q r s t"}) {
        EXPECT_FALSE(platform::x11::parseProcStat(damaged).has_value()) << damaged;
    }
}

TEST(ProcStatTest, CpuTimeOfThisProcessComesFromProc) {
    platform::x11::LinuxProcessSource source;
    // Burn a little CPU so the count is above zero.
    volatile double sink = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 30) {
        sink = sink + 1.0;
    }
    const auto facts = source.facts(source.currentProcessId());
    ASSERT_TRUE(facts.has_value());
    EXPECT_GT(facts->cpuSeconds, 0.0);
    EXPECT_FALSE(facts->executablePath.isEmpty());
    EXPECT_FALSE(facts->ended);
    EXPECT_FALSE(source.facts(-5).has_value());
}

}  // namespace
