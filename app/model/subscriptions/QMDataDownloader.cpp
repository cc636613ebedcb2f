#include "model/subscriptions/QMDataDownloader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QSslConfiguration>
#include <QTimer>

#include <vector>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "model/subscriptions/SubscriptionSchedule.h"

namespace {

std::vector<std::shared_ptr<QMDataDownloader>>& activeList() {
    static std::vector<std::shared_ptr<QMDataDownloader>> list;
    return list;
}

bool verbose() { return LWDefaults::userDefaults().boolForKey(QStringLiteral("pubsublog")); }

int schemeStrength(const QString& scheme) {
    if (scheme == QLatin1String("https")) {
        return 2;
    }
    return scheme == QLatin1String("http") ? 1 : 0;
}

}  // namespace

std::shared_ptr<QMDataDownloader> QMDataDownloader::downloaderWithURL(const QUrl& url,
                                                                      const QString& userString) {
    auto downloader = std::make_shared<QMDataDownloader>(url, userString);
    activeList().push_back(downloader);
    return downloader;
}

qsizetype QMDataDownloader::numberOfActiveDownloads() {
    return static_cast<qsizetype>(activeList().size());
}

QString QMDataDownloader::userAgent() {
    return QStringLiteral("Quillmate %1 (%2 %3)")
        .arg(QStringLiteral(QM_APP_VERSION), QSysInfo::productType(), QSysInfo::productVersion());
}

QNetworkAccessManager& QMDataDownloader::networkManager() {
    static auto* manager = new QNetworkAccessManager();
    return *manager;
}

QMDataDownloader::QMDataDownloader(const QUrl& url, QString userString)
    : url_(url), userString_(std::move(userString)) {
    if (verbose()) {
        Logger::logWithLevel(Logger::Trace, "host=%@", url.host());
        Logger::logWithLevel(Logger::Trace, "user agent: %@", userAgent());
    }
}

QMDataDownloader::~QMDataDownloader() {
    if (reply_) {
        reply_->disconnect(this);
        reply_->abort();
        reply_->deleteLater();
    }
}

QString QMDataDownloader::refusalOf(const QUrl& url) const {
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return {};
    }
    if (scheme == QLatin1String("http")) {
        return policy_.allowPlainHttp ? QString()
                                      : QStringLiteral("plain HTTP is not allowed for this subscription");
    }
    return QStringLiteral("the scheme \"%1\" is not supported").arg(scheme.left(16));
}

bool QMDataDownloader::startDownload() {
    if (reply_) {
        return true;
    }
    if (verbose()) {
        Logger::logWithLevel(Logger::Trace, "start download: %@", SubscriptionState::urlForLog(url_.toString()));
    }
    if (const QString refusal = refusalOf(url_); !refusal.isEmpty()) {
        info_.insert(QStringLiteral("download error"), refusal);
        receivedData_.reset();
        Logger::logWithLevel(Logger::Trace, "*** %@", refusal);
        std::erase_if(activeList(), [this](const auto& held) { return held.get() == this; });
        return false;
    }
    QNetworkRequest request(url_);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(policy_.maxRedirects);
    request.setTransferTimeout(policy_.timeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    if (!policy_.extraCertificateAuthorities.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(policy_.extraCertificateAuthorities);
        request.setSslConfiguration(ssl);
    }
    const bool head = info_.contains(QStringLiteral("HEAD"));
    const qint64 part = info_.value(QStringLiteral("PART")).toString().toLongLong();
    if (!head && part > 0) {
        request.setRawHeader("Range", QByteArray("bytes=0-") + QByteArray::number(part));
    }
    QStringList headerLines;
    for (const QByteArray& name : request.rawHeaderList()) {
        headerLines.append(QString::fromLatin1(name + ": " + request.rawHeader(name)));
    }
    Logger::logWithLevel(Logger::Trace, "HTTP headers: %@", headerLines.join(QStringLiteral(", ")));

    QNetworkReply* reply = head ? networkManager().head(request) : networkManager().get(request);
    reply_ = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, &QMDataDownloader::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &QMDataDownloader::onReadyRead);
    connect(reply, &QNetworkReply::redirected, this, &QMDataDownloader::onRedirected);
    connect(reply, &QNetworkReply::finished, this, &QMDataDownloader::onFinished);
    return true;
}

void QMDataDownloader::onMetaData() {
    if (!reply_) {
        return;
    }
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        info_.insert(QStringLiteral("statusCode"), QString::number(status.toInt()));
    }
    QVariantMap headers;
    for (const auto& [name, value] : reply_->rawHeaderPairs()) {
        headers.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    }
    if (!headers.isEmpty()) {
        info_.insert(QStringLiteral("headers"), headers);
    }
    // A redirect or a new answer starts the data afresh.
    receivedData_ = QByteArray();
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > policy_.maxBytes) {
        fail(QStringLiteral("the answer announces %1 bytes, more than the %2 allowed")
                 .arg(length.toLongLong()).arg(policy_.maxBytes));
    }
}

