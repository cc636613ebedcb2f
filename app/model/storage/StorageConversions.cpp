#include "model/storage/StorageConversions.h"

#include <algorithm>
#include <optional>

#include <QHash>
#include <QJsonArray>
#include <QMutex>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>

#include "model/Abbreviation.h"

namespace StorageConversions {

namespace {

QMutex& cacheLock() {
    static QMutex lock;
    return lock;
}

QHash<QString, QDateTime>& dateCache() {
    static QHash<QString, QDateTime> cache;
    return cache;
}

}  // namespace

QString stringFromDate(const QDateTime& date) {
    if (!date.isValid()) {
        return {};
    }
    return date.toUTC().toString(Qt::ISODateWithMs);
}

namespace {

// The time stamp in the one form the core writes ("2026-12-14T23:40:17.960Z"),
// read without the general parser; none for any other text, which the
// general parser reads.
std::optional<QDateTime> coreFormDate(const QString& text) {
    constexpr qsizetype length = 24;
    if (text.size() != length) {
        return std::nullopt;
    }
    const char16_t* c = reinterpret_cast<const char16_t*>(text.constData());
    const auto digits = [c](qsizetype from, qsizetype count) {
        int value = 0;
        for (qsizetype i = from; i < from + count; ++i) {
            if (c[i] < u'0' || c[i] > u'9') {
                return -1;
            }
            value = value * 10 + (c[i] - u'0');
        }
        return value;
    };
    if (c[4] != u'-' || c[7] != u'-' || c[10] != u'T' || c[13] != u':' || c[16] != u':' ||
        c[19] != u'.' || c[23] != u'Z') {
        return std::nullopt;
    }
    const int year = digits(0, 4);
    const int month = digits(5, 2);
    const int day = digits(8, 2);
    const int hour = digits(11, 2);
    const int minute = digits(14, 2);
    const int second = digits(17, 2);
    const int millisecond = digits(20, 3);
    // Hour 24 and leap seconds are the general parser's to judge.
    if (year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59 || millisecond < 0) {
        return std::nullopt;
    }
    const QDate date(year, month, day);
    if (!date.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, QTime(hour, minute, second, millisecond), Qt::UTC);
}

}  // namespace

QDateTime dateFromString(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    // The core's own form, the time stamp of nearly every record read, is
    // read at once: the cache is for the other forms.
    if (std::optional<QDateTime> date = coreFormDate(text)) {
        return *std::move(date);
    }
    {
        const QMutexLocker locker(&cacheLock());
        const auto found = dateCache().constFind(text);
        if (found != dateCache().constEnd()) {
            return *found;
        }
    }
    QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid()) {
        return {};
    }
    date = date.toUTC();
    const QMutexLocker locker(&cacheLock());
    dateCache().insert(text, date);
    return date;
}

qsizetype parsedDateCacheSize() {
    const QMutexLocker locker(&cacheLock());
    return dateCache().size();
}

namespace {

bool isStoredHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

bool isStoredHexDigits(QStringView text) {
    return std::all_of(text.begin(), text.end(), isStoredHexDigit);
}

}  // namespace

// Both checks run for every rule a listing reads (hundreds of thousands at
// a start), so they look at the characters themselves.
bool isUUID(const QString& text) {
    // 8-4-4-4-12 hexadecimal digits.
    if (text.size() != 36) {
        return false;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != QLatin1Char('-') : !isStoredHexDigit(text[i])) {
            return false;
        }
    }
    return true;
}

QString stringFromUUID(const QString& uuid) {
    return isUUID(uuid) ? uuid.toLower() : QString();
}

QString normalizedSha(const QString& sha) {
    // The core's own form, that of every digest a listing reads: its prefix
    // and 64 lower-case digits, taken as they stand.
    constexpr QLatin1String corePrefix("sha256:");
    if (sha.size() == corePrefix.size() + 64 && sha.startsWith(corePrefix)) {
        const QStringView digits = QStringView(sha).mid(corePrefix.size());
        if (std::all_of(digits.begin(), digits.end(), [](QChar c) {
                const char16_t u = c.unicode();
                return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f');
            })) {
            return digits.toString();
        }
    }
    QString digits = sha.trimmed();
    if (digits.startsWith(QLatin1String("sha256:"), Qt::CaseInsensitive)) {
        digits = digits.mid(7);
    }
    return digits.size() == 64 && isStoredHexDigits(digits) ? digits.toLower() : QString();
}

QString localPathOfFileURL(const QString& url) {
    if (!url.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        return {};
    }
    return QUrl(url, QUrl::TolerantMode).toLocalFile();
}

QString encodedURL(const QString& url) {
    if (url.isEmpty()) {
        return {};
    }
    if (url.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
        const QString path = localPathOfFileURL(url);
        if (!path.isEmpty()) {
            return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
        }
    }
    if (url.startsWith(QLatin1Char('/'))) {
        return QUrl::fromLocalFile(url).toString(QUrl::FullyEncoded);
    }
    // Text that is no URL at all is left out rather than refused by the core.
    const QUrl parsed(url.trimmed(), QUrl::TolerantMode);
    return parsed.isValid() && !parsed.scheme().isEmpty() ? parsed.toString(QUrl::FullyEncoded)
                                                          : QString();
}

QString caseOption(int tag) {
    switch (tag) {
        case 0: return QStringLiteral("case_match");
        case 1: return QStringLiteral("case_ignore");
        case 2: return QStringLiteral("case_apply");
        default: return {};
    }
}

QString expansionOption(int wholeWord) {
    switch (wholeWord) {
        case 0: return QStringLiteral("expand_on_match");
        case 1: return QStringLiteral("expand_at_word_break");
        default: return {};
    }
}

QString chainOption(const Abbreviation& rule) {
    const bool previous = rule.chainWithPrevious();
    const bool next = rule.chainWithNext();
    if (previous && next) {
        return QStringLiteral("chain_previous_next");
    }
    if (previous) {
        return QStringLiteral("chain_previous");
    }
    if (next) {
        return QStringLiteral("chain_next");
    }
    return QStringLiteral("chain_none");
}

QString quickSearchInclusionOption(int mask) {
    switch (mask & 3) {
        case 3: return QStringLiteral("quicksearch_include_abbreviation_expansion");
        case 1: return QStringLiteral("quicksearch_include_abbreviation");
        case 2: return QStringLiteral("quicksearch_include_expansion");
        default: return QStringLiteral("quicksearch_include_none");
    }
}

QJsonObject emptyJSONModel(const QDateTime& now, const QString& hostUuid) {
    QJsonObject document;
    document.insert(QStringLiteral("timestamp"), stringFromDate(now));
    if (!hostUuid.isEmpty()) {
        document.insert(QStringLiteral("host_uuid"), stringFromUUID(hostUuid));
    }
    for (const char* key : {"hosts", "sets", "rules", "subscriptions", "variables",
                            "expansion_stats"}) {
        document.insert(QLatin1String(key), QJsonArray());
    }
    return document;
}

}  // namespace StorageConversions
