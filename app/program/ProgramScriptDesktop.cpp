#include "program/ProgramScriptDesktop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QThread>
#include <QUrl>
#include <QWidget>

#include <algorithm>

namespace program {

namespace {

// Windows and the pause belong to the application's thread; a script that
// runs elsewhere has its requests carried there.
template <typename Work>
void onApplicationThread(Work work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() == application->thread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

// An alert that comes up centred over an area of the screen (the window the
// person types in), kept on that screen, instead of in the screen's middle.
// The place is set once the message box has taken its size, before the
// window is mapped, so that it never shows anywhere else first.
class AlertOverArea final : public QMessageBox {
  public:
    AlertOverArea(const QString& text, const QRect& area)
        : QMessageBox(QMessageBox::Critical, QStringLiteral("Quillmate"), text,
                      QMessageBox::NoButton, nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint),
          area_(area) {}

  protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        if (event->spontaneous() || !area_.isValid()) {
            return;
        }
        QRect placed(QPoint(), size());
        placed.moveCenter(area_.center());
        if (const QScreen* screen = QGuiApplication::screenAt(area_.center())) {
            const QRect free = screen->availableGeometry();
            placed.moveLeft(std::clamp(placed.left(), free.left(),
                                       std::max(free.left(), free.right() - placed.width())));
            placed.moveTop(std::clamp(placed.top(), free.top(),
                                      std::max(free.top(), free.bottom() - placed.height())));
        }
        move(placed.topLeft());
    }

  private:
    QRect area_;
};

}  // namespace

ScriptDesktop::Pause ProgramScriptDesktop::pauseState() {
    return services_.pauseState ? services_.pauseState() : ScriptDesktop::pauseState();
}

void ProgramScriptDesktop::setPauseState(Pause pause) {
    if (services_.setPauseState) {
        onApplicationThread([this, pause] { services_.setPauseState(pause); });
    }
}

std::optional<QString> ProgramScriptDesktop::frontWindow() {
    return services_.frontWindow ? services_.frontWindow() : std::nullopt;
}

void ProgramScriptDesktop::raiseWindow(const QString& token) {
    if (services_.raiseWindow) {
        onApplicationThread([this, token] { services_.raiseWindow(token); });
    }
}

void ProgramScriptDesktop::showMissingInterpreterAlert(const QString& family) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        ScriptDesktop::showMissingInterpreterAlert(family);
        return;
    }
    onApplicationThread([this, family] {
        // The person is typing in another window: the alert comes up over
        // it without taking the keyboard, so that the keys typed after the
        // abbreviation still go where they were typed and nothing they type
        // closes it unread. A click makes it an ordinary window.
        QPointer<QMessageBox>& shown = alerts_[family];
        if (shown) {
            shown->raise();
            return;
        }
        const MissingInterpreterAlert texts = missingInterpreterAlert(family);
        auto* alert = new AlertOverArea(
            texts.message, services_.frontWindowArea ? services_.frontWindowArea() : QRect());
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setAttribute(Qt::WA_ShowWithoutActivating);
        alert->setObjectName(QStringLiteral("missingInterpreterAlert"));
        alert->setInformativeText(texts.informativeText);
        alert->addButton(texts.firstButton, QMessageBox::AcceptRole);
        QPushButton* more = alert->addButton(texts.secondButton, QMessageBox::HelpRole);
        const QUrl address(texts.moreAddress);
        QObject::connect(more, &QPushButton::clicked, alert,
                         [address] { QDesktopServices::openUrl(address); });
        alert->setModal(false);
        shown = alert;
        alert->show();
    });
}

void ProgramScriptDesktop::showNotice(const QString& message) {
    if (!services_.notify) {
        ScriptDesktop::showNotice(message);
        return;
    }
    onApplicationThread([this, message] { services_.notify(QStringLiteral("Quillmate"), message); });
}

void ProgramScriptDesktop::setScriptRunningFromExpansion(bool running) {
    if (services_.scriptRunning) {
        services_.scriptRunning(running);
    }
}

}  // namespace program
