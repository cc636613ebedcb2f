#include "keystroke/KeystrokeLog.h"

#include <QLoggingCategory>

#include "foundation/LoggerQtBridge.h"

namespace keystroke {

namespace {
Q_LOGGING_CATEGORY(lcKeystroke, "quillmate.keystroke", QtWarningMsg)
}

bool logEnabled(int level) {
    // The log's bridge turns every level of our categories on and leaves
    // the choice to the log's own threshold: both must let the line pass.
    if (level <= 0)
        return lcKeystroke().isDebugEnabled() && LoggerQtBridge::writes(QtDebugMsg);
    if (level == 1)
        return lcKeystroke().isInfoEnabled() && LoggerQtBridge::writes(QtInfoMsg);
    return true;
}

void log(int level, const QString& message) {
    if (!logEnabled(level))
        return;
    if (level <= 0) {
        qCDebug(lcKeystroke).noquote() << message;
    } else if (level == 1) {
        qCInfo(lcKeystroke).noquote() << message;
    } else if (level == 2) {
        qCWarning(lcKeystroke).noquote() << message;
    } else {
        qCCritical(lcKeystroke).noquote() << message;
    }
}

}  // namespace keystroke
