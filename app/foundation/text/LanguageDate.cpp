#include "foundation/text/LanguageDate.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uloc.h>

#include <memory>
#include <mutex>

Q_DECLARE_LOGGING_CATEGORY(lcText)

namespace {

QString toQString(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::UnicodeString toIcu(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.constData()),
                              static_cast<int32_t>(text.size()));
}

icu::Locale localeOf(const QString& identifier) {
    return icu::Locale::createCanonical(identifier.toUtf8().constData());
}

// The user's current locale, from the same variables the preferred
// languages come from.
icu::Locale currentLocale() {
    const QStringList preferred = LocaleExtensions::preferredLanguages();
    return preferred.isEmpty() ? icu::Locale("en") : localeOf(preferred.first());
}

QString capitalised(const QString& text) {
    if (text.isEmpty()) {
        return text;
    }
    return text.left(1).toUpper() + text.mid(1);
}

UDate toUDate(const QDateTime& date) {
    return static_cast<UDate>(date.toMSecsSinceEpoch());
}

// The identifier a locale variable holds: "de_DE.UTF-8@euro" → "de_DE".
QString identifierFromVariable(QString value) {
    const qsizetype cut = value.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    if (cut >= 0) {
        value.truncate(cut);
    }
    if (value.isEmpty() || value == QLatin1String("C") || value == QLatin1String("POSIX")) {
        return {};
    }
    return value;
}

icu::DateFormat::EStyle icuStyle(DateExtensions::Style style) {
    switch (style) {
        case DateExtensions::Style::none:
            return icu::DateFormat::kNone;
        case DateExtensions::Style::shortStyle:
            return icu::DateFormat::kShort;
        case DateExtensions::Style::medium:
            return icu::DateFormat::kMedium;
        case DateExtensions::Style::longStyle:
            return icu::DateFormat::kLong;
        case DateExtensions::Style::full:
            return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

QString formatWithStyles(const QDateTime& date, icu::DateFormat::EStyle dateStyle,
                         icu::DateFormat::EStyle timeStyle) {
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, currentLocale()));
    if (!format) {
        return {};
    }
    icu::UnicodeString text;
    format->format(toUDate(date), text);
    return toQString(text);
}

std::unique_ptr<icu::SimpleDateFormat> storedFormat() {
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(
        icu::UnicodeString(u"yyyy-MM-dd HH:mm:ss Z"), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) {
        return {};
    }
    format->setLenient(false);
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString(u"GMT")));
    return format;
}

}  // namespace

QString LanguageDate::languageName(const QString& languageCode) {
    icu::UnicodeString name;
    localeOf(languageCode).getDisplayLanguage(currentLocale(), name);
    return toQString(name);
}

std::optional<QString> LanguageDate::localizedNameOfLanguage(const QString& identifier) {
    const icu::Locale locale = localeOf(identifier);
    if (locale.isBogus() || *locale.getLanguage() == '\0') {
        return std::nullopt;
    }
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        uloc_getDisplayName(locale.getName(), locale.getName(), buffer, 256, &status);
    // ICU answers an unknown language with its code and a fallback warning.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0) {
        return std::nullopt;
    }
    const QString name = capitalised(QString(reinterpret_cast<const QChar*>(buffer), length));
    if (name.compare(QString::fromUtf8(locale.getLanguage()), Qt::CaseInsensitive) == 0) {
        return std::nullopt;
    }
    qCDebug(lcText).noquote() << "name of language" << identifier << "=" << name;
    return name;
}

QStringList LanguageDate::buildAvailableLanguages(const QStringList& preferredWithoutRegions) {
    const QStringList source = preferredWithoutRegions.isEmpty() ? QStringList{QStringLiteral("en")}
                                                                 : preferredWithoutRegions;
    QStringList languages;
    QSet<QString> names;
    for (const QString& identifier : source) {
        if (identifier.isEmpty()) {
            continue;
        }
        const QString name = capitalised(LocaleExtensions::localizedNameOfLanguage(
            LocaleExtensions::localeWithLanguageCode(identifier)));
        if (!name.isEmpty() && !names.contains(name)) {
            languages.append(identifier);
            names.insert(name);
        }
    }
    qCDebug(lcText) << "-- default languages:" << source;
    qCDebug(lcText) << "-- available languages:" << languages;
    qCDebug(lcText) << "-- unique languages:" << names.values();
    return languages;
}

QStringList LanguageDate::availableLanguages() {
    static const QStringList languages =
        buildAvailableLanguages(LocaleExtensions::preferredLanguagesWithoutRegions());
    return languages;
}

std::optional<QString> LanguageDate::preferredLanguage() {
    const QStringList languages = availableLanguages();
    if (languages.isEmpty()) {
        return std::nullopt;
    }
    return languages.first();
}

QString LanguageDate::dateElementForDateInLanguage(const QString& pattern, const QDateTime& date,
                                                   const QString& language) {
    const QString chosen =
        language.isEmpty() ? preferredLanguage().value_or(QStringLiteral("en")) : language;
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(toIcu(pattern), localeOf(chosen), status);
    if (U_FAILURE(status)) {
        return {};
    }
    icu::UnicodeString text;
    format.format(toUDate(date), text);
    QString element = toQString(text);
    if (element.endsWith(QLatin1Char('.'))) {
        element.chop(1);
    }
    return element;
}

