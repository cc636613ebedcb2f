#include "foundation/ui/StatusItemView.h"

#include <QApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>

#include "foundation/ui/DynamicColor.h"

Q_LOGGING_CATEGORY(lcStatusItem, "quillmate.statusitem", QtWarningMsg)

void StatusItemMouse::mouseDown(Qt::KeyboardModifiers modifiers) {
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier)) {
        openMenu();
        return;
    }
    longPressDeadline_ = clock_.now() + longPressDelay;
    mouseTracking_ = true;
    mouseTrackingInside_ = true;
}

void StatusItemMouse::mouseDragged(bool inside) {
    if (!mouseTracking_ || inside == mouseTrackingInside_) {
        return;
    }
    mouseTrackingInside_ = inside;
    if (!inside) {
        longPressDeadline_.reset();  // coming back in starts no new timer
    }
}

void StatusItemMouse::mouseUp(Qt::KeyboardModifiers modifiers) {
    qCDebug(lcStatusItem) << "mouse up";
    longPressDeadline_.reset();
    const bool click = mouseTracking_ && mouseTrackingInside_;
    mouseTracking_ = false;
    mouseTrackingInside_ = false;
    if (click) {
        clickAction(modifiers);
    }
}

void StatusItemMouse::poll() {
    if (longPressDeadline_ && clock_.now() >= *longPressDeadline_ && mouseTracking_ &&
        mouseTrackingInside_) {
        openMenu();
    }
}

void StatusItemMouse::openMenu() {
    longPressDeadline_.reset();
    mouseTracking_ = false;
    mouseTrackingInside_ = false;
    withMenu_ = true;
    actions_.showStatusMenu();
    withMenu_ = false;
}

void StatusItemMouse::clickAction(Qt::KeyboardModifiers modifiers) {
    actions_.debugOpening(QStringLiteral("status mouse-up"));
    if (modifiers & Qt::ShiftModifier) {
        actions_.toggleSearchWithTypedText(false);
        return;
    }
    if (actions_.isWindowVisible() && actions_.isWindowActive()) {
        if (actions_.hasAttachedSheet()) {
            actions_.beep();
        } else {
            actions_.closeWindow();
        }
    } else if (actions_.isWindowVisible()) {
        actions_.orderFront();
    } else {
        actions_.openWindow();
    }
}

std::optional<std::chrono::milliseconds> iconRefreshInterval(double seconds) {
    if (!(seconds >= 1.0)) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
}

QMStatusItemView::QMStatusItemView(StatusItemActions& actions, const platform::Clock& clock,
                                   double iconUpdateSeconds, QWidget* parent)
    : QWidget(parent), actions_(actions), mouse_(actions, clock) {
    setFixedWidth(viewWidth);
    longPressTimer_.setSingleShot(true);
    connect(&longPressTimer_, &QTimer::timeout, this, [this] {
        mouse_.poll();
        redraw();
    });
    if (const auto interval = iconRefreshInterval(iconUpdateSeconds)) {
        qCDebug(lcStatusItem) << "automatic icon updates:" << iconUpdateSeconds << "sec";
        iconTimer_.setInterval(*interval);
        connect(&iconTimer_, &QTimer::timeout, this, [this] { actions_.updateStatus(true); });
        iconTimer_.start();
    }
}

void QMStatusItemView::setImage(const QImage& image) {
    if (image.cacheKey() == iconImage_.cacheKey() && !iconImage_.isNull()) {
        return;
    }
    iconImage_ = image;
    redraw();
}

void QMStatusItemView::redraw() {
    ++redrawRequests_;
    update();
}

void QMStatusItemView::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QPainter painter(this);
    const QRect bounds = rect();
    if (mouse_.highlighted()) {
        const LWDynamicColor highlight = LWDynamicColor::lightColorDarkColor(
            QColor::fromRgbF(0, 0, 0, 0.1f), QColor::fromRgbF(1, 1, 1, 0.2f));
        painter.fillRect(
            QRect(bounds.x(), bounds.y(), bounds.width() - highlightInset, bounds.height()),
            highlight.effectiveColor(this));
    }
    if (iconImage_.isNull()) {
        return;
    }
    const QSize size = iconImage_.size();
    painter.drawImage(
        QRect(QPoint(bounds.x() + iconInset, bounds.y() + (bounds.height() - size.height()) / 2),
              size),
        iconImage_);
}

