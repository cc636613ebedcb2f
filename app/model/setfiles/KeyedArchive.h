#pragma once
// Keyed archives: the object graph form of the set files. An archive is a
// binary property list {"$archiver": "NSKeyedArchiver", "$version": 100000,
// "$top": {key: UID}, "$objects": [...]} whose objects refer to each other by
// UID; written and read here over libplist (which knows UIDs but not the
// archive's object graph).
//
// Values are QVariant: texts QString, data QByteArray, numbers qint64 or
// double, booleans bool, dates QDateTime (UTC), UUIDs QUuid, arrays
// QVariantList, dictionaries with text keys QVariantMap, objects of the
// application's own classes ArchivedObject, and "no object" an invalid
// QVariant. In an object's fields, numbers and booleans are written inline;
// everything else is a reference.
//
// Archives come from files that others made, so reading is defensive: the
// size, the object count, the nesting depth and the classes are limited,
// cycles and dangling references are refused, and every refusal says why.
#include <QByteArray>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

struct ArchivedObject {
    QString className;
    QVariantMap fields;
};
Q_DECLARE_METATYPE(ArchivedObject)

namespace KeyedArchive {

// Encodes the top-level entries ("set", "root", ...) into a binary archive.
QByteArray encode(const QVariantMap& top);

struct Limits {
    qsizetype maxBytes = 64 * 1024 * 1024;
    qsizetype maxObjects = 1'000'000;  // entries of "$objects", and of any one collection
    int maxDepth = 64;                 // nesting of objects and collections
    // Classes of the application's own objects that may appear (the
    // collection, text, data, date, number and UUID classes always may).
    QSet<QString> allowedClasses;
};

struct DecodeResult {
    QVariantMap top;  // the top-level entries, decoded
    QString error;    // why the archive was refused; empty on success
    bool ok() const { return error.isEmpty(); }
};

DecodeResult decode(const QByteArray& bytes, const Limits& limits);

// A value of an object's field, or of a top-level entry, as an object.
inline const ArchivedObject* asObject(const QVariant& value) {
    return value.typeId() == qMetaTypeId<ArchivedObject>()
               ? static_cast<const ArchivedObject*>(value.constData())
               : nullptr;
}

}  // namespace KeyedArchive

namespace ArchiveScrambler {
// Scrambles or unscrambles archive data in place (the step is its own
// inverse). This hides the archive from casual viewing only; it is NOT
// encryption and protects nothing: anyone can undo it.
void prepareArchiveData(QByteArray& data);
}  // namespace ArchiveScrambler
