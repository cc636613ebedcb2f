#pragma once
// A loopback HTTPS server for the subscription tests, with a throwaway
// certificate for 127.0.0.1 made by the test itself: only a downloader told
// to trust that certificate accepts the server. One answer per connection,
// by path, every request kept.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QUrl>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <map>

namespace subscriptions_test {

struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;

    static TestCertificate make() {
        TestCertificate made;
        EVP_PKEY* pkey = EVP_RSA_gen(2048);
        X509* x509 = X509_new();
        X509_set_version(x509, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
        X509_gmtime_adj(X509_getm_notBefore(x509), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x509), 86400);
        X509_set_pubkey(x509, pkey);
        X509_NAME* name = X509_get_subject_name(x509);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(x509, name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, x509, x509, nullptr, nullptr, 0);
        for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                         std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
            X509_add_ext(x509, extension, -1);
            X509_EXTENSION_free(extension);
        }
        X509_sign(x509, pkey, EVP_sha256());
        BIO* certBio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(certBio, x509);
        BIO* keyBio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(keyBio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
        auto read = [](BIO* bio) {
            char* data = nullptr;
            const long length = BIO_get_mem_data(bio, &data);
            return QByteArray(data, length);
        };
        made.certificate = QSslCertificate(read(certBio), QSsl::Pem);
        made.key = QSslKey(read(keyBio), QSsl::Rsa, QSsl::Pem);
        BIO_free(certBio);
        BIO_free(keyBio);
        X509_free(x509);
        EVP_PKEY_free(pkey);
        return made;
    }
};

class HttpsLoopback {
  public:
    struct Request {
        QByteArray method, path;
        QMap<QByteArray, QByteArray> headers;
    };
    struct Answer {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
    };
    using Route = std::function<Answer(const Request&)>;

    explicit HttpsLoopback(const TestCertificate& certificate) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate.certificate);
        configuration.setPrivateKey(certificate.key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(configuration);
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                auto* buffer = new QByteArray;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) {
                        return;
                    }
                    Request request;
                    const QList<QByteArray> lines = buffer->left(end).split('\n');
                    const QList<QByteArray> first = lines.front().trimmed().split(' ');
                    request.method = first.value(0);
                    request.path = first.value(1);
                    for (qsizetype i = 1; i < lines.size(); ++i) {
                        const qsizetype colon = lines[i].indexOf(':');
                        request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                               lines[i].mid(colon + 1).trimmed());
                    }
                    buffer->clear();
                    requests.append(request);
                    const auto route = routes.find(request.path);
                    const Answer answer =
                        route != routes.end() ? route->second(request) : Answer{404, {}, "missing"};
                    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nConnection: close\r\n";
                    for (const auto& [name, value] : answer.headers) {
                        out += name + ": " + value + "\r\n";
                    }
                    out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n";
                    if (request.method != "HEAD") {
                        out += answer.body;
                    }
                    socket->write(out);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
                    delete buffer;
                    socket->deleteLater();
                });
            }
        });
    }
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path));
    }

    std::map<QByteArray, Route> routes;
    QList<Request> requests;

  private:
    QSslServer server_;
};

}  // namespace subscriptions_test
