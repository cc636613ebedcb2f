#include "foundation/ui/WindowExtensions.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace WindowExtensions {

namespace {

ScreenArea areaOf(const QScreen* screen) {
    return screen == nullptr ? ScreenArea{}
                             : ScreenArea{screen->geometry(), screen->availableGeometry()};
}

// QRect's right() and bottom() are inclusive; the rules use exclusive edges.
int rightEdge(const QRect& r) {
    return r.x() + r.width();
}
int topEdge(const QRect& r) {
    return r.y() + r.height();
}

}  // namespace

QRect movedToScreen(const QRect& window, const QRect& visibleFrame) {
    if (visibleFrame.contains(window)) {
        return window;
    }
    QRect w = window;
    if (w.height() > visibleFrame.height()) {
        w.setHeight(visibleFrame.height());
    }
    if (w.width() > visibleFrame.width()) {
        w.setWidth(visibleFrame.width());
    }
    const int candidateX =
        rightEdge(w) > rightEdge(visibleFrame) ? rightEdge(visibleFrame) - w.width() : w.x();
    const int candidateY =
        topEdge(w) > topEdge(visibleFrame) ? topEdge(visibleFrame) - w.height() : w.y();
    w.moveTo(std::max(visibleFrame.x(), candidateX), std::max(visibleFrame.y(), candidateY));
    return w;
}

QRect centeredOn(const QRect& window, const QRect& screenFrame) {
    QRect w = window;
    w.moveTo(screenFrame.x() + (screenFrame.width() - window.width()) / 2,
             screenFrame.y() + (screenFrame.height() - window.height()) / 2);
    return w;
}

QRect completelyVisibleFrame(const QRect& window, const QList<ScreenArea>& screens,
                             const ScreenArea& mainScreen) {
    const ScreenArea* largest = nullptr;
    qint64 largestArea = 0;
    const ScreenArea* closest = nullptr;
    double closestDistance = 999999.999;
    for (const ScreenArea& screen : screens) {
        const QRect& v = screen.visibleFrame;
        if (v.contains(window)) {
            return window;
        }
        if (v.intersects(window)) {
            const QRect overlap = v.intersected(window);
            const qint64 area = qint64(overlap.width()) * overlap.height();
            if (area > largestArea) {
                largestArea = area;
                largest = &screen;
            }
            continue;
        }
        int dx = 0;
        if (v.x() >= rightEdge(window)) {
            dx = v.x() - rightEdge(window);
        } else if (window.x() >= rightEdge(v)) {
            dx = window.x() - rightEdge(v);
        }
        int dy = 0;
        if (v.y() >= topEdge(window)) {
            dy = v.y() - topEdge(window);
        } else if (window.y() >= topEdge(v)) {
            dy = window.y() - topEdge(v);
        }
        const double distance = (dx > 0 && dy > 0) ? std::min(dx, dy) : std::max(dx, dy);
        if (distance < closestDistance) {
            closestDistance = distance;
            closest = &screen;
        }
    }
    if (largest != nullptr) {
        return movedToScreen(window, largest->visibleFrame);
    }
    if (closest != nullptr) {
        return movedToScreen(window, closest->visibleFrame);
    }
    return movedToScreen(window, mainScreen.visibleFrame);
}

QString initialFrameText(const QSize& mainScreenSize) {
    const int sw = mainScreenSize.width();
    const int sh = mainScreenSize.height();
    return QString::asprintf("%d %d %d %d 0 0 %d %d ", (sw - 1100) / 2, sh - 723, 1100, 700, sw,
                             sh - 23);
}

QString frameKey(const QString& frameName) {
    return QStringLiteral("NSWindow Frame ") + frameName;
}

void fillScreen(QWidget& window, const QScreen* screen) {
    window.setGeometry(screen != nullptr ? screen->geometry() : QRect());
    window.update();
}

void fillMainScreen(QWidget& window) {
    fillScreen(window, QGuiApplication::primaryScreen());
}

void centerOnScreen(QWidget& window, const QScreen* screen) {
    window.setGeometry(centeredOn(window.geometry(), areaOf(screen).frame));
    window.update();
}

void centerOnMainScreen(QWidget& window) {
    centerOnScreen(window, QGuiApplication::primaryScreen());
}

void moveToScreen(QWidget& window, const QScreen* screen) {
    const QScreen* target = screen != nullptr ? screen : QGuiApplication::primaryScreen();
    window.setGeometry(movedToScreen(window.geometry(), areaOf(target).visibleFrame));
    window.update();
}

void makeCompletelyVisible(QWidget& window) {
    if (window.isMinimized()) {
        return;
    }
    if (QGuiApplication::mouseButtons() != Qt::NoButton) {
        QPointer<QWidget> guarded(&window);
        QTimer::singleShot(100, &window, [guarded] {
            if (guarded) {
                makeCompletelyVisible(*guarded);
            }
        });
        return;
    }
    window.setGeometry(completelyVisibleFrame(window.geometry(), screenAreas(), mainScreenArea()));
}

QWidget* focusView(const QWidget& window) {
    QWidget* focus = window.focusWidget();
    return focus != nullptr && window.isAncestorOf(focus) ? focus : nullptr;
}

QList<ScreenArea> screenAreas() {
    QList<ScreenArea> areas;
    for (const QScreen* screen : QGuiApplication::screens()) {
        areas.append(areaOf(screen));
    }
    return areas;
}

ScreenArea mainScreenArea() {
    return areaOf(QGuiApplication::primaryScreen());
}

}  // namespace WindowExtensions
