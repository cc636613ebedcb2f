#pragma once
// Problem reports: one event (a message with attachments and tags) followed
// by the user's feedback linked to it. The application hands a report over
// only when the user presses Send in the report form; the outbox backend
// keeps it in a private folder of this user, and an uploader sends queued
// reports to an HTTPS endpoint only when one is configured (none by default).
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace support {

struct ReportAttachment {
    QString filename;
    QString contentType;
    QByteArray data;
};

struct ReportEvent {
    QString message;
    QList<ReportAttachment> attachments;
    // Each event carries its own tags; nothing stays behind for later events.
    QMap<QString, QString> tags;
};

struct ReportFeedback {
    QString message;
    QString name;   // empty: none
    QString email;  // empty: none
    QString source;
    QString eventId;
};

class ReportingClient {
  public:
    virtual ~ReportingClient() = default;
    // The identifier of the stored event, or nothing with the reason in `error`.
    virtual std::optional<QString> captureEvent(const ReportEvent& event, QString* error) = 0;
    // Links the feedback to its event; false with the reason in `error`.
    virtual bool captureFeedback(const ReportFeedback& feedback, QString* error) = 0;
};

}  // namespace support
