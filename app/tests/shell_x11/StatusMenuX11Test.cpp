// The tray menu on the test X server: opened at the screen's right edge, it
// stays on the screen when a long line appears in it while it is open.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QtTest/QTest>

#include "keystroke/shell/StatusMenu.h"

using keystroke::shell::SecureInputFacts;
using keystroke::shell::SecureInputHolder;
using keystroke::shell::StatusMenu;

TEST(StatusMenuOnScreen, ALineThatWidensTheOpenMenuKeepsItOnTheScreen) {
    StatusMenu status;
    status.setSecureInputFactsSource([] {
        SecureInputFacts facts;
        facts.flag = 1;
        facts.pids = {4242};
        facts.describe = [](pid_t) {
            return std::optional<SecureInputHolder>(SecureInputHolder{
                QStringLiteral("An application with a rather long name indeed"), 1});
        };
        return facts;
    });
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QMenu& menu = *status.menu();
    menu.popup(QPoint(screen.right() - 2, screen.top() + 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    const int narrow = menu.width();

    status.setIconToExplain(QStringLiteral("QsmallPW"));
    QTest::qWait(100);
    EXPECT_GT(menu.width(), narrow) << "the secure-input line widens the menu";
    EXPECT_LE(menu.geometry().right(), screen.right());
    EXPECT_GE(menu.geometry().left(), screen.left());
    menu.hide();
}
