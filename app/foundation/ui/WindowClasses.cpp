#include "foundation/ui/WindowClasses.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QScreen>

#include "foundation/ui/WindowExtensions.h"

Q_LOGGING_CATEGORY(lcWindows, "quillmate.windows", QtWarningMsg)

QMWindow::QMWindow(const FrameStore& store, QWidget* parent) : QWidget(parent, Qt::Window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    setWindowPref(store, QString::fromLatin1(frameName),
                  screen != nullptr ? screen->geometry().size() : QSize());
}

void QMWindow::setWindowPref(const FrameStore& store, const QString& name,
                             const QSize& mainScreenSize) {
    const QString key = WindowExtensions::frameKey(name);
    const std::optional<QString> saved = store.value ? store.value(key) : std::nullopt;
    qCDebug(lcWindows).noquote() << "prefStr = (" << saved.value_or(QString()) << ")";
    if (saved.has_value()) {
        return;
    }
    const QString text = WindowExtensions::initialFrameText(mainScreenSize);
    qCDebug(lcWindows).noquote() << "setting initial window location:" << text << "on screen"
                                 << mainScreenSize;
    if (store.setValue) {
        store.setValue(key, text);
    }
}

LWTransparentWindow::LWTransparentWindow(QWidget* parent, bool panel)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          (panel ? Qt::WindowDoesNotAcceptFocus : Qt::Widget)) {
    if (panel) {
        // A panel still takes keyboard focus when asked; it only does not
        // activate on a click.
        setWindowFlag(Qt::WindowDoesNotAcceptFocus, false);
        setAttribute(Qt::WA_ShowWithoutActivating);
    }
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    qCDebug(lcWindows) << "window initialized";
}

void LWTransparentWindow::keyPressEvent(QKeyEvent* event) {
    qCDebug(lcWindows) << "supressed transparent beep";
    event->accept();
}

bool QMEscapeDismissWindow::isSheet() const {
    return parentWidget() != nullptr && windowModality() == Qt::WindowModal;
}

void QMEscapeDismissWindow::qm_dismiss() {
    if (isSheet()) {
        reject();  // ends the sheet: its parent gets the answer
    } else {
        close();
    }
}

void QMEscapeDismissWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        qm_dismiss();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
