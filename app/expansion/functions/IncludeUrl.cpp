#include "expansion/functions/IncludeUrl.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThread>
#include <QTimer>

#include <memory>

#include "foundation/Logger.h"

namespace IncludeUrl {

namespace {

bool isWebScheme(const QString& scheme) {
    return scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
           scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

}  // namespace

std::optional<QUrl> addressFor(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    QString address = trimmed;
    if (!trimmed.startsWith(QLatin1String("http"), Qt::CaseInsensitive)) {
        // A scheme written out (a name, a colon, and no port number after
        // it) is not put behind "http://": "file:/etc/passwd" stays refused,
        // "localhost:8080/x" is a host and port.
        static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:(?![0-9])"));
        if (scheme.match(trimmed).hasMatch()) {
            return std::nullopt;
        }
        address = QStringLiteral("http://") + trimmed;
    }
    const QUrl url(address, QUrl::TolerantMode);
    if (!url.isValid() || !isWebScheme(url.scheme()) || url.host().isEmpty()) {
        return std::nullopt;
    }
    return url;
}

QString decodeDocument(const QByteArray& data, const QByteArray& contentType) {
    const qsizetype charsetAt = contentType.toLower().indexOf("charset=");
    if (charsetAt >= 0) {
        QByteArray name = contentType.mid(charsetAt + 8);
        name = name.left(name.indexOf(';') < 0 ? name.size() : name.indexOf(';')).trimmed();
        name.replace('"', QByteArray());
        QStringDecoder decoder(name.constData());
        if (decoder.isValid()) {
            return decoder.decode(data);
        }
    }
    if (contentType.toLower().contains("html")) {
        QStringDecoder decoder = QStringDecoder::decoderForHtml(data);
        if (decoder.isValid()) {
            return decoder.decode(data);
        }
    }
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(data);
    if (!utf8.hasError()) {
        return text;
    }
    return QString::fromLatin1(data);
}

Outcome fetch(const QUrl& url, std::chrono::milliseconds limit, qint64 maxBytes) {
    Outcome outcome;
    if (!QCoreApplication::instance()) {
        // Qt's network classes need the application object.
        outcome.error = QStringLiteral("Web addresses cannot be read here.");
        return outcome;
    }
    std::unique_ptr<QThread> worker(QThread::create([&outcome, url, limit, maxBytes] {
        QNetworkAccessManager manager;
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(5);
        request.setTransferTimeout(static_cast<int>(limit.count()));
        QNetworkReply* reply = manager.get(request);
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        bool timedOut = false;
        bool tooLarge = false;
        QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::redirected, reply, [&](const QUrl& target) {
            if (!isWebScheme(target.scheme())) {
                reply->abort();
            }
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [&](qint64 received, qint64 total) {
            if (received > maxBytes || total > maxBytes) {
                tooLarge = true;
                reply->abort();
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        deadline.start(limit);
        if (!reply->isFinished()) {
            loop.exec();
        }
        if (timedOut) {
            outcome.error = QStringLiteral("The address did not answer within %1 seconds.")
                                .arg(static_cast<double>(limit.count()) / 1000.0);
        } else if (tooLarge) {
            outcome.error = QStringLiteral("The document at the address is larger than %1 bytes.")
                                .arg(maxBytes);
        } else if (reply->error() != QNetworkReply::NoError) {
            outcome.error = reply->errorString();
        } else {
            const QByteArray data = reply->readAll();
            if (data.size() > maxBytes) {
                outcome.error = QStringLiteral("The document at the address is larger than %1 bytes.")
                                    .arg(maxBytes);
            } else {
                outcome.text = decodeDocument(
                    data, reply->header(QNetworkRequest::ContentTypeHeader).toString().toLatin1());
            }
        }
        delete reply;
    }));
    worker->start();
    worker->wait();
    Logger::logWithLevel(Logger::Trace, "URL result: %@ characters%@",
                         outcome.text ? outcome.text->size() : 0,
                         outcome.text ? QString() : QStringLiteral(" (failed)"));
    return outcome;
}

}  // namespace IncludeUrl
