#include "keystroke/shell/RelaunchDates.h"

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/text/LanguageDate.h"

namespace keystroke::shell::RelaunchDates {

namespace {

const QString& relaunchDatesKey() {
    static const QString key = QStringLiteral("RelaunchDates");
    return key;
}

}  // namespace

QString text(const QDateTime& when) {
    return DateExtensions::defaultFormatWithDate(when.toUTC());
}

qsizetype record(LWDefaults& defaults, const QDateTime& when) {
    QVariantList dates = defaults.objectForKey(relaunchDatesKey()).toList();
    const QString written = text(when);
    dates.append(written);
    while (dates.size() > kKept) {
        dates.removeFirst();
    }
    defaults.setObjectForKey(dates, relaunchDatesKey());
    Logger::logWithLevel(-1, "relaunched (%d) at %@", static_cast<int>(dates.size()), written);
    return dates.size();
}

std::optional<QDateTime> read(const QVariant& entry) {
    if (entry.typeId() == QMetaType::QDateTime) {
        const QDateTime date = entry.toDateTime();
        return date.isValid() ? std::optional(date) : std::nullopt;
    }
    if (entry.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    const QString written = entry.toString().trimmed();
    if (std::optional<QDateTime> stored = DateExtensions::dateWithDefaultFormat(written)) {
        return stored;
    }
    // Earlier versions: ISO 8601 with or without milliseconds, and Qt's
    // English text of the local date.
    for (const Qt::DateFormat format : {Qt::ISODateWithMs, Qt::ISODate, Qt::TextDate}) {
        const QDateTime date = QDateTime::fromString(written, format);
        if (date.isValid()) {
            return date;
        }
    }
    return std::nullopt;
}

}  // namespace keystroke::shell::RelaunchDates
