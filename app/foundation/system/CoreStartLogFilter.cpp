#include "foundation/system/CoreStartLogFilter.h"

#include <QList>
#include <QRegularExpression>

#include <cstdio>

#include <sys/mman.h>
#include <unistd.h>

#include "foundation/Logger.h"

CoreStartLogFilter::CoreStartLogFilter() {
    if (Logger::isEnabled(Logger::Info)) {
        return;
    }
    capture_ = ::memfd_create("quillmate-start-log", MFD_CLOEXEC);
    if (capture_ < 0) {
        return;
    }
    std::fflush(stderr);
    savedError_ = ::dup(STDERR_FILENO);
    if (savedError_ < 0 || ::dup2(capture_, STDERR_FILENO) < 0) {
        if (savedError_ >= 0) {
            ::close(savedError_);
            savedError_ = -1;
        }
        ::close(capture_);
        capture_ = -1;
    }
}

CoreStartLogFilter::~CoreStartLogFilter() {
    if (capture_ < 0) {
        return;
    }
    std::fflush(stderr);
    ::dup2(savedError_, STDERR_FILENO);
    ::close(savedError_);
    QByteArray captured;
    if (::lseek(capture_, 0, SEEK_SET) == 0) {
        char buffer[4096];
        for (ssize_t got = 0; (got = ::read(capture_, buffer, sizeof buffer)) > 0;) {
            captured.append(buffer, got);
        }
    }
    ::close(capture_);
    const QByteArray kept = keptLines(captured);
    if (!kept.isEmpty()) {
        std::fwrite(kept.constData(), 1, std::size_t(kept.size()), stderr);
        std::fflush(stderr);
    }
}

QByteArray CoreStartLogFilter::keptLines(const QByteArray& captured) {
    // The core's pattern: "[date time] [level] [pid:thread] [file:line] text".
    static const QRegularExpression coreInfo(
        QStringLiteral(R"(^\[[^\]]*\] \[info\] \[\d+:\d+\] )"));
    QByteArray kept;
    const QList<QByteArray> lines = captured.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (i + 1 == lines.size() && line.isEmpty()) {
            break;
        }
        if (coreInfo.match(QString::fromUtf8(line)).hasMatch()) {
            continue;
        }
        kept += line;
        kept += '\n';
    }
    return kept;
}
