#pragma once
// The running program's typing trace (each key it reads, each hold, key
// given back, buffer change and decision), kept in a file of its temporary
// home: a test that types into it asks for the trace before the start and
// shows the lines of a failed run only.
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

namespace app_test {

class ProgramTypingTrace {
  public:
    // Asks the program started next for a trace in this file (it reads
    // QM_TYPING_TRACE from the environment it inherits).
    explicit ProgramTypingTrace(QString path) : path_(std::move(path)) {
        qputenv("QM_TYPING_TRACE", QFile::encodeName(path_));
    }
    ~ProgramTypingTrace() { qunsetenv("QM_TYPING_TRACE"); }
    ProgramTypingTrace(const ProgramTypingTrace&) = delete;
    ProgramTypingTrace& operator=(const ProgramTypingTrace&) = delete;

    // Where a run starts: the lines written from here on are its own.
    qint64 size() const { return QFileInfo(path_).size(); }
    // The lines from `offset` on (the last `most` of them), each on a line
    // of its own, indented, for a failure message.
    std::string linesFrom(qint64 offset, int most = 600) const {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
            return {};
        QList<QByteArray> lines = file.readAll().split('\n');
        if (lines.size() > most)
            lines = lines.mid(lines.size() - most);
        std::string text;
        for (const QByteArray& line : lines) {
            if (!line.isEmpty())
                text += "\n    trace " + line.toStdString();
        }
        return text;
    }

    // When, in the lines from `offset` on, an expansion gave way to a
    // Return that reached the window before the hold took effect (the key
    // was read while the hold was set up): how long after the server had
    // the abbreviation's last key the hold took effect, and how long after
    // it the Return came (the trace's clock and a local X server's both
    // count milliseconds of the system's monotonic clock). The program can
    // not take back a line a terminal has sent; it gives way by design.
    std::optional<std::string> returnBeforeTheHold(qint64 offset) const {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
            return std::nullopt;
        std::int64_t lastKeyAt = -1, decidedKeyAt = -1, grabbedAt = -1, returnAt = -1;
        for (const QByteArray& line : file.readAll().split('\n')) {
            // "<seconds>.<tenths of ms> <what> ..."
            const QList<QByteArray> words = line.split(' ');
            if (words.size() < 3)
                continue;
            const std::int64_t at = std::int64_t(words[0].toDouble() * 1000.0);
            const qsizetype server = words.indexOf("server");
            if (words[1] == "key" && words[2].startsWith('d') && server > 0 &&
                server + 1 < words.size()) {
                lastKeyAt = words[server + 1].toLongLong();
                if (decidedKeyAt >= 0 && words[2] == "d36")
                    returnAt = lastKeyAt;
            } else if (words[1] == "history" && words[2].startsWith("(EXP")) {
                decidedKeyAt = lastKeyAt;
                grabbedAt = returnAt = -1;
            } else if (words[1] == "grab" && decidedKeyAt >= 0 && grabbedAt < 0) {
                grabbedAt = at;
            } else if (words[1] == "history" && words[2] == "(CLR-overtaken)" &&
                       decidedKeyAt >= 0 && grabbedAt >= 0 && returnAt >= 0 &&
                       returnAt < grabbedAt) {
                return "the hold took effect " + std::to_string(grabbedAt - decidedKeyAt) +
                       " ms after the abbreviation's last key, a Return typed " +
                       std::to_string(returnAt - decidedKeyAt) +
                       " ms after it reached the window first";
            }
        }
        return std::nullopt;
    }

  private:
    QString path_;
};

}  // namespace app_test
