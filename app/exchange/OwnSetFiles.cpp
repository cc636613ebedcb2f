#include "exchange/OwnSetFiles.h"

#include <QUrl>

#include "exchange/ImportKinds.h"
#include "foundation/Logger.h"
#include "model/setfiles/SetFiles.h"

namespace exchange {

bool isPublicationPath(const QString& pathOrURL) {
    return pathOrURL.endsWith(QLatin1String(".qmpubset")) || pathOrURL.contains(QLatin1String(".qmpubset?"));
}

OwnSetRead readCompactSetData(const QByteArray& data, const QString& pathOrURL) {
    OwnSetRead read;
    if (data.isEmpty()) {
        Logger::logWithLevel(Logger::Info, "Cannot read qmimport/qmpubset file (%@ bytes)", data.size());
        read.error = QStringLiteral("the file is empty or cannot be read");
        return read;
    }
    read.publication = isPublicationPath(pathOrURL);
    // Only publications carry an edition header; any other file is the archive whole.
    const SetFiles::ReadResult decoded = read.publication
                                             ? SetFiles::readCompactData(data, SetFiles::Origin::Foreign)
                                             : SetFiles::readArchiveData(data, SetFiles::Origin::Foreign);
    read.header = decoded.edition;
    read.headerLength = decoded.editionLength;
    if (!decoded.set) {
        Logger::logWithLevel(Logger::Warning, "Cannot decode qmimport/qmpubset file: %@", decoded.error);
        read.error = QStringLiteral("the set cannot be decoded: %1").arg(decoded.error);
        return read;
    }
    read.set = decoded.set;
    return read;
}

OwnSetRead readCompactSetFile(const QString& path) {
    const std::optional<QByteArray> data = readRegularFile(path);
    if (!data) {
        OwnSetRead read;
        read.error = QStringLiteral("the file cannot be read");
        return read;
    }
    return readCompactSetData(*data, path);
}

OwnSetRead readSetBundle(const QString& bundlePath) {
    OwnSetRead read;
    if (entryKindAt(bundlePath) != EntryKind::Folder) {
        read.error = QStringLiteral("the set bundle is not a folder");
        return read;
    }
    const SetFiles::ReadResult decoded = SetFiles::readBundle(bundlePath, SetFiles::Origin::Foreign);
    if (!decoded.set) {
        Logger::logWithLevel(Logger::Warning, "ListControllerImport 2: Cannot read qmset file (%@)", decoded.error);
        read.error = QStringLiteral("the set bundle cannot be read: %1").arg(decoded.error);
        return read;
    }
    read.set = decoded.set;
    return read;
}

}  // namespace exchange
