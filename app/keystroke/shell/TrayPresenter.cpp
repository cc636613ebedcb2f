#include "keystroke/shell/TrayPresenter.h"

#include <QGuiApplication>

#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <algorithm>

#include "foundation/Logger.h"
#include "keystroke/shell/StatusMenu.h"

namespace keystroke::shell {

TrayPresenter::TrayPresenter(QObject* parent) : QObject(parent) {
    retry_.setInterval(kHostRetryInterval);
    connect(&retry_, &QTimer::timeout, this, &TrayPresenter::ensureIcon);
    ensureIcon();
}

TrayPresenter::~TrayPresenter() {
    delete menu_;
}

QIcon TrayPresenter::iconForName(const QString& name) {
    QColor colour(60, 60, 60);
    QString mark;
    if (name == QLatin1String("QsmallDis")) {
        colour = QColor(150, 150, 150);
    } else if (name == QLatin1String("QsmallX")) {
        colour = QColor(200, 40, 40);
        mark = QStringLiteral("×");
    } else if (name == QLatin1String("QsmallPW")) {
        colour = QColor(220, 130, 0);
        mark = QStringLiteral("•");
    } else if (name == QLatin1String("QsmallPause")) {
        colour = QColor(40, 90, 200);
        mark = QStringLiteral("‖");
    }
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(2, 2, 28, 28);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(18);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("Q"));
    if (!mark.isEmpty()) {
        font.setPixelSize(14);
        painter.setFont(font);
        painter.drawText(QRect(16, 16, 16, 16), Qt::AlignCenter, mark);
    }
    painter.end();
    return QIcon(pixmap);
}

bool TrayPresenter::hasTrayIcon() const {
    return tray_ != nullptr && tray_->isVisible();
}

void TrayPresenter::setActions(std::function<void()> togglePause, std::function<void()> quit) {
    togglePause_ = std::move(togglePause);
    quit_ = std::move(quit);
}

void TrayPresenter::ensureIcon() {
    if (tray_ != nullptr) {
        retry_.stop();
        return;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!reportedMissingHost_) {
            reportedMissingHost_ = true;
            Logger::logWithLevel(Logger::Info,
                                 "no tray on this desktop: Quillmate runs without its icon");
        }
        if (!retry_.isActive()) {
            retry_.start();
        }
        return;
    }
    retry_.stop();
    menu_ = new QMenu();
    QAction* pause = menu_->addAction(QStringLiteral("Pause Expansion"));
    connect(pause, &QAction::triggered, this, [this] {
        if (togglePause_) {
            togglePause_();
        }
    });
    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("Quit Quillmate"));
    connect(quit, &QAction::triggered, this, [this] {
        if (quit_) {
            quit_();
        }
    });
    tray_ = new QSystemTrayIcon(this);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && shiftClick_ &&
            (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier)) {
            shiftClick_();
        }
    });
    connect(tray_, &QSystemTrayIcon::messageClicked, this, &TrayPresenter::messageClicked);
    tray_->setContextMenu(statusMenu_ ? statusMenu_->menu() : menu_);
    tray_->setIcon(iconForName(iconName_));
    tray_->setToolTip(text_.isEmpty() ? QStringLiteral("Quillmate") : text_);
    tray_->show();
    Logger::logWithLevel(Logger::Info, "tray icon shown");
}

bool TrayPresenter::needsExplanation(const QString& iconName) {
    return iconName == QLatin1String("QsmallDis") || iconName == QLatin1String("QsmallPW") ||
           iconName == QLatin1String("QsmallPause") || iconName == QLatin1String("QsmallX");
}

void TrayPresenter::setStatusMenu(StatusMenu* statusMenu) {
    statusMenu_ = statusMenu;
    if (tray_ != nullptr && statusMenu_) {
        tray_->setContextMenu(statusMenu_->menu());
    }
}

void TrayPresenter::showStatus(const QString& iconName, const QString& userText) {
    iconName_ = iconName;
    text_ = userText;
    if (statusMenu_) {
        statusMenu_->setIconToExplain(needsExplanation(iconName) ? iconName : QString());
        if (!statusMenu_->toolTip().isEmpty()) {
            text_ = statusMenu_->toolTip();
        }
    }
    if (tray_ == nullptr) {
        return;
    }
    tray_->setIcon(iconForName(iconName));
    tray_->setToolTip(text_.isEmpty() ? QStringLiteral("Quillmate") : text_);
    if (menu_ != nullptr && !menu_->actions().isEmpty()) {
        menu_->actions().first()->setText(iconName == QLatin1String("QsmallPause")
                                              ? QStringLiteral("Resume Expansion")
                                              : QStringLiteral("Pause Expansion"));
    }
}

int TrayPresenter::messageMilliseconds(const QString& text) {
    // Long enough to notice and then read at a slow pace (ten characters a
    // second): at least 15 s (the toolkit's 10 s were gone before the first
    // start's note was read), at most 30 s.
    return std::clamp(int(text.size()) * 100, 15000, 30000);
}

void TrayPresenter::showMessage(const QString& title, const QString& text) {
    showMessage(title, text, {});
}

void TrayPresenter::showMessage(const QString& title, const QString& text, std::function<void()> clicked) {
    // A click answers the message on show now, not an earlier one.
    messageClicked_ = std::move(clicked);
    if (tray_ != nullptr && tray_->isVisible() && QSystemTrayIcon::supportsMessages()) {
        tray_->showMessage(title, text, QSystemTrayIcon::Information, messageMilliseconds(text));
        return;
    }
    Logger::logWithLevel(Logger::Info, "%@: %@", title, text);
}

void TrayPresenter::messageClicked() {
    if (messageClicked_) {
        messageClicked_();
    }
}

}  // namespace keystroke::shell
