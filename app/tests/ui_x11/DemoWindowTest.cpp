#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QTest>

#include "foundation/ui/DrawingExtensions.h"
#include "foundation/ui/DynamicColor.h"
#include "foundation/ui/StatusItemView.h"
#include "foundation/ui/WindowClasses.h"

namespace {

class NoActions : public StatusItemActions {
  public:
    void debugOpening(const QString&) override {}
    bool isWindowVisible() const override { return false; }
    bool isWindowActive() const override { return false; }
    bool hasAttachedSheet() const override { return false; }
    void closeWindow() override {}
    void orderFront() override {}
    void openWindow() override {}
    void toggleSearchWithTypedText(bool) override {}
    void showStatusMenu() override {}
    void beep() override {}
    void updateStatus(bool) override {}
};

}  // namespace

// A small window with the status widget and a rounded background, shown on
// the X server and read back from the screen.
TEST(DemoWindowX11, RendersOnTheServer) {
    NoActions actions;
    platform::SystemClock clock;
    QWidget window;
    window.setWindowTitle(QStringLiteral("Quillmate demonstration"));
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* background = new LWBackgroundView;
    background->setFillColor(QMColor::petrolColor().effectiveColor());
    background->setCornerRadius(5);
    background->setFixedSize(100, 60);
    auto* status = new QMStatusItemView(actions, clock, 0);
    status->setFixedHeight(60);
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(QMColor::redColor());
    status->setImage(icon);
    layout->addWidget(background);
    layout->addWidget(status);
    window.setFixedSize(122, 60);
    window.move(50, 50);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(100);

    const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
    EXPECT_EQ(shot.size(), QSize(122, 60) * window.devicePixelRatio());
    EXPECT_EQ(shot.pixelColor(50, 30).rgb(), QMColor::petrolColor().effectiveColor().rgb());
    EXPECT_EQ(shot.pixelColor(100 + 3 + 8, 30).rgb(), QMColor::redColor().rgb());

    QMEscapeDismissWindow dialog(&window);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
}