void QMDataDownloader::onReadyRead() {
    if (!reply_ || !receivedData_) {
        return;
    }
    const QByteArray chunk = reply_->readAll();
    if (receivedData_->size() + chunk.size() > policy_.maxBytes) {
        fail(QStringLiteral("the answer is larger than the %1 bytes allowed").arg(policy_.maxBytes));
        return;
    }
    Logger::logWithLevel(Logger::Trace, "received %@ bytes", chunk.size());
    receivedData_->append(chunk);
}

void QMDataDownloader::onRedirected(const QUrl& target) {
    if (!reply_) {
        return;
    }
    ++redirects_;
    const QUrl resolved = reply_->url().resolved(target);
    QString refusal = refusalOf(resolved);
    if (refusal.isEmpty() && schemeStrength(resolved.scheme().toLower()) <
                                 schemeStrength(reply_->url().scheme().toLower())) {
        refusal = QStringLiteral("a redirect from HTTPS to plain HTTP is not followed");
    }
    if (refusal.isEmpty() && redirects_ > policy_.maxRedirects) {
        refusal = QStringLiteral("more than %1 redirects").arg(policy_.maxRedirects);
    }
    if (refusal.isEmpty() && (resolved == url_ || visited_.contains(resolved))) {
        refusal = QStringLiteral("the redirects go round in a loop");
    }
    visited_.append(resolved);
    if (!refusal.isEmpty()) {
        fail(refusal);
        return;
    }
    Q_EMIT reply_->redirectAllowed();
}

void QMDataDownloader::fail(const QString& reason) {
    if (refusal_.isEmpty()) {
        refusal_ = reason;
    }
    if (reply_) {
        reply_->abort();  // ends in onFinished
    }
}

void QMDataDownloader::onFinished() {
    if (!reply_) {
        return;
    }
    QNetworkReply* reply = reply_;
    reply_.clear();
    reply->disconnect(this);
    reply->deleteLater();
    if (refusal_.isEmpty() && receivedData_) {
        const QByteArray rest = reply->readAll();
        if (receivedData_->size() + rest.size() > policy_.maxBytes) {
            refusal_ = QStringLiteral("the answer is larger than the %1 bytes allowed").arg(policy_.maxBytes);
        } else {
            receivedData_->append(rest);
        }
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (refusal_.isEmpty() && reply->error() == QNetworkReply::TooManyRedirectsError) {
        refusal_ = QStringLiteral("more than %1 redirects").arg(policy_.maxRedirects);
    } else if (refusal_.isEmpty() && (reply->error() == QNetworkReply::InsecureRedirectError ||
                                      (status >= 300 && status < 400 && status != 304))) {
        // A redirect the network layer would not follow (another scheme, a loop).
        const QUrl target = reply->url().resolved(QUrl(QString::fromLatin1(reply->rawHeader("Location"))));
        refusal_ = refusalOf(target);
        if (refusal_.isEmpty()) {
            refusal_ = QStringLiteral("a redirect was not followed");
        }
    }
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    // An HTTP error status is the server's answer, judged by the caller; a
    // transfer cut off after the headers (time-out, dropped connection) is a
    // failed download, not a short answer.
    const QNetworkReply::NetworkError error = reply->error();
    const bool httpLevel = (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
                           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
    if (refusal_.isEmpty() && (error == QNetworkReply::NoError || (answered && httpLevel))) {
        if (answered) {
            info_.insert(QStringLiteral("statusCode"),
                         QString::number(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()));
        }
        if (verbose()) {
            Logger::logWithLevel(Logger::Trace, "received %@ bytes of data", receivedData_ ? receivedData_->size() : 0);
        }
        end(true);
        return;
    }
    const QString reason = refusal_.isEmpty() ? reply->errorString() : refusal_;
    const QString message = QStringLiteral("connection failed: %1 %2")
                                .arg(reason, SubscriptionState::urlForLog(url_.toString()));
    Logger::logWithLevel(Logger::Trace, "*** %@", message);
    info_.insert(QStringLiteral("download error"), message);
    receivedData_.reset();
    end(false);
}

void QMDataDownloader::end(bool success) {
    // Kept alive until the event loop comes back, whoever else lets it go.
    std::shared_ptr<QMDataDownloader> self;
    auto& list = activeList();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == this) {
            self = *it;
            break;
        }
    }
    if (self) {
        QTimer::singleShot(0, [self] {});
    }
    if (delegate_ != nullptr) {
        if (success) {
            delegate_->downloadFinished(*this);
        } else {
            delegate_->downloadFailed(*this);
        }
    }
    if (success) {
        Q_EMIT finished();
    } else {
        Q_EMIT failed();
    }
    std::erase_if(list, [this](const auto& held) { return held.get() == this; });
}
