#include "updates/UpdateURLCommands.h"

#include <QTimer>

#include "foundation/Logger.h"
#include "updates/VersionChecker.h"

namespace updates {

QMURLCommands::Command versionCheckCommand(QMVersionChecker& checker,
                                           std::function<void()> showPreferences) {
    return [&checker, showPreferences](const QUrl&, QMURLOrigin) -> std::optional<QVariant> {
        if (showPreferences) {
            showPreferences();
        }
        QTimer::singleShot(0, &checker, [&checker] { checker.checkNow(false); });
        return std::nullopt;
    };
}

QMURLCommands::Command updateAppSettingsCommand(QMVersionChecker& checker) {
    return [&checker](const QUrl&, QMURLOrigin) -> std::optional<QVariant> {
        Logger::logWithLevel(Logger::Trace, "updateAppSettingsViaURL:");
        checker.updateAppSettingsPlist();
        return std::nullopt;
    };
}

}  // namespace updates
