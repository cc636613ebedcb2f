#include <gtest/gtest.h>

#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include "EditingTestSupport.h"

using namespace editing_test;

namespace {

// Rows: header, A, B, regex header, R1, R2.
const QList<SetRowFacts> rows = {
    {true, false, false}, {false, false, false}, {false, false, true},
    {true, true, false},  {false, true, false},  {false, true, false},
};

DropDecision above(int row, DropOperation op = DropOperation::Move) {
    return {op, {row, false}};
}

}  // namespace

TEST(DropValidation, Sets) {
    struct Case {
        int dragged;
        DropTarget proposed;
        DropDecision expected;
    };
    const QList<Case> cases = {
        {1, {1, false}, {}},          // directly above itself
        {1, {2, false}, {}},          // directly below itself
        {1, {2, true}, {}},           // on a row
        {2, {0, false}, {}},          // above the header in the first row
        {2, {1, false}, above(1)},
        {1, {5, false}, above(3)},    // a normal set below the regex sets lands above them
        {5, {1, false}, above(4)},    // a regex set above them lands at the start of them
        {4, {1, false}, {}},          // ... unless it is the first of them
        {4, {6, false}, above(6)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(validateSetDrop(rows, c.dragged, c.proposed), c.expected)
            << c.dragged << " to " << c.proposed.row << (c.proposed.on ? " on" : " above");
    }
}

TEST(DropValidation, RulesFilesAndReordering) {
    // Rules of A (row 1): on their own set refused; on a subscribed set or a header refused.
    EXPECT_EQ(validateRuleDropOnSets(rows, 1, {1, true}, false), DropDecision{});
    EXPECT_EQ(validateRuleDropOnSets(rows, 1, {2, true}, false), DropDecision{});
    EXPECT_EQ(validateRuleDropOnSets(rows, 1, {3, true}, false), DropDecision{});
    EXPECT_EQ(validateRuleDropOnSets(rows, 1, {4, true}, false),
              (DropDecision{DropOperation::Move, {4, true}}));
    EXPECT_EQ(validateRuleDropOnSets(rows, 1, {4, true}, true),
              (DropDecision{DropOperation::Copy, {4, true}}))
        << "Alt copies";
    EXPECT_EQ(validateRuleDropOnSets(rows, 1, {5, false}, false),
              (DropDecision{DropOperation::Move, {4, true}}))
        << "above a row means on the row before";
    EXPECT_EQ(validateRuleDropOnSets(rows, 2, {4, true}, false),
              (DropDecision{DropOperation::Copy, {4, true}}))
        << "rules of a subscribed set are always copied";
    EXPECT_EQ(validateRuleDropOnSets(rows, 1, {99, true}, false), DropDecision{});

    EXPECT_EQ(validateRuleReorder(true, false, false, {0, false}, 2, 3), above(0));
    EXPECT_EQ(validateRuleReorder(true, false, false, {3, false}, 2, 3), DropDecision{});
    EXPECT_EQ(validateRuleReorder(true, false, false, {5, false}, 2, 3), above(5));
    EXPECT_EQ(validateRuleReorder(true, true, false, {0, false}, 2, 3), DropDecision{})
        << "never while filtered";
    EXPECT_EQ(validateRuleReorder(false, false, false, {0, false}, 2, 3), DropDecision{});

    EXPECT_EQ(validateFileDrop({1, false}, 2), above(1, DropOperation::Copy));
    EXPECT_EQ(validateFileDrop({1, true}, 2), DropDecision{});
    EXPECT_EQ(validateFileDrop({1, false}, 0), DropDecision{});
}

class DragDropTest : public ::testing::Test {
  protected:
    void SetUp() override {
        e.f.store->addStoredSet("Alpha", {{"a0", "zero"}, {"a1", "one"}, {"a2", "two"}});
        e.f.store->addStoredSet("Beta", {{"b0", "beta"}});
        e.start();
        e.tables().selectSet(e.rowOf("Alpha"));
    }
    QMimeData* dragRules(const QList<int>& ruleRows) {
        QModelIndexList indexes;
        for (int r : ruleRows) {
            indexes.append(e.tables().ruleModel().index(r, 0));
        }
        return e.tables().ruleModel().mimeData(indexes);
    }
    QStringList abbreviationsOf(const QString& name) {
        return setlist_test::abbreviationsOf(*e.tables().setModel().setAtRow(e.rowOf(name)));
    }
    EditorFixture e;
};

TEST_F(DragDropTest, RulesDroppedOnAnotherSetMoveAndWithAltCopy) {
    std::unique_ptr<QMimeData> data(dragRules({0, 1}));
    ASSERT_TRUE(data);
    auto& sets = e.tables().setModel();
    const QModelIndex beta = sets.index(e.rowOf("Beta"), 1);
    EXPECT_FALSE(sets.canDropMimeData(data.get(), Qt::MoveAction, -1, 0,
                                      sets.index(e.rowOf("Alpha"), 1)))
        << "not on their own set";
    EXPECT_FALSE(sets.canDropMimeData(data.get(), Qt::MoveAction, -1, 0, sets.index(0, 1)))
        << "not on a header";
    ASSERT_TRUE(sets.canDropMimeData(data.get(), Qt::MoveAction, -1, 0, beta));
    ASSERT_TRUE(sets.dropMimeData(data.get(), Qt::MoveAction, -1, 0, beta));
    EXPECT_EQ(abbreviationsOf("Alpha"), QStringList({"a2"}));
    EXPECT_EQ(abbreviationsOf("Beta"), QStringList({"b0", "a0", "a1"}));

    e.modifiers = Qt::AltModifier;
    data.reset(dragRules({0}));
    ASSERT_TRUE(sets.dropMimeData(data.get(), Qt::MoveAction, -1, 0,
                                  sets.index(e.rowOf("Beta"), 1)));
    EXPECT_EQ(abbreviationsOf("Alpha"), QStringList({"a2"}));
    EXPECT_EQ(abbreviationsOf("Beta"), QStringList({"b0", "a0", "a1", "a2"}));
}

TEST_F(DragDropTest, InvalidDropsChangeNothing) {
    auto& sets = e.tables().setModel();
    // A header row cannot be dragged.
    EXPECT_EQ(sets.mimeData({sets.index(0, 1)}), nullptr);
    // A rule drag of another program is no drag of ours.
    QMimeData foreign;
    foreign.setData(ruleMimeType, "1");
    EXPECT_FALSE(sets.dropMimeData(&foreign, Qt::MoveAction, -1, 0, sets.index(e.rowOf("Beta"), 1)));
    // Reordering rules is offered in a regular-expression set only.
    std::unique_ptr<QMimeData> data(dragRules({2}));
    auto& rules = e.tables().ruleModel();
    EXPECT_FALSE(rules.canDropMimeData(data.get(), Qt::MoveAction, 0, 0, {}));
    // A set file dropped while no importer exists: refused with a message.
    QTemporaryDir dir;
    const QString path = dir.filePath("x.qmset");
    QFile(path).open(QIODevice::WriteOnly);
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(path)});
    EXPECT_TRUE(sets.canDropMimeData(&files, Qt::CopyAction, 1, 0, {}));
    EXPECT_FALSE(sets.dropMimeData(&files, Qt::CopyAction, 1, 0, {}));
    EXPECT_EQ(e.alerts->asked.size(), 1);
    QMimeData other;
    other.setUrls({QUrl::fromLocalFile(dir.filePath("notes.txt"))});
    EXPECT_FALSE(sets.canDropMimeData(&other, Qt::CopyAction, 1, 0, {}));
    EXPECT_EQ(abbreviationsOf("Alpha"), QStringList({"a0", "a1", "a2"}));
    // With an importer, the first file goes to it before the row.
    QStringList imported;
    int importRow = -1;
    e.controller->editing().dragDrop().setFileDropImporter([&](const QStringList& paths, int row) {
        imported = paths;
        importRow = row;
        return true;
    });
    EXPECT_TRUE(sets.dropMimeData(&files, Qt::CopyAction, 1, 0, {}));
    EXPECT_EQ(imported, QStringList({path}));
    EXPECT_EQ(importRow, 1);
}

