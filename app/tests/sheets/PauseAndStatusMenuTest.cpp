// The pause states, their sounds, the refusal while a sheet is open, and
// the tray menu: tags, the action-menu copy, the pause titles and the
// secure-input line.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "keystroke/shell/PauseStates.h"
#include "keystroke/shell/StatusMenu.h"

using namespace keystroke::shell;

TEST(PauseStates, TogglesWithTheSoundsTheSettingAsksFor) {
    const PauseFlags running{};
    const PauseFlags manual{true, false};
    const PauseFlags temporary{false, true};
    struct Case {
        const char* name;
        PauseFlags before;
        PauseSender sender;
        QString setting;
        PauseFlags after;
        QString sound;
    };
    const Case cases[] = {
        {"menu pauses silently", running, PauseSender::Menu, "", manual, ""},
        {"hot key, unset setting", running, PauseSender::HotKey, "", manual, "Down"},
        {"hot key resumes", manual, PauseSender::HotKey, "all", running, "Up"},
        {"next: hot key silent", running, PauseSender::HotKey, "next", manual, ""},
        {"next: end of temporary plays Up", temporary, PauseSender::PauseEnded, "next", running,
         "Up"},
        {"unset: end of temporary plays Up", temporary, PauseSender::PauseEnded, "", running, "Up"},
        {"hotkey setting: end of temporary silent", temporary, PauseSender::PauseEnded, "hotkey",
         running, ""},
        {"hotkey setting: hot key plays", running, PauseSender::HotKey, "hotkey", manual, "Down"},
        {"none: silent", running, PauseSender::HotKey, "none", manual, ""},
        {"unknown setting falls back to all", running, PauseSender::HotKey, "loud", manual,
         "Down"},
        {"toggle during temporary ends it", temporary, PauseSender::Menu, "", running, ""},
        {"script pauses", running, PauseSender::Script, "", manual, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PauseStep step = togglePause(c.before, c.sender, false, c.setting);
        EXPECT_FALSE(step.refused);
        EXPECT_EQ(step.flags, c.after);
        EXPECT_EQ(step.sound, c.sound);
    }
    EXPECT_EQ(pauseTemporarily(manual), temporary);
    EXPECT_EQ(pauseTemporarily(running), temporary);
}

TEST(PauseStates, AnOpenSheetRefusesOnlyTheUsersAndScriptsRequests) {
    for (const PauseSender sender : {PauseSender::Menu, PauseSender::HotKey, PauseSender::Script}) {
        const PauseStep step = togglePause({}, sender, true, "");
        EXPECT_TRUE(step.refused);
        EXPECT_EQ(step.flags, PauseFlags{});
        EXPECT_TRUE(step.sound.isEmpty());
    }
    // Expansion brackets a form with two toggles: the sheet opens between
    // them, or closes between them; either way the bracket closes and no
    // manual pause is left behind.
    PauseFlags flags;
    flags = togglePause(flags, PauseSender::Processing, false, "").flags;
    EXPECT_TRUE(flags.manual);
    flags = togglePause(flags, PauseSender::Processing, true, "").flags;
    EXPECT_FALSE(flags.paused());
    flags = togglePause(flags, PauseSender::Processing, true, "").flags;
    flags = togglePause(flags, PauseSender::Processing, false, "").flags;
    EXPECT_FALSE(flags.paused());
    EXPECT_FALSE(togglePause({false, true}, PauseSender::PauseEnded, true, "").refused);
}

TEST(StatusMenu, ItemsCarryTagsAndTheActionMenuIsAReducedCopy) {
    StatusMenu status;
    QMenu& menu = *status.menu();
    for (const int tag : {-1, -2, -3, -4, -5, -6}) {
        EXPECT_NE(StatusMenu::actionWithTag(menu, tag), nullptr) << tag;
    }
    EXPECT_EQ(StatusMenu::actionWithTag(menu, -7), nullptr);
    EXPECT_FALSE(StatusMenu::actionWithTag(menu, -6)->isVisible());

    QMenu* actions = status.actionMenu();
    EXPECT_EQ(status.actionMenu(), actions);  // made once
    for (const int tag : {-2, -4, -5, -6}) {
        EXPECT_EQ(StatusMenu::actionWithTag(*actions, tag), nullptr) << tag;
    }
    ASSERT_NE(StatusMenu::actionWithTag(*actions, -1), nullptr);
    // The separator above the define items went with them: no two
    // separators follow each other.
    const QList<QAction*> items = actions->actions();
    for (qsizetype index = 1; index < items.size(); ++index) {
        EXPECT_FALSE(items[index]->isSeparator() && items[index - 1]->isSeparator());
    }
    EXPECT_EQ(items.size(), menu.actions().size() - 5);

    status.setPaused(true);
    EXPECT_EQ(StatusMenu::actionWithTag(menu, -1)->text(), "Resume Expansions");
    EXPECT_EQ(StatusMenu::actionWithTag(*actions, -1)->text(), "Resume Expansions");
    status.setPaused(false);
    EXPECT_EQ(StatusMenu::actionWithTag(*actions, -1)->text(), "Pause Expansions");

    status.setKeyEquivalent(-1, QKeySequence("Ctrl+Alt+T"));
    EXPECT_EQ(StatusMenu::actionWithTag(menu, -1)->shortcut(), QKeySequence("Ctrl+Alt+T"));
    EXPECT_EQ(StatusMenu::actionWithTag(*actions, -1)->shortcut(), QKeySequence("Ctrl+Alt+T"));
}

TEST(StatusMenu, AMenuWithoutDefineItemsKeepsItsSeparators) {
    QMenu menu;
    menu.addAction("Pause")->setData(-1);
    menu.addSeparator();
    menu.addAction("Quit")->setData(1);
    const auto copy = StatusMenu::makeActionMenu(menu);
    EXPECT_EQ(copy->actions().size(), 3);
    EXPECT_TRUE(copy->actions().at(1)->isSeparator());
}

TEST(StatusMenu, TheSecureInputLineNamesTheHolderAndIsReused) {
    StatusMenu status;
    SecureInputFacts facts;
    facts.flag = 1;
    facts.pids = {4242};
    facts.describe = [](pid_t pid) -> std::optional<SecureInputHolder> {
        if (pid == 4242) {
            return SecureInputHolder{"KeePassXC", 4};
        }
        return std::nullopt;
    };
    status.setSecureInputFactsSource([&facts] { return facts; });
    status.setIconToExplain("QsmallPW");
    QAction* line = StatusMenu::actionWithTag(*status.menu(), -7);
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->isEnabled());
    EXPECT_TRUE(line->isVisible());
    EXPECT_TRUE(line->text().contains("KeePassXC"));
    EXPECT_EQ(status.secureInputHolder().category, 4);
    EXPECT_EQ(status.toolTip(), line->text());
    // Just below the explanation line.
    const QList<QAction*> items = status.menu()->actions();
    EXPECT_EQ(items.indexOf(line), items.indexOf(StatusMenu::actionWithTag(*status.menu(), -6)) + 1);

    status.setIconToExplain("QsmallPause");
    EXPECT_FALSE(line->isVisible());
    EXPECT_TRUE(status.toolTip().isEmpty());

    // The holder has quit meanwhile.
    facts.describe = [](pid_t) -> std::optional<SecureInputHolder> { return std::nullopt; };
    status.setIconToExplain("QsmallPW");
    EXPECT_EQ(StatusMenu::actionWithTag(*status.menu(), -7), line);
    EXPECT_TRUE(line->isVisible());
    EXPECT_EQ(status.secureInputHolder().category, 6);

    status.setIconToExplain(QString());
    EXPECT_FALSE(line->isVisible());
    EXPECT_FALSE(StatusMenu::actionWithTag(*status.menu(), -6)->isVisible());
}

TEST(StatusMenu, AnUnknownHolderIsTheFrontApplicationOrUnknown) {
    SecureInputFacts facts;
    facts.flag = 0;
    facts.frontName = "Terminal";
    EXPECT_EQ(findSecureInputHolder(facts).name, "Terminal");
    facts.weAreFront = true;
    EXPECT_EQ(findSecureInputHolder(facts).name, "an unknown application");
    EXPECT_EQ(findSecureInputHolder(facts).category, 0);
}
