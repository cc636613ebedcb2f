#include "updates/PackageDownload.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <fcntl.h>
#include <unistd.h>

#include "foundation/Logger.h"
#include "updates/UpdateFolders.h"
#include "updates/VersionFile.h"

namespace updates {

PackageDownload::PackageDownload(QObject* parent) : QObject(parent) {
    manager_.setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
}

PackageDownload::~PackageDownload() {
    if (reply_) {
        cancel();
    }
    closeFile();
}

QString PackageDownload::downloadingMessage(const QString& fileName) {
    QString name = fileName;
    for (const char* suffix : {".zip", ".app", ".dmg"}) {
        if (name.endsWith(QLatin1String(suffix))) {
            name.chop(qsizetype(qstrlen(suffix)));
        }
    }
    return QStringLiteral("Downloading %1.").arg(name);
}

void PackageDownload::start(const Request& request) {
    request_ = request;
    received_ = 0;
    total_ = 0;
    abortReason_.clear();
    destination_ = request.folder + QLatin1Char('/') + request.expected.fileName;
    Logger::logWithLevel(Logger::Trace, "download path = %@", destination_);
    if (!isPlainPackageName(request.expected.fileName)) {
        fail(QStringLiteral("Download failed."), QStringLiteral("no valid package name"));
        return;
    }
    if (const QString refusal = refusalReason(request.url, request.policy); !refusal.isEmpty()) {
        fail(QStringLiteral("Download failed."), refusal);
        return;
    }
    // Overwrites a file of that name, never follows a link there.
    fd_ = open(QFile::encodeName(destination_).constData(),
               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        fail(QStringLiteral("Download failed."), QStringLiteral("cannot create the file"));
        return;
    }
    QNetworkRequest netRequest(request.url);
    netRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                            QNetworkRequest::AlwaysNetwork);
    netRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    netRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                            QNetworkRequest::UserVerifiedRedirectPolicy);
    // Stored exactly as received.
    netRequest.setRawHeader("Accept-Encoding", "identity");
    netRequest.setMaximumRedirectsAllowed(5);
    if (request.policy.ssl) {
        netRequest.setSslConfiguration(*request.policy.ssl);
    }
    reply_ = manager_.get(netRequest);
    Q_EMIT progress(-1);
    connect(reply_, &QNetworkReply::redirected, this, [this](const QUrl& target) {
        const QString refusal = refusalReason(target, request_.policy);
        if (refusal.isEmpty()) {
            Logger::logWithLevel(Logger::Trace, "download redirected");
            Q_EMIT reply_->redirectAllowed();
            return;
        }
        abortReason_ = QStringLiteral("redirect refused: ") + refusal;
        reply_->abort();
    });
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        total_ = length.isValid() ? length.toLongLong() : 0;
        if (total_ < 1) {
            total_ = 0;
        } else if (total_ > request_.maxBytes) {
            abortReason_ = QStringLiteral("package larger than allowed");
            reply_->abort();
            return;
        }
        Q_EMIT progress(total_ > 0 ? 0.0 : -1.0);
    });
    connect(reply_, &QNetworkReply::readyRead, this, &PackageDownload::onReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &PackageDownload::onFinished);
}

void PackageDownload::onReadyRead() {
    if (!reply_ || fd_ < 0) {
        return;
    }
    const QByteArray data = reply_->readAll();
    received_ += data.size();
    if (received_ > request_.maxBytes) {
        abortReason_ = QStringLiteral("package larger than allowed");
        reply_->abort();
        return;
    }
    qsizetype offset = 0;
    while (offset < data.size()) {
        const ssize_t n = write(fd_, data.constData() + offset, size_t(data.size() - offset));
        if (n <= 0) {
            abortReason_ = QStringLiteral("cannot write the file");
            reply_->abort();
            return;
        }
        offset += n;
    }
    if (total_ > 0) {
        Q_EMIT progress(std::min(100.0, double(received_) / double(total_) * 100.0));
    }
}

void PackageDownload::onFinished() {
    QNetworkReply* reply = reply_;
    if (!reply) {
        return;
    }
    if (reply->error() == QNetworkReply::NoError) {
        onReadyRead();
    }
    reply_ = nullptr;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (!abortReason_.isEmpty() || reply->error() != QNetworkReply::NoError || status != 200) {
        fail(QStringLiteral("Download failed."),
             !abortReason_.isEmpty() ? abortReason_
             : reply->error() != QNetworkReply::NoError
                 ? reply->errorString()
                 : QStringLiteral("server answered %1").arg(status));
        return;
    }
    closeFile();
    Logger::logWithLevel(Logger::Trace, "download finished");
    Q_EMIT progress(100);
    if (const QString problem = verifyPackage(destination_, request_.expected); !problem.isEmpty()) {
        fail(QStringLiteral("Verification failed."), problem);
        return;
    }
    Q_EMIT finished(destination_);
}

void PackageDownload::closeFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void PackageDownload::fail(const QString& message, const QString& reason) {
    Logger::logWithLevel(Logger::Trace, "download failed: %@", reason);
    closeFile();
    if (!request_.folder.isEmpty()) {
        removeUpdateFolder(request_.folder);
    }
    received_ = 0;
    total_ = 0;
    Q_EMIT failed(message);
}

void PackageDownload::cancel() {
    if (QNetworkReply* reply = reply_) {
        reply_ = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    closeFile();
    if (!request_.folder.isEmpty()) {
        removeUpdateFolder(request_.folder);
    }
    received_ = 0;
    total_ = 0;
}

bool DesktopPackageHandOff::showInFolder(const QString& path) {
    // The file managers' common interface selects the file; without one the
    // folder opens.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    const QDBusMessage answer = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (answer.type() == QDBusMessage::ReplyMessage) {
        return true;
    }
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

bool DesktopPackageHandOff::openWithSoftwareInstaller(const QString& path) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace updates
