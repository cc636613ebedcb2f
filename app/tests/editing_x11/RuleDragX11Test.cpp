// Dragging rules onto another set with the pointer, as a person would
// (XTest on the test display): two selected rules move to the set they are
// dropped on; with Alt held they are copied.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTest>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/LWDefaults.h"
#include "setlist/SetListTestSupport.h"
#include "windows/editor/ListController.h"
#include "windows/editor/SetStorageSetList.h"
#include "windows/editor/editing/EditingSupport.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace editor;

namespace {

// The pointer path of a drag, played on its own connection and thread while
// the program's event loop (and its drag loop) runs.
void playDrag(QPoint from, QPoint to, bool alt, std::atomic<bool>& done) {
    Display* display = XOpenDisplay(qgetenv("QM_TEST_DISPLAY").constData());
    if (!display) {
        done = true;
        return;
    }
    const auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    const auto move = [&](QPoint p) {
        XTestFakeMotionEvent(display, -1, p.x(), p.y(), CurrentTime);
        XFlush(display);
        pause(30);
    };
    const KeyCode altKey = XKeysymToKeycode(display, XK_Alt_L);
    move(from);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
    pause(100);
    for (int step = 1; step <= 20; ++step) {
        move(from + (to - from) * step / 20);
    }
    if (alt) {
        XTestFakeKeyEvent(display, altKey, True, CurrentTime);
        XFlush(display);
        pause(100);
        move(to + QPoint(1, 0));
        move(to);
    }
    pause(150);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    pause(100);
    if (alt) {
        XTestFakeKeyEvent(display, altKey, False, CurrentTime);
        XFlush(display);
    }
    XCloseDisplay(display);
    done = true;
}

QStringList abbreviationsOf(const AbbreviationSet* set) {
    return setlist_test::abbreviationsOf(*set);
}

class RuleDragX11 : public ::testing::TestWithParam<bool> {};

TEST_P(RuleDragX11, TwoSelectedRulesDroppedOnAnotherSet) {
    const bool alt = GetParam();
    setlist_test::SetListFixture f;
    f.store->addStoredSet("Alpha", {{"a0", "zero"}, {"a1", "one"}, {"a2", "two"}});
    f.store->addStoredSet("Beta", {{"b0", "beta"}});
    SetStorage& storage = f.start();
    storage.setUpHeaderRows(-1);
    SetStorageSetList sets(storage);
    QTemporaryDir profile;
    LWDefaults defaults(LWDefaults::Options{profile.path(), [] { return QVariantMap{}; }, {}});
    ListController controller(sets, defaults, &storage);
    controller.window()->setGeometry(50, 50, 1000, 700);
    controller.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
    SetEditorTables& tables = controller.tables();
    int alphaRow = -1;
    int betaRow = -1;
    for (int r = 0; r < tables.setModel().rowCount(); ++r) {
        const QString name = tables.setModel().setAtRow(r)->visibleName();
        alphaRow = name == "Alpha" ? r : alphaRow;
        betaRow = name == "Beta" ? r : betaRow;
    }
    tables.selectSet(alphaRow);
    QTableView* rules = tables.abbreviationTableView();
    QTableView* setTable = tables.setTableView();
    rules->selectionModel()->select(tables.ruleModel().index(0, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    rules->selectionModel()->select(tables.ruleModel().index(1, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::qWait(200);
    const QPoint from = rules->viewport()->mapToGlobal(rules->visualRect(tables.ruleModel().index(1, 0)).center());
    const QPoint to = setTable->viewport()->mapToGlobal(
        setTable->visualRect(tables.setModel().index(betaRow, 1)).center());

    std::atomic<bool> done = false;
    std::thread player(playDrag, from, to, alt, std::ref(done));
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 15000) {
        QTest::qWait(20);
    }
    player.join();
    QTest::qWait(300);

    AbbreviationSet* alpha = tables.setModel().setAtRow(alphaRow);
    AbbreviationSet* beta = tables.setModel().setAtRow(betaRow);
    if (alt) {
        EXPECT_EQ(abbreviationsOf(alpha), QStringList({"a0", "a1", "a2"}));
    } else {
        EXPECT_EQ(abbreviationsOf(alpha), QStringList({"a2"}));
    }
    EXPECT_EQ(abbreviationsOf(beta), QStringList({"b0", "a0", "a1"}));
}

INSTANTIATE_TEST_SUITE_P(MoveAndCopy, RuleDragX11, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithAltCopies" : "Moves"; });

}  // namespace
