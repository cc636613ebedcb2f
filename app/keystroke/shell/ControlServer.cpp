#include "keystroke/shell/ControlServer.h"

#include <QDir>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <unistd.h>

#include <memory>

#include "foundation/Logger.h"
#include "foundation/QMPaths.h"
#include "foundation/QMURLServer.h"
#include "foundation/system/MainThreadWaits.h"
#include "foundation/system/ProgramEnding.h"
#include "foundation/system/StartGate.h"
#include "keystroke/shell/ControlCommandLine.h"

namespace keystroke::shell {

namespace {

QJsonObject failure(const QString& message) {
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

}  // namespace

QString ControlServer::defaultSocketPath(QString* error) {
    const QString folder = QMPaths::privateRuntimeDirectory(error);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("control"));
}

ControlServer::ControlServer(QObject* parent) : QObject(parent), allowedUid_(::getuid()) {
    connect(&server_, &QLocalServer::newConnection, this, &ControlServer::acceptConnections);
}

ControlServer::~ControlServer() {
    close();
}

// Only `status` is answered during a wait; a line that is no request at all
// is answered at once too, since its answer changes nothing.
bool ControlServer::answerableDuringWait(const QByteArray& line) const {
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject()) {
        return true;
    }
    const QString command = document.object().value(QStringLiteral("command")).toString();
    // While the start holds the main thread, a quit is taken too: the start
    // ends at its next step (the event loop that would run it is not there yet).
    return command == QStringLiteral("status") ||
           (command == QStringLiteral("quit") && foundation::startInProgress());
}

bool ControlServer::answeredWhileTheStartWaits(const QString& command) {
    return command == QStringLiteral("status") || command == QStringLiteral("isPaused") ||
           command == QStringLiteral("windows") || command == QStringLiteral("quit");
}

void ControlServer::flushAnswers() {
    for (QLocalSocket* socket : server_.findChildren<QLocalSocket*>()) {
        if (socket->state() == QLocalSocket::ConnectedState && socket->bytesToWrite() > 0) {
            socket->waitForBytesWritten(100);
        }
    }
}

void ControlServer::answerReadOnlyRequestsDuringWait() {
    if (!server_.isListening() || mainThreadWaits_) {
        return;
    }
    mainThreadWaits_ = true;
    // Without the event loop, new connections and bytes are taken in by
    // asking at once; their signals lead to the usual reading, which now
    // stops before the first request that must wait.
    // Every connection waiting is taken (up to a bound, so that a flood
    // cannot hold the wait): clients that came meanwhile would otherwise
    // fill the listen queue at one a turn and be refused.
    constexpr int kConnectionsPerTurn = 64;
    bool timedOut = false;
    for (int taken = 0; taken < kConnectionsPerTurn && !timedOut && server_.isListening(); ++taken) {
        server_.waitForNewConnection(0, &timedOut);
    }
    // A socket whose signal is already being handled up the stack (its own
    // request holds the wait) gets no second one: its bytes are taken here.
    for (QLocalSocket* socket : server_.findChildren<QLocalSocket*>()) {
        if (socket->state() == QLocalSocket::ConnectedState) {
            socket->waitForReadyRead(0);
        }
    }
    const QList<QLocalSocket*> open = connections_.keys();
    for (QLocalSocket* socket : open) {
        if (connections_.contains(socket) && socket->bytesAvailable() > 0) {
            readFrom(socket);
        }
    }
    mainThreadWaits_ = false;
    // Once the event loop runs again, what waited is answered in order.
    if (!resumeQueued_) {
        resumeQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            resumeQueued_ = false;
            const QList<QLocalSocket*> open = connections_.keys();
            for (QLocalSocket* socket : open) {
                answerBufferedLines(socket);
            }
        });
    }
}

