#pragma once
// The URL commands of the update check, for the application controller to
// hand in as targets: "vcheck" (show the preferences and check, not forced)
// and "updateplist" (fetch the per-application settings list now).
#include <functional>

#include "foundation/QMURLCommands.h"

namespace updates {

class QMVersionChecker;

// showPreferences brings the list window to the front with its preferences
// open (nothing: no window yet). The check itself runs at the next turn of
// the event loop.
QMURLCommands::Command versionCheckCommand(QMVersionChecker& checker,
                                           std::function<void()> showPreferences);
QMURLCommands::Command updateAppSettingsCommand(QMVersionChecker& checker);

}  // namespace updates
