#pragma once
// Opening a file of the program's own that is read at start (settings,
// changes kept from the last run). What lies at its path is outside input:
// a FIFO or a device in its place must not hold the reader (and with it the
// start or the quit) waiting for a writer that never comes, and a file of
// any size must not be read whole. The file is opened without blocking and
// taken only when it is a regular file within the bound.
#include <QFile>
#include <QString>

namespace StartFile {

enum class Opened {
    Open,        // `file` is open for reading
    Missing,     // nothing at the path
    Refused,     // not a regular file, or larger than the bound: `why` says which
    Unreadable,  // it cannot be opened: `why` says why
};

Opened openForReading(const QString& path, qint64 maxBytes, QFile& file, QString* why);

}  // namespace StartFile
