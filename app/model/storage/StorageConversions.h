#pragma once
// The text forms every JSON record of the storage bridge uses: time stamps
// ("2025-01-31T23:59:58.123Z", UTC with milliseconds), UUIDs (36 lower-case
// characters), expansion data digests (64 lower-case hexadecimal digits), the
// core's option names, and URL texts the core's verifier accepts.
#include <QDateTime>
#include <QJsonObject>
#include <QString>

class Abbreviation;
class AbbreviationSet;

namespace StorageConversions {

// The time-stamp text of a date (UTC, milliseconds, "Z"); empty for an invalid date.
QString stringFromDate(const QDateTime& date);
// The date of a time-stamp text; invalid when the text is none. Texts read
// once are kept, so the many equal texts of a load are parsed once.
QDateTime dateFromString(const QString& text);
// How many texts the parse cache holds (tests).
qsizetype parsedDateCacheSize();

// Lower-case UUID text; empty for an empty or malformed text. Reading accepts
// either case.
QString stringFromUUID(const QString& uuid);
bool isUUID(const QString& text);

// The digest as 64 lower-case hexadecimal digits: the core answers
// "sha256:" + digits, rules keep the digits. Empty for anything else.
QString normalizedSha(const QString& sha);

// A URL text that the core's verifier accepts: blanks and other characters
// outside URLs percent-encoded; a "file:" URL (or an absolute path) rebuilt
// from its local path. Empty for text that is no URL.
QString encodedURL(const QString& url);
// The local path of a "file:" URL (percent escapes decoded); empty for other URLs.
QString localPathOfFileURL(const QString& url);

// The core's option names.
QString caseOption(int tag);             // 0, 1, 2; other tags give ""
QString expansionOption(int wholeWord);  // 0, 1; other values give ""
QString chainOption(const Abbreviation& rule);
QString quickSearchInclusionOption(int mask);

// A partial model document for one save: the current time, this host's UUID
// and empty record arrays.
QJsonObject emptyJSONModel(const QDateTime& now, const QString& hostUuid);

}  // namespace StorageConversions
