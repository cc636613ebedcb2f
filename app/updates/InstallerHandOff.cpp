#include "updates/InstallerHandOff.h"

#include <QElapsedTimer>
#include <QTimer>

#include "foundation/Logger.h"
#include "updates/UpdateFolders.h"

namespace updates {

bool installationMode() {
    return false;
}

void scheduleInstallationRelicRemoval(const QString& runningVersion) {
    QTimer::singleShot(kRelicRemovalDelaySeconds * 1000, [runningVersion] {
        Logger::logWithLevel(Logger::Trace, "removeInstallationRelics started");
        QElapsedTimer timer;
        timer.start();
        removeInstallationRelics(updatesBaseFolder(), runningVersion);
        Logger::logWithLevel(Logger::Trace, "removeInstallationRelics took %1.3f sec",
                             double(timer.elapsed()) / 1000.0);
    });
}

}  // namespace updates
