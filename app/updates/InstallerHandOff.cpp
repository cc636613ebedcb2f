#include "updates/InstallerHandOff.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>

#include "foundation/Logger.h"
#include "updates/UpdateFolders.h"

namespace updates {

bool installationMode() {
    return false;
}

void scheduleInstallationRelicRemoval(const QString& runningVersion, double delaySeconds) {
    // A Qt timer counts at most about 24 days; a longer wait is never over
    // within one session anyway.
    const auto delay = std::chrono::milliseconds(
        qint64(std::clamp(delaySeconds * 1000, 0.0, double(std::numeric_limits<int>::max()))));
    QTimer::singleShot(delay, [runningVersion] {
        Logger::logWithLevel(Logger::Trace, "removeInstallationRelics started");
        QElapsedTimer timer;
        timer.start();
        removeInstallationRelics(updatesBaseFolder(), runningVersion);
        Logger::logWithLevel(Logger::Trace, "removeInstallationRelics took %1.3f sec",
                             double(timer.elapsed()) / 1000.0);
    });
}

}  // namespace updates
