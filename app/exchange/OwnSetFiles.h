#pragma once
// Reading the application's own set files for import: the ".qmset" bundle,
// the compact ".qmimport" and the published ".qmpubset" with its edition
// header. Archives are decoded through the set archive's allow-list of
// classes and its limits; anything else fails the file with its reason.
// Publishing settings never come in with a file: where to publish and which
// script to run are chosen on this machine.
#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include "model/AbbreviationSet.h"

namespace exchange {

// A path or URL text names a publication when it ends in ".qmpubset" or
// holds ".qmpubset?" (a download with a query).
bool isPublicationPath(const QString& pathOrURL);

struct OwnSetRead {
    AbbreviationSetPtr set;
    bool publication = false;
    QVariantMap header;
    qint64 headerLength = 0;
    QString error;
};
// Data of a ".qmimport" or ".qmpubset" (by the name or URL it came from):
// only publications are searched for a header.
OwnSetRead readCompactSetData(const QByteArray& data, const QString& pathOrURL);
OwnSetRead readCompactSetFile(const QString& path);
// A ".qmset" bundle (scrambled "Index", else the older unscrambled form).
OwnSetRead readSetBundle(const QString& bundlePath);


}  // namespace exchange
