#include "program/ProgramScriptDesktop.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QUrl>
#include <QWidget>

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
        auto* alert =
            new QMessageBox(QMessageBox::Critical, QStringLiteral("Quillmate"), texts.message,
                            QMessageBox::NoButton, nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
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
