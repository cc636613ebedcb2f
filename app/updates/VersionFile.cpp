#include "updates/VersionFile.h"

#include <QTimeZone>
#include <QXmlStreamReader>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/system/LWUtilities.h"
#include "updates/UpdateSettings.h"

namespace updates {

std::optional<VersionFileValues> readVersionFile(const QByteArray& data) {
    QXmlStreamReader reader(data);
    VersionFileValues dict;
    QString current;  // the element whose text is collected, empty when none
    bool sawElement = false;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            sawElement = true;
            if (!current.isEmpty()) {
                dict.remove(current);  // a parent's text never survives a child
            }
            current = reader.name().toString();
            dict.remove(current);  // the last occurrence wins
        } else if (token == QXmlStreamReader::Characters) {
            if (!current.isEmpty()) {
                dict[current] += reader.text().toString();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (!current.isEmpty() && dict.contains(current)) {
                dict[current] = dict[current].trimmed();
                Logger::logWithLevel(Logger::Trace, "STR(%@) = <%@>", current,
                                     dict[current].left(80));
            }
            current.clear();
        }
    }
    if (reader.hasError() || !sawElement) {
        Logger::logWithLevel(Logger::Trace, "XML parse error %@", reader.errorString());
        return std::nullopt;
    }
    return dict;
}

std::optional<QString> requiredSystemVersion(const QString& requirement) {
    qsizetype start = 0;
    while (start < requirement.size() &&
           !(requirement[start] >= QLatin1Char('0') && requirement[start] <= QLatin1Char('9'))) {
        ++start;
    }
    if (start >= requirement.size()) {
        return std::nullopt;
    }
    qsizetype end = start;
    while (end < requirement.size() &&
           ((requirement[end] >= QLatin1Char('0') && requirement[end] <= QLatin1Char('9')) ||
            requirement[end] == QLatin1Char('.'))) {
        ++end;
    }
    return requirement.mid(start, end - start);
}

QString checkTimeText(const QDateTime& moment) {
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" +0000");
}

bool isPlainPackageName(const QString& name) {
    if (name.isEmpty() || name.size() > 200 || name.startsWith(QLatin1Char('.'))) {
        return false;
    }
    for (const QChar c : name) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                        c == QLatin1Char('.') || c == QLatin1Char('-') ||
                        c == QLatin1Char('_') || c == QLatin1Char('+') || c == QLatin1Char('~');
        if (!ok) {
            return false;
        }
    }
    return true;
}

namespace {

int integerOf(const VersionFileValues& values, const QString& key) {
    bool ok = false;
    const int value = values.value(key).toInt(&ok);
    return ok ? value : 0;
}

void storeOrRemove(LWDefaults& defaults, const QString& key, const std::optional<QString>& value) {
    defaults.setObjectForKey(value ? QVariant(*value) : QVariant(), key);
}

}  // namespace

void storeVersionFileOutcome(LWDefaults& defaults, const std::optional<VersionFileValues>& values,
                             const QString& systemVersion, const QDateTime& now,
                             const QString& versionFileAddress) {
    const VersionFileValues dict = values.value_or(VersionFileValues{});
    std::optional<QString> version;
    if (dict.contains(elements::programVersion)) {
        version = dict.value(elements::programVersion);
    }
    const int year = integerOf(dict, elements::releaseYear);
    const int month = integerOf(dict, elements::releaseMonth);
    const int day = integerOf(dict, elements::releaseDay);

    storeOrRemove(defaults, keys::lastCurrentVersion, version);
    if (year >= 1 && month >= 1 && day >= 1) {
        const QString date = QString::asprintf("%04d-%02d-%02d", year, month, day);
        Logger::logWithLevel(Logger::Trace, " releaseDate = %@", date);
        defaults.setStringForKey(date, keys::lastReleaseDate);
    } else {
        defaults.setObjectForKey(QVariant(), keys::lastReleaseDate);
    }
    // What to download travels with the version: stored together, removed
    // together, so a package never pairs with another version's digest.
    const QString package = dict.value(elements::packageFile);
    if (version && isPlainPackageName(package)) {
        defaults.setStringForKey(package, keys::lastPackageName);
        defaults.setStringForKey(dict.value(elements::packageSHA256), keys::lastPackageSHA256);
        defaults.setStringForKey(dict.value(elements::packageSignature),
                                 keys::lastPackageSignature);
    } else {
        for (const QString& key :
             {keys::lastPackageName, keys::lastPackageSHA256, keys::lastPackageSignature}) {
            defaults.setObjectForKey(QVariant(), key);
        }
    }
    if (!version) {
        Logger::logWithLevel(Logger::Trace, "version check failed for %@", versionFileAddress);
    } else if (dict.contains(elements::systemRequirements)) {
        Logger::logWithLevel(Logger::Trace, "min sys version = %@",
                             dict.value(elements::systemRequirements));
        if (const auto required = requiredSystemVersion(dict.value(elements::systemRequirements))) {
            Logger::logWithLevel(Logger::Trace, "min sys = <%@>, current = <%@>", *required,
                                 systemVersion);
            if (LWUtilities::compareVersionWithVersion(systemVersion, *required) < 0) {
                defaults.setStringForKey(QString(), keys::lastCurrentVersion);
            }
        }
    }
    defaults.setStringForKey(checkTimeText(now), keys::lastUpdateCheck);
    Logger::logWithLevel(Logger::Trace, "check done; current version = %@",
                         version.value_or(QStringLiteral("(null)")));
}

}  // namespace updates
