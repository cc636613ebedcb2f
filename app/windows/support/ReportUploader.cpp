#include "windows/support/ReportUploader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "windows/support/ReportOutbox.h"

namespace support {

const QString ReportUploader::endpointKey = QStringLiteral("problemReportEndpoint");

namespace {

QByteArray readSmallFile(const QString& path, bool* ok) {
    QFile file(path);
    if (QFileInfo(path).isSymLink() || !file.open(QIODevice::ReadOnly)) {
        *ok = false;
        return {};
    }
    *ok = true;
    return file.readAll();
}

QHttpPart part(const QString& name, const QString& filename, const QString& contentType, const QByteArray& body) {
    QHttpPart result;
    QString disposition = QStringLiteral("form-data; name=\"%1\"").arg(name);
    if (!filename.isEmpty()) {
        disposition += QStringLiteral("; filename=\"%1\"").arg(filename);
    }
    result.setHeader(QNetworkRequest::ContentDispositionHeader, disposition);
    result.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    result.setBody(body);
    return result;
}

}  // namespace

std::optional<QUrl> ReportUploader::endpointFromSettings(LWDefaults& defaults) {
    const QString text = defaults.stringForKey(endpointKey).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const QUrl url(text, QUrl::StrictMode);
    if (!isUsableEndpoint(url)) {
        Logger::logWithLevel(Logger::Warning, "problem reports stay queued: the endpoint is not an https address");
        return std::nullopt;
    }
    return url;
}

bool ReportUploader::isUsableEndpoint(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() && url.userInfo().isEmpty();
}

ReportUploader::ReportUploader(QUrl endpoint, QObject* parent)
    : QObject(parent), endpoint_(std::move(endpoint)), network_(new QNetworkAccessManager(this)) {
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

ReportUploader::~ReportUploader() = default;

bool ReportUploader::uploadQueued(const ReportOutbox& outbox) {
    if (!isUsableEndpoint(endpoint_)) {
        return false;
    }
    for (const QString& entry : outbox.queuedEntries()) {
        upload(entry);
    }
    return true;
}

bool ReportUploader::upload(const QString& entryFolder) {
    if (!isUsableEndpoint(endpoint_)) {
        return false;
    }
    bool ok = false;
    const QByteArray event = readSmallFile(entryFolder + QLatin1Char('/') + QLatin1String(ReportOutbox::eventFileName), &ok);
    if (!ok) {
        return false;
    }
    const QByteArray feedback =
        readSmallFile(entryFolder + QLatin1Char('/') + QLatin1String(ReportOutbox::feedbackFileName), &ok);
    if (!ok) {
        // Not complete: never sent.
        return false;
    }
    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    multiPart->append(part(QStringLiteral("event"), QString(), QStringLiteral("application/json"), event));
    multiPart->append(part(QStringLiteral("feedback"), QString(), QStringLiteral("application/json"), feedback));
    const QJsonArray attachments =
        QJsonDocument::fromJson(event).object().value(QStringLiteral("attachments")).toArray();
    for (const QJsonValue& value : attachments) {
        const QJsonObject attachment = value.toObject();
        const QString name = attachment.value(QStringLiteral("filename")).toString();
        // Only names of this folder's own files.
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) {
            delete multiPart;
            return false;
        }
        const QByteArray data = readSmallFile(entryFolder + QLatin1Char('/') + name, &ok);
        if (!ok) {
            delete multiPart;
            return false;
        }
        multiPart->append(part(QStringLiteral("attachment"), name,
                               attachment.value(QStringLiteral("contentType")).toString(), data));
    }
    QNetworkRequest request(endpoint_);
    request.setSslConfiguration(ssl_);
    request.setTransferTimeout(60000);
    QNetworkReply* reply = network_->post(request, multiPart);
    multiPart->setParent(reply);
    ++pending_;
    connect(reply, &QNetworkReply::finished, this, [this, reply, entryFolder] {
        reply->deleteLater();
        --pending_;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool succeeded = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        if (succeeded) {
            QDir(entryFolder).removeRecursively();
            Logger::logWithLevel(Logger::Info, "problem report sent");
        } else {
            Logger::logWithLevel(Logger::Warning, "problem report stays queued: status %@, network error %@", status,
                                 int(reply->error()));
        }
        Q_EMIT uploaded(entryFolder, succeeded);
    });
    return true;
}

}  // namespace support
