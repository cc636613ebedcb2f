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

  private:
    QString path_;
};

}  // namespace app_test
