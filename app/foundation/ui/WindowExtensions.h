#pragma once
// Window placement: fill or centre a window on a screen, pull it into a
// screen's visible area, bring it back onto the screen that shows most of it;
// and the saved-frame text a new main window starts from.
//
// Qt's screen geometry has y growing downwards; the rules below only compare
// edges, so they hold in either orientation as long as "top" means the edge
// with the larger y, as it does here.
#include <QList>
#include <QRect>
#include <QString>

class QScreen;
class QWidget;

namespace WindowExtensions {

// The geometry the rules work on: a screen's full frame and visible frame
// (without panels and docks).
struct ScreenArea {
    QRect frame;
    QRect visibleFrame;
};

// The window frame pulled into the visible frame: clipped to its size, then
// pushed in from the right/top, then from the left/bottom.
QRect movedToScreen(const QRect& window, const QRect& visibleFrame);
// The frame centred on the screen's full frame, size kept.
QRect centeredOn(const QRect& window, const QRect& screenFrame);
// Where makeCompletelyVisible puts the window: unchanged when one screen's
// visible frame holds it; else on the screen showing most of it (the first of
// equals); else on the nearest screen (the smaller gap of a diagonal); else
// on the main screen.
QRect completelyVisibleFrame(const QRect& window, const QList<ScreenArea>& screens,
                             const ScreenArea& mainScreen);

// The saved-frame text for a 1100 × 700 window centred horizontally, its top
// 23 points below the screen's top: "%d %d %d %d 0 0 %d %d ".
QString initialFrameText(const QSize& mainScreenSize);
// The settings key of a saved frame.
QString frameKey(const QString& frameName);

// The same rules on real widgets and screens.
void fillScreen(QWidget& window, const QScreen* screen);
void fillMainScreen(QWidget& window);
void centerOnScreen(QWidget& window, const QScreen* screen);
void centerOnMainScreen(QWidget& window);
void moveToScreen(QWidget& window, const QScreen* screen);
// Reschedules itself every 0.1 s while a mouse button is held.
void makeCompletelyVisible(QWidget& window);
// The widget with keyboard focus inside the window, or none.
QWidget* focusView(const QWidget& window);

QList<ScreenArea> screenAreas();
ScreenArea mainScreenArea();

}  // namespace WindowExtensions
