#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>

#include "foundation/ui/StatusItemView.h"
#include "platform/sim/FakeClock.h"

using namespace std::chrono_literals;

namespace {

class RecordingActions : public StatusItemActions {
  public:
    void debugOpening(const QString& reason) override { log << "debug:" + reason; }
    bool isWindowVisible() const override { return visible; }
    bool isWindowActive() const override { return active; }
    bool hasAttachedSheet() const override { return sheet; }
    void closeWindow() override { log << "close"; }
    void orderFront() override { log << "front"; }
    void openWindow() override { log << "open"; }
    void toggleSearchWithTypedText(bool typed) override { log << (typed ? "search+" : "search"); }
    void showStatusMenu() override { log << "menu"; }
    void beep() override { log << "beep"; }
    void updateStatus(bool force) override { log << (force ? "update!" : "update"); }

    bool visible = false;
    bool active = false;
    bool sheet = false;
    QStringList log;
};

}  // namespace

TEST(StatusItem, ClicksAndLongPresses) {
    RecordingActions actions;
    platform::sim::FakeClock clock;
    StatusItemMouse mouse(actions, clock);

    mouse.mouseDown(Qt::NoModifier);
    EXPECT_TRUE(mouse.highlighted());
    clock.advance(700ms);
    mouse.poll();
    mouse.mouseUp(Qt::NoModifier);
    EXPECT_EQ(actions.log, QStringList({"debug:status mouse-up", "open"}));

    // Held for 0.75 s: the menu opens without a release, and the release
    // that follows does nothing.
    actions.log.clear();
    mouse.mouseDown(Qt::NoModifier);
    clock.advance(750ms);
    mouse.poll();
    EXPECT_EQ(actions.log, QStringList({"menu"}));
    mouse.mouseUp(Qt::NoModifier);
    EXPECT_EQ(actions.log, QStringList({"menu"}));
    EXPECT_FALSE(mouse.highlighted());

    // Out and back in cancels the long press for good; release inside clicks.
    actions.log.clear();
    mouse.mouseDown(Qt::NoModifier);
    mouse.mouseDragged(false);
    mouse.mouseDragged(true);
    clock.advance(2s);
    mouse.poll();
    EXPECT_TRUE(actions.log.isEmpty());
    mouse.mouseUp(Qt::NoModifier);
    EXPECT_EQ(actions.log.last(), QStringLiteral("open"));

    // Released outside: nothing.
    actions.log.clear();
    mouse.mouseDown(Qt::NoModifier);
    mouse.mouseDragged(false);
    mouse.mouseUp(Qt::NoModifier);
    EXPECT_TRUE(actions.log.isEmpty());
}

TEST(StatusItem, ModifiersButtonsAndWindowStates) {
    RecordingActions actions;
    platform::sim::FakeClock clock;
    StatusItemMouse mouse(actions, clock);

    for (Qt::KeyboardModifier modifier : {Qt::ControlModifier, Qt::AltModifier}) {
        actions.log.clear();
        mouse.mouseDown(modifier);
        EXPECT_EQ(actions.log, QStringList({"menu"}));
    }
    actions.log.clear();
    mouse.rightMouseDown();
    mouse.otherMouseDown();
    EXPECT_EQ(actions.log, QStringList({"menu", "menu"}));

    actions.log.clear();
    mouse.mouseDown(Qt::NoModifier);
    mouse.mouseUp(Qt::ShiftModifier);
    EXPECT_EQ(actions.log, QStringList({"debug:status mouse-up", "search"}));

    struct WindowCase {
        bool visible, active, sheet;
        const char* action;
    };
    for (const WindowCase& c :
         {WindowCase{true, true, true, "beep"}, WindowCase{true, true, false, "close"},
          WindowCase{true, false, false, "front"}, WindowCase{false, false, false, "open"}}) {
        actions.visible = c.visible;
        actions.active = c.active;
        actions.sheet = c.sheet;
        actions.log.clear();
        mouse.mouseDown(Qt::NoModifier);
        mouse.mouseUp(Qt::NoModifier);
        EXPECT_EQ(actions.log.last(), QString::fromLatin1(c.action));
    }
}

TEST(StatusItem, ViewDrawsAndRefreshes) {
    RecordingActions actions;
    platform::sim::FakeClock clock;
    EXPECT_FALSE(iconRefreshInterval(0.5).has_value());
    EXPECT_EQ(iconRefreshInterval(2.0), std::chrono::milliseconds(2000));

    QMStatusItemView quiet(actions, clock, 0.5);
    EXPECT_FALSE(quiet.hasIconRefreshTimer());
    QMStatusItemView view(actions, clock, 2.0);
    EXPECT_TRUE(view.hasIconRefreshTimer());
    EXPECT_EQ(view.width(), 22);

    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::black);
    view.setImage(icon);
    const int after = view.redrawRequests();
    view.setImage(icon);
    EXPECT_EQ(view.redrawRequests(), after);

    view.resize(22, 24);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &press);
    const QImage pressed = view.grab().toImage();
    EXPECT_EQ(pressed.pixelColor(4, 12), QColor(Qt::black));  // the icon, inset 3
    EXPECT_NE(pressed.pixelColor(1, 1).alpha(), 0);           // the highlight
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &release);
    EXPECT_EQ(actions.log.last(), QStringLiteral("open"));
}

TEST(StatusItem, TheTrayReportsLongPressesAndDrags) {
    RecordingActions actions;
    platform::sim::FakeClock clock;
    QMStatusTray tray(actions, clock);
    const QRect icon(0, 0, 22, 22);
    const auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button) {
        QMouseEvent event(type, at, at, button,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : button,
                          Qt::NoModifier);
        return tray.handleIconMouseEvent(&event, icon);
    };

    // A long press on the icon opens the menu; the release does nothing more.
    EXPECT_TRUE(send(QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton));
    clock.advance(800ms);
    tray.pollLongPress();
    EXPECT_EQ(actions.log, QStringList({"menu"}));
    EXPECT_TRUE(send(QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton));
    EXPECT_EQ(actions.log, QStringList({"menu"}));

    // Dragged off the icon and released there: no click.
    actions.log.clear();
    send(QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    EXPECT_TRUE(send(QEvent::MouseMove, {60, 5}, Qt::LeftButton));
    send(QEvent::MouseButtonRelease, {60, 5}, Qt::LeftButton);
    EXPECT_TRUE(actions.log.isEmpty());

    // A short press and release is the click.
    send(QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    clock.advance(100ms);
    tray.pollLongPress();
    send(QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton);
    EXPECT_EQ(actions.log.last(), QStringLiteral("open"));

    // The right button stays with the tray's own context request.
    EXPECT_FALSE(send(QEvent::MouseButtonPress, {5, 5}, Qt::RightButton));
}
