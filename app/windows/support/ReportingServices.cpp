#include "windows/support/ReportingServices.h"

#include <QCoreApplication>

#include "foundation/LWDefaults.h"
#include "windows/support/ReportOutbox.h"
#include "windows/support/ReportUploader.h"

namespace support {

ReportingClient& applicationReportingClient() {
    static ReportOutbox outbox = [] {
        ReportOutbox made;
        made.setReportQueuedHandler([](const QString&) {
            // Read each time: the setting may be changed while the program runs.
            const std::optional<QUrl> endpoint = ReportUploader::endpointFromSettings(LWDefaults::userDefaults());
            if (!endpoint) {
                return;
            }
            auto* uploader = new ReportUploader(*endpoint, QCoreApplication::instance());
            QObject::connect(uploader, &ReportUploader::uploaded, uploader, [uploader] {
                if (uploader->pendingUploads() == 0) {
                    uploader->deleteLater();
                }
            });
            if (!uploader->uploadQueued(ReportOutbox()) || uploader->pendingUploads() == 0) {
                uploader->deleteLater();
            }
        });
        return made;
    }();
    return outbox;
}

}  // namespace support
