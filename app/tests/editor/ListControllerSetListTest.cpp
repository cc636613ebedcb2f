#include <gtest/gtest.h>

#include <QDialog>

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include "foundation/LWDefaults.h"
#include "foundation/QMURLCommands.h"
#include "keystroke/shell/ControlServer.h"
#include "setlist/SetListTestSupport.h"
#include "windows/editor/ListController.h"
#include "windows/editor/ListWindowStartup.h"
#include "windows/editor/SetStorageSetList.h"
#include "windows/editor/editing/EditingCommands.h"
#include "windows/editor/editing/EditingSupport.h"
#include "windows/editor/sheets/SheetHost.h"

using namespace editor;
using namespace setlist_test;

// The editor over the application's set list: an edited expansion is written
// when the window closes, without waiting for the debounced save, and a new
// set list and controller show it with the same set selected.
TEST(ListControllerOverSetList, ClosingSavesAtOnceAndARestartShowsTheEdit) {
    SetListFixture f;
    f.store->addStoredSet(QStringLiteral("Work"), {{"btw", "by the way"}, {"omw", "on my way"}});
    f.store->addStoredSet(QStringLiteral("Home"), {{"hi", "hello"}});
    f.clock = std::make_shared<ManualSetListScheduler>(QDateTime::currentDateTimeUtc().addSecs(1));
    QTemporaryDir profile;
    {
        SetStorage& storage = f.start();
        SetStorageSetList sets(storage);
        LWDefaults defaults(LWDefaults::Options{profile.path(), [] { return QVariantMap{}; }, {}});
        ListController controller(sets, defaults, &storage);
        controller.open();
        controller.tables().selectSet(2);  // Home
        ASSERT_EQ(controller.tables().selectedSet()->visibleName(), "Home");
        const int savesBefore = f.store->calls.saveSet;
        controller.expField()->selectAll();
        QTest::keyClicks(controller.expField(), "hello there");
        EXPECT_EQ(f.store->calls.saveSet, savesBefore);  // debounced, not yet written
        controller.window()->close();
        EXPECT_GT(f.store->calls.saveSet, savesBefore);  // written on closing
        EXPECT_FALSE(controller.isWindowVisible());
        ASSERT_TRUE(defaults.synchronize());
    }
    f.storage.reset();
    SetStorage& storage = f.start();
    SetStorageSetList sets(storage);
    LWDefaults defaults(LWDefaults::Options{profile.path(), [] { return QVariantMap{}; }, {}});
    ListController controller(sets, defaults, &storage);
    ASSERT_EQ(controller.tables().selectedSet()->visibleName(), "Home");
    EXPECT_EQ(controller.expField()->toPlainText(), "hello there");
}

// The set table looks the same after a start as after a set was added: an
// unnamed header row over the ordinary sets and "REGULAR EXPRESSIONS" over
// the regular-expression sets, with or without such a set. Each new set goes
// under its own header.
TEST(ListControllerOverSetList, TheSetTableHasItsHeaderRowsAfterAStartAsAfterAnAddedSet) {
    const auto rows = [](ListController& controller) {
        QStringList shown;
        const SetTableModel& model = controller.tables().setModel();
        for (int row = 0; row < model.rowCount(); ++row) {
            const QString name = model.setAtRow(row)->visibleName();
            shown << (model.isHeaderRow(row) ? QStringLiteral("[%1]").arg(name) : name);
        }
        return shown;
    };
    const auto keepShot = [](ListController& controller, const QString& name) {
        if (const QString folder = qEnvironmentVariable("QM_TEST_SCREENSHOTS"); !folder.isEmpty()) {
            controller.window()->grab().save(folder + "/" + name + ".png");
        }
    };
    for (const bool withPatterns : {false, true}) {
        SCOPED_TRACE(withPatterns ? "with a regular-expression set"
                                  : "without a regular-expression set");
        SetListFixture f;
        f.store->addStoredSet(QStringLiteral("Work"), {{"btw", "by the way"}}, 1);
        if (withPatterns) {
            f.store->addStoredSet(QStringLiteral("Patterns"), {{"x+", "many x"}}, 1001,
                                  {{AbbreviationSet::regexKey, true}});
        }
        const QString patterns = withPatterns ? QStringLiteral("Patterns") : QString();
        const auto expected = [&](QStringList ordinary, QStringList regex) {
            if (withPatterns) {
                regex.prepend(patterns);
            }
            return QStringList{"[]"} + ordinary + QStringList{"[REGULAR EXPRESSIONS]"} + regex;
        };
        QTemporaryDir profile;
        SetStorage& storage = f.start();
        SetStorageSetList sets(storage);
        LWDefaults defaults(LWDefaults::Options{profile.path(), [] { return QVariantMap{}; }, {}});
        ListController controller(sets, defaults, &storage);
        controller.open();
        controller.window()->resize(900, 560);
        EXPECT_EQ(rows(controller), expected({"Work"}, {}));
        EXPECT_EQ(controller.tables().selectedSet()->visibleName(), "Work");
        keepShot(controller, withPatterns ? "sets-start-patterns" : "sets-start");

        controller.editing().commands().addNewSetWithRegexOption(false);
        EXPECT_EQ(rows(controller), expected({"Work", "New Set"}, {}));
        EXPECT_EQ(controller.tables().selectedSet()->visibleName(), "New Set");
        controller.editing().commands().addNewSetWithRegexOption(true);
        EXPECT_EQ(rows(controller), expected({"Work", "New Set"}, {"New Set"}));
        EXPECT_TRUE(controller.tables().selectedSet()->isRegExSet());
        keepShot(controller, withPatterns ? "sets-added-patterns" : "sets-added");
    }
}

