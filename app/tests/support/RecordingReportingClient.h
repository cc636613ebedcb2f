#pragma once
// A reporting client that keeps what it is handed, for the tests of the
// report form and the sheet.
#include <QList>

#include "windows/support/ReportingClient.h"

namespace support_test {

class RecordingReportingClient final : public support::ReportingClient {
  public:
    QList<support::ReportEvent> events;
    QList<support::ReportFeedback> feedback;
    QString failEventWith;  // non-empty: captureEvent fails with it

    std::optional<QString> captureEvent(const support::ReportEvent& event, QString* error) override {
        if (!failEventWith.isEmpty()) {
            *error = failEventWith;
            return std::nullopt;
        }
        events << event;
        return QStringLiteral("event-%1").arg(events.size());
    }
    bool captureFeedback(const support::ReportFeedback& item, QString*) override {
        feedback << item;
        return true;
    }
};

}  // namespace support_test
