#pragma once
// The running instance's control socket in the user's private runtime
// folder: a second start hands over its arguments here, and scripts send
// commands. Each request is a JSON object on one line ({"command": "pause"})
// and gets one JSON object back on one line ({"ok": true, ...} or
// {"ok": false, "error": "..."}), in the order the lines came. A connection
// stays open for further requests until the client closes it or leaves it
// idle for a few seconds. Peers of another user are refused before anything
// is read, as on the URL socket.
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QLocalServer>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include <sys/types.h>

class QLocalSocket;
class QTimer;

namespace keystroke::shell {

class ControlServer : public QObject {
    Q_OBJECT
  public:
    // Answers the reply object; "ok" is added when missing.
    using Command = std::function<QJsonObject(const QJsonObject& request)>;
    // A command whose answer takes long (a file read, a restore) answers
    // later through `reply`, on the main thread, while the program runs on;
    // the connection waits for it. A client that gave up meanwhile is
    // answered by no one.
    using Reply = std::function<void(const QJsonObject& reply)>;
    using DeferredCommand = std::function<void(const QJsonObject& request, Reply reply)>;
    static constexpr qsizetype kMaxRequestBytes = 64 * 1024;

    static QString defaultSocketPath(QString* error = nullptr);

    explicit ControlServer(QObject* parent = nullptr);
    ~ControlServer() override;

    // A socket file of an instance that no longer runs is replaced.
    bool listen(const QString& path = QString(), QString* error = nullptr);
    void close();
    bool isListening() const { return server_.isListening(); }
    QString socketPath() const { return server_.fullServerName(); }
    void setAllowedUserID(uid_t uid) { allowedUid_ = uid; }
    // How long a connection may stay without a request or an answer pending
    // before it is closed (five seconds); for connections opened afterwards.
    void setIdleMilliseconds(int milliseconds) { idleMilliseconds_ = milliseconds; }

    void registerCommand(const QString& name, Command command);
    void registerDeferredCommand(const QString& name, DeferredCommand command);
    QStringList commandNames() const;
    // While the main thread waits on purpose (an expansion's script), the
    // requests that only read the program's state are still answered:
    // `status` here. Every other request waits in its connection, in order,
    // until the event loop runs again. Installed by listen().
    void answerReadOnlyRequestsDuringWait();
    // Writes the answers given out before the process ends without its
    // event loop (a quit during the start).
    void flushAnswers();

    // Runs a request as if it had come over the socket; `reply` hears the
    // answer, at once or later.
    void performLater(const QJsonObject& request, const Reply& reply);
    // The same for commands that answer at once (a deferred one that has
    // not answered by the return gives a failure).
    QJsonObject perform(const QJsonObject& request);

    // The client side, without an event loop (sendControlRequest): connects,
    // checks that the listener belongs to this user, sends the request and
    // waits for the reply. Nothing when no instance of ours answered in time.
    static std::optional<QJsonObject> send(const QJsonObject& request, int timeoutMilliseconds,
                                           const QString& path = QString());

  private:
    void acceptConnections();
    void readFrom(QLocalSocket* socket);
    void closeIfIdle(QLocalSocket* socket);
    void answerBufferedLines(QLocalSocket* socket);
    bool answerableDuringWait(const QByteArray& line) const;
    static bool answeredWhileTheStartWaits(const QString& command);

    // What one connection has sent and not yet had answered.
    struct Connection {
        QByteArray buffer;        // bytes after the last line taken
        bool answering = false;   // a request's answer is awaited
        bool discarding = false;  // the rest of a line too long is dropped
        QTimer* idle = nullptr;   // the socket's child: closes it when left idle
    };
    void takeAvailableBytes(QLocalSocket* socket, Connection& connection);

    bool mainThreadWaits_ = false;  // inside answerReadOnlyRequestsDuringWait's wait
    bool resumeQueued_ = false;

    // Before the server, whose sockets (its children) tell it as they go.
    QHash<QLocalSocket*, Connection> connections_;
    QLocalServer server_;
    QMap<QString, Command> commands_;
    QMap<QString, DeferredCommand> deferredCommands_;
    uid_t allowedUid_;
    int idleMilliseconds_ = 5000;
};

}  // namespace keystroke::shell
