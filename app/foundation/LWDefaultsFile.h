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

// How many problems of a damaged file are named; the others are counted. A
// file of thousands of bad lines (or one key of megabytes) must not become
// a message nobody can read, nor one that takes seconds to lay out.
inline constexpr qsizetype kNamedProblems = 5;
// How much of a key a problem shows.
inline constexpr qsizetype kShownKeyLength = 40;

struct Decoded {
    QVariantMap values;
    // The first kNamedProblems problems, each naming its line or its key
    // (a long key cut short); empty when the file was sound.
    QStringList problems;
    qsizetype problemCount = 0;  // all of them, those named included
};
Decoded decode(const QByteArray& bytes);
// The named problems and, past them, how many more there were.
QString problemSummary(const Decoded& decoded);

// The largest settings file read: the settings are small, and a larger file
// (a value of tens of MB) would cost the start seconds and hundreds of MB
// only to be written back whole at the end.
inline constexpr qint64 maxFileBytes = 16LL * 1024 * 1024;

struct Loaded {
    QVariantMap values;
    // Set when the file was damaged or unreadable: a sentence for the user.
    QString problem;
    // The copy of a damaged file kept beside it, so nothing is lost for good.
    QString damagedCopy;
    // The file exists but could not be read: it must not be overwritten.
    bool unreadable = false;
    // The bytes read, so that a copy of the file as it was can be kept
    // later, after the file has been written anew.
    QByteArray bytes;
    // What lies at the path is no regular file, or is larger than
    // maxFileBytes: nothing was read, and `refusal` says why. Whoever owns
    // the file sets it aside (setAside) and starts from the defaults.
    bool refused = false;
    QString refusal;
};
// Reads the file; a missing file is an empty, sound set of values.
Loaded load(const QString& path);

// Moves a refused file out of the way, beside it ("<path>.set-aside-<time>"),
// and says so in `loaded`; when it cannot be moved the file is treated as
// unreadable (left as it is, never written over).
void setAside(const QString& path, Loaded& loaded);
// Keeps a copy of the file as it is beside it ("<path>.damaged-<time>");
// the copy's path, empty when none could be made.
QString keepCopy(const QString& path);
// Keeps those bytes beside the file under the same name a copy gets.
QString keepBytes(const QString& path, const QByteArray& bytes);

// Writes the file atomically (a new file renamed over the old one), readable
// by the user alone. Answers a null text on success, else the reason.
QString save(const QString& path, const QVariantMap& values);

}  // namespace LWDefaultsFile