bool ControlServer::listen(const QString& requestedPath, QString* error) {
    auto fail = [error](const QString& reason) {
        Logger::logWithLevel(Logger::Warning, "control socket: %@", reason);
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
    if (const QString why = QMURLServer::listenOnUserSocket(server_, path, QLocalServer::UserAccessOption);
        !why.isEmpty()) {
        return fail(why);
    }
    mainthreadwaits::setServiceDuringWait([this] { answerReadOnlyRequestsDuringWait(); });
    return true;
}

void ControlServer::close() {
    if (server_.isListening()) {
        server_.close();
        mainthreadwaits::setServiceDuringWait({});
    }
}

void ControlServer::registerCommand(const QString& name, Command command) {
    commands_.insert(name, std::move(command));
}

void ControlServer::registerDeferredCommand(const QString& name, DeferredCommand command) {
    deferredCommands_.insert(name, std::move(command));
}

QStringList ControlServer::commandNames() const {
    QStringList names = commands_.keys() + deferredCommands_.keys();
    names.sort();
    return names;
}

void ControlServer::performLater(const QJsonObject& request, const Reply& reply) {
    const auto withOk = [reply](QJsonObject answer) {
        if (!answer.contains(QStringLiteral("ok"))) {
            answer.insert(QStringLiteral("ok"), true);
        }
        reply(answer);
    };
    const QString name = request.value(QStringLiteral("command")).toString();
    // While the start waits for the rule database beside the event loop,
    // what only reads the program's state, and a quit, are answered; the
    // rest needs the sets and the windows made after them, and waits.
    if (!foundation::startGateOpen() && !answeredWhileTheStartWaits(name)) {
        foundation::afterStartGate([self = QPointer<ControlServer>(this), request, reply] {
            if (self) {
                self->performLater(request, reply);
            }
        });
        return;
    }
    if (const auto deferred = deferredCommands_.constFind(name); deferred != deferredCommands_.constEnd()) {
        (*deferred)(request, withOk);
        return;
    }
    const auto found = commands_.constFind(name);
    if (found == commands_.constEnd()) {
        Logger::logWithLevel(Logger::Warning, "control socket: unknown command (%lld characters)",
                             static_cast<long long>(name.size()));
        reply(failure(QStringLiteral("unknown command")));
        return;
    }
    withOk((*found)(request));
}

QJsonObject ControlServer::perform(const QJsonObject& request) {
    std::optional<QJsonObject> answered;
    performLater(request, [&answered](const QJsonObject& reply) { answered = reply; });
    return answered ? *answered : failure(QStringLiteral("the answer comes later"));
}

void ControlServer::acceptConnections() {
    while (server_.hasPendingConnections()) {
        QLocalSocket* socket = server_.nextPendingConnection();
        if (socket == nullptr) {
            return;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this, socket] { connections_.remove(socket); });
        const auto uid = QMURLServer::peerUserID(static_cast<int>(socket->socketDescriptor()));
        if (!uid || *uid != allowedUid_) {
            Logger::logWithLevel(Logger::Warning, "control socket: refused a foreign peer");
            socket->write(QJsonDocument(failure(QStringLiteral("refused")))
                              .toJson(QJsonDocument::Compact) +
                          '\n');
            socket->flush();
            socket->disconnectFromServer();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // The connection stays for as many requests as the client writes; one
        // that neither writes nor waits for an answer for this long is closed.
        auto* idle = new QTimer(socket);
        idle->setSingleShot(true);
        idle->setInterval(idleMilliseconds_);
        connect(idle, &QTimer::timeout, this, [this, socket] { closeIfIdle(socket); });
        connections_[socket].idle = idle;
        idle->start();
        if (socket->bytesAvailable() > 0) {
            readFrom(socket);
        }
    }
}

void ControlServer::closeIfIdle(QLocalSocket* socket) {
    const auto found = connections_.find(socket);
    if (found == connections_.end()) {
        return;
    }
    // Bytes that no signal announced are a request, not silence; so are
    // bytes the kernel already holds when a late event loop turns to this
    // time-out before the socket's own notice.
    if (socket->bytesAvailable() > 0 || socket->waitForReadyRead(0)) {
        readFrom(socket);
        return;
    }
    // A request being answered, or one kept for the event loop (which may
    // run long after a wait), keeps its connection.
    if (found->answering || found->buffer.contains('\n')) {
        found->idle->start();
        return;
    }
    socket->abort();
}

void ControlServer::readFrom(QLocalSocket* socket) {
    const auto found = connections_.find(socket);
    if (found == connections_.end()) {
        return;
    }
    found->idle->start();
    takeAvailableBytes(socket, found.value());
    answerBufferedLines(socket);
}

// Takes what the socket holds into the connection's lines. The socket's own
// buffer is asked, not only its signal: bytes that came while a request of
// this connection was being answered (a command that waits or runs the event
// loop inside the socket's own signal) were read by Qt without a second
// signal, and nothing else would ever take them.
void ControlServer::takeAvailableBytes(QLocalSocket* socket, Connection& connection) {
    if (socket->bytesAvailable() <= 0) {
        return;
    }
    // Bytes of a line already answered as too long are dropped as they come,
    // so that neither the line is held nor its writer left blocked.
    QByteArray incoming = socket->readAll();
    if (connection.discarding) {
        const qsizetype end = incoming.indexOf('\n');
        if (end < 0) {
            return;
        }
        connection.discarding = false;
        incoming.remove(0, end + 1);
    }
    connection.buffer += incoming;
}

void ControlServer::answerBufferedLines(QLocalSocket* socket) {
    // A command may run the event loop, or answer other connections while
    // the main thread waits: connections open and close meanwhile, the hash
    // moves its entries as it grows, and this socket may be gone. So the
    // connection is looked up afresh after every command, never kept.
    const QPointer<QLocalSocket> alive(socket);
    const auto current = [this, socket]() -> Connection* {
        const auto found = connections_.find(socket);
        return found == connections_.end() ? nullptr : &found.value();
    };
    const auto write = [this, socket](const QJsonObject& reply) {
        socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
        socket->flush();
        if (const auto open = connections_.find(socket); open != connections_.end()) {
            open->idle->start();
        }
    };
    // Each line is one request and gets one answer, in order: the next line
    // waits for the answer of the one before (a command may answer later).
    for (Connection* connection = current(); connection != nullptr && !connection->answering;
         connection = alive ? current() : nullptr) {
        takeAvailableBytes(socket, *connection);
        const qsizetype end = connection->buffer.indexOf('\n');
        if (end < 0) {
            if (connection->buffer.size() > kMaxRequestBytes) {
                connection->buffer.clear();
                connection->discarding = true;
                write(failure(QStringLiteral("request too long")));
            }
            return;
        }
        if (mainThreadWaits_ && end < kMaxRequestBytes &&
            !answerableDuringWait(connection->buffer.left(end + 1))) {
            // Kept for the event loop.
            return;
        }
        const QByteArray line = connection->buffer.left(end + 1);
        connection->buffer.remove(0, end + 1);
        if (line.size() > kMaxRequestBytes) {
            write(failure(QStringLiteral("request too long")));
            continue;
        }
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            write(failure(QStringLiteral("the request is not a JSON object")));
            continue;
        }
        connection->answering = true;
        // An answer given at once lets this loop go on; one given later
        // takes up the lines that came meanwhile.
        auto returned = std::make_shared<bool>(false);
        performLater(document.object(),
                     [this, socket = QPointer<QLocalSocket>(socket), write, returned](const QJsonObject& reply) {
                         if (!socket) {
                             return;
                         }
                         write(reply);
                         const auto open = connections_.find(socket.data());
                         if (open == connections_.end()) {
                             return;
                         }
                         open->answering = false;
                         if (*returned) {
                             answerBufferedLines(socket.data());
                         }
                     });
        *returned = true;
    }
}

std::optional<QJsonObject> ControlServer::send(const QJsonObject& request, int timeoutMilliseconds,
                                               const QString& path) {
    return sendControlRequest(request, timeoutMilliseconds, path);
}

}  // namespace keystroke::shell
