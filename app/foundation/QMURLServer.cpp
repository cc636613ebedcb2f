#include "foundation/QMURLServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "foundation/Logger.h"
#include "foundation/QMPaths.h"

namespace {

constexpr int kClientPatienceMilliseconds = 5000;
// How long a connection waits for an answer made beside the event loop.
constexpr int kDeferredAnswerPatienceMilliseconds = 10 * 60 * 1000;

// A deferred answer can be large (a set of 100,000 rules listed is tens of
// megabytes): handed to the socket whole, it was copied into the socket's
// buffer in one go on the main thread, a stall of hundreds of milliseconds.
// It goes out a slice at a time as the client takes it, then the
// connection closes.
constexpr qsizetype kAnswerSliceBytes = qsizetype{1} << 20;

void writeInSlicesAndClose(QLocalSocket* socket, const QByteArray& answer) {
    auto written = std::make_shared<qsizetype>(0);
    auto more = std::make_shared<QMetaObject::Connection>();
    const auto writeMore = [socket, answer, written, more] {
        while (*written < answer.size() && socket->bytesToWrite() < kAnswerSliceBytes) {
            const qsizetype slice = std::min(kAnswerSliceBytes, answer.size() - *written);
            if (socket->write(answer.constData() + *written, slice) != slice) {
                break;
            }
            *written += slice;
        }
        if (*written >= answer.size() && *more) {
            QObject::disconnect(*more);
            *more = {};
            socket->disconnectFromServer();
        }
    };
    *more = QObject::connect(socket, &QLocalSocket::bytesWritten, socket, writeMore);
    writeMore();
}

// A connected descriptor to the socket at the path, or -1.
int connectTo(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (native.isEmpty() || static_cast<std::size_t>(native.size()) >= sizeof(address.sun_path)) {
        return -1;
    }
    std::memcpy(address.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const QByteArray& data) {
    qsizetype sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.constData() + sent,
                                 static_cast<std::size_t>(data.size() - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += n;
    }
    return true;
}

// Reads one line, waiting at most until the deadline.
std::optional<QByteArray> readLine(int fd, std::chrono::steady_clock::time_point deadline,
                                   qsizetype maxBytes = 256) {
    QByteArray line;
    while (!line.contains('\n') && line.size() < maxBytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        line.append(buffer, n);
    }
    const qsizetype end = line.indexOf('\n');
    return end < 0 ? line : line.left(end);
}

}  // namespace

QString QMURLServer::defaultSocketPath(QString* error) {
    const QString folder = QMPaths::privateRuntimeDirectory(error);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("commands"));
}

QMURLServer::QMURLServer(QObject* parent) : QObject(parent), allowedUid_(::getuid()) {
    connect(&server_, &QLocalServer::newConnection, this, &QMURLServer::acceptConnections);
}

QMURLServer::~QMURLServer() {
    close();
}

bool QMURLServer::listen(const QString& requestedPath, QString* error,
                         QLocalServer::SocketOptions options) {
    auto fail = [error](const QString& reason) {
        Logger::logWithLevel(Logger::Warning, "URL socket: %@", reason);
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    };
    QString path = requestedPath;
    if (path.isEmpty()) {
        QString why;
        path = defaultSocketPath(&why);
        if (path.isEmpty()) {
            return fail(why);
        }
    }
    if (const QString why = listenOnUserSocket(server_, path, options); !why.isEmpty()) {
        return fail(why);
    }
    Logger::logWithLevel(Logger::Debug, "URL socket listens on %@", path);
    return true;
}

QString QMURLServer::listenOnUserSocket(QLocalServer& server, const QString& path,
                                        QLocalServer::SocketOptions options) {
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        const int fd = connectTo(path);
        if (fd >= 0) {
            ::close(fd);
            return QStringLiteral("another instance listens on %1").arg(path);
        }
        // Left behind by an instance that ended without closing it.
        QLocalServer::removeServer(path);
    }
    server.setSocketOptions(options);
    if (!server.listen(path)) {
        return QStringLiteral("cannot listen on %1: %2").arg(path, server.errorString());
    }
    return QString();
}

void QMURLServer::close() {
    if (server_.isListening()) {
        server_.close();
    }
}

std::optional<uid_t> QMURLServer::peerUserID(int socketDescriptor) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (socketDescriptor < 0 ||
        ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof(credentials)) {
        return std::nullopt;
    }
    return credentials.uid;
}

QString QMURLServer::originWord(QMURLOrigin origin) {
    return origin == QMURLOrigin::Link ? QStringLiteral("link") : QStringLiteral("local");
}

std::optional<QMURLOrigin> QMURLServer::originFromWord(const QString& word) {
    if (word == QLatin1String("link")) {
        return QMURLOrigin::Link;
    }
    if (word == QLatin1String("local")) {
        return QMURLOrigin::LocalSocket;
    }
    return std::nullopt;
}

