// Reads what a lookup needs from the process model. Kept apart from the rest
// of the settings because the process model's header and the notification
// centre's both name the process-change notification.
#include "foundation/LWAppSettings.h"
#include "foundation/system/LWProcess.h"

LWAppSettingsProcessInfo LWAppSettingsProcessInfo::fromProcess(LWProcess& process) {
    LWAppSettingsProcessInfo info;
    info.identifier = process.identifier();
    info.signature = process.signatureString();
    info.name = process.name();
    info.platform = process.platform();
    info.version = process.version();
    info.majorVersion = process.majorVersionNumber();
    return info;
}

std::shared_ptr<LWAppSettings> LWAppSettings::settingsForFrontApplication() {
    LWProcess::Pointer process = LWProcess::effectiveProcess();
    if (!process) {
        return settingsForProcessInfo({});
    }
    const LWProcessSerialNumber serial = process->serialNumber();
    return settingsForProcessKey(
        QStringLiteral("%1:%2").arg(serial.pid).arg(serial.startTicks),
        [&process] { return LWAppSettingsProcessInfo::fromProcess(*process); });
}