TEST(ListWindowStartup, WhenTheWindowOpens) {
    struct Case {
        bool capture;
        bool openAtStart;
        QStringList arguments;
        StartDecision decision;
    };
    const QList<Case> cases = {
        {false, false, {}, StartDecision::Open},
        {false, false, {"-relaunch"}, StartDecision::Open},
        {true, false, {"-relaunch"}, StartDecision::StayHiddenAfterRelaunch},
        {true, true, {"-relaunch"}, StartDecision::StayHiddenAfterRelaunch},
        {true, false, {"-migrationRelaunch"}, StartDecision::Open},
        {true, true, {}, StartDecision::Open},
        {true, false, {}, StartDecision::StayHidden},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(startDecision(c.capture, c.openAtStart, c.arguments), c.decision)
            << c.capture << c.openAtStart << c.arguments.join(' ').toStdString();
    }
}

TEST(ListWindowStartup, OpensWithOpenWindowAtStart) {
    SetListFixture f;
    f.store->addStoredSet(QStringLiteral("Work"), {{"btw", "by the way"}});
    SetStorage& storage = f.start();
    QTemporaryDir profile;
    LWDefaults defaults(LWDefaults::Options{profile.path(), [] { return QVariantMap{}; }, {}});
    defaults.setBoolForKey(true, "Open Window at Start");
    ListWindowHost host(storage, defaults, true, {});
    EXPECT_TRUE(host.controller().isWindowVisible());
    EXPECT_EQ(host.controller().tables().selectedSet()->visibleName(), "Work");

    // After a relaunch it stays hidden; the start, not the window, records
    // the relaunch (once).
    ListWindowHost relaunched(storage, defaults, true, {"-relaunch"});
    EXPECT_FALSE(relaunched.controller().isWindowVisible());
    EXPECT_TRUE(defaults.objectForKey("RelaunchDates").toList().isEmpty());
}

// Told to show the editor, the running program opens its window: the URL
// command "open" (the sheets' one registration, which also opens the sheet a
// link names) and a second start, which is also passed on.
TEST(ListWindowStartup, OpenCommandAndASecondStartShowTheWindow) {
    SetListFixture f;
    f.store->addStoredSet(QStringLiteral("Work"), {{"btw", "by the way"}});
    SetStorage& storage = f.start();
    QTemporaryDir profile;
    LWDefaults defaults(LWDefaults::Options{profile.path(), [] { return QVariantMap{}; }, {}});
    ListWindowHost host(storage, defaults, true, {});
    ASSERT_FALSE(host.controller().isWindowVisible());
    QMURLCommands urls;
    keystroke::shell::ControlServer control;
    QStringList handedOver;
    host.registerOpenCommands(&control,
                              [&handedOver](const QStringList& arguments) { handedOver = arguments; });
    EXPECT_FALSE(urls.isRegistered("open"));
    sheets::SheetHost sheetHost([&host] { return host.controller().window(); });
    sheetHost.setMaker(sheets::SheetKind::About, [](QWidget* parent) { return new QDialog(parent); });
    sheets::ListWindowCommands actions;
    actions.orderFront = [&host] { host.controller().open(); };
    sheets::registerListWindowURLCommands(urls, sheetHost, actions);

    EXPECT_TRUE(urls.dispatch(QUrl("quillmate://open"), QMURLOrigin::LocalSocket));
    EXPECT_TRUE(host.controller().isWindowVisible());
    EXPECT_FALSE(sheetHost.isSheetAttached());
    host.controller().close();
    ASSERT_FALSE(host.controller().isWindowVisible());
    EXPECT_TRUE(urls.dispatch(QUrl("quillmate://open?sheet=about"), QMURLOrigin::Link));
    EXPECT_TRUE(host.controller().isWindowVisible());
    EXPECT_EQ(sheetHost.currentKind(), sheets::SheetKind::About);
    sheetHost.openSheet(sheets::SheetKind::None);
    host.controller().close();
    ASSERT_FALSE(host.controller().isWindowVisible());

    control.perform({{"command", "activate"}, {"arguments", QJsonArray{"--x"}}});
    EXPECT_TRUE(host.controller().isWindowVisible());
    EXPECT_EQ(handedOver, QStringList{"--x"});
}
