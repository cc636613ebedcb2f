// Built-in markers, the marker date and the simple one-pass replacement over
// the registered markers.
#include <QHash>
#include <QSet>

#include <cmath>
#include <cstdlib>

#include "expansion/ExpansionContext.h"
#include "expansion/ExpansionMarks.h"
#include "expansion/ExpansionProcessor.h"
#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/QMUtilities.h"
#include "foundation/text/LanguageDate.h"
#include "foundation/text/StringExtensions.h"

namespace {

enum class Builtin {
    D, DD, W, WW, JJ, J, DS0, DS1, DM0, DM1, WISO, WUS, M, MM, N, NN, YY, YYYY,
    h24, h024, h12, h012, A, a, m, s, Z, z, zh, zn,
    cursor, clip, tab, ret, enter, esc, left, right, up, down, paste, cancel, pause, limit
};

const QHash<QString, Builtin>& builtinTable() {
    static const QHash<QString, Builtin> table = {
        {"{D}", Builtin::D},       {"{DD}", Builtin::DD},         {"{W}", Builtin::W},
        {"{WW}", Builtin::WW},     {"{JJ}", Builtin::JJ},         {"{J}", Builtin::J},
        {"{DS0}", Builtin::DS0},   {"{DS1}", Builtin::DS1},       {"{DM0}", Builtin::DM0},
        {"{DM1}", Builtin::DM1},   {"{W#ISO}", Builtin::WISO},    {"{W#US}", Builtin::WUS},
        {"{M}", Builtin::M},       {"{MM}", Builtin::MM},         {"{N}", Builtin::N},
        {"{NN}", Builtin::NN},     {"{YY}", Builtin::YY},         {"{YYYY}", Builtin::YYYY},
        {"{h24}", Builtin::h24},   {"{h024}", Builtin::h024},     {"{h12}", Builtin::h12},
        {"{h012}", Builtin::h012}, {"{A}", Builtin::A},           {"{a}", Builtin::a},
        {"{m}", Builtin::m},       {"{s}", Builtin::s},           {"{Z}", Builtin::Z},
        {"{z}", Builtin::z},       {"{zh}", Builtin::zh},         {"{zn}", Builtin::zn},
        {"{^}", Builtin::cursor},  {"{clip}", Builtin::clip},     {"{tab}", Builtin::tab},
        {"{return}", Builtin::ret}, {"{enter}", Builtin::enter},  {"{esc}", Builtin::esc},
        {"{left}", Builtin::left}, {"{right}", Builtin::right},   {"{up}", Builtin::up},
        {"{down}", Builtin::down}, {"{paste}", Builtin::paste},   {"{X}", Builtin::cancel},
        {"{X>}", Builtin::pause},  {"{//}", Builtin::limit}};
    return table;
}

QString padded(long long value, int width) {
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

// The leading whole number of a text, as a C library's atoi reads it.
long long integerValue(const QString& text) {
    const QByteArray latin = text.trimmed().toLatin1();
    return std::strtoll(latin.constData(), nullptr, 10);
}

// Digits only, and at least one.
bool isDigits(const QString& text) {
    return StringExtensions::isIntegerNumber(text);
}

QString keySeparator(const QString& content) {
    return ExpansionMarks::expansionSeparatorWithContent(content);
}

std::optional<QString> keyByCode(const QString& content) {
    const qsizetype star = content.indexOf(QLatin1Char('*'));
    qsizetype i = star >= 0 ? star + 1 : 0;
    int code = 0;
    while (i < content.size() && content.at(i).isDigit() && content.at(i).unicode() < 128) {
        code = code * 10 + (content.at(i).unicode() - u'0');
        if (code >= 128) {
            return std::nullopt;
        }
        ++i;
    }
    static const QString modifiers = QStringLiteral("ACSacs^");
    while (i < content.size() && modifiers.contains(content.at(i))) {
        ++i;
    }
    if (i == 0) {
        return std::nullopt;
    }
    return keySeparator(QStringLiteral("key#") + content.left(i));
}

}  // namespace

namespace {

QSet<QString>& registry() {
    static QSet<QString> markers;
    return markers;
}

}  // namespace

void ExpansionProcessor::defineExpansionMarker(const QString& marker) {
    registry().insert(marker);
}

QSet<QString> ExpansionProcessor::definedExpansionMarkers() {
    return registry();
}

std::optional<QString> ExpansionProcessor::markerReplacement(const QString& marker) {
    return markerValue(marker, true);
}

bool ExpansionProcessor::isBuiltInMarker(QStringView marker) {
    return mayBeBuiltInMarker(marker) && markerValue(marker.toString(), false).has_value();
}

QString ExpansionProcessor::dateLanguageForNames() {
    const QString wanted = MarkerDates::cleanedLanguageName(
        ExpansionContext::dictionary().value(QStringLiteral("dateLanguage")));
    if (MarkerDates::isKnownLanguage(wanted)) {
        return wanted;
    }
    // A keyword the system has no name for ("de@numbers=foo") leaves the
    // language known: the names come from it, without what ICU cannot use.
    if (const QString base = MarkerDates::languageWithoutKeywords(wanted);
        !base.isEmpty() && base != wanted && MarkerDates::isKnownLanguage(base)) {
        return wanted;
    }
    Logger::logWithLevel(Logger::Trace, "unknown date language of length %d", static_cast<int>(wanted.size()));
    if (!rule_.dateLanguage.isEmpty()) {
        return rule_.dateLanguage;
    }
    static const QString preferred = LanguageDate::preferredLanguage().value_or(QStringLiteral("en"));
    return preferred;
}

bool ExpansionProcessor::mayBeBuiltInMarker(QStringView marker) {
    // The exact markers are short; long ones can only be prefix markers.
    static constexpr qsizetype longestExactMarker = 8;
    return marker.size() <= longestExactMarker || marker.startsWith(QLatin1String("{key")) ||
           marker.startsWith(QLatin1String("{delay:")) || marker.startsWith(QLatin1String("{menu:")) ||
           marker.startsWith(QLatin1String("{file://")) || marker.startsWith(QLatin1String("{http://"));
}

std::optional<QString> ExpansionProcessor::markerValue(const QString& marker, bool act) {
    if (!mayBeBuiltInMarker(marker)) {
        return std::nullopt;
    }
    const auto found = builtinTable().constFind(marker);
    if (found != builtinTable().constEnd()) {
        const Builtin which = *found;
        if (which == Builtin::cursor) {
            if (rule_.isHTML()) {
                return std::nullopt;
            }
            return ExpansionMarks::cursorMoveUnicodeMark();
        }
        if (!act) {
            return QString();
        }
        switch (which) {
            case Builtin::clip: {
                const std::optional<QString> text = services().host->clipboardText();
                return text ? StringExtensions::withLineSeparator(*text, QStringLiteral("\n"))
                            : QString(QLatin1String(""));
            }
            case Builtin::tab: return keySeparator(QStringLiteral("tab"));
            case Builtin::ret: return keySeparator(QStringLiteral("return"));
            case Builtin::enter: return keySeparator(QStringLiteral("enter"));
            case Builtin::esc: return keySeparator(QStringLiteral("esc"));
            case Builtin::left: return keySeparator(QStringLiteral("left"));
            case Builtin::right: return keySeparator(QStringLiteral("right"));
            case Builtin::up: return keySeparator(QStringLiteral("up"));
            case Builtin::down: return keySeparator(QStringLiteral("down"));
            case Builtin::paste: return keySeparator(QStringLiteral("paste"));
            case Builtin::cancel:
                ExpansionContext::setContextObjectForKey(QStringLiteral("flushBuffer"),
                                                         QStringLiteral("cancelExpansion"));
                return QString(QLatin1String(""));
            case Builtin::pause:
                services().host->pauseTemporarily();
                return QString(QLatin1String(""));
            case Builtin::limit: return ExpansionMarks::bufferLimitMark();
            default: break;
        }
        // Dates and times.
        const MarkerDate date = currentMarkerDate();
        const absl::CivilSecond civil = date.civil();
        const absl::CivilDay day(civil);
        const int yearDay = absl::GetYearDay(day);
        const int fromMonday = MarkerDates::weekdayFromMonday(day);
        const int fromSunday = (fromMonday + 1) % 7;
        const int hour12 = civil.hour() % 12 == 0 ? 12 : civil.hour() % 12;
        switch (which) {
            case Builtin::D: return QString::number(civil.day());
            case Builtin::DD: return padded(civil.day(), 2);
            case Builtin::W: return MarkerDates::formatElement(QStringLiteral("EEE"), date, dateLanguageForNames());
            case Builtin::WW: return MarkerDates::formatElement(QStringLiteral("EEEE"), date, dateLanguageForNames());
            case Builtin::JJ: return padded(yearDay, 3);
            case Builtin::J: return QString::number(yearDay);
            case Builtin::DS0: return QString::number(fromSunday);
            case Builtin::DS1: return QString::number(fromSunday + 1);
            case Builtin::DM0: return QString::number(fromMonday);
            case Builtin::DM1: return QString::number(fromMonday + 1);
            case Builtin::WISO: return QString::number(MarkerDates::isoWeek(day));
            case Builtin::WUS: return QString::number((yearDay - fromSunday + 12) / 7);
            case Builtin::M: return QString::number(civil.month());
            case Builtin::MM: return padded(civil.month(), 2);
            case Builtin::N: return MarkerDates::formatElement(QStringLiteral("MMM"), date, dateLanguageForNames());
            case Builtin::NN: return MarkerDates::formatElement(QStringLiteral("MMMM"), date, dateLanguageForNames());
            case Builtin::YY: return padded(((civil.year() % 100) + 100) % 100, 2);
            case Builtin::YYYY: return QString::number(civil.year());
            case Builtin::h24: return QString::number(civil.hour());
            case Builtin::h024: return padded(civil.hour(), 2);
            case Builtin::h12: return QString::number(hour12);
            case Builtin::h012: return padded(hour12, 2);
            case Builtin::A: return MarkerDates::formatElement(QStringLiteral("a"), date, dateLanguageForNames());
            case Builtin::a:
                return MarkerDates::formatElement(QStringLiteral("a"), date, dateLanguageForNames()).toLower();
            case Builtin::m: return padded(civil.minute(), 2);
            case Builtin::s: return padded(civil.second(), 2);
            case Builtin::Z: return QMUtilities::timeZoneNameForDate(date.toQDateTime());
            case Builtin::z: return QMUtilities::utcOffsetAsString(date.utcOffsetSeconds());
            case Builtin::zh: {
                const float hours = static_cast<float>(date.utcOffsetSeconds()) / 3600.0f;
                return QString(hours < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
                       QString::asprintf("%1.4g", static_cast<double>(std::fabs(hours)));
            }
            case Builtin::zn: return QMUtilities::utcOffsetAsHoursAndMinutes(date.utcOffsetSeconds());
            default: break;
        }
        return std::nullopt;
    }

    if (!marker.startsWith(QLatin1Char('{')) || !marker.endsWith(QLatin1Char('}'))) {
        return std::nullopt;
    }
    const auto contentAfter = [&](qsizetype prefixLength) {
        return marker.mid(prefixLength, marker.size() - prefixLength - 1);
    };
    if (marker.startsWith(QLatin1String("{key#"))) {
        return keyByCode(contentAfter(5));
    }
    if (marker.startsWith(QLatin1String("{key:"))) {
        const KeyMarkerComponents components = services().keyMarkers->componentsOfKeyMarker(marker);
        if (components.error) {
            return marker + *components.error;
        }
        QString content = QStringLiteral("key#");
        if (components.repeat >= 2) {
            content += QString::number(components.repeat) + QLatin1Char('*');
        }
        content += QString::number(components.keyCode) + components.modifierString;
        QString value = keySeparator(content);
        if (components.debug) {
            value += QLatin1Char(' ') + *components.debug;
        }
        return value;
    }
    if (marker.startsWith(QLatin1String("{delay:"))) {
        QString seconds = contentAfter(7);
        seconds.replace(QLatin1Char(','), QLatin1Char('.'));
        const QByteArray latin = seconds.toLatin1();
        if (std::strtod(latin.constData(), nullptr) > 0) {
            return keySeparator(QStringLiteral("delay:") + seconds);
        }
        return std::nullopt;
    }
    if (marker.startsWith(QLatin1String("{menu:"))) {
        const QString path = StringExtensions::stringByTrimmingWhitespace(contentAfter(6));
        if (path.contains(QLatin1String("::"))) {
            return keySeparator(QStringLiteral("menu:") + path);
        }
        return std::nullopt;
    }
    if (marker.startsWith(QLatin1String("{file://")) || marker.startsWith(QLatin1String("{http://"))) {
        // Never for a set the user has not allowed: it would paste a file or
        // fetch an address.
        if (ExpansionContext::store().boolForKey(QStringLiteral("filehttp"))) {
            if (scriptsAllowed()) {
                return keySeparator(contentAfter(1));
            }
            if (act) {
                noteHeldBack();
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

MarkerDate ExpansionProcessor::currentMarkerDate() {
    const QMap<QString, QString>& context = ExpansionContext::dictionary();
    MarkerDate date = MarkerDate::local(expansionDate_);
    const auto value = [&](const char* key) { return context.value(QLatin1String(key)); };
    const bool logging = Logger::isEnabled(Logger::Trace);

    if (context.contains(QStringLiteral("refDate")) || context.contains(QStringLiteral("refTime")) ||
        context.contains(QStringLiteral("timeZone"))) {
        const QString zoneName = value("timeZone");
        if (!zoneName.isEmpty()) {
            if (const auto found = MarkerDates::findTimeZone(zoneName)) {
                date.zone = found->zone;
                date.zoneName = found->name;
            } else if (logging) {
                Logger::logWithLevel(Logger::Trace, "marker date: unknown time zone of length %d",
                                     static_cast<int>(zoneName.size()));
            }
        }
        absl::CivilSecond civil = date.civil();
        long long year = civil.year();
        int month = civil.month(), day = civil.day(), hour = civil.hour(), minute = civil.minute(),
            second = civil.second();
        const QStringList dateParts = value("refDate").split(QLatin1Char('-'));
        if (dateParts.size() == 3) {
            if (isDigits(dateParts[0])) year = dateParts[0].toLongLong();
            if (isDigits(dateParts[1])) month = std::clamp(dateParts[1].toInt(), 1, 12);
            if (isDigits(dateParts[2])) day = std::clamp(dateParts[2].toInt(), 1, 31);
        }
        const QStringList timeParts = value("refTime").split(QLatin1Char(':'));
        if (timeParts.size() == 2 || timeParts.size() == 3) {
            if (isDigits(timeParts[0])) hour = std::clamp(timeParts[0].toInt(), 0, 23);
            if (isDigits(timeParts[1])) minute = std::clamp(timeParts[1].toInt(), 0, 59);
            if (timeParts.size() == 2) {
                second = 0;
            } else if (isDigits(timeParts[2])) {
                second = std::clamp(timeParts[2].toInt(), 0, 59);
            }
        }
        date.time = absl::FromCivil(absl::CivilSecond(year, month, day, hour, minute, second), date.zone);
        if (logging) {
            Logger::logWithLevel(Logger::Trace, "marker date from reference values");
        }
    }

    const long long years = integerValue(value("yearDelta"));
    const long long months = integerValue(value("monthDelta"));
    long long days = 0, hours = 0, minutes = 0, seconds = 0;
    float fractions[4] = {0, 0, 0, 0};
    long long* wholes[4] = {&days, &hours, &minutes, &seconds};
    const char* deltaKeys[4] = {"dayDelta", "hourDelta", "minuteDelta", "secondDelta"};
    for (int k = 0; k < 4; ++k) {
        const QString text = value(deltaKeys[k]);
        if (text.isEmpty()) {
            continue;
        }
        *wholes[k] = integerValue(text);
        fractions[k] = StringExtensions::smartFloatValue(text) - static_cast<float>(*wholes[k]);
    }
    long long rest = std::lround(fractions[0] * 86400.0f) + std::lround(fractions[1] * 3600.0f);
    if (std::llabs(rest) >= 3600) {
        hours += rest / 3600;
        rest %= 3600;
    }
    rest += std::lround(fractions[2] * 60.0f);
    if (std::llabs(rest) >= 60) {
        minutes += rest / 60;
        rest %= 60;
    }
    seconds += std::lround(fractions[3]) + rest;
    if (years || months || days || hours || minutes || seconds) {
        const absl::CivilSecond civil = date.civil();
        date.time = absl::FromCivil(
            absl::CivilSecond(civil.year() + years, civil.month() + months, civil.day() + days,
                              civil.hour() + hours, civil.minute() + minutes, civil.second() + seconds),
            date.zone);
        if (logging) {
            Logger::logWithLevel(Logger::Trace, "marker date moved by offsets");
        }
    }
    return date;
}

// --- The simple replacement -----------------------------------------------------

void ExpansionProcessor::replaceMarkersInString(ExpansionText& text) {
    qsizetype location = 0;
    qsizetype length = text.length();
    replaceMarkersInStringInRange(text, location, length);
}

void ExpansionProcessor::replaceMarkerInStringInRange(const QString& marker, ExpansionText& text,
                                                      qsizetype& location, qsizetype& length) {
    const qsizetype at = text.string().indexOf(marker, location);
    if (at < 0 || at + marker.size() > location + length) {
        return;
    }
    if (const std::optional<QString> value = markerReplacement(marker)) {
        length += text.replaceAll(marker, *value, location, length);
    }
}

void ExpansionProcessor::replaceMarkersInStringInRange(ExpansionText& text, qsizetype& location,
                                                       qsizetype& length) {
    if (!text.string().contains(QLatin1Char('{'))) {
        return;
    }
    for (const QString& marker : registry()) {
        replaceMarkerInStringInRange(marker, text, location, length);
    }
    if (!rule_.isHTML()) {
        replaceMarkerInStringInRange(QStringLiteral("{^}"), text, location, length);
    }
    const QString clipMarker = QStringLiteral("{clip}");
    if (text.string().indexOf(clipMarker, location) >= 0) {
        std::optional<QString> clip;
        if (const std::optional<QString> saved = services().host->savedClipboardText()) {
            clip = saved;
        } else {
            clip = services().host->clipboardText().value_or(QString(QLatin1String("")));
        }
        if (clip) {
            length += text.replaceAll(
                clipMarker, StringExtensions::withLineSeparator(*clip, QStringLiteral("\n")), location,
                length);
        }
    }
    length += text.replaceAll(QStringLiteral("{input}"), pattern_, location, length);
    length += text.replaceAll(QStringLiteral("{."), QStringLiteral("{"), location, length);
    length += text.replaceAll(QStringLiteral(".}"), QStringLiteral("}"), location, length);
}