TEST_F(DragDropTest, RegularExpressionRulesReorderAndSetsMove) {
    AbbreviationSet* alpha = e.tables().selectedSet();
    alpha->setRegExSet(true);
    e.tables().showRulesOfSelectedSet();
    std::unique_ptr<QMimeData> data(dragRules({2}));
    auto& rules = e.tables().ruleModel();
    ASSERT_TRUE(rules.dropMimeData(data.get(), Qt::MoveAction, 0, 0, {}));
    EXPECT_EQ(setlist_test::abbreviationsOf(*alpha), QStringList({"a2", "a0", "a1"}));
    EXPECT_EQ(e.selectedAbbreviationText(), "a2");

    // Beta above Alpha.
    auto& sets = e.tables().setModel();
    e.tables().selectSet(e.rowOf("Beta"));
    std::unique_ptr<QMimeData> set(sets.mimeData({sets.index(e.rowOf("Beta"), 1)}));
    ASSERT_TRUE(set);
    const int alphaRow = e.rowOf("Alpha");
    EXPECT_FALSE(sets.canDropMimeData(set.get(), Qt::MoveAction, e.rowOf("Beta"), 0, {}));
    ASSERT_TRUE(sets.dropMimeData(set.get(), Qt::MoveAction, alphaRow, 0, {}));
    EXPECT_LT(e.rowOf("Beta"), e.rowOf("Alpha"));
    EXPECT_EQ(e.tables().selectedSet()->visibleName(), "Beta");
}

namespace {

// A press right of the second column on a row that is not selected only
// selects; on a selected row, or in the first two columns, a drag may start.
TEST(RuleTableDragStart, ARightColumnPressOnAnUnselectedRowStartsNoDrag) {
    EditorFixture e;
    e.f.store->addStoredSet("Alpha", {{"a0", "zero"}, {"a1", "one"}});
    e.start();
    e.tables().selectSet(e.rowOf("Alpha"));
    QTableView* view = e.tables().abbreviationTableView();
    view->resize(600, 300);
    view->show();
    view->selectionModel()->clearSelection();
    const auto press = [view](int row, int column) {
        const QRect cell = view->visualRect(view->model()->index(row, column));
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(cell.center()), view->viewport()->mapToGlobal(QPointF(cell.center())),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &event);
        return view->dragEnabled();
    };
    ASSERT_GT(view->model()->columnCount(), 2);
    view->setColumnHidden(2, false);
    EXPECT_FALSE(press(1, 2)) << "unselected row, third column";
    view->selectionModel()->clearSelection();
    EXPECT_TRUE(press(1, 0)) << "first column";
    view->selectRow(0);
    EXPECT_TRUE(press(0, 2)) << "a selected row";
}

}  // namespace
