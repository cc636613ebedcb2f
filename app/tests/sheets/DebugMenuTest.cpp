// The Debug submenu: its commands in order, its place in the tray menu, and
// the Unicode set without the surrogates the core cannot store.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "keystroke/shell/DebugMenu.h"
#include "keystroke/shell/StatusMenu.h"
#include "model/Abbreviation.h"

using namespace keystroke::shell;

TEST(DebugMenu, CommandsAndPlaceInTheTrayMenu) {
    const auto debug = debugmenu::makeDebugMenu({});
    QStringList titles;
    for (QAction* action : debug->actions()) {
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    EXPECT_EQ(titles, QStringList({"Import 1.x", "Add Random Set", "Add Unicode Set",
                                   "Add Default Set", "-", "Show Tutorial", "-",
                                   "Update All Conflicts", "Log Prefixes",
                                   "Open App Support Folder"}));
    StatusMenu status;
    for (QAction* action : status.menu()->actions()) {
        EXPECT_NE(action->text(), "Debug");  // not without the hidden option
    }
    const qsizetype before = status.menu()->actions().size();
    status.setExtraSubmenu(debug.get());
    const QList<QAction*> actions = status.menu()->actions();
    ASSERT_EQ(actions.size(), before + 1);
    EXPECT_EQ(actions.at(actions.size() - 3)->text(), "Debug");
    status.setExtraSubmenu(nullptr);
    EXPECT_EQ(status.menu()->actions().size(), before);
}

TEST(DebugMenu, TheUnicodeSetLeavesOutTheSurrogates) {
    // Building the whole set takes seconds; its code points are the set.
    const QList<char32_t> codes = debugmenu::unicodeSetCodePoints();
    ASSERT_EQ(codes.size(), 63456);
    EXPECT_EQ(codes.first(), 0x20u);
    EXPECT_EQ(codes.last(), 0xFFFFu);
    EXPECT_EQ(codes.indexOf(0xD7FF) + 1, codes.indexOf(0xE000));
    for (const char32_t code : codes) {
        ASSERT_FALSE(code >= 0xD800 && code <= 0xDFFF);
    }
    const AbbreviationSetPtr random = debugmenu::makeRandomSet();
    EXPECT_EQ(random->count(), 1000);
    EXPECT_EQ(random->visibleName(), "Random Set");
    EXPECT_TRUE(random->list().first()->expansionString().startsWith("Random Expansion for a"));
}
