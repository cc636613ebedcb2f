#pragma once
// Settings changed from outside the settings window ("quillmate://pref?…"
// and the control socket's "pref" command). Only keys that the application
// knows (those with a built-in default) are accepted, each value is checked
// against its default's kind, and an empty value restores the default. The
// snapshot of all settings is answered only to a peer of this same user on a
// local socket, never to a link.
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class LWDefaults;

namespace keystroke::shell::ShellPreferences {

struct Outcome {
    QStringList changed;
    QStringList refused;  // "key: reason", the value never named
};

// The value the text gives for a setting whose default is the given value,
// or nothing when the text does not fit that kind.
std::optional<QVariant> checkedValue(const QVariant& defaultValue, const QString& text);

Outcome apply(LWDefaults& defaults, const QVariantMap& knownDefaults,
              const QMap<QString, QString>& parameters);

}  // namespace keystroke::shell::ShellPreferences
