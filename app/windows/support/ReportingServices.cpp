#include "windows/support/ReportingServices.h"

#include <QCoreApplication>

#include "foundation/LWDefaults.h"
#include "windows/support/ReportOutbox.h"
#include "windows/support/ReportUploader.h"

namespace support {

ReportingClient& applicationReportingClient() {
    static ReportOutbox outbox = [] {
        ReportOutbox made;
        // Reports left from earlier runs go out once, at the first queued
        // report of this run; after that each report is sent on its own, so
        // one still uploading is never posted twice.
        made.setReportQueuedHandler([](const QString& entry) {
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
            static bool earlierReportsSent = false;
            const bool started = earlierReportsSent ? uploader->upload(entry) : uploader->uploadQueued(ReportOutbox());
            earlierReportsSent = true;
            if (!started || uploader->pendingUploads() == 0) {
                uploader->deleteLater();
            }
        });
        return made;
    }();
    return outbox;
}

}  // namespace support
