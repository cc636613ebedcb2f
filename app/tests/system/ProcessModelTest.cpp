#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <QFile>
#include <QTemporaryDir>

#include "SystemTestSupport.h"
#include "foundation/LWAppSettings.h"

using namespace std::chrono_literals;

namespace {

pid_t pidOf(const LWProcess::Pointer& process) {
    return process ? process->serialNumber().pid : -1;
}

class ProcessModelTest : public ::testing::Test {
  protected:
    SimulatedDesktop sim;
};

TEST_F(ProcessModelTest,
       FrontSnapshotIsReadOnceThenRefreshedInTheBackgroundAtMostEveryTenthSecond) {
    sim.desktop->startProcess(sim.app(201, QStringLiteral("Editor")));
    sim.desktop->startProcess(sim.app(202, QStringLiteral("Mail")));
    sim.desktop->setActive(201);

    // Never read: the first call asks on the caller's thread and also
    // schedules a refresh.
    EXPECT_EQ(pidOf(LWProcess::frontProcess()), 201);
    EXPECT_EQ(sim.desktop->activeQueries(), 1);
    EXPECT_EQ(sim.runQueued(), 1);
    EXPECT_EQ(sim.desktop->activeQueries(), 2);

    // Fresh for 0.1 s: the change is not seen and nothing is asked.
    sim.desktop->setActive(202);
    sim.clock->advance(99ms);
    EXPECT_EQ(pidOf(LWProcess::frontProcess()), 201);
    EXPECT_EQ(sim.runQueued(), 0);

    // Stale: answered at once with the old process while one refresh runs;
    // a second call during that refresh starts no other.
    sim.clock->advance(1ms);
    EXPECT_EQ(pidOf(LWProcess::frontProcess()), 201);
    EXPECT_EQ(pidOf(LWProcess::frontProcess()), 201);
    EXPECT_EQ(sim.runQueued(), 1);
    EXPECT_EQ(pidOf(LWProcess::frontProcess()), 202);
    EXPECT_EQ(sim.desktop->activeQueries(), 3);

    // No active window: nothing.
    sim.desktop->setActive(-1);
    sim.clock->advance(150ms);
    LWProcess::frontProcess();
    sim.runQueued();
    EXPECT_EQ(LWProcess::frontProcess(), nullptr);
}

TEST_F(ProcessModelTest, TheFrontProcessIsResolvedOncePerActiveWindowChange) {
    sim.desktop->startProcess(sim.app(201, QStringLiteral("Editor")));
    sim.desktop->startProcess(sim.app(202, QStringLiteral("Mail")));
    sim.desktop->setActive(201);
    ASSERT_EQ(pidOf(LWProcess::frontProcess()), 201);
    sim.runQueued();
    const int afterFirst = sim.desktop->factsQueries();
    // Many keystrokes, each asking for the front process, across refreshes
    // of the snapshot: no more reads of the process's facts.
    for (int i = 0; i < 50; ++i) {
        sim.clock->advance(30ms);
        EXPECT_EQ(pidOf(LWProcess::frontProcess()), 201);
        sim.runQueued();
    }
    EXPECT_EQ(sim.desktop->factsQueries(), afterFirst);
    // Another window comes to the front: resolved once more, then cached.
    sim.desktop->setActive(202);
    sim.clock->advance(150ms);
    LWProcess::frontProcess();
    sim.runQueued();
    EXPECT_EQ(pidOf(LWProcess::frontProcess()), 202);
    const int afterChange = sim.desktop->factsQueries();
    EXPECT_GT(afterChange, afterFirst);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(pidOf(LWProcess::frontProcess()), 202);
    EXPECT_EQ(sim.desktop->factsQueries(), afterChange);
}

TEST_F(ProcessModelTest, FrontApplicationSettingsAreBuiltOncePerProcessUntilAReload) {
    QTemporaryDir dir;
    const QString resource = dir.filePath("AppSettings.plist");
    {
        QFile file(resource);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{ default = { bsPreDelay = 0.002; }; Editor = { bsPreDelay = 0.004; }; }");
    }
    LWAppSettings::Environment environment;
    environment.resourcePath = resource;
    environment.folder = dir.filePath("Application Settings");
    environment.userDefault = [](const QString&) -> std::optional<QVariant> { return {}; };
    LWAppSettings::setEnvironment(environment);
    sim.desktop->startProcess(sim.app(201, QStringLiteral("Editor")));
    sim.desktop->startProcess(sim.app(202, QStringLiteral("Mail")));
    sim.desktop->setActive(201);

    const auto editor = LWAppSettings::settingsForFrontApplication();
    ASSERT_TRUE(editor);
    EXPECT_DOUBLE_EQ(editor->doubleForKeyIfAbsent("bsPreDelay", 0), 0.004);
    sim.runQueued();
    const int reads = sim.desktop->factsQueries();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(LWAppSettings::settingsForFrontApplication(), editor);
    EXPECT_EQ(sim.desktop->factsQueries(), reads);

    sim.desktop->setActive(202);
    sim.clock->advance(150ms);
    LWProcess::frontProcess();
    sim.runQueued();
    const auto mail = LWAppSettings::settingsForFrontApplication();
    EXPECT_DOUBLE_EQ(mail->doubleForKeyIfAbsent("bsPreDelay", 0), 0.002);
    // Back to the first: its settings are still known.
    sim.desktop->setActive(201);
    sim.clock->advance(150ms);
    LWProcess::frontProcess();
    sim.runQueued();
    EXPECT_EQ(LWAppSettings::settingsForFrontApplication(), editor);
    // A reload builds them anew.
    LWAppSettings::reloadSettings();
    EXPECT_NE(LWAppSettings::settingsForFrontApplication(), editor);
    LWAppSettings::setEnvironment({});
}

TEST_F(ProcessModelTest, FocusedSnapshotStartsEmptyAndRetriesFailuresTwiceAsOften) {
    sim.desktop->startProcess(sim.app(301, QStringLiteral("Terminal")));

    // The first call answers nothing and starts the first read.
    EXPECT_EQ(LWProcess::focusedProcess(), nullptr);
    EXPECT_EQ(sim.runQueued(), 1);  // no focus: a failed read
    EXPECT_EQ(sim.desktop->focusedQueries(), 1);

    sim.desktop->setFocused(301);
    sim.clock->advance(49ms);
    EXPECT_EQ(LWProcess::focusedProcess(), nullptr);
    EXPECT_EQ(sim.runQueued(), 0);
    sim.clock->advance(1ms);  // 0.05 s after a failure
    EXPECT_EQ(LWProcess::focusedProcess(), nullptr);
    EXPECT_EQ(sim.runQueued(), 1);
    EXPECT_EQ(pidOf(LWProcess::focusedProcess()), 301);

    // After a success the snapshot stays fresh for the full 0.1 s.
    sim.clock->advance(60ms);
    LWProcess::focusedProcess();
    EXPECT_EQ(sim.runQueued(), 0);
    sim.clock->advance(40ms);
    LWProcess::focusedProcess();
    EXPECT_EQ(sim.runQueued(), 1);
}

TEST_F(ProcessModelTest, EffectiveProcessRules) {
    struct Case {
        const char* what;
        bool assignmentsInUse;
        bool disableFocused;
        pid_t focused;
        pid_t front;
        pid_t expected;  // 0: the application itself
    };
    const Case cases[] = {
        {"assignments in use follow the focus", true, false, 402, 401, 402},
        {"the option turns the focus off", true, true, 402, 401, 401},
        {"without assignments the front counts", false, false, 402, 401, 401},
        {"no focus known falls back to the front", true, false, -1, 401, 401},
        {"nothing known is the application itself", true, false, -1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedDesktop local;
        local.desktop->startProcess(local.app(401, QStringLiteral("Browser")));
        local.desktop->startProcess(local.app(402, QStringLiteral("Chat")));
        local.desktop->setActive(c.front);
        local.desktop->setFocused(c.focused);
        LWProcess::setSetAssignmentsInUseHook([&c] { return c.assignmentsInUse; });
        LWProcess::setDisableFocusedProcessHook([&c] { return c.disableFocused; });
        // Let every snapshot take its first reading.
        LWProcess::effectiveProcess();
        LWProcess::focusedProcess();
        local.runQueued();
        const pid_t expected = c.expected == 0 ? local.desktop->currentProcessId() : c.expected;
        EXPECT_EQ(pidOf(LWProcess::effectiveProcess()), expected);
        EXPECT_TRUE(LWProcess::effectiveProcess()->isEffectiveProcess());
    }
}

TEST_F(ProcessModelTest, FocusDisableOptionIsReadAtMostEveryTwoSeconds) {
    int reads = 0;
    LWProcess::setDisableFocusedProcessHook([&reads] {
        ++reads;
        return false;
    });
    LWProcess::shouldUseFocusedProcess();
    sim.runQueued();
    sim.clock->advance(1999ms);
    LWProcess::shouldUseFocusedProcess();
    sim.runQueued();
    EXPECT_EQ(reads, 1);
    sim.clock->advance(1ms);
    LWProcess::shouldUseFocusedProcess();
    sim.runQueued();
    EXPECT_EQ(reads, 2);
}

TEST_F(ProcessModelTest, LookupsShareOneObjectPerProcessAndEndedOnesLeaveAtTheNextEnd) {
    sim.desktop->startProcess(sim.app(501, QStringLiteral("Writer")));
    sim.desktop->startProcess(sim.app(502, QStringLiteral("Viewer")));

    const LWProcess::Pointer byPid = LWProcess::processWithPID(501);
    ASSERT_NE(byPid, nullptr);
    EXPECT_EQ(LWProcess::processWithIdentifier(QStringLiteral("Writer")), byPid);
    EXPECT_EQ(LWProcess::processWithSerialNumber({501, 7}), byPid);
    EXPECT_EQ(LWProcess::processWithPID(999), nullptr);
    EXPECT_EQ(LWProcess::processWithSignature(0), nullptr);

    // The same id with another start time is another process.
    sim.desktop->endProcess(502);
    sim.desktop->startProcess(sim.app(502, QStringLiteral("Viewer"), 99));
    const LWProcess::Pointer reused = LWProcess::processWithPID(502);
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused->serialNumber().startTicks, 99u);
    EXPECT_FALSE(reused->isSameProcess({502, 7}));

    // A process without a window ends unseen: it stays cached until the next
    // end of an application.
    platform::sim::SimProcess daemon = sim.app(503, QString());
    daemon.hasWindow = false;
    sim.desktop->startProcess(daemon);
    ASSERT_NE(LWProcess::processWithPID(503), nullptr);
    sim.desktop->endProcess(503);
    EXPECT_NE(LWProcess::cachedProcessWithSerialNumber({503, 7}), nullptr);
    EXPECT_EQ(byPid->unixPID(), 501);
    sim.desktop->endProcess(501);
    EXPECT_EQ(LWProcess::cachedProcessWithSerialNumber({503, 7}), nullptr);
    EXPECT_EQ(LWProcess::cachedProcessWithSerialNumber({501, 7}), nullptr);
    EXPECT_EQ(byPid->unixPID(), 0);
    EXPECT_FALSE(byPid->isStillRunning());
}

TEST_F(ProcessModelTest, DesktopChangesArePostedAfterTheEventAndCounted) {
    LWProcess::installNotifications();
    QCoreApplication::processEvents();  // what earlier tests left queued
    QStringList changes;
    const auto connection =
        QObject::connect(LWProcessEvents::instance(), &LWProcessEvents::processChanged,
                         [&changes](const QString& change) { changes << change; });
    const std::uint64_t before = LWProcess::applicationLaunchStartEndCount();
    sim.desktop->startProcess(sim.app(601, QStringLiteral("Notes")));
    sim.desktop->setActive(601);
    sim.desktop->endProcess(601);
    EXPECT_TRUE(changes.isEmpty());  // queued, not delivered inside the event
    QCoreApplication::processEvents();
    QObject::disconnect(connection);
    EXPECT_EQ(changes, (QStringList{"started", "front", "ended", "front"}));
    EXPECT_EQ(LWProcess::applicationLaunchStartEndCount(), before + 2);
}

TEST_F(ProcessModelTest, FactsOfAProcess) {
    platform::sim::SimProcess editor = sim.app(701, QStringLiteral("Editor"));
    editor.cpuSeconds = 2.5;
    editor.startedAt = sim.clock->wallNow() - 90s;
    sim.desktop->startProcess(editor);
    platform::sim::SimProcess agent = sim.app(702, QString());
    agent.hasWindow = false;
    agent.name = QStringLiteral("syncd");
    agent.executablePath = QStringLiteral("/usr/libexec/syncd");
    sim.desktop->startProcess(agent);

    const LWProcess::Pointer process = LWProcess::processWithPID(701);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->name(), "Editor");
    EXPECT_EQ(process->identifier(), "Editor");
    EXPECT_EQ(process->path(), "/usr/bin/editor");
    EXPECT_EQ(process->appName(), "editor");
    EXPECT_EQ(process->platform(), "Cocoa");
    EXPECT_EQ(process->signatureHexString(), "00000000");
    EXPECT_DOUBLE_EQ(process->cpuTime(), 2.5);
    EXPECT_NEAR(process->secondsRunning(), 90.0, 0.01);
    EXPECT_FALSE(process->isBackgroundOnly());
    EXPECT_EQ(process->version(), "1.0");
    EXPECT_EQ(process->majorVersionNumber(), 1);
    EXPECT_EQ(process->description(), "Process \"Editor\" () 1.0");
    EXPECT_EQ(process->detailedDescription(), "Editor V1.0 (/Editor)");

