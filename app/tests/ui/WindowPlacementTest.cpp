#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMap>

#include "foundation/ui/WindowClasses.h"
#include "foundation/ui/WindowExtensions.h"

using WindowExtensions::ScreenArea;

TEST(WindowPlacement, MoveToScreenPullsTheWindowIn) {
    const QRect visible(0, 25, 1440, 875);
    struct Case {
        QRect window;
        QRect expected;
    };
    const Case cases[] = {
        {QRect(100, 100, 400, 300), QRect(100, 100, 400, 300)},    // inside: untouched
        {QRect(-200, 100, 2000, 300), QRect(0, 100, 1440, 300)},   // wider than the screen
        {QRect(1300, 100, 400, 300), QRect(1040, 100, 400, 300)},  // sticks out on the right
        {QRect(-50, 0, 400, 300), QRect(0, 25, 400, 300)},     // out on the left and the low side
        {QRect(10, 800, 400, 300), QRect(10, 600, 400, 300)},  // beyond the high edge
        {QRect(10, 10, 3000, 3000), QRect(0, 25, 1440, 875)},  // larger both ways
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WindowExtensions::movedToScreen(c.window, visible), c.expected) << c.window.x();
    }
    EXPECT_EQ(WindowExtensions::centeredOn(QRect(0, 0, 100, 50), QRect(0, 0, 1920, 1080)),
              QRect(910, 515, 100, 50));
}

TEST(WindowPlacement, CompletelyVisibleChoosesTheRightScreen) {
    const ScreenArea left{QRect(0, 0, 1000, 800), QRect(0, 0, 1000, 800)};
    const ScreenArea right{QRect(1000, 0, 1000, 800), QRect(1000, 0, 1000, 800)};
    const QList<ScreenArea> screens{left, right};

    // Inside one screen: nothing moves.
    EXPECT_EQ(WindowExtensions::completelyVisibleFrame(QRect(10, 10, 100, 100), screens, left),
              QRect(10, 10, 100, 100));
    // More of it on the right screen.
    EXPECT_EQ(WindowExtensions::completelyVisibleFrame(QRect(900, 10, 400, 100), screens, left),
              QRect(1000, 10, 400, 100));
    // A tie goes to the first screen in order.
    EXPECT_EQ(WindowExtensions::completelyVisibleFrame(QRect(800, 10, 400, 100), screens, left),
              QRect(600, 10, 400, 100));

    // In the gap between two screens: the nearer one.
    const ScreenArea far{QRect(1500, 0, 1000, 800), QRect(1500, 0, 1000, 800)};
    EXPECT_EQ(
        WindowExtensions::completelyVisibleFrame(QRect(1050, 10, 100, 100), {left, far}, left),
        QRect(900, 10, 100, 100));
    // Diagonally off: the smaller of the two gaps counts, not the diagonal.
    const ScreenArea a{QRect(0, 0, 100, 100), QRect(0, 0, 100, 100)};
    const ScreenArea b{QRect(100, 410, 100, 100), QRect(100, 410, 100, 100)};
    // To a: gaps 30 and 200, distance 30 (the diagonal would be 202); to b:
    // no horizontal gap and 100 vertically, distance 100.
    EXPECT_EQ(WindowExtensions::completelyVisibleFrame(QRect(130, 300, 10, 10), {a, b}, b),
              QRect(90, 90, 10, 10));
    // No screens at all: the main screen.
    EXPECT_EQ(WindowExtensions::completelyVisibleFrame(QRect(5000, 10, 100, 100), {}, left),
              QRect(900, 10, 100, 100));
}

TEST(WindowPlacement, SavedFrameSeededOnce) {
    EXPECT_EQ(WindowExtensions::initialFrameText(QSize(1920, 1080)),
              QStringLiteral("410 357 1100 700 0 0 1920 1057 "));
    QMap<QString, QString> settings;
    FrameStore store{[&](const QString& key) -> std::optional<QString> {
                         if (!settings.contains(key))
                             return std::nullopt;
                         return settings.value(key);
                     },
                     [&](const QString& key, const QString& text) { settings.insert(key, text); }};
    QMWindow::setWindowPref(store, QStringLiteral("quillmateWindow"), QSize(1920, 1080));
    EXPECT_EQ(settings.value(QStringLiteral("NSWindow Frame quillmateWindow")),
              QStringLiteral("410 357 1100 700 0 0 1920 1057 "));
    settings.insert(QStringLiteral("NSWindow Frame quillmateWindow"),
                    QStringLiteral("1 2 3 4 0 0 5 6 "));
    QMWindow::setWindowPref(store, QStringLiteral("quillmateWindow"), QSize(1920, 1080));
    EXPECT_EQ(settings.value(QStringLiteral("NSWindow Frame quillmateWindow")),
              QStringLiteral("1 2 3 4 0 0 5 6 "));
}

TEST(WindowClasses, EscapeDismissesOrEndsTheSheet) {
    QWidget parent;
    QMEscapeDismissWindow sheet(&parent);
    sheet.setWindowModality(Qt::WindowModal);
    int result = -1;
    QObject::connect(&sheet, &QDialog::finished, [&](int r) { result = r; });
    sheet.show();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&sheet, &escape);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(sheet.isVisible());

    QMEscapeDismissWindow window;
    window.show();
    window.cancelOperation();
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.isSheet());

    LWTransparentPanel panel;
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&panel, &key);
    EXPECT_TRUE(key.isAccepted());
    EXPECT_TRUE(panel.testAttribute(Qt::WA_TranslucentBackground));
}
