#pragma once
// Conversion between bytes and text in any character set ICU knows by an IANA
// or ICU name ("UTF-8", "ISO-8859-1", "macintosh", "windows-1252"). Strict:
// bytes that are invalid in the character set give no text, rather than text
// with replacement characters, so callers can try another candidate.
#include <QByteArray>
#include <QString>

#include <optional>

namespace TextCodec {

// True when ICU knows the name.
bool isKnownEncoding(const QByteArray& name);
// The canonical ICU name of an encoding name ("latin1" → "ISO-8859-1"); empty
// when unknown.
QByteArray canonicalName(const QByteArray& name);
std::optional<QString> decode(const QByteArray& bytes, const QByteArray& encoding);
std::optional<QByteArray> encode(const QString& text, const QByteArray& encoding);

}  // namespace TextCodec
