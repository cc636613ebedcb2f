#pragma once
// What start-up needs of the update hand-off on this system. A package
// installs as root through the desktop's software installer, which asks the
// user itself, so no copy of the program ever runs "to install": start-up
// never hands over and never quits for an installation. What remains is
// tidying: some minutes after start the update folders whose version is
// installed (or older) are removed.
#include <QString>

namespace updates {

// Always false here: a program started from a temporary or build folder
// runs normally.
bool installationMode();

inline constexpr int kRelicRemovalDelaySeconds = 600;

// Arms a one-shot timer on the main thread that removes our old update
// folders (see removeInstallationRelics) for the running version, after the
// given seconds.
void scheduleInstallationRelicRemoval(const QString& runningVersion,
                                      double delaySeconds = kRelicRemovalDelaySeconds);

}  // namespace updates