void QMURLServer::acceptConnections() {
    while (server_.hasPendingConnections()) {
        QLocalSocket* socket = server_.nextPendingConnection();
        if (socket == nullptr) {
            return;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const auto uid = peerUserID(static_cast<int>(socket->socketDescriptor()));
        if (!uid || *uid != allowedUid_) {
            const QString reason =
                uid ? QStringLiteral("refused a URL from user %1").arg(*uid)
                    : QStringLiteral("refused a URL from a peer without credentials");
            Logger::logWithLevel(Logger::Warning, "URL socket: %@", reason);
            socket->write("refused\n");
            socket->flush();
            socket->disconnectFromServer();
            Q_EMIT refused(reason);
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // A client that says nothing does not keep the connection.
        auto* patience = new QTimer(socket);
        patience->setObjectName(QStringLiteral("patience"));
        patience->setSingleShot(true);
        connect(patience, &QTimer::timeout, socket, [socket] { socket->abort(); });
        patience->start(kClientPatienceMilliseconds);
        if (socket->bytesAvailable() > 0) {
            readFrom(socket);
        }
    }
}

void QMURLServer::readFrom(QLocalSocket* socket) {
    if (socket->property("qmHandled").toBool()) {
        return;
    }
    auto answer = [socket](const char* word) {
        socket->setProperty("qmHandled", true);
        socket->write(word);
        socket->flush();
        socket->disconnectFromServer();
    };
    // A request longer than the limit is refused whole, never cut down to
    // the limit and run; only its length is logged, since the URL may carry
    // the user's text.
    auto refuseOverLong = [&answer](qint64 length, bool complete) {
        Logger::logWithLevel(Logger::Warning, "URL socket: refused a request of %@%lld bytes",
                             complete ? QString() : QStringLiteral("more than "),
                             static_cast<long long>(complete ? length : kMaxLineBytes));
        answer("refused\n");
    };
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxLineBytes) {
            refuseOverLong(socket->bytesAvailable(), false);
        }
        return;
    }
    const QByteArray request = socket->readLine();
    if (request.size() > kMaxLineBytes) {
        refuseOverLong(request.size(), true);
        return;
    }
    if (request.startsWith("script ")) {
        if (deferredScriptHandler_) {
            const QPointer<QLocalSocket> waiting(socket);
            const bool later = deferredScriptHandler_(request.mid(7).trimmed(),
                                                      [waiting](const QByteArray& reply) {
                                                          if (waiting) {
                                                              writeInSlicesAndClose(waiting, reply);
                                                          }
                                                      });
            if (later) {
                // The client waits for the answer, not for a request.
                socket->setProperty("qmHandled", true);
                if (auto* patience = socket->findChild<QTimer*>(QStringLiteral("patience"))) {
                    patience->start(kDeferredAnswerPatienceMilliseconds);
                }
                return;
            }
        }
        if (!scriptHandler_) {
            answer("refused\n");
            return;
        }
        const QByteArray reply = scriptHandler_(request.mid(7).trimmed());
        answer(reply.constData());
        return;
    }
    const QString line = QString::fromUtf8(request).trimmed();
    const qsizetype blank = line.indexOf(u' ');
    const auto origin = blank > 0 ? originFromWord(line.left(blank)) : std::nullopt;
    const QUrl url(blank > 0 ? line.mid(blank + 1) : QString(), QUrl::StrictMode);
    if (!origin || !url.isValid() || url.scheme().isEmpty()) {
        Logger::logWithLevel(Logger::Warning, "URL socket: malformed request");
        answer("refused\n");
        return;
    }
    answer("ok\n");
    Logger::logWithLevel(Logger::Debug, "URL handed over: %@", url.toDisplayString());
    // Run the command from the event loop, after the client has its answer:
    // a command may ask the user and take its time.
    const QMURLOrigin from = *origin;
    QTimer::singleShot(0, this, [this, url, from] {
        if (dispatcher_) {
            dispatcher_(url, from);
        } else {
            QMURLCommands::handler().dispatch(url, from);
        }
    });
}

bool QMURLServer::handOver(const QString& url, QMURLOrigin origin, int timeoutMilliseconds,
                           const QString& requestedPath) {
    return handOverURL(url, origin, timeoutMilliseconds, requestedPath) == HandOverResult::Taken;
}

QMURLServer::HandOverResult QMURLServer::handOverURL(const QString& url, QMURLOrigin origin,
                                                     int timeoutMilliseconds,
                                                     const QString& requestedPath) {
    const QString path = requestedPath.isEmpty() ? defaultSocketPath() : requestedPath;
    if (path.isEmpty()) {
        return HandOverResult::NoListener;
    }
    const int fd = connectTo(path);
    if (fd < 0) {
        return HandOverResult::NoListener;
    }
    HandOverResult result = HandOverResult::Refused;
    // Hand the URL only to a listener of this same user.
    const auto listener = peerUserID(fd);
    if (listener && *listener == ::getuid()) {
        const QByteArray line = (originWord(origin) + u' ' + url).toUtf8() + '\n';
        if (line.size() <= kMaxLineBytes && sendAll(fd, line)) {
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
            const auto reply = readLine(fd, deadline);
            result = !reply ? HandOverResult::NoAnswer
                     : *reply == "ok" ? HandOverResult::Taken
                                      : HandOverResult::Refused;
        }
    }
    ::close(fd);
    return result;
}

std::optional<QByteArray> QMURLServer::sendScript(const QByteArray& request, int timeoutMilliseconds,
                                                  const QString& requestedPath) {
    const QString path = requestedPath.isEmpty() ? defaultSocketPath() : requestedPath;
    if (path.isEmpty() || request.contains('\n')) {
        return std::nullopt;
    }
    const int fd = connectTo(path);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<QByteArray> reply;
    // Only a listener of this same user gets the request.
    const auto listener = peerUserID(fd);
    const QByteArray line = "script " + request + '\n';
    if (listener && *listener == ::getuid() && line.size() <= kMaxLineBytes && sendAll(fd, line)) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
        reply = readLine(fd, deadline, kMaxLineBytes * 16);
    }
    ::close(fd);
    return reply;
}
