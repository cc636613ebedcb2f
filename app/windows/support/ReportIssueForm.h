#pragma once
// The state of the problem-report form, apart from its widgets: the
// description, e-mail address, ticket number, screenshots and whether the
// diagnostic report goes along. What Send hands to the reporting client is
// exactly what `outgoingAttachments` lists, so the form can show every
// attachment before the user sends.
#include <QImage>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

#include "windows/support/ReportingClient.h"

namespace support {

struct ImageAttachment {
    QUuid id;
    QString filename;  // shown in the list, never sent
    QByteArray png;
};

class ReportIssueForm {
  public:
    static constexpr int maximumScreenshots = 10;
    static constexpr qint64 maximumScreenshotBytes = 10 * 1024 * 1024;
    static const QString reportFileName;     // "diagnostic-report.txt"
    static const QString eventMessage;       // "User Issue Report"
    static const QString ticketTag;          // "support_ticket"
    static const QString feedbackSource;     // feedback collected by this form
    static const QString errorDomain;        // "ReportIssue"
    static constexpr int errorCode = 1;

    // The report text is built once when the form opens, so the user reads
    // what is sent.
    ReportIssueForm(QString diagnosticReport, QString userEmail);

    QString messageText;
    QString emailText;
    QString ticketNumber;
    bool includeDiagnosticReport = true;

    bool needsEmailField() const { return userEmail_.isEmpty(); }
    // The preset address, else the typed one, else none (neither is trimmed).
    QString chosenEmail() const;
    QString trimmedTicket() const;
    bool canSend() const;
    QString diagnosticReport() const { return diagnosticReport_; }

    // Adds an image as PNG; a message when a limit refuses it, nothing otherwise.
    std::optional<QString> addImage(const QImage& image, const QString& filename);
    // Adds an image file; an unreadable or non-image file is skipped without a
    // message, a limit answers one.
    std::optional<QString> addImageFile(const QString& path);
    void removeAttachment(const QUuid& id);
    void removeAllAttachments();
    const QList<ImageAttachment>& attachments() const { return attachments_; }
    bool acceptsDrops() const { return attachments_.isEmpty(); }

    QList<ReportAttachment> outgoingAttachments() const;
    ReportEvent event() const;
    QString feedbackMessage() const;
    ReportFeedback feedback(const QString& eventId) const;

    struct SendError {
        QString domain;
        int code = 0;
        QString reason;
    };
    // Hands the event and the feedback to the client; nothing when it took both.
    std::optional<SendError> send(ReportingClient& client);
    bool isSent() const { return sent_; }

  private:
    QString diagnosticReport_;
    QString userEmail_;
    QList<ImageAttachment> attachments_;
    bool sent_ = false;
};

}  // namespace support
