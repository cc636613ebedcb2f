#pragma once
// The set files: the legacy bundle ".qmset" (a folder with a scrambled
// "Index" archive and "X%08X" data files for long or non-plain expansions),
// the compact file ".qmimport" (the scrambled archive) and the published file
// ".qmpubset" (an edition header, then the same archive).
//
// Sets read from files are foreign: unless the caller says the file is the
// user's own (migration of this user's legacy folder), publishing settings,
// post-publishing scripts and subscription bookkeeping are stripped, so that a
// file can never make this machine write into a folder or run a program.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include "model/AbbreviationSet.h"

namespace SetFiles {

// The options a set file never carries into this machine.
QVariantMap optionsWithoutLocalKeys(const QVariantMap& options);

// "EDITION%04tu" and the header text (no final line feed). The date: the
// given one, else the set's "publicationDate", else now.
QByteArray editionHeaderWithDate(const AbbreviationSet& set, const QDateTime& date);

// Writes ".qmimport", or ".qmpubset" when the path ends so; false (and the
// reason in error) when the file could not be written.
bool exportCompact(AbbreviationSet& set, const QString& path, const QDateTime& date,
                   QString* error = nullptr);
// Writes a legacy bundle; false when the folder or a file could not be written.
bool exportQmset(AbbreviationSet& set, const QString& bundlePath, const QDateTime& date,
                 QString* error = nullptr);
// Chooses the format by the ending (".qmset", ".qmimport", ".qmpubset"; for
// ".qmpubset" the suggested check interval goes into the file, not into the
// set); false for any other ending.
bool exportByName(AbbreviationSet& set, const QString& path, qint64 subscriptionCheckInterval);

struct ReadResult {
    AbbreviationSetPtr set;
    QVariantMap edition;  // the ".qmpubset" header ({"publicationDate": text}); empty otherwise
    QString error;        // why nothing was read
    qint64 editionLength = 0;  // N of the edition header; 0 without one
};

// The edition header in front of a publication's archive: "EDITION", exactly
// four decimal digits N > 0, then N bytes of property-list text. Data that
// does not start so has no header and is the archive whole; a length past the
// end of the data is damage. A header text that does not parse leaves the
// header empty (the archive behind it is still good).
struct EditionSplit {
    enum class Status { NoHeader, Header, PastEnd } status = Status::NoHeader;
    qint64 length = 0;
    QVariantMap header;
    QByteArray archive;  // what follows the header (the whole data without one)
};
EditionSplit splitEditionHeader(const QByteArray& data);
enum class Origin { Foreign, OwnLegacyFolder };

// A ".qmpubset" (an edition header is looked for) or ".qmimport" file.
ReadResult readCompactData(const QByteArray& bytes, Origin origin = Origin::Foreign);
ReadResult readCompactFile(const QString& path, Origin origin = Origin::Foreign);
// The scrambled archive alone, taken whole (no edition header is looked for).
ReadResult readArchiveData(const QByteArray& bytes, Origin origin = Origin::Foreign);
// A legacy bundle; the older unscrambled form is tried when the scrambled one fails.
ReadResult readBundle(const QString& bundlePath, Origin origin = Origin::Foreign);

}  // namespace SetFiles
