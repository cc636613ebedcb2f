#pragma once
// Settings changed from outside the settings window ("quillmate://pref?…"
// and the control socket's "pref" command). Only keys that the application
// knows are accepted: those with a built-in default, checked against that
// default's kind, and the named settings (every setting the preferences
// window shows, and those the user's guide names), checked against their own
// kind and range. An empty value restores the default. Each value is stored
// in the settings store's one encoding of its kind, as the window would
// store it. The list of the named settings with their current values is
// answered only to a peer of this same user on a local socket, never to a
// link.
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <utility>

class LWDefaults;

namespace keystroke::shell::ShellPreferences {

// A setting that "pref" lists with its current value and changes by name.
struct NamedSetting {
    QString key;
    QMetaType::Type kind = QMetaType::QString;       // Bool, Int, Double or QString
    QVariant standard;                               // its value while it is not set
    std::optional<std::pair<double, double>> range;  // inclusive, for numbers
    // Where updates come from, what is logged: changed by this user's own
    // commands only, never by a link.
    bool ownCommandsOnly = false;
    // Why a text of the right kind still cannot be the setting's value (a
    // host that is none, a sound that is not installed); empty when it can.
    // Unset: every text of the kind is taken.
    std::function<QString(const QString& value)> refusal = {};
};

// Every named setting: the preferences window's (its hot keys included),
// those the user's guide names, and those other parts added.
QList<NamedSetting> namedSettings();
// Other parts name the settings they read (the update check its server and
// its waits); a later entry of the same key replaces an earlier one.
void addNamedSettings(const QList<NamedSetting>& settings);
// Each named setting with its current value, of its kind (true/false, a
// number or a text), the standard value where the user set none.
QJsonObject currentValues(LWDefaults& defaults);
// Whether only this user's own commands may change the setting.
bool isOwnCommandsOnly(const QString& key);

struct Outcome {
    QStringList changed;
    QStringList refused;  // "key: reason", the value never named
};

// The settings the preferences window shows, each with a value of its kind
// (bool, int or text). An integer setting's allowed range is in
// windowPreferenceRange.
const QVariantMap& windowPreferences();
// The inclusive range of an integer setting of the window; none for others.
std::optional<std::pair<int, int>> windowPreferenceRange(const QString& key);
// The settings of the global hot keys, stored as "<modifiers>,<key code>".
const QStringList& hotKeySettingKeys();
// The feedback sounds, each checked against the sounds installed.
const QStringList& soundSettingKeys();
// Why the name is no installed feedback sound (naming those installed);
// empty when it is one.
QString soundRefusal(const QString& name);
// What `apply` accepts: the built-in defaults and the named settings, the
// named settings' kinds taking precedence.
QVariantMap knownSettings(const QVariantMap& builtInDefaults);

// The value the text gives for a setting whose default is the given value,
// or nothing when the text does not fit that kind.
std::optional<QVariant> checkedValue(const QVariant& defaultValue, const QString& text);

Outcome apply(LWDefaults& defaults, const QVariantMap& knownDefaults,
              const QMap<QString, QString>& parameters);

}  // namespace keystroke::shell::ShellPreferences
