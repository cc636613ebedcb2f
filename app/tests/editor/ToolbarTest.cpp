#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include "windows/editor/EditorToolbar.h"

using namespace editor;

TEST(EditorToolbar, ItemsSearchFieldAndActions) {
    QStringList searches;
    int preferences = 0;
    QMenu actionMenu;
    ToolbarTarget target;
    target.showPreferences = [&] { ++preferences; };
    target.searchUsingToolbarTextField = [&](const QString& text) { searches.append(text); };
    target.actionMenu = &actionMenu;
    EditorToolbar toolbar(target);
    EXPECT_EQ(toolbar.itemIdentifiers(), EditorToolbar::defaultItemIdentifiers());
    EXPECT_FALSE(toolbar.isMovable());
    ASSERT_NE(toolbar.item("Preferences"), nullptr);
    EXPECT_EQ(toolbar.item("Preferences")->iconText(), "Settings");
    EXPECT_EQ(toolbar.item("Preferences")->toolTip(), "Change global preferences");
    toolbar.item("Preferences")->trigger();
    EXPECT_EQ(preferences, 1);
    EXPECT_EQ(toolbar.item("Action")->menu(), &actionMenu);
    // The print item is allowed but not shown by default.
    EXPECT_EQ(toolbar.item(EditorToolbar::printIdentifier), nullptr);
    EXPECT_TRUE(EditorToolbar::allowedItemIdentifiers().contains(EditorToolbar::printIdentifier));

    QLineEdit* field = toolbar.searchField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->width(), 150);
    QTest::keyClicks(field, "ab");
    EXPECT_EQ(searches, (QStringList{"a", "ab"}));

    // A saved configuration with an unknown identifier skips it.
    toolbar.setItemIdentifiers({"Help", "Gone", EditorToolbar::printIdentifier, "Search"});
    EXPECT_EQ(toolbar.itemIdentifiers(),
              (QStringList{"Help", EditorToolbar::printIdentifier, "Search"}));
    EXPECT_EQ(toolbar.itemForIdentifier("Gone"), nullptr);
    EXPECT_NE(toolbar.searchField(), field);
}

TEST(EditorToolbar, SearchMenuTemplate) {
    const auto menu = EditorToolbar::searchMenuTemplate();
    EXPECT_EQ(menu->title(), "Search Menu");
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->data().toInt(), 1000);
    EXPECT_EQ(actions[1]->text(), "Recents");
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->data().toInt(), 1002);
}
