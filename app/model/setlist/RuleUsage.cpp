#include "model/setlist/RuleUsage.h"

#include <QCoreApplication>

#include <limits>

#include "foundation/LWDefaults.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "model/setlist/SetExpansionCounts.h"

namespace RuleUsage {

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    return a > most - b ? most : a + b;
}

std::uint64_t counterValue(LWDefaults& defaults, const QString& key) {
    const QVariant stored = defaults.objectForKey(key);
    if (!stored.isValid() || LWDefaults::isAbsentMarker(stored)) {
        return 0;
    }
    const QString text = stored.toString().trimmed();
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    if (ok) {
        return value;
    }
    const qlonglong signedValue = text.toLongLong(&ok);
    if (ok && signedValue < 0 && signedValue >= std::numeric_limits<std::int32_t>::min()) {
        // Older versions added in 32 bits and wrapped.
        return static_cast<std::uint64_t>(static_cast<std::uint32_t>(signedValue));
    }
    // A counter stored as a floating-point number or as text with a fraction.
    const double real = text.toDouble(&ok);
    if (ok && real >= 0 && real < 1.8e19) {
        return static_cast<std::uint64_t>(real);
    }
    return 0;
}

std::uint64_t counterValue(const QString& key) {
    return counterValue(LWDefaults::userDefaults(), key);
}

void addToCounter(const QString& key, std::uint64_t amount) {
    const std::uint64_t value = saturatingAdd(counterValue(key), amount);
    LWDefaults::userDefaults().setObjectForKey(QString::number(value), key);
}

void countExpansion(const Abbreviation& rule, std::uint64_t outputLength) {
    AbbreviationSet* set = rule.containingSet();
    const std::uint64_t abbreviationLength = static_cast<std::uint64_t>(rule.abbreviation().size());
    if (set != nullptr && set->containsCorrections()) {
        addToCounter(QStringLiteral("Correction Count"), 1);
        addToCounter(QStringLiteral("Correction Output"), outputLength);
    } else {
        addToCounter(QStringLiteral("Expansion Count"), 1);
        addToCounter(QStringLiteral("Expansion Input"), abbreviationLength);
        addToCounter(QStringLiteral("Expansion Output"), std::max(outputLength, abbreviationLength));
    }
    if (set != nullptr) {
        SetExpansionCounts::forSet(*set).recordExpansionOfAbbreviation(rule.abbreviation());
    }
}

std::optional<QDateTime> lastUsedDate(const Abbreviation& rule) {
    AbbreviationSet* set = rule.containingSet();
    if (rule.abbreviation().isEmpty() || set == nullptr) {
        return std::nullopt;
    }
    return SetExpansionCounts::forSet(*set).lastExpansionOfAbbreviation(rule.abbreviation());
}

std::optional<QString> lastUsedStringForDate(const std::optional<QDateTime>& last,
                                             const QDateTime& now) {
    if (!last) {
        return std::nullopt;
    }
    const double d = static_cast<double>(now.msecsTo(*last)) / 1000.0;
    const QString day = QCoreApplication::translate("Abbreviation", "d");  // "ABBR_day"
    if (d > -60.0) {
        return QStringLiteral("<0:01");
    }
    if (d > -86400.0) {
        const qint64 s = static_cast<qint64>(-d);
        return QStringLiteral("%1:%2").arg(s / 3600).arg((s / 60) % 60, 2, 10, QLatin1Char('0'));
    }
    const double days = -d / 86400.0;
    if (d > -864000.0) {
        QString text = QString::asprintf("%1.1f", days);
        if (text.endsWith(QLatin1String(".0"))) {
            text.chop(2);
        }
        return text + day;
    }
    return QString::asprintf("%1.0f", days) + day;
}

std::optional<QString> lastUsedString(const Abbreviation& rule, const QDateTime& now) {
    return lastUsedStringForDate(lastUsedDate(rule), now);
}

std::uint64_t useCount(const Abbreviation& rule) {
    AbbreviationSet* set = rule.containingSet();
    if (rule.abbreviation().isEmpty() || set == nullptr) {
        return 0;
    }
    return SetExpansionCounts::forSet(*set).expansionCountOfAbbreviation(rule.abbreviation());
}

QString useCountString(const Abbreviation& rule) {
    const std::uint64_t count = useCount(rule);
    return count == 0 ? QString() : QString::number(count);
}

std::optional<std::uint64_t> useCountNumber(const Abbreviation& rule) {
    const std::uint64_t count = useCount(rule);
    if (count == 0) {
        return std::nullopt;
    }
    return count;
}

}  // namespace RuleUsage
