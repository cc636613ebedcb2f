#include "updates/InstallerHandOff.h"

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>

#include "foundation/Logger.h"
#include "updates/UpdateFolders.h"

namespace updates {

bool installationMode() {
    return false;
}

void scheduleInstallationRelicRemoval(const QString& runningVersion, double delaySeconds) {
    const auto delay = std::chrono::milliseconds(qint64(delaySeconds * 1000));
    QTimer::singleShot(delay, [runningVersion] {
        Logger::logWithLevel(Logger::Trace, "removeInstallationRelics started");
        QElapsedTimer timer;
        timer.start();
        const int removed = removeInstallationRelics(updatesBaseFolder(), runningVersion);
        Logger::logWithLevel(Logger::Trace, "removeInstallationRelics removed %d and took %1.3f sec", removed,
                             double(timer.elapsed()) / 1000.0);
    });
}

}  // namespace updates