    const LWProcess::Pointer daemon = LWProcess::processWithPID(702);
    ASSERT_NE(daemon, nullptr);
    EXPECT_EQ(daemon->name(), "syncd");
    EXPECT_EQ(daemon->identifier(), "syncd");
    EXPECT_TRUE(daemon->isBackgroundOnly());

    // Values attached by other parts; an invalid value removes the key.
    EXPECT_FALSE(process->info().isValid());
    process->setInfo(42);
    process->setInfoForKey(QStringLiteral("x"), QStringLiteral("k"));
    EXPECT_EQ(process->info().toInt(), 42);
    EXPECT_EQ(process->infoForKey(QStringLiteral("k")).toString(), "x");
    process->setInfoForKey(QVariant(), QStringLiteral("k"));
    EXPECT_FALSE(process->infoForKey(QStringLiteral("k")).isValid());

    // Once ended, cached facts stay and the others degrade.
    sim.desktop->endProcess(701);
    EXPECT_EQ(process->path(), "/usr/bin/editor");
    EXPECT_DOUBLE_EQ(process->cpuTime(), 0);
}

TEST_F(ProcessModelTest, VersionOfTheApplicationItselfAndComparisonComponentByComponent) {
    const QString saved = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("5.3.1"));
    const LWProcess::Pointer self = LWProcess::currentProcess();
    ASSERT_NE(self, nullptr);
    struct Case {
        const char* wanted;
        bool atLeast;
    };
    const Case cases[] = {{"5.3", true},   {"5.3.1", true}, {"5.3.1.0", true}, {"5.3.2", false},
                          {"5.10", false}, {"4.99", true},  {"6", false},      {"", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(self->isAtLeastVersion(QString::fromLatin1(c.wanted)), c.atLeast) << c.wanted;
    }
    EXPECT_EQ(self->majorVersionNumber(), 5);
    QCoreApplication::setApplicationVersion(saved);
}

TEST_F(ProcessModelTest, DiagnosticsListSeparatesForegroundAndBackground) {
    sim.desktop->startProcess(sim.app(801, QStringLiteral("zeta")));
    sim.desktop->startProcess(sim.app(802, QStringLiteral("Alpha")));
    const QString report = LWProcess::processListForDiagnosticsReport();
    const QString self = LWProcess::currentProcess()->detailedDescription();
    EXPECT_EQ(report,
              QStringLiteral("Foreground processes:\nAlpha V1.0 (/Alpha)\nzeta V1.0 (/zeta)\n\n"
                             "Background processes:\n%1\n")
                  .arg(self));
}

}  // namespace
