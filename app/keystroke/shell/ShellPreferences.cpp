#include "keystroke/shell/ShellPreferences.h"

#include <cmath>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"

namespace keystroke::shell::ShellPreferences {

namespace {

constexpr qsizetype kMaxTextLength = 4096;

}  // namespace

std::optional<QVariant> checkedValue(const QVariant& defaultValue, const QString& text) {
    const QString value = text.trimmed();
    switch (defaultValue.typeId()) {
        case QMetaType::Bool: {
            const QString lower = value.toLower();
            if (lower == QLatin1String("1") || lower == QLatin1String("yes") ||
                lower == QLatin1String("true")) {
                return QVariant(true);
            }
            if (lower == QLatin1String("0") || lower == QLatin1String("no") ||
                lower == QLatin1String("false")) {
                return QVariant(false);
            }
            return std::nullopt;
        }
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong: {
            bool ok = false;
            const int number = value.toInt(&ok);
            return ok ? std::optional<QVariant>(QVariant(number)) : std::nullopt;
        }
        case QMetaType::Double:
        case QMetaType::Float: {
            bool ok = false;
            const double number = value.toDouble(&ok);
            return ok && std::isfinite(number) ? std::optional<QVariant>(QVariant(number))
                                               : std::nullopt;
        }
        case QMetaType::QString:
            if (text.size() > kMaxTextLength) {
                return std::nullopt;
            }
            return QVariant(text);
        default:
            // Lists, dictionaries and dates are edited by their own windows.
            return std::nullopt;
    }
}

Outcome apply(LWDefaults& defaults, const QVariantMap& knownDefaults,
              const QMap<QString, QString>& parameters) {
    Outcome outcome;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        const QString& key = it.key();
        const auto known = knownDefaults.constFind(key);
        if (known == knownDefaults.constEnd()) {
            outcome.refused << QStringLiteral("%1: not a setting").arg(key.left(64));
            continue;
        }
        if (it.value().isEmpty()) {
            // Back to the built-in default.
            defaults.setObjectForKey(QVariant(), key);
            outcome.changed << key;
            continue;
        }
        const auto value = checkedValue(*known, it.value());
        if (!value) {
            outcome.refused << QStringLiteral("%1: the value does not fit this setting").arg(key);
            continue;
        }
        defaults.setObjectForKey(*value, key);
        outcome.changed << key;
    }
    Logger::logWithLevel(Logger::Info, "new prefs: %@ changed, %@ refused",
                         int(outcome.changed.size()), int(outcome.refused.size()));
    return outcome;
}

}  // namespace keystroke::shell::ShellPreferences
