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

    // The longest time, in the lines from `offset` on, between the server's
    // time of a key and the program's reading of it: how long the program
    // was not reading while keys came (the trace's clock and a local X
    // server's both count milliseconds of the system's monotonic clock).
    std::int64_t longestReadLagMs(qint64 offset) const {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
            return 0;
        std::int64_t longest = 0;
        for (const QByteArray& line : file.readAll().split('\n')) {
            // "<seconds>.<tenths of ms> key d<keycode> ... server <ms> ..."
            const QList<QByteArray> words = line.split(' ');
            if (words.size() < 3 || words[1] != "key" || !words[2].startsWith('d'))
                continue;
            const qsizetype server = words.indexOf("server");
            if (server < 0 || server + 1 >= words.size())
                continue;
            const std::int64_t readAt = std::int64_t(words[0].toDouble() * 1000.0);
            const std::int64_t sentAt = words[server + 1].toLongLong();
            longest = std::max(longest, readAt - sentAt);
        }
        return longest;
    }

  private:
    QString path_;
};

}  // namespace app_test
