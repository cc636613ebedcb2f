#include "windows/support/ReportIssueForm.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include "foundation/Logger.h"

namespace support {

const QString ReportIssueForm::reportFileName = QStringLiteral("diagnostic-report.txt");
const QString ReportIssueForm::eventMessage = QStringLiteral("User Issue Report");
const QString ReportIssueForm::ticketTag = QStringLiteral("support_ticket");
const QString ReportIssueForm::feedbackSource = QStringLiteral("quillmate-report-form");
const QString ReportIssueForm::errorDomain = QStringLiteral("ReportIssue");

namespace {

QString limitMessage() {
    return QObject::tr("Screenshots are limited to %1 images of at most %2 MB each.")
        .arg(ReportIssueForm::maximumScreenshots)
        .arg(ReportIssueForm::maximumScreenshotBytes / (1024 * 1024));
}

}  // namespace

ReportIssueForm::ReportIssueForm(QString diagnosticReport, QString userEmail)
    : diagnosticReport_(std::move(diagnosticReport)), userEmail_(std::move(userEmail)) {}

QString ReportIssueForm::chosenEmail() const {
    if (!userEmail_.isEmpty()) {
        return userEmail_;
    }
    return emailText;
}

QString ReportIssueForm::trimmedTicket() const { return ticketNumber.trimmed(); }

bool ReportIssueForm::canSend() const { return !sent_ && !messageText.trimmed().isEmpty(); }

std::optional<QString> ReportIssueForm::addImage(const QImage& image, const QString& filename) {
    if (image.isNull()) {
        return std::nullopt;
    }
    if (attachments_.size() >= maximumScreenshots) {
        return limitMessage();
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        return std::nullopt;
    }
    if (png.size() > maximumScreenshotBytes) {
        return limitMessage();
    }
    attachments_.append(ImageAttachment{QUuid::createUuid(), filename, png});
    return std::nullopt;
}

std::optional<QString> ReportIssueForm::addImageFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) {
        return std::nullopt;
    }
    if (attachments_.size() >= maximumScreenshots) {
        return limitMessage();
    }
    // A file this large would not fit once converted; refused before it is decoded.
    if (info.size() > maximumScreenshotBytes) {
        return limitMessage();
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        Logger::logWithLevel(Logger::Debug, "screenshot skipped: not a readable image");
        return std::nullopt;
    }
    return addImage(image, info.fileName());
}

void ReportIssueForm::removeAttachment(const QUuid& id) {
    attachments_.removeIf([&id](const ImageAttachment& attachment) { return attachment.id == id; });
}

void ReportIssueForm::removeAllAttachments() { attachments_.clear(); }

QList<ReportAttachment> ReportIssueForm::outgoingAttachments() const {
    QList<ReportAttachment> result;
    if (includeDiagnosticReport) {
        result.append(ReportAttachment{reportFileName, QStringLiteral("text/plain"), diagnosticReport_.toUtf8()});
    }
    for (qsizetype i = 0; i < attachments_.size(); ++i) {
        const QString name = attachments_.size() == 1 ? QStringLiteral("screenshot.png")
                                                       : QStringLiteral("screenshot-%1.png").arg(i + 1);
        result.append(ReportAttachment{name, QStringLiteral("image/png"), attachments_[i].png});
    }
    return result;
}

ReportEvent ReportIssueForm::event() const {
    ReportEvent event;
    event.message = eventMessage;
    event.attachments = outgoingAttachments();
    if (!trimmedTicket().isEmpty()) {
        event.tags.insert(ticketTag, trimmedTicket());
    }
    return event;
}

QString ReportIssueForm::feedbackMessage() const {
    const QString ticket = trimmedTicket();
    if (ticket.isEmpty()) {
        return messageText;
    }
    return QStringLiteral("Support ticket #") + ticket + QStringLiteral("\n\n") + messageText;
}

ReportFeedback ReportIssueForm::feedback(const QString& eventId) const {
    ReportFeedback feedback;
    feedback.message = feedbackMessage();
    feedback.email = chosenEmail();
    feedback.source = feedbackSource;
    feedback.eventId = eventId;
    return feedback;
}

std::optional<ReportIssueForm::SendError> ReportIssueForm::send(ReportingClient& client) {
    if (!canSend()) {
        return SendError{errorDomain, errorCode, QObject::tr("The report has no description.")};
    }
    QString reason;
    const std::optional<QString> eventId = client.captureEvent(event(), &reason);
    if (!eventId) {
        return SendError{errorDomain, errorCode, reason};
    }
    if (!client.captureFeedback(feedback(*eventId), &reason)) {
        return SendError{errorDomain, errorCode, reason};
    }
    sent_ = true;
    return std::nullopt;
}

}  // namespace support
