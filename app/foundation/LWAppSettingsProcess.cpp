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
    // The window the keys go to, as its one owner read it: its class names
    // the application, also for a window that names no process (whose
    // settings would otherwise be this application's own) and for a process
    // whose window the desktop has not listed yet.
    if (const std::optional<LWFrontWindow> front = LWProcess::publishedFront();
        front && (front->window != 0 || front->pid > 0)) {
        const LWProcess::Pointer process = LWProcess::frontProcess();
        const LWProcessSerialNumber serial =
            process ? process->serialNumber() : LWProcessSerialNumber{};
        return settingsForProcessKey(
            QStringLiteral("%1:%2:%3").arg(serial.pid).arg(serial.startTicks).arg(
                front->applicationName),
            [&process, &front] {
                LWAppSettingsProcessInfo info;
                if (process) {
                    info = LWAppSettingsProcessInfo::fromProcess(*process);
                } else {
                    info.platform = QStringLiteral("Cocoa");
                }
                if (!front->applicationName.isEmpty()) {
                    info.identifier = front->applicationName;
                    if (info.name.isEmpty()) {
                        info.name = front->applicationName;
                    }
                }
                return info;
            });
    }
    LWProcess::Pointer process = LWProcess::effectiveProcess();
    if (!process) {
        return settingsForProcessInfo({});
    }
    const LWProcessSerialNumber serial = process->serialNumber();
    return settingsForProcessKey(
        QStringLiteral("%1:%2").arg(serial.pid).arg(serial.startTicks),
        [&process] { return LWAppSettingsProcessInfo::fromProcess(*process); });
}
