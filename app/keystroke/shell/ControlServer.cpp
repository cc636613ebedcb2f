#include "keystroke/shell/ControlServer.h"

#include <QDir>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <unistd.h>

#include "foundation/Logger.h"
#include "foundation/QMPaths.h"
#include "foundation/QMURLServer.h"
#include "keystroke/shell/ControlCommandLine.h"

namespace keystroke::shell {

namespace {

constexpr int kClientPatienceMilliseconds = 5000;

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
    return true;
}

void ControlServer::close() {
    if (server_.isListening()) {
        server_.close();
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
        QTimer::singleShot(kClientPatienceMilliseconds, socket, [socket] {
            // A request read and being answered keeps its connection.
            if (!socket->property("qmAnswering").toBool()) {
                socket->abort();
            }
        });
        if (socket->bytesAvailable() > 0) {
            readFrom(socket);
        }
    }
}

void ControlServer::readFrom(QLocalSocket* socket) {
    if (socket->property("qmHandled").toBool() || socket->property("qmAnswering").toBool()) {
        return;
    }
    auto answer = [socket](const QJsonObject& reply) {
        socket->setProperty("qmHandled", true);
        socket->write(QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n');
        socket->flush();
        socket->disconnectFromServer();
    };
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequestBytes) {
            answer(failure(QStringLiteral("request too long")));
        }
        return;
    }
    const QByteArray line = socket->readLine();
    if (line.size() > kMaxRequestBytes) {
        answer(failure(QStringLiteral("request too long")));
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        answer(failure(QStringLiteral("the request is not a JSON object")));
        return;
    }
    socket->setProperty("qmAnswering", true);
    performLater(document.object(), [socket = QPointer<QLocalSocket>(socket), answer](const QJsonObject& reply) {
        if (socket) {
            answer(reply);
        }
    });
}

std::optional<QJsonObject> ControlServer::send(const QJsonObject& request, int timeoutMilliseconds,
                                               const QString& path) {
    return sendControlRequest(request, timeoutMilliseconds, path);
}

}  // namespace keystroke::shell
