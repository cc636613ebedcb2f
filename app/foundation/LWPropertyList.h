#pragma once
// Property lists in the three forms the per-application settings meet: the
// old-style text form ({ key = value; }, ( a, b ), <hex data>) read and
// written here, and the XML and binary forms read through PlistDocument
// within its limits (size, nesting, values counted with every shared one).
// Values become QVariant: dictionaries QVariantMap, arrays QVariantList,
// texts QString, data QByteArray, numbers qint64/quint64/double, booleans bool,
// dates QDateTime.
#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace LWPropertyList {

struct ReadResult {
    std::optional<QVariant> value;
    QString error;  // why the text could not be read; empty on success
};

// Recognises the form by its first bytes ("bplist", "<?xml"/"<plist", else
// old-style text in UTF-8).
ReadResult read(const QByteArray& bytes);
// Reads a file; unreadable files answer an error too.
ReadResult readFile(const QString& path);

// The old-style text of a value. Every text is quoted and escaped, so keys
// and values from outside cannot add entries of their own.
QString oldStyleText(const QVariant& value, int indent = 0);
QString quotedString(const QString& text);

}  // namespace LWPropertyList
