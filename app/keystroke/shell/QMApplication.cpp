#include "keystroke/shell/QMApplication.h"

#include <QKeyEvent>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "keystroke/TypingBuffer.h"

namespace keystroke::shell {

QMApplication::QMApplication(int& argc, char** argv) : QApplication(argc, argv) {
    installEventFilter(this);
}

QMApplication::~QMApplication() {
    removeEventFilter(this);
}

QMApplication* QMApplication::application() {
    return qobject_cast<QMApplication*>(QCoreApplication::instance());
}

bool QMApplication::filterKeyEventWithHooks(QKeyEvent& event, const KeyHooks& hooks) {
    if (event.type() != QEvent::KeyPress && event.type() != QEvent::KeyRelease) {
        return false;
    }
    Logger::logWithLevel(Logger::Trace, "+++ sendEvent: %@ #%d, rep=%d",
                         event.type() == QEvent::KeyPress ? QStringLiteral("KeyDown")
                                                          : QStringLiteral("KeyUp"),
                         int(event.nativeScanCode()), int(event.isAutoRepeat()));
    if (hooks.quickSearchHandleKey && hooks.quickSearchHandleKey(event)) {
        return true;
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    // The platform's command key is Super (Meta) here.
    const bool command = (modifiers & Qt::MetaModifier) != 0;
    const bool option = (modifiers & Qt::AltModifier) != 0;
    if (command && !option && (event.key() == Qt::Key_Tab || event.key() == Qt::Key_Backtab)) {
        Logger::logWithLevel(Logger::Trace, "cmd-tab");
        return true;
    }
    if (command && event.key() == Qt::Key_Equal) {
        Logger::logWithLevel(Logger::Trace, "cmd-equal");
        if (hooks.expansionFieldHasFocus && hooks.expansionFieldHasFocus()) {
            if (event.type() == QEvent::KeyPress && hooks.insertMarker) {
                hooks.insertMarker(QStringLiteral("{^}"));
            }
            return true;
        }
    }
    return false;
}

bool QMApplication::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        watched != nullptr && watched->isWidgetType()) {
        if (filterKeyEvent(*static_cast<QKeyEvent*>(event))) {
            return true;
        }
    }
    return QApplication::eventFilter(watched, event);
}

int QMApplication::nTotalExpansions() {
    return LWDefaults::userDefaults().integerForKey(QStringLiteral("Expansion Count"));
}

int QMApplication::nTotalCorrections() {
    return LWDefaults::userDefaults().integerForKey(QStringLiteral("Correction Count"));
}

int QMApplication::totalSavedKeystrokes() {
    LWDefaults& defaults = LWDefaults::userDefaults();
    if (nTotalExpansions() + nTotalCorrections() == 0) {
        return 0;
    }
    return defaults.integerForKey(QStringLiteral("Expansion Output")) +
           defaults.integerForKey(QStringLiteral("Correction Output")) -
           defaults.integerForKey(QStringLiteral("Expansion Input"));
}

QString QMApplication::statisticsText(int expansions, int corrections, int input, int output,
                                      int correctionOutput, double keystrokesPerMinute) {
    QString text = QStringLiteral("%1 corrections, %2 expansions").arg(corrections).arg(expansions);
    if (expansions <= 0) {
        return text;
    }
    const double saved = double(output) + double(correctionOutput) - double(input);
    const double minutes = keystrokesPerMinute > 0 ? saved / keystrokesPerMinute : 0.0;
    QString duration;
    if (minutes < 1) {
        duration = QStringLiteral("%1 seconds").arg(minutes * 60, 0, 'f', 0);
    } else if (minutes < 60) {
        duration = QStringLiteral("%1 minutes").arg(minutes, 0, 'f', 0);
    } else {
        duration = QStringLiteral("%1 hours").arg(minutes / 60, 0, 'f', 1);
    }
    text += QStringLiteral(", saving %1 (%2 characters each at %3 keystrokes per minute)")
                .arg(duration)
                .arg(saved / double(expansions + corrections), 0, 'f', 1)
                .arg(keystrokesPerMinute, 0, 'f', 0);
    return text;
}

QString QMApplication::statistics() const {
    LWDefaults& defaults = LWDefaults::userDefaults();
    return statisticsText(nTotalExpansions(), nTotalCorrections(),
                          defaults.integerForKey(QStringLiteral("Expansion Input")),
                          defaults.integerForKey(QStringLiteral("Expansion Output")),
                          defaults.integerForKey(QStringLiteral("Correction Output")),
                          TypingBuffer::buffer().keystrokesPerMinute());
}

void QMApplication::terminate() {
    if (hooks_.publishPendingSets) {
        hooks_.publishPendingSets();
    }
    quit();
}

}  // namespace keystroke::shell
