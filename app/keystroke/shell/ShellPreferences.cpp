#include "keystroke/shell/ShellPreferences.h"

#include <cmath>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "keystroke/shell/GlobalHotKeys.h"

namespace keystroke::shell::ShellPreferences {

namespace {

constexpr qsizetype kMaxTextLength = 4096;

// The window's settings that a script may change: sounds, start options,
// quick expansion, the palette prefix and the update checks. The global hot
// keys follow (hotKeySettingKeys); the sync folder is the window's, which
// checks the folder.
struct WindowSetting {
    const char* key;
    QMetaType::Type kind;
    int minimum;
    int maximum;
};

constexpr WindowSetting kWindowSettings[] = {
    {"Expansion Sound", QMetaType::QString, 0, 0},
    {"Correction Sound", QMetaType::QString, 0, 0},
    {"Open Window at Start", QMetaType::Bool, 0, 0},
    {"Start at Login", QMetaType::Bool, 0, 0},
    {"QuickExpansion", QMetaType::Bool, 0, 0},
    {"GlyphixQuickSearchPrefix", QMetaType::QString, 0, 0},
    {"updateInterval", QMetaType::Int, 0, 3},
    {"checkForBetaVersions", QMetaType::Int, 0, 1},
    {"shareInfoWithDevelopers", QMetaType::Bool, 0, 0},
};

void storeInItsEncoding(LWDefaults& defaults, const QString& key, const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Bool:
            defaults.setBoolForKey(value.toBool(), key);
            break;
        case QMetaType::Int:
            defaults.setIntegerForKey(value.toInt(), key);
            break;
        case QMetaType::Double:
            defaults.setDoubleForKey(value.toDouble(), key);
            break;
        default:
            defaults.setStringForKey(value.toString(), key);
            break;
    }
}

}  // namespace

const QStringList& hotKeySettingKeys() {
    static const QStringList keys = [] {
        QStringList names;
        for (const GlobalHotKeys::SlotInfo& slot : GlobalHotKeys::slots()) {
            names << QString::fromLatin1(slot.settingKey);
        }
        return names;
    }();
    return keys;
}

bool isHotKeyDescription(const QString& text) {
    // "<modifiers>,<key code>": the modifier flags as a (possibly negative)
    // number and a key code of the stored keyboard.
    const QStringList parts = text.trimmed().split(u',');
    if (parts.size() != 2) {
        return false;
    }
    bool modifiersOk = false;
    bool keyOk = false;
    parts[0].trimmed().toLongLong(&modifiersOk);
    const int keyCode = parts[1].trimmed().toInt(&keyOk);
    return modifiersOk && keyOk && keyCode >= 0 && keyCode <= 0xFFFF;
}

const QVariantMap& windowPreferences() {
    static const QVariantMap settings = [] {
        QVariantMap map;
        for (const WindowSetting& setting : kWindowSettings) {
            map.insert(QString::fromLatin1(setting.key), QVariant(QMetaType(setting.kind)));
        }
        return map;
    }();
    return settings;
}

std::optional<std::pair<int, int>> windowPreferenceRange(const QString& key) {
    for (const WindowSetting& setting : kWindowSettings) {
        if (setting.kind == QMetaType::Int && key == QLatin1String(setting.key)) {
            return std::pair(setting.minimum, setting.maximum);
        }
    }
    return std::nullopt;
}

QVariantMap knownSettings(const QVariantMap& builtInDefaults) {
    QVariantMap known = builtInDefaults;
    const QVariantMap& window = windowPreferences();
    for (auto it = window.cbegin(); it != window.cend(); ++it) {
        known.insert(it.key(), it.value());
    }
    for (const QString& key : hotKeySettingKeys()) {
        known.insert(key, QVariant(QMetaType(QMetaType::QString)));
    }
    return known;
}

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
        if (hotKeySettingKeys().contains(key)) {
            if (!isHotKeyDescription(it.value())) {
                outcome.refused << QStringLiteral("%1: not a hot key (<modifiers>,<key code>)").arg(key);
                continue;
            }
            defaults.setStringForKey(it.value().trimmed(), key);
            outcome.changed << key;
            continue;
        }
        auto value = checkedValue(*known, it.value());
        if (const auto range = windowPreferenceRange(key);
            value && range && (value->toInt() < range->first || value->toInt() > range->second)) {
            value.reset();
        }
        if (!value) {
            outcome.refused << QStringLiteral("%1: the value does not fit this setting").arg(key);
            continue;
        }
        storeInItsEncoding(defaults, key, *value);
        outcome.changed << key;
    }
    Logger::logWithLevel(Logger::Info, "new prefs: %@ changed, %@ refused",
                         int(outcome.changed.size()), int(outcome.refused.size()));
    return outcome;
}

}  // namespace keystroke::shell::ShellPreferences