void QMStatusItemView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        mouse_.mouseDown(event->modifiers());
        if (mouse_.longPressDeadline()) {
            longPressTimer_.start(StatusItemMouse::longPressDelay);
        }
    } else if (event->button() == Qt::RightButton) {
        longPressTimer_.stop();
        mouse_.rightMouseDown();
    } else {
        longPressTimer_.stop();
        mouse_.otherMouseDown();
    }
    redraw();
}

void QMStatusItemView::mouseMoveEvent(QMouseEvent* event) {
    qCDebug(lcStatusItem) << "mouse dragged:" << event->position() << rect();
    mouse_.mouseDragged(rect().contains(event->position().toPoint()));
    if (!mouse_.longPressDeadline()) {
        longPressTimer_.stop();
    }
    redraw();
}

void QMStatusItemView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        longPressTimer_.stop();
        mouse_.mouseUp(event->modifiers());
        redraw();
    }
}

void QMStatusItemView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        qCDebug(lcStatusItem) << "Quillmate view changed appearance ("
                              << Appearance::darkAppearance() << ")";
        actions_.updateStatus(true);
    }
    QWidget::changeEvent(event);
}

QMStatusTray::QMStatusTray(StatusItemActions& actions, const platform::Clock& clock,
                           QObject* parent)
    : QObject(parent), mouse_(actions, clock) {
    connect(&tray_, &QSystemTrayIcon::activated, this, &QMStatusTray::activated);
    longPressTimer_.setInterval(50);
    connect(&longPressTimer_, &QTimer::timeout, this, [this] {
        mouse_.poll();
        if (!mouse_.longPressDeadline()) {
            longPressTimer_.stop();
        }
    });
    // The X11 tray icon is a window of this process, created by the toolkit
    // without a handle for us: its mouse events are recognised by its class.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installEventFilter(this);
    }
}

QMStatusTray::~QMStatusTray() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
}

bool QMStatusTray::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
            break;
        default:
            return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") != 0) {
        return false;
    }
    return handleIconMouseEvent(event, widget->rect());
}

bool QMStatusTray::handleIconMouseEvent(QEvent* event, const QRect& iconRect) {
    auto* mouseEvent = static_cast<QMouseEvent*>(event);
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (mouseEvent->button() != Qt::LeftButton) {
                return false;  // the tray's own context and middle-click rules
            }
            mouse_.mouseDown(mouseEvent->modifiers());
            if (mouse_.longPressDeadline()) {
                longPressTimer_.start();
            }
            return true;
        case QEvent::MouseMove:
            if (!mouse_.mouseTracking()) {
                return false;
            }
            mouse_.mouseDragged(iconRect.contains(mouseEvent->position().toPoint()));
            return true;
        case QEvent::MouseButtonRelease:
            if (mouseEvent->button() != Qt::LeftButton) {
                return false;
            }
            longPressTimer_.stop();
            mouse_.mouseUp(mouseEvent->modifiers());
            return true;
        default:
            return false;
    }
}

void QMStatusTray::setImage(const QImage& image) {
    tray_.setIcon(QIcon(QPixmap::fromImage(image)));
}

void QMStatusTray::activated(QSystemTrayIcon::ActivationReason reason) {
    // The tray reports finished gestures, not presses: a click arrives as one
    // activation and goes through the same rules as a press and release.
    switch (reason) {
        case QSystemTrayIcon::Trigger:
        case QSystemTrayIcon::DoubleClick: {
            const Qt::KeyboardModifiers modifiers = QApplication::queryKeyboardModifiers();
            mouse_.mouseDown(modifiers);
            if (mouse_.mouseTracking()) {
                mouse_.mouseUp(modifiers);
            }
            break;
        }
        case QSystemTrayIcon::Context:
            mouse_.rightMouseDown();
            break;
        case QSystemTrayIcon::MiddleClick:
            mouse_.otherMouseDown();
            break;
        case QSystemTrayIcon::Unknown:
            break;
    }
}
