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
};
enum class Origin { Foreign, OwnLegacyFolder };

// A ".qmimport" or ".qmpubset" file (recognised by its first bytes).
ReadResult readCompactData(const QByteArray& bytes, Origin origin = Origin::Foreign);
ReadResult readCompactFile(const QString& path, Origin origin = Origin::Foreign);
// The scrambled archive alone, taken whole (no edition header is looked for).
ReadResult readArchiveData(const QByteArray& bytes, Origin origin = Origin::Foreign);
// A legacy bundle; the older unscrambled form is tried when the scrambled one fails.
ReadResult readBundle(const QString& bundlePath, Origin origin = Origin::Foreign);

}  // namespace SetFiles
