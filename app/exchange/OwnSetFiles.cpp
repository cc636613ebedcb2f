#include "exchange/OwnSetFiles.h"

#include <QStringDecoder>
#include <QUrl>

#include "exchange/ImportKinds.h"
#include "foundation/LWPropertyList.h"
#include "foundation/Logger.h"
#include "model/setfiles/SetFiles.h"

namespace exchange {

bool isPublicationPath(const QString& pathOrURL) {
    return pathOrURL.endsWith(QLatin1String(".qmpubset")) || pathOrURL.contains(QLatin1String(".qmpubset?"));
}

EditionSplit splitEditionHeader(const QByteArray& data) {
    EditionSplit split;
    split.archive = data;
    if (data.size() < 11) {
        return split;
    }
    const QByteArray head = data.left(11);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(head);
    if (decoder.hasError() || !text.startsWith(QLatin1String("EDITION")) || text.size() != 11) {
        return split;
    }
    qint64 length = 0;
    for (const QChar c : QStringView(text).mid(7)) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return split;
        }
        length = length * 10 + (c.unicode() - '0');
    }
    if (length <= 0) {
        return split;
    }
    if (11 + length > data.size()) {
        split.status = EditionSplit::Status::PastEnd;
        split.length = length;
        split.archive.clear();
        return split;
    }
    split.status = EditionSplit::Status::Header;
    split.length = length;
    const LWPropertyList::ReadResult header = LWPropertyList::read(data.mid(11, length));
    if (header.value && header.value->typeId() == QMetaType::QVariantMap) {
        split.header = header.value->toMap();
    }
    split.archive = data.mid(11 + length);
    return split;
}

OwnSetRead readCompactSetData(const QByteArray& data, const QString& pathOrURL) {
    OwnSetRead read;
    if (data.isEmpty()) {
        Logger::logWithLevel(Logger::Info, "Cannot read qmimport/qmpubset file (%@ bytes)", data.size());
        read.error = QStringLiteral("the file is empty or cannot be read");
        return read;
    }
    read.publication = isPublicationPath(pathOrURL);
    QByteArray archive = data;
    if (read.publication) {
        const EditionSplit split = splitEditionHeader(data);
        if (split.status == EditionSplit::Status::PastEnd) {
            read.error = QStringLiteral("the edition header is longer than the file");
            return read;
        }
        if (split.status == EditionSplit::Status::Header) {
            read.header = split.header;
            read.headerLength = split.length;
            archive = split.archive;
        }
    }
    const SetFiles::ReadResult decoded = SetFiles::readArchiveData(archive, SetFiles::Origin::Foreign);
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
