// Time-zone names and UTC offsets for date markers. The abbreviation valid at
// a date comes from the system's zone files through the time-zone library,
// in this process: a zone name may come from a rule, so it never reaches a
// shell or a command line.
#include <QDir>
#include <QFileInfo>
#include <QMutex>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "foundation/Logger.h"
#include "foundation/QMUtilities.h"

namespace {

const QString zoneFolder = QStringLiteral("/usr/share/zoneinfo");

struct ZoneNameCache {
    QMutex mutex;
    bool valid = false;
    QByteArray zoneId;
    QDateTime date;
    QString name;
};

ZoneNameCache& zoneNameCache() {
    static ZoneNameCache cache;
    return cache;
}

std::atomic<std::uint64_t> lookups{0};

QTimeZone zoneOf(const QDateTime& date) {
    switch (date.timeSpec()) {
        case Qt::UTC:
            return QTimeZone::utc();
        case Qt::OffsetFromUTC:
            return QTimeZone(date.offsetFromUtc());
        case Qt::TimeZone:
            if (date.timeZone().isValid()) {
                return date.timeZone();
            }
            break;
        case Qt::LocalTime:
            break;
    }
    return QTimeZone::systemTimeZone();
}

int offsetSecondsAt(const QDateTime& date) {
    const QTimeZone zone = zoneOf(date);
    return zone.isValid() ? zone.offsetFromUtc(date) : 0;
}

QDateTime zoneNow() {
    return QDateTime::currentDateTime();
}

}  // namespace

void QMUtilities::checkTimeZones() {
    static std::once_flag once;
    std::call_once(once, [] {
        Logger::logWithLevel(Logger::Trace, "zone path: %@", zoneFolder);
        if (!Logger::isEnabled(Logger::Trace)) {
            return;
        }
        for (const QByteArray& id : QTimeZone::availableTimeZoneIds()) {
            const QFileInfo info(QDir(zoneFolder).filePath(QString::fromLatin1(id)));
            if (info.isDir()) {
                Logger::logWithLevel(Logger::Trace, "zone %@ IS DIRECTORY",
                                     QString::fromLatin1(id));
            } else if (info.exists()) {
                Logger::logWithLevel(Logger::Trace, "zone %@ OK", QString::fromLatin1(id));
            } else {
                Logger::logWithLevel(Logger::Trace, "zone %@ DOES NOT EXIST",
                                     QString::fromLatin1(id));
            }
        }
    });
}

QString QMUtilities::timeZoneAbbreviation(const QTimeZone& zone, const QDateTime& date) {
    ++lookups;
    if (!zone.isValid()) {
        return QString();
    }
    // On Linux the zone data behind QTimeZone is the system's zone files, so
    // the abbreviation is the one the zone's rules give for that moment.
    return zone.abbreviation(date.toTimeZone(zone));
}

std::uint64_t QMUtilities::timeZoneLookupCount() {
    return lookups.load();
}

QString QMUtilities::timeZoneNameForDate(const QDateTime& date) {
    checkTimeZones();
    const QTimeZone zone = zoneOf(date);
    ZoneNameCache& cache = zoneNameCache();
    QMutexLocker lock(&cache.mutex);
    if (cache.valid && cache.zoneId == zone.id() && std::llabs(cache.date.secsTo(date)) < 900) {
        return cache.name;
    }
    const QString name = timeZoneAbbreviation(zone, date);
    Logger::logWithLevel(Logger::Trace, "zone name for %@: %@", QString::fromLatin1(zone.id()),
                         name);
    cache.valid = true;
    cache.zoneId = zone.id();
    cache.date = date;
    cache.name = name;
    return name;
}

QString QMUtilities::timeZoneName() {
    return timeZoneNameForDate(zoneNow());
}

QString QMUtilities::utcOffsetAsString(int seconds) {
    if (seconds == 0) {
        return QStringLiteral("+0h");
    }
    const char sign = seconds < 0 ? '-' : '+';
    const long long magnitude = std::llabs(static_cast<long long>(seconds));
    QString out = QStringLiteral("%1%2h").arg(QChar(sign)).arg(magnitude / 3600);
    if (magnitude % 3600 != 0) {
        out += QStringLiteral("%1m").arg((magnitude % 3600) / 60, 2, 10, QChar(u'0'));
    }
    return out;
}

QString QMUtilities::utcOffsetAsHoursAndMinutes(int seconds) {
    if (seconds == 0) {
        return QStringLiteral("+00:00");
    }
    const char sign = seconds < 0 ? '-' : '+';
    const long long magnitude = std::llabs(static_cast<long long>(seconds));
    return QStringLiteral("%1%2:%3")
        .arg(QChar(sign))
        .arg(magnitude / 3600, 2, 10, QChar(u'0'))
        .arg((magnitude % 3600) / 60, 2, 10, QChar(u'0'));
}

double QMUtilities::utcOffsetAsFloat(int seconds) {
    if (seconds == 0) {
        return 0.0;
    }
    return static_cast<double>(static_cast<float>(seconds) / 3600.0f);
}

QString QMUtilities::timeZoneUTCOffsetForDateAsString(const QDateTime& date) {
    return utcOffsetAsString(offsetSecondsAt(date));
}

QString QMUtilities::timeZoneUTCOffsetForDateAsHoursAndMinutes(const QDateTime& date) {
    return utcOffsetAsHoursAndMinutes(offsetSecondsAt(date));
}

double QMUtilities::timeZoneUTCOffsetForDateAsFloat(const QDateTime& date) {
    return utcOffsetAsFloat(offsetSecondsAt(date));
}

QString QMUtilities::timeZoneUTCOffsetAsString() {
    return timeZoneUTCOffsetForDateAsString(zoneNow());
}

QString QMUtilities::timeZoneUTCOffsetAsHoursAndMinutes() {
    return timeZoneUTCOffsetForDateAsHoursAndMinutes(zoneNow());
}

double QMUtilities::timeZoneUTCOffsetAsFloat() {
    return timeZoneUTCOffsetForDateAsFloat(zoneNow());
}
