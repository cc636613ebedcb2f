#pragma once
// The per-user local socket through which a second start of the program
// ("quillmate 'quillmate://…'") hands its URL to the running instance.
//
// The socket lies in the user's private runtime folder (0700) and is itself
// closed to others; on top of that every connection's peer is asked for its
// user id (SO_PEERCRED) and a foreign one is refused before anything is read.
//
// Protocol: the client sends one line "<origin> <url>\n" with origin "link"
// (the desktop opened a link) or "local" (the user ran the program), at most
// 64 KiB including the line break; the server answers "ok\n" when it took the
// URL, "refused\n" otherwise (a longer request is refused whole and nothing
// of it runs), and closes.
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include <sys/types.h>

#include "foundation/QMURLCommands.h"

class QLocalSocket;

class QMURLServer : public QObject {
    Q_OBJECT
  public:
    using Dispatcher = std::function<void(const QUrl& url, QMURLOrigin origin)>;

    static constexpr qsizetype kMaxLineBytes = 64 * 1024;

    // "<private runtime folder>/commands"; empty when the private folder
    // cannot be had (error says why).
    static QString defaultSocketPath(QString* error = nullptr);

    explicit QMURLServer(QObject* parent = nullptr);
    ~QMURLServer() override;

    // Listens on the path (empty: the default). A socket file left by an
    // instance that no longer runs is replaced; a live one is not, and the
    // answer is false. The options default to owner-only access.
    bool listen(const QString& path = QString(), QString* error = nullptr,
                QLocalServer::SocketOptions options = QLocalServer::UserAccessOption);
    void close();
    bool isListening() const { return server_.isListening(); }
    QString socketPath() const { return server_.fullServerName(); }

    // Where accepted URLs go: QMURLCommands::handler() unless replaced.
    void setDispatcher(Dispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }
    // Requests "script <JSON>\n" (commands of other programs of this user) go
    // to the handler, whose one-line answer is sent back; without a handler
    // they are refused.
    using ScriptHandler = std::function<QByteArray(const QByteArray& request)>;
    void setScriptHandler(ScriptHandler handler) { scriptHandler_ = std::move(handler); }
    // Asked first: a request whose answer is made beside the event loop (a
    // large set's listing) is taken by answering true, and its answer goes
    // out through `reply` later, on the main thread; the connection waits for
    // it. False: the script handler answers at once.
    using ScriptReply = std::function<void(const QByteArray& answer)>;
    using DeferredScriptHandler =
        std::function<bool(const QByteArray& request, const ScriptReply& reply)>;
    void setDeferredScriptHandler(DeferredScriptHandler handler) {
        deferredScriptHandler_ = std::move(handler);
    }
    // The only user id accepted: this process's own unless replaced (tests).
    void setAllowedUserID(uid_t uid) { allowedUid_ = uid; }

    // The peer's user id of a connected local socket, or nothing.
    static std::optional<uid_t> peerUserID(int socketDescriptor);
    // Makes the server listen on a per-user socket path: refused while
    // another instance answers there; a socket an ended instance left behind
    // is replaced. Answers why it cannot listen (empty: it listens).
    static QString listenOnUserSocket(QLocalServer& server, const QString& path,
                                      QLocalServer::SocketOptions options);

    // The client side, without an event loop (a second start runs it before
    // the application object exists): connects, checks that the listener
    // belongs to this user, sends the URL and waits for the answer. True when
    // the running instance took the URL.
    static bool handOver(const QString& url, QMURLOrigin origin, int timeoutMilliseconds = 3000,
                         const QString& path = QString());
    enum class HandOverResult {
        Taken,
        NoListener,  // nobody listens (yet): nothing was sent, trying again is safe
        Refused,     // refused, or a listener of another user
        NoAnswer,    // sent, and no answer in time: the instance may still run it
    };
    static HandOverResult handOverURL(const QString& url, QMURLOrigin origin,
                                      int timeoutMilliseconds, const QString& path = QString());
    // How long a second start waits for the running instance's answer: its
    // event loop may be held for seconds (its own start on a busy machine),
    // and a URL sent once is not sent again (it could run twice).
    static constexpr int kHandOverAnswerMilliseconds = 30000;

    // The client of script requests: sends one JSON request (no line break)
    // to a listener of this user and answers its one-line reply, or nothing.
    static std::optional<QByteArray> sendScript(const QByteArray& request, int timeoutMilliseconds = 3000,
                                                const QString& path = QString());

    static QString originWord(QMURLOrigin origin);
    static std::optional<QMURLOrigin> originFromWord(const QString& word);

  Q_SIGNALS:
    // A connection was refused because of its peer.
    void refused(const QString& reason);

  private:
    void acceptConnections();
    void readFrom(QLocalSocket* socket);

    QLocalServer server_;
    Dispatcher dispatcher_;
    ScriptHandler scriptHandler_;
    DeferredScriptHandler deferredScriptHandler_;
    uid_t allowedUid_;
};