QString LanguageDate::dateElementInLanguage(const QString& pattern, const QString& language) {
    return dateElementForDateInLanguage(pattern, QDateTime::currentDateTime(), language);
}

namespace LocaleExtensions {

QString languageCodeWithoutRegion(const QString& localeIdentifier) {
    const icu::Locale locale = localeOf(localeIdentifier);
    QStringList components;
    components.append(QString::fromUtf8(locale.getLanguage()));
    if (*locale.getScript() != '\0') {
        components.append(QString::fromUtf8(locale.getScript()));
    }
    if (*locale.getVariant() != '\0') {
        components.append(QString::fromUtf8(locale.getVariant()));
    }
    const QString modIdentifier = components.join(QLatin1Char('_'));
    qCDebug(lcText) << "  components:" << components;
    qCDebug(lcText) << "  modIdentifier:" << modIdentifier;
    return modIdentifier;
}

QStringList preferredLanguages() {
    QStringList languages;
    const QString list = qEnvironmentVariable("LANGUAGE");
    for (const QString& entry : list.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString identifier = identifierFromVariable(entry);
        if (!identifier.isEmpty()) {
            languages.append(identifier);
        }
    }
    if (!languages.isEmpty()) {
        return languages;
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString identifier = identifierFromVariable(qEnvironmentVariable(variable));
        if (!identifier.isEmpty()) {
            return {identifier};
        }
    }
    return {};
}

QStringList preferredLanguagesWithoutRegions() {
    QStringList result;
    for (const QString& language : preferredLanguages()) {
        result.append(languageCodeWithoutRegion(language));
    }
    return result;
}

QString localeWithLanguageCode(const QString& identifier) {
    return languageCodeWithoutRegion(identifier);
}

QString localizedNameOfLanguage(const QString& localeIdentifier) {
    const icu::Locale locale = localeOf(localeIdentifier);
    icu::UnicodeString name;
    if (*locale.getScript() != '\0') {
        locale.getDisplayScript(locale, name);
    } else {
        icu::Locale(locale.getLanguage()).getDisplayLanguage(currentLocale(), name);
    }
    const QString text = toQString(name);
    // ICU names an unknown language by its code: that is no name.
    return text == QString::fromUtf8(locale.getLanguage()) ? QString() : text;
}

}  // namespace LocaleExtensions

namespace DateExtensions {

int year(const QDateTime& date) {
    return date.toLocalTime().date().year();
}

QString localDescription(const QDateTime& date) {
    return formatWithStyles(date, icu::DateFormat::kDefault, icu::DateFormat::kDefault);
}

QString descriptionWithDateStyle(const QDateTime& date, Style style) {
    return formatWithStyles(date, icuStyle(style), icu::DateFormat::kNone);
}

QString descriptionWithTimeStyle(const QDateTime& date, Style style) {
    return formatWithStyles(date, icu::DateFormat::kNone, icuStyle(style));
}

QString descriptionWithDateAndTimeStyle(const QDateTime& date, Style style) {
    return formatWithStyles(date, icuStyle(style), icuStyle(style));
}

std::optional<QDateTime> dateWithDefaultFormat(const QString& text) {
    static std::mutex mutex;
    static const std::unique_ptr<icu::SimpleDateFormat> format = storedFormat();
    if (!format) {
        return std::nullopt;
    }
    const icu::UnicodeString input = toIcu(text);
    icu::ParsePosition position(0);
    UDate parsed = 0;
    {
        // ICU formats are not safe for concurrent use.
        std::lock_guard lock(mutex);
        parsed = format->parse(input, position);
    }
    if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) {
        return std::nullopt;
    }
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(parsed), QTimeZone::utc());
}

QString defaultFormatWithDate(const QDateTime& date) {
    const std::unique_ptr<icu::SimpleDateFormat> format = storedFormat();
    if (!format) {
        return {};
    }
    icu::UnicodeString text;
    format->format(toUDate(date), text);
    return toQString(text);
}

}  // namespace DateExtensions

namespace UserNotificationExtensions {

bool showNotificationWithTitle(const QString& title, const QString& information,
                               const QString& soundName) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    QDBusInterface service(QStringLiteral("org.freedesktop.Notifications"),
                           QStringLiteral("/org/freedesktop/Notifications"),
                           QStringLiteral("org.freedesktop.Notifications"), bus);
    if (!service.isValid()) {
        return false;
    }
    QVariantMap hints;
    if (!soundName.isEmpty()) {
        hints.insert(QStringLiteral("sound-name"), soundName);
    }
    const QDBusReply<uint> reply =
        service.call(QStringLiteral("Notify"), QStringLiteral("Quillmate"), 0u, QString(), title,
                     information, QStringList(), hints, -1);
    return reply.isValid();
}

}  // namespace UserNotificationExtensions
