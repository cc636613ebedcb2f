#include "keystroke/shell/ShellPreferences.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <climits>
#include <cmath>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/sound/SoundExtensions.h"
#include "keystroke/shell/GlobalHotKeys.h"
#include "keystroke/shell/HotKeyRules.h"

namespace keystroke::shell::ShellPreferences {

namespace {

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
    const char* form = "";
};

constexpr WindowSetting kWindowSettings[] = {
    {"Expansion Sound", QMetaType::QString, 0, 0, "", "the name of an installed sound, or nothing"},
    {"Correction Sound", QMetaType::QString, 0, 0, "",
     "the name of an installed sound, or nothing"},
    {"Open Window at Start", QMetaType::Bool, 0, 0, "0"},
    {"Start at Login", QMetaType::Bool, 0, 0, "0"},
    {"QuickExpansion", QMetaType::Bool, 0, 0, "1"},
    {"GlyphixQuickSearchPrefix", QMetaType::QString, 0, 0, "", "a short text such as \"gly:\""},
    {"updateInterval", QMetaType::Int, 0, 3, "2", "0 never, 1 daily, 2 weekly, 3 monthly"},
    {"checkForBetaVersions", QMetaType::Int, 0, 1, "0", "0 or 1"},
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
    named.form = QString::fromUtf8(setting.form);
    named.ownCommandsOnly = named.key == QLatin1String("logExpansionText");
    return named;
}

QString hotKeyCanonical(const QString& text) {
    return HotKeyRules::readDescription(text).canonical.value_or(text);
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

// A text as a message shows it: cut short, control characters written as
// escapes (a NUL would end the line of many a reader).
QString shownSettingText(const QString& text) {
    QString shown;
    for (const QChar c : text.left(40)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    return text.size() > 40 ? shown + QStringLiteral("…") : shown;
}

bool isNumberVariant(const QVariant& value) {
    return value.typeId() != QMetaType::Bool && LWDefaults::isNumberOrBool(value);
}

QString shownNumber(double number) {
    if (number == std::trunc(number) && std::abs(number) < 1e15) {
        return QString::number(qlonglong(number));
    }
    return QString::number(number, 'g', 15);
}

// What a given value is, for the person's reading.
QString givenDescription(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::QVariantList:
        case QMetaType::QStringList:
            return QStringLiteral("a list");
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash:
            return QStringLiteral("a dictionary");
        case QMetaType::QByteArray:
            return QStringLiteral("data");
        case QMetaType::QDateTime:
            return QStringLiteral("a date");
        case QMetaType::QString:
            return QStringLiteral("the text \"%1\"").arg(shownSettingText(value.toString()));
        case QMetaType::Bool:
            return value.toBool() ? QStringLiteral("on (true)") : QStringLiteral("off (false)");
        default:
            if (isNumberVariant(value)) {
                return QStringLiteral("the number %1").arg(shownNumber(value.toDouble()));
            }
            return value.isValid() ? QStringLiteral("a value") : QStringLiteral("nothing (null)");
    }
}

// What fits a setting, as a noun phrase of its kind and range.
QString wantedFor(const NamedSetting& setting) {
    switch (setting.kind) {
        case QMetaType::Bool:
            return QStringLiteral("on or off");
        case QMetaType::Int:
            return setting.range ? QStringLiteral("a whole number from %1 to %2")
                                       .arg(shownNumber(setting.range->first),
                                            shownNumber(setting.range->second))
                                 : QStringLiteral("a whole number");
        case QMetaType::Double:
            return setting.range ? QStringLiteral("a number from %1 to %2")
                                       .arg(shownNumber(setting.range->first),
                                            shownNumber(setting.range->second))
                                 : QStringLiteral("a number");
        default:
            return QStringLiteral("a text");
    }
}

// The words after the kind: the setting's own, or the texts on or off takes.
QString formFor(const NamedSetting& setting) {
    if (setting.form.isEmpty() && setting.kind == QMetaType::Bool) {
        return QStringLiteral("1, 0, yes, no, true or false");
    }
    return setting.form;
}

bool hasControlCharacter(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// A number read strictly: a JSON number, or a text that is one number and
// nothing else.
std::optional<double> strictNumber(const QVariant& given) {
    if (isNumberVariant(given)) {
        return given.toDouble();
    }
    if (given.typeId() == QMetaType::QString) {
        bool ok = false;
        const double number = given.toString().trimmed().toDouble(&ok);
        if (ok) {
            return number;
        }
    }
    return std::nullopt;
}

std::optional<bool> strictBool(const QVariant& given) {
    if (given.typeId() == QMetaType::Bool) {
        return given.toBool();
    }
    if (isNumberVariant(given)) {
        const double number = given.toDouble();
        if (number == 0 || number == 1) {
            return number == 1;
        }
        return std::nullopt;
    }
    if (given.typeId() == QMetaType::QString) {
        const QString lower = given.toString().trimmed().toLower();
        if (lower == QLatin1String("1") || lower == QLatin1String("yes") ||
            lower == QLatin1String("true")) {
            return true;
        }
        if (lower == QLatin1String("0") || lower == QLatin1String("no") ||
            lower == QLatin1String("false")) {
            return false;
        }
    }
    return std::nullopt;
}

}  // namespace

QString Reading::reason() const {
    if (!problem.isEmpty()) {
        return problem;
    }
    return form.isEmpty() ? QStringLiteral("%1 belongs").arg(wanted)
                          : QStringLiteral("%1 belongs (%2)").arg(wanted, form);
}

QString Reading::heldReason() const {
    if (!problem.isEmpty()) {
        return QStringLiteral("%1: %2").arg(given, problem);
    }
    return QStringLiteral("%1 where %2").arg(given, reason());
}

Reading readSetting(const NamedSetting& setting, const QVariant& given, ReadFor purpose) {
    Reading reading;
    reading.given = givenDescription(given);
    reading.wanted = wantedFor(setting);
    reading.form = formFor(setting);
    auto within = [&setting](double number) {
        return std::isfinite(number) && (!setting.range || (number >= setting.range->first &&
                                                            number <= setting.range->second));
    };
    switch (setting.kind) {
        case QMetaType::Bool:
            if (const std::optional<bool> value = strictBool(given)) {
                reading.value = QVariant(*value);
            }
            return reading;
        case QMetaType::Int:
            if (given.typeId() == QMetaType::Bool) {
                return reading;
            }
            if (const std::optional<double> number = strictNumber(given);
                number && within(*number) && *number == std::trunc(*number) &&
                std::abs(*number) <= double(INT_MAX)) {
                reading.value = QVariant(int(*number));
            }
            return reading;
        case QMetaType::Double:
            if (given.typeId() == QMetaType::Bool) {
                return reading;
            }
            if (const std::optional<double> number = strictNumber(given);
                number && within(*number)) {
                reading.value = QVariant(*number);
            }
            return reading;
        default:
            break;
    }
    if (given.typeId() != QMetaType::QString) {
        return reading;
    }
    QString text = given.toString();
    if (text.size() > kMaxTextLength) {
        reading.problem =
            QStringLiteral("a text of at most %1 characters belongs").arg(kMaxTextLength);
        return reading;
    }
    if (hasControlCharacter(text)) {
        reading.problem = QStringLiteral(
            "a text without control characters (such as NUL or a line break) belongs");
        return reading;
    }
    if (setting.canonical) {
        text = setting.canonical(text);
    }
    // Nothing is the standard of every text setting (no sound, no shortcut,
    // the built-in host).
    if (!text.isEmpty()) {
        if (setting.refusal) {
            reading.problem = setting.refusal(text);
        }
        if (reading.problem.isEmpty() && purpose == ReadFor::Change && setting.availability) {
            reading.problem = setting.availability(text);
        }
        if (!reading.problem.isEmpty()) {
            return reading;
        }
    }
    reading.value = QVariant(text);
    return reading;
}

void storeValue(LWDefaults& defaults, const QString& key, const QVariant& value) {
    storeInItsEncoding(defaults, key, value);
}

bool needsStoredForm(const QVariant& stored, const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Bool:
            return LWDefaults::boolValue(stored) != std::optional<bool>(value.toBool());
        case QMetaType::Int:
            return stored.typeId() == QMetaType::Double ||
                   LWDefaults::integerValue(stored) != std::optional<std::int32_t>(value.toInt());
        case QMetaType::Double: {
            const bool tagged = stored.typeId() == QMetaType::Double &&
                                stored.toDouble() == std::trunc(stored.toDouble());
            return tagged ||
                   LWDefaults::doubleValue(stored) != std::optional<double>(value.toDouble());
        }
        default:
            return stored.typeId() != QMetaType::QString || stored.toString() != value.toString();
    }
}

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
            named.availability = soundRefusal;
        }
    }
    for (const QString& key : hotKeySettingKeys()) {
        NamedSetting hotKey;
        hotKey.key = key;
        hotKey.standard = QVariant(QString());
        hotKey.refusal = HotKeyRules::descriptionRefusal;
        hotKey.canonical = hotKeyCanonical;
        hotKey.form = QStringLiteral("<modifiers>,<key code>, as 786432,35 for Control+Alt+P");
        all << hotKey;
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

std::optional<NamedSetting> namedSetting(const QString& key) {
    for (const NamedSetting& setting : namedSettings()) {
        if (setting.key == key) {
            return setting;
        }
    }
    return std::nullopt;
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
    const std::optional<NamedSetting> setting = namedSetting(key);
    return setting && setting->ownCommandsOnly;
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
        case QMetaType::Bool:
            if (const std::optional<bool> read = strictBool(QVariant(value))) {
                return QVariant(*read);
            }
            return std::nullopt;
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
            if (text.size() > kMaxTextLength || hasControlCharacter(text)) {
                return std::nullopt;
            }
            return QVariant(text);
        default:
            // Lists, dictionaries and dates are edited by their own windows.
            return std::nullopt;
    }
}

