#include "updates/UpdateSettingNames.h"

#include "keystroke/shell/ShellPreferences.h"
#include "updates/InstallerHandOff.h"
#include "updates/UpdateSettings.h"

namespace updates {

void nameUpdateSettingsForCommands() {
    using keystroke::shell::ShellPreferences::NamedSetting;
    // The waits are seconds from none to a year (a longer one is read as a
    // year anyway); where updates come from is this user's own business,
    // never a link's.
    const std::pair<double, double> wait{0, kLongestSettingWait};
    keystroke::shell::ShellPreferences::addNamedSettings({
        NamedSetting{keys::updateServerHost, QMetaType::QString, QVariant(kDefaultUpdateHost),
                     std::nullopt, true},
        NamedSetting{keys::updatePublicKey, QMetaType::QString, QVariant(kBuiltInPublicKey),
                     std::nullopt, true},
        NamedSetting{keys::updateServerCertificates, QMetaType::QString, QVariant(QString()),
                     std::nullopt, true},
        NamedSetting{keys::updateDelayAfterLaunch, QMetaType::Double,
                     QVariant(kDefaultDelayAfterLaunch), wait, false},
        NamedSetting{keys::updateIdleBeforeCheck, QMetaType::Double,
                     QVariant(kDefaultIdleBeforeCheck), wait, false},
        NamedSetting{keys::updateFolderTidyDelay, QMetaType::Double,
                     QVariant(double(kRelicRemovalDelaySeconds)), wait, false},
    });
}

}  // namespace updates
