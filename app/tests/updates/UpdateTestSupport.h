#pragma once
// Helpers of the update tests: a settings store in a private folder, a timer
// and an update server that only record, a loopback HTTPS server with a
// certificate made at run time and trusted only by the test, and an Ed25519
// key pair made at run time.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QMap>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>

#include "common/TestCertificate.h"
#include <QSslSocket>
#include <QTemporaryDir>
#include <QUrl>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "foundation/LWDefaults.h"
#include "updates/UpdateFetch.h"
#include "updates/VersionChecker.h"

namespace update_test {

// Runs the event loop until the condition holds or the time is up.
inline bool processUntil(const std::function<bool()>& done, int milliseconds = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

struct TempDefaults {
    QTemporaryDir dir;
    std::unique_ptr<LWDefaults> defaults;
    TempDefaults() {
        defaults = std::make_unique<LWDefaults>(
            LWDefaults::Options{dir.path(), [] { return QVariantMap{}; }, {}});
    }
};

class RecordingTimer final : public updates::UpdateTimer {
  public:
    void arm(double seconds, std::function<void()> fired) override {
        armed = seconds;
        fire_ = std::move(fired);
        arms.push_back(seconds);
    }
    void cancel() override {
        armed.reset();
        fire_ = nullptr;
    }
    void fire() {
        auto f = std::move(fire_);
        armed.reset();
        if (f) f();
    }
    std::optional<double> armed;
    std::vector<double> arms;

  private:
    std::function<void()> fire_;
};

// Answers from a table of paths; records every address asked for.
class TableServer final : public updates::UpdateServer {
  public:
    updates::FetchResult fetch(const QUrl& url, qint64) override {
        if (onFetch) onFetch(url);
        std::lock_guard guard(lock);
        requests.append(url.toString(QUrl::FullyEncoded));
        const auto found = answers.find(url.path());
        if (found == answers.end()) {
            return {std::nullopt, QStringLiteral("not found")};
        }
        return {*found, {}};
    }
    int countPrefix(const QString& pathPart) {
        std::lock_guard guard(lock);
        int n = 0;
        for (const QString& r : requests) n += r.contains(pathPart) ? 1 : 0;
        return n;
    }
    std::function<void(const QUrl&)> onFetch;
    std::mutex lock;
    QMap<QString, QByteArray> answers;
    QStringList requests;
};

// A self-signed certificate for 127.0.0.1 and its key, made once per run.
using TestCertificate = app_test::TestCertificate;

// An Ed25519 key pair made at run time.
struct SigningKey {
    EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    ~SigningKey() { EVP_PKEY_free(pkey); }
    QString publicKeyBase64() const {
        unsigned char raw[32];
        size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(pkey, raw, &length);
        return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(raw), int(length)).toBase64());
    }
    QString sign(const QByteArray& message) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
        unsigned char signature[64];
        size_t length = sizeof signature;
        EVP_DigestSign(ctx, signature, &length,
                       reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()));
        EVP_MD_CTX_free(ctx);
        return QString::fromLatin1(QByteArray(reinterpret_cast<char*>(signature), int(length)).toBase64());
    }
};

// One answer of the loopback server.
struct Route {
    int status = 200;
    QByteArray body;
    bool withLength = true;
    QByteArray location;  // for redirects
    // When set, only this many bytes of the body go out until the test calls
    // releaseHeld(): the client then certainly sees a body in two parts,
    // however the loopback connection would have split it.
    int holdAfter = -1;
};

// An HTTPS server on 127.0.0.1 that answers from a table of paths and
// closes each connection after its answer.
class LoopbackServer : public QObject {
  public:
    LoopbackServer() {
        const TestCertificate& cert = TestCertificate::shared();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(cert.certificate);
        config.setPrivateKey(cert.key);
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(config);
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (server_.hasPendingConnections()) {
                auto* socket = static_cast<QSslSocket*>(server_.nextPendingConnection());
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    if (!buffer->contains("\r\n\r\n")) return;
                    const QByteArray line = buffer->left(buffer->indexOf("\r\n"));
                    const QByteArray path = line.split(' ').value(1);
                    requests.append(QString::fromLatin1(path));
                    answer(socket, QUrl(QString::fromLatin1(path)).path());
                });
                QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        server_.listen(QHostAddress::LocalHost, 0);
    }
    int port() const { return server_.serverPort(); }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    QString base() const { return QStringLiteral("https://127.0.0.1:%1/").arg(port()); }
    updates::FetchPolicy policy() const {
        updates::FetchPolicy p;
        p.host = QStringLiteral("127.0.0.1");
        p.port = port();
        p.ssl = TestCertificate::shared().clientConfiguration();
        p.timeoutMilliseconds = 20000;
        return p;
    }

    QMap<QString, Route> routes;
    QStringList requests;

    bool holdsAnswers() const { return !held_.isEmpty(); }
    // Sends the rest of every answer held back by a route's holdAfter.
    void releaseHeld() {
        for (const HeldAnswer& answer : std::exchange(held_, {})) {
            if (!answer.socket) continue;
            answer.socket->write(answer.rest);
            answer.socket->disconnectFromHost();
        }
    }

  private:
    void answer(QSslSocket* socket, const QString& path) {
        const Route route = routes.value(path, Route{404, "missing", true, {}});
        QByteArray head = "HTTP/1.1 " + QByteArray::number(route.status) + " X\r\nConnection: close\r\n";
        if (!route.location.isEmpty()) head += "Location: " + route.location + "\r\n";
        if (route.withLength) head += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
        head += "\r\n";
        if (route.holdAfter >= 0 && route.holdAfter < route.body.size()) {
            socket->write(head + route.body.left(route.holdAfter));
            held_.append({socket, route.body.mid(route.holdAfter)});
            return;
        }
        socket->write(head + route.body);
        socket->disconnectFromHost();
    }
    struct HeldAnswer {
        QPointer<QSslSocket> socket;
        QByteArray rest;
    };
    QList<HeldAnswer> held_;
    QSslServer server_;
};

}  // namespace update_test
