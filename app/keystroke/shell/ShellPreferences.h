#pragma once
// Settings changed from outside the settings window ("quillmate://pref?…"
// and the control socket's "pref" command). Only keys that the application
// knows are accepted: those with a built-in default, checked against that
// default's kind, and every setting the preferences window shows, checked
// against its own kind and range. An empty value restores the default. Each
// value is stored in the settings store's one encoding of its kind, as the
// window would store it. The snapshot of all settings is answered only to a
// peer of this same user on a local socket, never to a link.
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <utility>

class LWDefaults;

namespace keystroke::shell::ShellPreferences {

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
bool isHotKeyDescription(const QString& text);
// What `apply` accepts: the built-in defaults and the window's settings, the
// window's kinds taking precedence.
QVariantMap knownSettings(const QVariantMap& builtInDefaults);

// The value the text gives for a setting whose default is the given value,
// or nothing when the text does not fit that kind.
std::optional<QVariant> checkedValue(const QVariant& defaultValue, const QString& text);

Outcome apply(LWDefaults& defaults, const QVariantMap& knownDefaults,
              const QMap<QString, QString>& parameters);

}  // namespace keystroke::shell::ShellPreferences
