#pragma once
// A loopback HTTP/1.1 server for the subscription tests: one answer per
// connection, by path, with every request kept. Over a QSslServer it speaks
// HTTPS with the tests' throwaway certificate.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <type_traits>
#include <map>
#include <memory>

namespace subscriptions_test {

template <typename Server>
class BasicLoopbackServer {
  public:
    struct Request {
        QByteArray method, path;
        QMap<QByteArray, QByteArray> headers;
    };
    struct Answer {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Above 0: the body goes out one byte per this many milliseconds
        // (a server that is slow but never silent for long).
        int dripMilliseconds = 0;
    };
    using Route = std::function<Answer(const Request&)>;

    BasicLoopbackServer() { start(); }
    explicit BasicLoopbackServer(const QSslConfiguration& tls) {
        server_.setSslConfiguration(tls);
        start();
    }

    QUrl url(const QString& path) const {
        const bool tls = std::is_same_v<Server, QSslServer>;
        return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                        .arg(tls ? QStringLiteral("https") : QStringLiteral("http"))
                        .arg(server_.serverPort())
                        .arg(path));
    }

    std::map<QByteArray, Route> routes;
    QList<Request> requests;

  private:
    void start() {
        server_.listen(QHostAddress::LocalHost);
        // Emitted once a connection is ready (after the handshake for TLS).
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
                        request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
                    }
                    buffer->clear();
                    requests.append(request);
                    const auto route = routes.find(request.path);
                    const Answer answer = route != routes.end() ? route->second(request) : Answer{404, {}, "missing"};
                    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\nConnection: close\r\n";
                    bool hasLength = false;
                    for (const auto& [name, value] : answer.headers) {
                        out += name + ": " + value + "\r\n";
                        hasLength = hasLength || name.toLower() == "content-length";
                    }
                    if (!hasLength) {
                        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
                    }
                    out += "\r\n";
                    if (answer.dripMilliseconds > 0 && request.method != "HEAD") {
                        socket->write(out);
                        auto* drip = new QTimer(socket);
                        auto sent = std::make_shared<qsizetype>(0);
                        QObject::connect(drip, &QTimer::timeout, socket, [socket, drip, sent, body = answer.body] {
                            if (*sent >= body.size()) {
                                drip->stop();
                                socket->disconnectFromHost();
                                return;
                            }
                            socket->write(body.mid((*sent)++, 1));
                        });
                        drip->start(answer.dripMilliseconds);
                        return;
                    }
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
    Server server_;
};

using LoopbackServer = BasicLoopbackServer<QTcpServer>;
using HttpsLoopback = BasicLoopbackServer<QSslServer>;

}  // namespace subscriptions_test
