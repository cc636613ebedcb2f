#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>

#include "foundation/ui/ViewExtensions.h"

namespace {

// A table whose columns are identified by their header texts.
void addColumns(QStandardItemModel& model, const QStringList& identifiers) {
    model.setColumnCount(identifiers.size());
    for (int i = 0; i < identifiers.size(); ++i) {
        model.setHeaderData(i, Qt::Horizontal, identifiers[i]);
    }
}

}  // namespace

TEST(ViewExtensions, VerticalScrollOrigin) {
    using LWViewExtensions::verticalScrollOrigin;
    // Inside: no scrolling.
    EXPECT_FALSE(verticalScrollOrigin(100, 200, 100, 150, 50, false).has_value());
    // Above: align the starts; below: align the ends.
    EXPECT_EQ(verticalScrollOrigin(100, 200, 100, 40, 20, false), 40);
    EXPECT_EQ(verticalScrollOrigin(100, 200, 100, 350, 20, false), 170);
    // Ending exactly at the visible end counts as not visible (scrolls by zero).
    EXPECT_EQ(verticalScrollOrigin(100, 200, 100, 250, 50, false), 100);
    // Taller than the visible span: its larger-y end with preferTop, else its start.
    EXPECT_EQ(verticalScrollOrigin(100, 200, 100, 0, 500, true), 300);
    EXPECT_EQ(verticalScrollOrigin(100, 200, 100, 0, 500, false), 0);
}

TEST(ViewExtensions, SplitDistribution) {
    QSplitter splitter(Qt::Horizontal);
    splitter.addWidget(new QLabel);
    splitter.addWidget(new QLabel);
    splitter.resize(300, 100);
    splitter.show();
    SplitViewExtensions::restoreSplitDistribution(splitter, {100.0, 195.0});
    const QVariantList saved = SplitViewExtensions::splitDistribution(splitter);
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[0].toDouble(), 100.0);
    SplitViewExtensions::restoreSplitDistribution(splitter,
                                                  {10.0, 10.0, 10.0});  // three for two panes
    EXPECT_EQ(SplitViewExtensions::splitDistribution(splitter), saved);
}

TEST(ViewExtensions, ColumnOrder) {
    QStandardItemModel model;
    addColumns(model, {"a", "b"});
    QTableView table;
    table.setModel(&model);
    table.horizontalHeader()->resizeSection(0, 100);
    table.horizontalHeader()->resizeSection(1, 50);
    const QVariantList saved = TableViewExtensions::columnOrder(table);
    EXPECT_EQ(saved, QVariantList({"a", 100.0, "b", 50.0}));

    table.horizontalHeader()->moveSection(0, 1);  // the user swaps them
    table.horizontalHeader()->resizeSection(0, 70);
    TableViewExtensions::restoreColumnOrder(table, saved);
    EXPECT_EQ(TableViewExtensions::columnOrder(table), saved);

    // Four pairs restore four columns; an unknown one keeps its position used.
    QStandardItemModel four;
    addColumns(four, {"w", "x", "y", "z"});
    QTableView wide;
    wide.setModel(&four);
    TableViewExtensions::restoreColumnOrder(wide, {"z", 60.0, "y", 70.0, "x", 80.0, "w", 90.0});
    EXPECT_EQ(TableViewExtensions::columnOrder(wide),
              QVariantList({"z", 60.0, "y", 70.0, "x", 80.0, "w", 90.0}));
    TableViewExtensions::restoreColumnOrder(wide, {"gone", 65.0, "w", 91.0});
    EXPECT_EQ(wide.horizontalHeader()->visualIndex(0), 1);  // "w" at position 1
    TableViewExtensions::restoreColumnOrder(wide, {"w"});   // fewer than two: nothing
    EXPECT_EQ(wide.horizontalHeader()->visualIndex(0), 1);
}

TEST(ViewExtensions, TextViews) {
    NoFocusTextView display;
    display.setPlainText(QStringLiteral("display only"));
    EXPECT_EQ(display.focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(display.textInteractionFlags(), Qt::NoTextInteraction);

    QStringList published;
    LWCopyTextView copyView([&](QMimeData* data) {
        published = data->formats();
        EXPECT_EQ(data->text(), QStringLiteral("copy"));
        delete data;
    });
    copyView.setPlainText(QStringLiteral("copy me"));
    QTextCursor cursor = copyView.textCursor();
    cursor.setPosition(0);
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    copyView.setTextCursor(cursor);
    copyView.copy();
    EXPECT_TRUE(published.contains(QStringLiteral("text/plain")));
}
