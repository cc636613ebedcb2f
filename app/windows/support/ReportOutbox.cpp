#include "windows/support/ReportOutbox.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include "foundation/Logger.h"
#include "foundation/QMPaths.h"

namespace support {

namespace {

constexpr QFile::Permissions privateFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions privateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

bool writePrivateFile(const QString& path, const QByteArray& data, QString* error) {
    // Created new with the private mode, never through an existing name.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, privateFile) || file.write(data) != data.size() ||
        !file.flush()) {
        if (error != nullptr) {
            *error = QObject::tr("cannot write %1: %2").arg(QFileInfo(path).fileName(), file.errorString());
        }
        return false;
    }
    return true;
}

// Attachment names are the form's own, but never let one leave its folder.
bool isPlainFileName(const QString& name) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return plain.match(name).hasMatch() && name != QLatin1String(ReportOutbox::eventFileName) &&
           name != QLatin1String(ReportOutbox::feedbackFileName);
}

// A folder that is ours alone: made 0700, and an existing one tightened.
bool preparePrivateFolder(const QString& path, QString* error) {
    if (!QMPaths::makePrivateDirectory(path)) {
        if (error != nullptr) {
            *error = QObject::tr("cannot create the outbox folder");
        }
        return false;
    }
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir()) {
        if (error != nullptr) {
            *error = QObject::tr("the outbox is not a folder");
        }
        return false;
    }
    QFile::setPermissions(path, privateFolder);
    return true;
}

}  // namespace

QString ReportOutbox::defaultFolder() { return QMPaths::stateDirectory() + QStringLiteral("/outbox"); }

ReportOutbox::ReportOutbox(QString folder) : folder_(std::move(folder)) {}

std::optional<QString> ReportOutbox::captureEvent(const ReportEvent& event, QString* error) {
    if (!preparePrivateFolder(folder_, error)) {
        return std::nullopt;
    }
    const QString identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString entry = folder_ + QLatin1Char('/') + identifier;
    // Made private from the start: no moment in which others may look in.
    if (!QDir().mkdir(entry, privateFolder)) {
        if (error != nullptr) {
            *error = QObject::tr("cannot create a folder for the report");
        }
        return std::nullopt;
    }
    QJsonArray attachments;
    for (const ReportAttachment& attachment : event.attachments) {
        if (!isPlainFileName(attachment.filename)) {
            if (error != nullptr) {
                *error = QObject::tr("an attachment has an unusable name");
            }
            QDir(entry).removeRecursively();
            return std::nullopt;
        }
        if (!writePrivateFile(entry + QLatin1Char('/') + attachment.filename, attachment.data, error)) {
            QDir(entry).removeRecursively();
            return std::nullopt;
        }
        attachments.append(QJsonObject{{QStringLiteral("filename"), attachment.filename},
                                       {QStringLiteral("contentType"), attachment.contentType},
                                       {QStringLiteral("size"), qint64(attachment.data.size())}});
    }
    QJsonObject tags;
    for (auto it = event.tags.cbegin(); it != event.tags.cend(); ++it) {
        tags.insert(it.key(), it.value());
    }
    const QJsonObject record{{QStringLiteral("id"), identifier},
                             {QStringLiteral("message"), event.message},
                             {QStringLiteral("created"),
                              QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                             {QStringLiteral("tags"), tags},
                             {QStringLiteral("attachments"), attachments}};
    if (!writePrivateFile(entry + QLatin1Char('/') + QLatin1String(eventFileName),
                          QJsonDocument(record).toJson(), error)) {
        QDir(entry).removeRecursively();
        return std::nullopt;
    }
    Logger::logWithLevel(Logger::Info, "problem report %@ stored with %@ attachments", identifier,
                         qsizetype(event.attachments.size()));
    return identifier;
}

bool ReportOutbox::captureFeedback(const ReportFeedback& feedback, QString* error) {
    const QString entry = folder_ + QLatin1Char('/') + feedback.eventId;
    if (QUuid::fromString(feedback.eventId).isNull() ||
        !QFileInfo::exists(entry + QLatin1Char('/') + QLatin1String(eventFileName))) {
        if (error != nullptr) {
            *error = QObject::tr("the report to attach the feedback to is missing");
        }
        return false;
    }
    QJsonObject record{{QStringLiteral("message"), feedback.message},
                       {QStringLiteral("source"), feedback.source},
                       {QStringLiteral("eventId"), feedback.eventId}};
    if (!feedback.name.isEmpty()) {
        record.insert(QStringLiteral("name"), feedback.name);
    }
    if (!feedback.email.isEmpty()) {
        record.insert(QStringLiteral("email"), feedback.email);
    }
    if (!writePrivateFile(entry + QLatin1Char('/') + QLatin1String(feedbackFileName),
                          QJsonDocument(record).toJson(), error)) {
        return false;
    }
    Logger::logWithLevel(Logger::Info, "problem report %@ queued (%@ characters of feedback)", feedback.eventId,
                         qsizetype(feedback.message.size()));
    if (queued_) {
        queued_(entry);
    }
    return true;
}

QStringList ReportOutbox::queuedEntries() const {
    QStringList entries;
    const QDir folder(folder_);
    for (const QFileInfo& info : folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time | QDir::Reversed)) {
        if (!info.isSymLink() && QFileInfo::exists(info.filePath() + QLatin1Char('/') + QLatin1String(feedbackFileName))) {
            entries << info.filePath();
        }
    }
    return entries;
}

}  // namespace support
