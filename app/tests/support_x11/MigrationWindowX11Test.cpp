// The first start of a new user whose home holds a legacy set folder, on a
// real X server: only the migration window appears, it moves the sets into
// the core, Start relaunches with exactly "-migrationRelaunch" through a
// fake launcher and stores NO by default; a migration that fails shows its
// reason, keeps the legacy files and relaunches nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "common/ScopedEnv.h"
#include "foundation/LWDefaults.h"
#include "model/RuleModelTestSupport.h"
#include "model/migration/LegacySetMigration.h"
#include "model/setfiles/SetFiles.h"
#include "model/setlist/SetListStartup.h"
#include "model/setlist/SetStorage.h"
#include "model/storage/QMCore.h"
#include "windows/support/MigrationWindow.h"

// Last: Xlib's macros would clash with the application's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using support::MigrationWindow;

QList<unsigned long> windowProperty(QWidget& window, const char* name) {
    QList<unsigned long> values;
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (native == nullptr) {
        return values;
    }
    Display* display = native->display();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, Window(window.winId()), XInternAtom(display, name, False), 0, 64, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        const auto* items = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            values << (static_cast<unsigned long>(items[i]) & 0xFFFFFFFFul);
        }
        XFree(data);
    }
    return values;
}

unsigned long atom(const char* name) {
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return native != nullptr ? XInternAtom(native->display(), name, False) : 0;
}

class NewUserMigrationTest : public ::testing::Test {
  protected:
    QTemporaryDir home;
    app_test::ScopedEnv data{"XDG_DATA_HOME", (home.path() + "/data").toUtf8()};
    struct Launch {
        QString program;
        QStringList arguments;
    };
    QList<Launch> launches;
    int quits = 0;
    int reportsRecorded = 0;
    int reportingStarts = 0;

    void SetUp() override {
        SetListStartup::quit();
        QMCore::setHooks({});
        QMCore::forgetSetUpForTesting();
        SetStorage::setBeforeLoadHook(LegacySetMigration::migrateSetsToCoreIfNecessary);
        LWDefaults::userDefaults().setObjectForKey(QVariant(), QStringLiteral("shareInfoWithDevelopers"));
    }
    void TearDown() override {
        SetListStartup::quit();
        SetStorage::setBeforeLoadHook(nullptr);
        QMCore::setHooks({});
        QMCore::forgetSetUpForTesting();
    }
    QString legacyFolder() const { return home.path() + "/data/Quillmate/Sets"; }
    void makeLegacyFolder() {
        ASSERT_TRUE(QDir().mkpath(legacyFolder()));
        QFile notes(legacyFolder() + "/notes.txt");
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("kept as it is");
    }
    // A set bundle as an older version kept it.
    void writeLegacySet() {
        app_test::RecordingRuleServices services;
        AbbreviationSetPtr set = app_test::makeSet("Greetings");
        set->setUniqueID("501-1");
        set->setUuid(QUuid::createUuid().toString(QUuid::WithoutBraces));
        app_test::addRule(*set, "sg", "Sincerely yours");
        app_test::addRule(*set, "brb", "be right back");
        ASSERT_TRUE(SetFiles::exportQmset(*set, legacyFolder() + "/Greetings.qmset", {}));
    }
    support::MigrationFinish finish() {
        support::MigrationFinish result;
        result.defaults = &LWDefaults::userDefaults();
        result.startCrashReporting = [this] { ++reportingStarts; };
        result.recordMigrationReport = [this] { ++reportsRecorded; };
        result.executable = QCoreApplication::applicationFilePath();
        result.launcher = [this](const QString& program, const QStringList& arguments) {
            launches << Launch{program, arguments};
            return true;
        };
        result.quit = [this] { ++quits; };
        return result;
    }
    static QList<QWidget*> visibleTopLevels() {
        QList<QWidget*> shown;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible()) {
                shown << widget;
            }
        }
        return shown;
    }
};

