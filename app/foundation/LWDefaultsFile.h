#pragma once
// The settings file: a JSON object with one line per key, each value in a form
// that keeps its type. Texts, booleans, integers, lists and dictionaries are
// plain JSON; what JSON cannot tell apart is tagged: a floating-point number
// with an integral value {"$double": 2}, bytes {"$data": "<base64>"}, a date
// {"$date": "<ISO 8601>"}, and a dictionary that itself has a key beginning
// with "$" {"$dict": {...}}.
//
// Reading never loses more than it must: a value that cannot be decoded drops
// only that key, and a file that is no valid JSON is read line by line so that
// every intact line keeps its value. Each such problem is reported.
#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace LWDefaultsFile {

QJsonValue encodeValue(const QVariant& value);
std::optional<QVariant> decodeValue(const QJsonValue& value);

// The file's bytes for a set of values: one key per line, sorted by key.
QByteArray encode(const QVariantMap& values);

struct Decoded {
    QVariantMap values;
    QStringList problems;  // empty when the file was sound
};
Decoded decode(const QByteArray& bytes);

struct Loaded {
    QVariantMap values;
    // Set when the file was damaged or unreadable: a sentence for the user.
    QString problem;
    // The copy of a damaged file kept beside it, so nothing is lost for good.
    QString damagedCopy;
    // The file exists but could not be read: it must not be overwritten.
    bool unreadable = false;
};
// Reads the file; a missing file is an empty, sound set of values.
Loaded load(const QString& path);

// Writes the file atomically (a new file renamed over the old one), readable
// by the user alone. Answers a null text on success, else the reason.
QString save(const QString& path, const QVariantMap& values);

}  // namespace LWDefaultsFile
