#pragma once
// Keyed archives: the object graph form of the set files. An archive is a
// binary property list {"$archiver": "NSKeyedArchiver", "$version": 100000,
// "$top": {key: UID}, "$objects": [...]} whose objects refer to each other by
// UID. Written by BinaryPlistWriter straight from the object table (libplist's
// writer takes time quadratic in the object count) and read over
// PlistDocument, which checks the property list before anything is decoded.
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
// cycles and dangling references are refused, an object shared by many
// references is decoded once and counted at each (so a file cannot stand for
// more values than it has references, plus maxObjects), and every refusal
// says why.
#include <QByteArray>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <initializer_list>
#include <utility>

// The fields of an archived object in the order they were written: a short
// list searched in place. An object has a dozen fields or so, and archives
// hold objects by the hundred thousand: a map would allocate a node per field.
class ArchivedFields {
  public:
    using Entry = std::pair<QString, QVariant>;

    ArchivedFields() = default;
    ArchivedFields(std::initializer_list<Entry> entries) {
        for (const Entry& entry : entries) {
            insert(entry.first, entry.second);
        }
    }

    bool isEmpty() const { return entries_.isEmpty(); }
    qsizetype size() const { return entries_.size(); }
    const QList<Entry>& entries() const { return entries_; }

    // The value of the key (when a key is listed twice, the later one).
    const QVariant* find(QStringView key) const {
        for (auto it = entries_.crbegin(); it != entries_.crend(); ++it) {
            if (it->first == key) {
                return &it->second;
            }
        }
        return nullptr;
    }
    bool contains(QStringView key) const { return find(key) != nullptr; }
    QVariant value(QStringView key, const QVariant& fallback = QVariant()) const {
        const QVariant* found = find(key);
        return found != nullptr ? *found : fallback;
    }
    // Sets the key's value, in place when it is listed.
    void insert(const QString& key, const QVariant& value) {
        for (Entry& entry : entries_) {
            if (entry.first == key) {
                entry.second = value;
                return;
            }
        }
        entries_.append({key, value});
    }
    // Adds the key at the end without looking for it (a reader's fast path;
    // a later entry wins over an earlier one of the same key).
    void append(const QString& key, QVariant value) { entries_.append({key, std::move(value)}); }
    void reserve(qsizetype count) { entries_.reserve(count); }

    QVariantMap toMap() const {
        QVariantMap map;
        for (const Entry& entry : entries_) {
            map.insert(entry.first, entry.second);
        }
        return map;
    }

  private:
    QList<Entry> entries_;
};

struct ArchivedObject {
    QString className;
    ArchivedFields fields;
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
    // Legacy archives name classes that no longer exist. When set, an object
    // of any other class is not refused but comes back as a QVariantMap of its
    // fields plus "$className" (references to nothing left out); the size,
    // count, depth and cycle limits still hold.
    bool unknownClassesAsDictionaries = false;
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
