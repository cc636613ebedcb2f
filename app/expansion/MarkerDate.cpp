#include "expansion/MarkerDate.h"

#include <QHash>
#include <QList>
#include <QTimeZone>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Logger.h"
#include "foundation/text/LanguageDate.h"

namespace {

struct LocalZone {
    absl::TimeZone zone;
    QByteArray name;
};

const LocalZone& localZone() {
    static const LocalZone local = [] {
        LocalZone result;
        result.name = QTimeZone::systemTimeZoneId();
        if (result.name.isEmpty() || !absl::LoadTimeZone(result.name.toStdString(), &result.zone)) {
            result.zone = absl::LocalTimeZone();
            if (result.name.isEmpty()) {
                result.name = QByteArrayLiteral("UTC");
            }
        }
        return result;
    }();
    return local;
}

// The text decomposed, without its combining marks.
QString withoutAccents(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString result;
    result.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing) {
            result.append(c);
        }
    }
    return result;
}

// A zone name's comparable form: letters without case and diacritics, with
// the characters to ignore removed.
QString comparableZoneText(const QString& text, const QString& ignored) {
    QString result;
    for (const QChar c : withoutAccents(text)) {
        if (!ignored.contains(c)) {
            result.append(c.toCaseFolded());
        }
    }
    return result;
}

struct KnownZone {
    QByteArray name;
    QString comparable;
};

const std::vector<KnownZone>& knownZones() {
    static const std::vector<KnownZone> zones = [] {
        std::vector<KnownZone> list;
        for (const QByteArray& id : QTimeZone::availableTimeZoneIds()) {
            const QString name = QString::fromUtf8(id);
            const QString last = name.section(QLatin1Char('/'), -1);
            list.push_back({id, comparableZoneText(last, QStringLiteral("._"))});
        }
        return list;
    }();
    return zones;
}

}  // namespace

QDateTime MarkerDate::toQDateTime() const {
    const qint64 msecs = absl::ToUnixMillis(time);
    static thread_local QHash<QByteArray, QTimeZone> zones;
    auto it = zones.find(zoneName);
    if (it == zones.end()) {
        QTimeZone qzone(zoneName);
        if (!qzone.isValid()) {
            qzone = QTimeZone(utcOffsetSeconds());
        }
        it = zones.insert(zoneName, qzone);
    }
    return QDateTime::fromMSecsSinceEpoch(msecs, *it);
}

MarkerDate MarkerDate::local(absl::Time moment) {
    return MarkerDate{moment, localZone().zone, localZone().name};
}

namespace MarkerDates {

std::optional<FoundZone> findTimeZone(const QString& name) {
    if (name.isEmpty()) {
        return std::nullopt;
    }
    absl::TimeZone zone;
    const QByteArray utf8 = name.toUtf8();
    if (QTimeZone::isTimeZoneIdAvailable(utf8) && absl::LoadTimeZone(utf8.toStdString(), &zone)) {
        return FoundZone{zone, utf8};
    }
    const QString wanted = comparableZoneText(name, QStringLiteral("._ "));
    for (const KnownZone& known : knownZones()) {
        if (known.comparable == wanted && absl::LoadTimeZone(known.name.toStdString(), &zone)) {
            return FoundZone{zone, known.name};
        }
    }
    return std::nullopt;
}

QString formatElement(const QString& pattern, const MarkerDate& date, const QString& language) {
    // Building a formatter costs most of a millisecond: keep one per thread,
    // pattern, language and zone.
    static thread_local std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>> formatters;
    const std::string key = pattern.toStdString() + '|' + language.toStdString() + '|' +
                            date.zoneName.toStdString();
    auto it = formatters.find(key);
    if (it == formatters.end()) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::UnicodeString icuPattern(reinterpret_cast<const UChar*>(pattern.utf16()),
                                            static_cast<int32_t>(pattern.size()));
        const icu::Locale locale(language.toStdString().c_str());
        auto formatter = std::make_unique<icu::SimpleDateFormat>(icuPattern, locale, status);
        if (U_FAILURE(status)) {
            // A keyword ICU cannot use ("de@numbers=foo" names no numbering
            // system) must not cost the name: the language without its
            // keywords still has one.
            const icu::Locale base(locale.getBaseName());
            UErrorCode baseStatus = U_ZERO_ERROR;
            formatter = std::make_unique<icu::SimpleDateFormat>(icuPattern, base, baseStatus);
            Logger::logWithLevel(
                Logger::Warning,
                "date language %@: %@; its names come from %@ without its keywords", language,
                QString::fromLatin1(u_errorName(status)), QString::fromLatin1(base.getBaseName()));
            status = baseStatus;
        }
        if (U_FAILURE(status)) {
            formatter.reset();
        } else {
            icu::TimeZone* zone = icu::TimeZone::createTimeZone(
                icu::UnicodeString::fromUTF8(date.zoneName.toStdString()));
            formatter->adoptTimeZone(zone);
        }
        it = formatters.emplace(key, std::move(formatter)).first;
    }
    if (!it->second) {
        return {};
    }
    icu::UnicodeString text;
    it->second->format(static_cast<UDate>(absl::ToUnixMillis(date.time)), text);
    QString element(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
    if (element.endsWith(QLatin1Char('.'))) {
        element.chop(1);
    }
    return element;
}

QString cleanedLanguageName(const QString& name) {
    // Accents go as the template language drops them: the marks of the
    // decomposed text.
    return withoutAccents(name).trimmed();
}

QString languageWithoutKeywords(const QString& language) {
    return QString::fromLatin1(icu::Locale(language.toStdString().c_str()).getBaseName());
}

bool isKnownLanguage(const QString& language) {
    if (language.isEmpty()) {
        return false;
    }
    static thread_local QHash<QString, bool> known;
    auto it = known.find(language);
    if (it == known.end()) {
        it = known.insert(language, LanguageDate::localizedNameOfLanguage(language).has_value());
    }
    return *it;
}

int weekdayFromMonday(absl::CivilDay day) {
    switch (absl::GetWeekday(day)) {
        case absl::Weekday::monday: return 0;
        case absl::Weekday::tuesday: return 1;
        case absl::Weekday::wednesday: return 2;
        case absl::Weekday::thursday: return 3;
        case absl::Weekday::friday: return 4;
        case absl::Weekday::saturday: return 5;
        case absl::Weekday::sunday: return 6;
    }
    return 0;
}

int isoWeek(absl::CivilDay day) {
    // The week's Thursday decides the year the week belongs to.
    const absl::CivilDay thursday = day - weekdayFromMonday(day) + 3;
    const absl::CivilDay firstOfYear(thursday.year(), 1, 1);
    return static_cast<int>((thursday - firstOfYear) / 7) + 1;
}

}  // namespace MarkerDates
