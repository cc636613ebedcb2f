#include "keystroke/shell/ShellPreferences.h"

#include <QMutex>
#include <QMutexLocker>

#include <cmath>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/sound/SoundExtensions.h"
#include "keystroke/shell/GlobalHotKeys.h"
#include "keystroke/shell/HotKeyRules.h"

namespace keystroke::shell::ShellPreferences {

namespace {

constexpr qsizetype kMaxTextLength = 4096;

// The window's settings that a script may change: sounds, start options,
// quick expansion, the palette prefix and the update checks, each with the
// value the window shows while it is not set. The global hot keys follow
// (hotKeySettingKeys); the sync folder is the window's, which checks the
// folder.
struct WindowSetting {
    const char* key;
    QMetaType::Type kind;
    int minimum;
    int maximum;
    const char* standard;
};

constexpr WindowSetting kWindowSettings[] = {
    {"Expansion Sound", QMetaType::QString, 0, 0, ""},
    {"Correction Sound", QMetaType::QString, 0, 0, ""},
    {"Open Window at Start", QMetaType::Bool, 0, 0, "0"},
    {"Start at Login", QMetaType::Bool, 0, 0, "0"},
    {"QuickExpansion", QMetaType::Bool, 0, 0, "1"},
    {"GlyphixQuickSearchPrefix", QMetaType::QString, 0, 0, ""},
    {"updateInterval", QMetaType::Int, 0, 3, "2"},
    {"checkForBetaVersions", QMetaType::Int, 0, 1, "0"},
    {"shareInfoWithDevelopers", QMetaType::Bool, 0, 0, "0"},
};

// The settings of typing that the user's guide names: the keys that end an
// abbreviation, expansion beside an input method, and the expansion log
// (which keeps typed text, so links never turn it on).
constexpr WindowSetting kShellGuideSettings[] = {
    {"returnExpandsWholeWord", QMetaType::Bool, 0, 0, "0"},
    {"enterExpandsWholeWord", QMetaType::Bool, 0, 0, "0"},
    {"tabExpandsWholeWord", QMetaType::Bool, 0, 0, "0"},
    {"allowAllSources", QMetaType::Bool, 0, 0, "0"},
    {"logExpansionText", QMetaType::Bool, 0, 0, "0"},
};

QVariant shellSettingStandard(QMetaType::Type kind, const char* text) {
    const QString value = QString::fromLatin1(text);
    switch (kind) {
        case QMetaType::Bool:
            return QVariant(value == QLatin1String("1"));
        case QMetaType::Int:
            return QVariant(value.toInt());
        case QMetaType::Double:
            return QVariant(value.toDouble());
        default:
            return QVariant(value);
    }
}

NamedSetting shellNamedSetting(const WindowSetting& setting) {
    NamedSetting named;
    named.key = QString::fromLatin1(setting.key);
    named.kind = setting.kind;
    named.standard = shellSettingStandard(setting.kind, setting.standard);
    if (setting.kind == QMetaType::Int) {
        named.range = std::pair<double, double>(setting.minimum, setting.maximum);
    }
    named.ownCommandsOnly = named.key == QLatin1String("logExpansionText");
    return named;
}

struct ShellAddedSettings {
    QMutex mutex;
    QList<NamedSetting> settings;
};

ShellAddedSettings& shellAddedSettings() {
    static ShellAddedSettings added;
    return added;
}

// The stored value read as the setting's kind; nothing when it is not set
// or cannot be read so.
std::optional<QVariant> shellStoredAsKind(const QVariant& stored, QMetaType::Type kind) {
    if (!stored.isValid() || LWDefaults::isAbsentMarker(stored)) {
        return std::nullopt;
    }
    switch (kind) {
        case QMetaType::Bool:
            if (const auto value = LWDefaults::boolValue(stored)) {
                return QVariant(*value);
            }
            return std::nullopt;
        case QMetaType::Int:
            if (const auto value = LWDefaults::integerValue(stored)) {
                return QVariant(int(*value));
            }
            return std::nullopt;
        case QMetaType::Double:
            if (const auto value = LWDefaults::doubleValue(stored)) {
                return QVariant(*value);
            }
            return std::nullopt;
        default:
            if (const auto value = LWDefaults::stringValue(stored)) {
                return QVariant(*value);
            }
            return std::nullopt;
    }
}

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

const QStringList& soundSettingKeys() {
    static const QStringList keys{QStringLiteral("Expansion Sound"),
                                  QStringLiteral("Correction Sound")};
    return keys;
}

QString soundRefusal(const QString& name) {
    const QStringList installed = SoundExtensions::feedbackSounds();
    if (installed.contains(name)) {
        return QString();
    }
    return installed.isEmpty()
               ? QStringLiteral("no such sound is installed; none is")
               : QStringLiteral("no such sound is installed; the installed sounds are %1")
                     .arg(installed.join(QStringLiteral(", ")));
}

QList<NamedSetting> namedSettings() {
    QList<NamedSetting> all;
    for (const WindowSetting& setting : kWindowSettings) {
        all << shellNamedSetting(setting);
    }
    for (NamedSetting& named : all) {
        if (soundSettingKeys().contains(named.key)) {
            named.refusal = soundRefusal;
        }
    }
    for (const QString& key : hotKeySettingKeys()) {
        all << NamedSetting{key, QMetaType::QString, QVariant(QString()), std::nullopt, false,
                            HotKeyRules::descriptionRefusal};
    }
    for (const WindowSetting& setting : kShellGuideSettings) {
        all << shellNamedSetting(setting);
    }
    ShellAddedSettings& added = shellAddedSettings();
    const QMutexLocker lock(&added.mutex);
    for (const NamedSetting& setting : added.settings) {
        all.removeIf([&setting](const NamedSetting& known) { return known.key == setting.key; });
        all << setting;
    }
    return all;
}

void addNamedSettings(const QList<NamedSetting>& settings) {
    ShellAddedSettings& added = shellAddedSettings();
    const QMutexLocker lock(&added.mutex);
    for (const NamedSetting& setting : settings) {
        added.settings.removeIf(
            [&setting](const NamedSetting& known) { return known.key == setting.key; });
        added.settings << setting;
    }
}

QJsonObject currentValues(LWDefaults& defaults) {
    QJsonObject values;
    for (const NamedSetting& setting : namedSettings()) {
        const QVariant value = shellStoredAsKind(defaults.objectForKey(setting.key), setting.kind)
                                   .value_or(setting.standard);
        values.insert(setting.key, QJsonValue::fromVariant(value));
    }
    return values;
}

bool isOwnCommandsOnly(const QString& key) {
    for (const NamedSetting& setting : namedSettings()) {
        if (setting.key == key) {
            return setting.ownCommandsOnly;
        }
    }
    return false;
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
    for (const NamedSetting& setting : namedSettings()) {
        known.insert(setting.key, QVariant(QMetaType(setting.kind)));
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

namespace {

std::optional<NamedSetting> shellNamedSettingFor(const QString& key) {
    for (const NamedSetting& setting : namedSettings()) {
        if (setting.key == key) {
            return setting;
        }
    }
    return std::nullopt;
}

}  // namespace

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
        const std::optional<NamedSetting> named = shellNamedSettingFor(key);
        if (named && named->refusal) {
            // Checked as the window checks it: the reason is the answer.
            if (const QString refusal = named->refusal(it.value()); !refusal.isEmpty()) {
                outcome.refused << QStringLiteral("%1: %2").arg(key, refusal);
                continue;
            }
        }
        if (hotKeySettingKeys().contains(key)) {
            defaults.setStringForKey(it.value().trimmed(), key);
            outcome.changed << key;
            continue;
        }
        auto value = checkedValue(*known, it.value());
        if (const auto range = named ? named->range : std::nullopt;
            value && range &&
            (value->toDouble() < range->first || value->toDouble() > range->second)) {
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