namespace {

// A command's JSON value as the text a built-in default's kind reads; none
// for lists, objects and null.
std::optional<QString> shellGivenAsText(const QVariant& given) {
    if (given.typeId() == QMetaType::QString) {
        return given.toString();
    }
    if (given.typeId() == QMetaType::Bool) {
        return given.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    }
    if (isNumberVariant(given)) {
        return QString::number(given.toDouble(), 'g', 17);
    }
    return std::nullopt;
}

}  // namespace

Outcome applyValues(LWDefaults& defaults, const QVariantMap& knownDefaults,
                    const QMap<QString, QVariant>& parameters) {
    Outcome outcome;
    // The values read, stored only once the shortcuts among them are known
    // not to take another's key.
    QMap<QString, QVariant> accepted;
    QStringList restored;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        const QString& key = it.key();
        const QVariant& given = it.value();
        const auto known = knownDefaults.constFind(key);
        if (known == knownDefaults.constEnd()) {
            outcome.refused << QStringLiteral("%1: not a setting").arg(key.left(64));
            continue;
        }
        if (given.typeId() == QMetaType::QString && given.toString().isEmpty()) {
            // Back to the built-in default.
            restored << key;
            continue;
        }
        if (const std::optional<NamedSetting> named = namedSetting(key)) {
            const Reading reading = readSetting(*named, given, ReadFor::Change);
            if (!reading.value) {
                outcome.refused << QStringLiteral("%1: %2").arg(key, reading.reason());
                continue;
            }
            accepted.insert(key, *reading.value);
            continue;
        }
        const std::optional<QString> text = shellGivenAsText(given);
        const std::optional<QVariant> value = text ? checkedValue(*known, *text) : std::nullopt;
        if (!value) {
            outcome.refused << QStringLiteral(
                                   "%1: a value of the kind of its standard value (%2) belongs")
                                   .arg(key, QString::fromLatin1(known->metaType().name()));
            continue;
        }
        accepted.insert(key, *value);
    }

    // A shortcut must not take one that another of ours holds: moving that
    // other aside would change a shortcut nobody asked to change. Checked
    // against what the others hold after this request, until no refusal
    // changes that any more.
    const QStringList hotKeyKeys = hotKeySettingKeys();
    for (bool refusedOne = true; refusedOne;) {
        refusedOne = false;
        QStringList after;
        for (const QString& key : hotKeyKeys) {
            after << (accepted.contains(key)   ? accepted.value(key).toString()
                      : restored.contains(key) ? QString()
                                               : hotKeyCanonical(defaults.stringForKey(key)));
        }
        for (int slot = 0; slot < hotKeyKeys.size(); ++slot) {
            const QString& key = hotKeyKeys.at(slot);
            if (!accepted.contains(key)) {
                continue;
            }
            const QString clash = GlobalHotKeys::clashRefusal(slot, after.at(slot), after);
            if (!clash.isEmpty()) {
                outcome.refused << QStringLiteral("%1: %2").arg(key, clash);
                accepted.remove(key);
                refusedOne = true;
            }
        }
    }

    for (const QString& key : restored) {
        defaults.setObjectForKey(QVariant(), key);
        outcome.changed << key;
    }
    for (auto it = accepted.cbegin(); it != accepted.cend(); ++it) {
        storeInItsEncoding(defaults, it.key(), it.value());
        outcome.changed << it.key();
    }
    outcome.changed.sort();
    if (!outcome.changed.isEmpty() && !defaults.synchronize()) {
        outcome.saveFailure = defaults.saveProblem();
    }
    Logger::logWithLevel(Logger::Info, "new prefs: %@ changed, %@ refused%@",
                         int(outcome.changed.size()), int(outcome.refused.size()),
                         outcome.saveFailure.isEmpty() ? QString() : QStringLiteral(", not saved"));
    return outcome;
}

Outcome apply(LWDefaults& defaults, const QVariantMap& knownDefaults,
              const QMap<QString, QString>& parameters) {
    QMap<QString, QVariant> given;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        given.insert(it.key(), QVariant(it.value()));
    }
    return applyValues(defaults, knownDefaults, given);
}

}  // namespace keystroke::shell::ShellPreferences
