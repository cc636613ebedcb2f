#include "keystroke/shell/ControlCommandLine.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "foundation/QMPaths.h"

namespace keystroke::shell {

namespace {

// Long enough for a command that opens a window on a busy machine.
constexpr int kReplyMilliseconds = 10000;
constexpr int kRestoreReplyMilliseconds = 300000;

// A socket descriptor closed when it goes out of scope.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// Waits until the descriptor is ready for `events` or the time is up.
bool waitFor(int fd, short events, int milliseconds) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, std::max(0, milliseconds));
        if (ready >= 0) {
            return ready > 0;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

// Connected to the listener at `path`, or -1. A listener whose queue is full
// is tried again until the time is up.
int connectTo(const QByteArray& path, const QElapsedTimer& elapsed, int timeoutMilliseconds) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof(address.sun_path)) {
        return -1;
    }
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return -1;
        }
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            return fd;
        }
        const int why = errno;
        if (why == EINPROGRESS) {
            int problem = 0;
            socklen_t size = sizeof(problem);
            if (waitFor(fd, POLLOUT, timeoutMilliseconds - int(elapsed.elapsed())) &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &problem, &size) == 0 && problem == 0) {
                return fd;
            }
        }
        ::close(fd);
        if (why != EAGAIN || elapsed.elapsed() >= timeoutMilliseconds) {
            return -1;
        }
        QThread::msleep(20);
    }
}

// The user of the process at the other end of a connected socket.
std::optional<uid_t> peerUser(int fd) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof(credentials)) {
        return std::nullopt;
    }
    return credentials.uid;
}

constexpr ControlCommandEntry kControlCommands[] = {
    {"status", "", false},
    {"pause", "", false},
    {"resume", "", false},
    {"isPaused", "", false},
    {"setPaused", "paused=1", false},
    {"flush", "", false},
    {"cancel", "", false},
    {"expand", "text=ABBREVIATION", false},
    {"expansionHistory", "", false},
    {"currentTerminator", "", false},
    {"history", "", false},
    {"quickSearch", "text=TEXT", false},
    {"quickDefineSelection", "", false},
    {"quickDefineClipboard", "", false},
    {"open", "sheet=NAME [tab=NAME]", false},
    {"ruleSets", "", false},
    {"statistics", "", false},
    {"diagnostics", "", false},
    {"windows", "", false},
    {"frontApplication", "", false},
    {"pauseHotKey", "shortcut=MODIFIERS,KEYCODE", false},
    {"unsavedChanges", "", false},
    {"restoreUnsavedChanges", "", false},
    {"discardUnsavedChanges", "", false},
    {"quit", "", false},
    {"pref", "[SETTING=VALUE...] (alone: list the settings)", false},
    {"activate", "", true},
};

}  // namespace

std::span<const ControlCommandEntry> controlCommands() {
    return kControlCommands;
}

bool isListedControlCommand(const QString& name) {
    for (const ControlCommandEntry& entry : kControlCommands) {
        if (name == QLatin1String(entry.name)) {
            return true;
        }
    }
    return false;
}

