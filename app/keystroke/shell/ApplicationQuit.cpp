#include "keystroke/shell/ApplicationQuit.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/system/ProgramEnding.h"
#include "foundation/system/StartTrace.h"
#include "keystroke/shell/CrashSaver.h"
#include "keystroke/shell/ShutdownSaves.h"
#include "model/storage/QMCore.h"

namespace keystroke::shell {

void quitApplication() {
    static bool requested = false;
    if (requested || QCoreApplication::instance() == nullptr) {
        return;
    }
    requested = true;
    foundation::quitStamp("requested");
    // Nothing new is shown from here on (a window made now would hold the
    // end, or come after the application object), and a crash while the
    // program ends does not start it again.
    foundation::noteEndingRequested();
    CrashSaver::standDown();
    // A restore of kept changes stops at once rather than at the end of the
    // event loop: the windows' closing may save, and would wait for it.
    stopUnsavedChangesRestore();
    // Nor does a check of the database file hold the saves and the end: the
    // core writes a save into a file its check has no verdict on yet when
    // the file is as the start read it; one refused now is kept for the
    // next start, not told in a window.
    QMCore::stopFileChecks();
    QMCore::setEnding(true);
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        Logger::logWithLevel(Logger::Info, "quitting");
        QList<QPointer<QWidget>> windows;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible()) {
                windows << window;
            }
        }
        // A window's close may close or delete others: each is looked at
        // again before it is asked.
        for (const QPointer<QWidget>& window : windows) {
            if (window && window->isVisible()) {
                window->close();
            }
        }
        foundation::quitStamp("windows closed");
        LWDefaults::userDefaults().synchronize();
        foundation::quitStamp("settings written");
        QCoreApplication::exit(0);
    });
}

}  // namespace keystroke::shell
