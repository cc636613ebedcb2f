#include "updates/UpdateFetch.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

#include "foundation/Logger.h"

namespace updates {

QString refusalReason(const QUrl& url, const FetchPolicy& policy) {
    if (!url.isValid()) {
        return QStringLiteral("not a valid address");
    }
    if (url.scheme() != QLatin1String("https")) {
        return QStringLiteral("not an https address");
    }
    if (policy.host.isEmpty() || url.host().compare(policy.host, Qt::CaseInsensitive) != 0) {
        return QStringLiteral("not the update server");
    }
    if (url.port(443) != (policy.port < 0 ? 443 : policy.port)) {
        return QStringLiteral("not the update server's port");
    }
    if (!url.userInfo().isEmpty()) {
        return QStringLiteral("address carries user information");
    }
    return {};
}

FetchResult fetchBlocking(const QUrl& url, const FetchPolicy& policy, qint64 maxBytes) {
    if (const QString refusal = refusalReason(url, policy); !refusal.isEmpty()) {
        return {std::nullopt, refusal};
    }
    QEventLoop loop;
    QNetworkAccessManager manager;
    manager.setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    if (policy.ssl) {
        request.setSslConfiguration(*policy.ssl);
    }
    QString failure;
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QObject::connect(reply.get(), &QNetworkReply::redirected, reply.get(),
                     [&, r = reply.get()](const QUrl& target) {
                         const QString refusal = refusalReason(target, policy);
                         if (refusal.isEmpty()) {
                             Q_EMIT r->redirectAllowed();
                             return;
                         }
                         failure = QStringLiteral("redirect refused: ") + refusal;
                         r->abort();
                     });
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [&, r = reply.get()](qint64 received, qint64 total) {
                         if (received > maxBytes || total > maxBytes) {
                             failure = QStringLiteral("reply larger than %1 bytes").arg(maxBytes);
                             r->abort();
                         }
                     });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, reply.get(), [&, r = reply.get()] {
        failure = QStringLiteral("timed out");
        r->abort();
    });
    timeout.start(policy.timeoutMilliseconds);
    if (!reply->isFinished()) {
        loop.exec();
    }
    if (!failure.isEmpty()) {
        return {std::nullopt, failure};
    }
    if (reply->error() != QNetworkReply::NoError) {
        return {std::nullopt, reply->errorString()};
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        return {std::nullopt, QStringLiteral("server answered %1").arg(status)};
    }
    QByteArray data = reply->readAll();
    if (data.size() > maxBytes) {
        return {std::nullopt, QStringLiteral("reply larger than %1 bytes").arg(maxBytes)};
    }
    return {std::move(data), {}};
}

}  // namespace updates