QString controlCommandsHelp(int indent, int width) {
    const QString margin(indent, u' ');
    QStringList lines;
    QString line;
    for (const ControlCommandEntry& entry : kControlCommands) {
        if (entry.handOver) {
            continue;
        }
        QString item = QLatin1String(entry.name);
        if (*entry.fields != '\0') {
            item += QLatin1Char(' ');
            item += QLatin1String(entry.fields);
        }
        if (!line.isEmpty() && margin.size() + line.size() + 2 + item.size() + 1 > width) {
            lines << margin + line + QLatin1Char(',');
            line.clear();
        }
        line = line.isEmpty() ? item : line + QStringLiteral(", ") + item;
    }
    if (!line.isEmpty()) {
        lines << margin + line;
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString controlCommandUsage(const QString& invocation) {
    return QStringLiteral(
               "Usage: %1 NAME [KEY=VALUE...]\n"
               "       %1 '{\"command\": \"NAME\", ...}'\n"
               "Sends one command to the Quillmate that runs for this user and prints its\n"
               "reply (one JSON object); status 1 when it answers \"ok\": false, 2 when\n"
               "none answers. For pref the pairs are the settings to change. NAME is one of:\n")
               .arg(invocation) +
           controlCommandsHelp(2, 80);
}

QJsonObject unknownCommandAnswer(const QString& name) {
    return QJsonObject{
        {QStringLiteral("ok"), false},
        {QStringLiteral("error"),
         QStringLiteral("unknown command \"%1\": --command --help lists the commands")
             .arg(name.left(64))}};
}

std::optional<QJsonObject> controlRequestFromArguments(const QStringList& words, QString* error) {
    if (words.isEmpty() || words.first().isEmpty()) {
        *error = QStringLiteral("--command needs a command name, for example: --command status");
        return std::nullopt;
    }
    if (words.first().startsWith(u'{')) {
        QJsonParseError parse{};
        const QJsonDocument document = QJsonDocument::fromJson(words.first().toUtf8(), &parse);
        if (parse.error != QJsonParseError::NoError || !document.isObject() || words.size() > 1) {
            *error = QStringLiteral("the request is not one JSON object");
            return std::nullopt;
        }
        return document.object();
    }
    QJsonObject request{{QStringLiteral("command"), words.first()}};
    QJsonObject fields;
    for (const QString& word : words.mid(1)) {
        const qsizetype equals = word.indexOf(u'=');
        if (equals <= 0) {
            *error = QStringLiteral("\"%1\" is not KEY=VALUE").arg(word.left(64));
            return std::nullopt;
        }
        fields.insert(word.left(equals), word.mid(equals + 1));
    }
    if (words.first() == QLatin1String("pref")) {
        if (!fields.isEmpty()) {
            request.insert(QStringLiteral("settings"), fields);
        }
        return request;
    }
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        if (it.key() != QLatin1String("command")) {
            request.insert(it.key(), it.value());
        }
    }
    return request;
}

QString controlSocketPath() {
    return QDir(QMPaths::privateRuntimeDirectoryPath()).filePath(QStringLiteral("control"));
}

std::optional<QJsonObject> sendControlRequest(const QJsonObject& request, int timeoutMilliseconds,
                                              const QString& requestedPath) {
    QElapsedTimer elapsed;
    elapsed.start();
    auto left = [&] { return std::max(1, timeoutMilliseconds - int(elapsed.elapsed())); };
    const QString path = requestedPath.isEmpty() ? controlSocketPath() : requestedPath;
    const Descriptor socket(connectTo(QFile::encodeName(path), elapsed, timeoutMilliseconds));
    if (socket.get() < 0) {
        return std::nullopt;
    }
    // Only a listener of this same user gets the request.
    const auto listener = peerUser(socket.get());
    if (!listener || *listener != ::getuid()) {
        return std::nullopt;
    }
    const QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
    for (qsizetype sent = 0; sent < line.size();) {
        const ssize_t wrote = ::send(socket.get(), line.constData() + sent,
                                     std::size_t(line.size() - sent), MSG_NOSIGNAL);
        if (wrote > 0) {
            sent += wrote;
        } else if ((wrote < 0 && errno != EAGAIN && errno != EINTR) ||
                   elapsed.elapsed() >= timeoutMilliseconds) {
            return std::nullopt;
        } else {
            waitFor(socket.get(), POLLOUT, left());
        }
    }
    QByteArray reply;
    while (!reply.contains('\n') && elapsed.elapsed() < timeoutMilliseconds) {
        if (!waitFor(socket.get(), POLLIN, left())) {
            break;
        }
        char buffer[4096];
        const ssize_t got = ::recv(socket.get(), buffer, sizeof(buffer), 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            break;
        }
        if (got > 0) {
            reply.append(buffer, got);
        }
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply.trimmed());
    if (!document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

namespace {

void printControlAnswer(const QJsonObject& answer) {
    std::printf("%s\n", QJsonDocument(answer).toJson(QJsonDocument::Compact).constData());
}

}  // namespace

int runControlCommand(const QStringList& words, const QString& invocation) {
    const QString first = words.value(0);
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        std::fputs(controlCommandUsage(invocation).toLocal8Bit().constData(), stdout);
        return 0;
    }
    // An option or a name the list does not hold is no command (the list is
    // checked against the socket's commands): the answer needs no instance.
    if (first.startsWith(u'-') || (!first.startsWith(u'{') && !first.isEmpty() &&
                                   !isListedControlCommand(first))) {
        printControlAnswer(unknownCommandAnswer(first));
        return 1;
    }
    QString error;
    const std::optional<QJsonObject> request = controlRequestFromArguments(words, &error);
    if (!request) {
        std::fprintf(stderr, "quillmate: %s\n", error.toLocal8Bit().constData());
        return 2;
    }
    // A restore of many kept rules answers when it is done.
    const bool restores = request->value(QStringLiteral("command")).toString() ==
                          QLatin1String("restoreUnsavedChanges");
    const std::optional<QJsonObject> reply =
        sendControlRequest(*request, restores ? kRestoreReplyMilliseconds : kReplyMilliseconds);
    if (!reply) {
        std::fprintf(stderr, "quillmate: no running Quillmate of this user answered\n");
        return 2;
    }
    const QString name = request->value(QStringLiteral("command")).toString();
    if (!reply->value(QStringLiteral("ok")).toBool() &&
        reply->value(QStringLiteral("error")).toString() == QLatin1String("unknown command")) {
        // The socket's short answer, said so that the person can act on it.
        printControlAnswer(unknownCommandAnswer(name));
        return 1;
    }
    printControlAnswer(*reply);
    return reply->value(QStringLiteral("ok")).toBool() ? 0 : 1;
}

}  // namespace keystroke::shell
