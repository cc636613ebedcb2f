#pragma once
// The outbox of problem reports: one folder per report, private to the user
// (0700, files 0600), under $XDG_STATE_HOME/Quillmate/outbox. A report is
// complete, and so queued for sending, once its feedback is written; an
// event without feedback (Send failed half-way) is never sent.
#include <QStringList>

#include <functional>

#include "windows/support/ReportingClient.h"

namespace support {

class ReportOutbox final : public ReportingClient {
  public:
    static constexpr const char* eventFileName = "event.json";
    static constexpr const char* feedbackFileName = "feedback.json";

    // The default folder: "outbox" in the application's state folder.
    static QString defaultFolder();

    explicit ReportOutbox(QString folder = defaultFolder());

    std::optional<QString> captureEvent(const ReportEvent& event, QString* error) override;
    bool captureFeedback(const ReportFeedback& feedback, QString* error) override;

    // Called after each complete report (the uploader hooks in here).
    void setReportQueuedHandler(std::function<void(const QString& entryFolder)> handler) {
        queued_ = std::move(handler);
    }

    QString folder() const { return folder_; }
    // The folders of complete reports, oldest first.
    QStringList queuedEntries() const;

  private:
    QString folder_;
    std::function<void(const QString&)> queued_;
};

}  // namespace support