TEST_F(NewUserMigrationTest, OnlyTheMigrationWindowAppearsAndStartRelaunchesWithTheOneArgument) {
    makeLegacyFolder();
    writeLegacySet();
    ASSERT_TRUE(support::needsMigrationWindow());
    const support::MigrationFinish handling = finish();
    MigrationWindow window(support::runLegacyMigration,
                           [handling](bool share) { support::finishMigration(share, handling); }, [this] { ++quits; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_EQ(visibleTopLevels(), QList<QWidget*>{&window});
    EXPECT_EQ(window.size(), QSize(600, 600));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    const QList<unsigned long> states = windowProperty(window, "_NET_WM_STATE");
    EXPECT_TRUE(states.contains(atom("_NET_WM_STATE_STICKY")));
    EXPECT_TRUE(states.contains(atom("_NET_WM_STATE_SKIP_TASKBAR")));
    EXPECT_TRUE(states.contains(atom("_NET_WM_STATE_ABOVE")));
    EXPECT_EQ(windowProperty(window, "_NET_WM_DESKTOP"), QList<unsigned long>{0xFFFFFFFFul});
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());

    QTRY_VERIFY_WITH_TIMEOUT(window.state() != MigrationWindow::State::Migrating, 30000);
    ASSERT_EQ(window.state(), MigrationWindow::State::Finished) << window.result().error.toStdString();
    EXPECT_EQ(window.result().setCount, 1);
    EXPECT_EQ(window.result().ruleCount, 2);
    EXPECT_EQ(window.findChild<QLabel*>("migrationSummary")->text(),
              "1 set with 2 abbreviations moved into the new store.");
    EXPECT_FALSE(window.findChild<QCheckBox*>("migrationShareFeedback")->isChecked());
    EXPECT_TRUE(launches.isEmpty());

    window.pressStart();
    ASSERT_EQ(launches.size(), 1);
    EXPECT_EQ(launches[0].program, QCoreApplication::applicationFilePath());
    EXPECT_EQ(launches[0].arguments, QStringList{"-migrationRelaunch"});
    EXPECT_EQ(quits, 1);
    const QVariant stored = LWDefaults::userDefaults().objectForKey(QStringLiteral("shareInfoWithDevelopers"));
    ASSERT_TRUE(stored.isValid());
    EXPECT_FALSE(stored.toBool());
    EXPECT_EQ(reportsRecorded, 0);
    EXPECT_EQ(reportingStarts, 0);
    EXPECT_TRUE(QFile::exists(legacyFolder() + "/notes.txt"));
    // The next start is an ordinary one.
    EXPECT_FALSE(support::needsMigrationWindow());
    window.pressStart();
    EXPECT_EQ(launches.size(), 1);
}

TEST_F(NewUserMigrationTest, ATickedChoiceStartsReportingAndRecordsTheMigration) {
    support::finishMigration(true, finish());
    EXPECT_TRUE(LWDefaults::userDefaults().boolForKey(QStringLiteral("shareInfoWithDevelopers")));
    EXPECT_EQ(reportingStarts, 1);
    EXPECT_EQ(reportsRecorded, 1);
    support::MigrationFinish noProgram = finish();
    noProgram.executable = home.filePath("missing-program");
    support::finishMigration(false, noProgram);
    EXPECT_EQ(launches.size(), 1);  // only the first
    EXPECT_EQ(quits, 2);           // quits whether or not the start worked
}

TEST_F(NewUserMigrationTest, AFailedMigrationShowsTheReasonKeepsTheLegacyFilesAndDoesNotRelaunch) {
    makeLegacyFolder();
    // A core folder that cannot be used: its place is taken by a file.
    QFile blocker(home.filePath("core-is-a-file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QMCore::Hooks hooks;
    hooks.localCoreDirectory = blocker.fileName();
    QMCore::setHooks(hooks);
    ASSERT_TRUE(support::needsMigrationWindow());

    const support::MigrationFinish handling = finish();
    int migrations = 0;
    MigrationWindow window(
        [&migrations] {
            ++migrations;
            return support::runLegacyMigration();
        },
        [handling](bool share) { support::finishMigration(share, handling); }, [this] { ++quits; });
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.state() == MigrationWindow::State::Failed, 30000);
    EXPECT_FALSE(window.findChild<QLabel*>("migrationError")->text().isEmpty());
    EXPECT_TRUE(QFile::exists(legacyFolder() + "/notes.txt"));
    window.pressStart();  // not offered after a failure
    EXPECT_TRUE(launches.isEmpty());

    window.pressRetry();
    QTRY_COMPARE_WITH_TIMEOUT(migrations, 2, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(window.state() == MigrationWindow::State::Failed, 30000);
    window.pressQuit();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(launches.isEmpty());
    EXPECT_TRUE(QFile::exists(legacyFolder() + "/notes.txt"));
}

}  // namespace
