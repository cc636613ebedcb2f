#include "keystroke/KeystrokeLog.h"

#include <QLoggingCategory>

namespace keystroke {

namespace {
Q_LOGGING_CATEGORY(lcKeystroke, "quillmate.keystroke", QtWarningMsg)
}

bool logEnabled(int level) {
    if (level <= 0)
        return lcKeystroke().isDebugEnabled();
    if (level == 1)
        return lcKeystroke().isInfoEnabled();
    return true;
}

void log(int level, const QString& message) {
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
