#pragma once
// Settings changed from outside the settings window ("quillmate://pref?…"
// and the control socket's "pref" command), and the one reader of a named
// setting's value that every road asks: these two, the settings file at
// start and the window's shortcut fields, so that what one refuses, all
// refuse. Only keys that the application knows are accepted: those with a
// built-in default, checked against that default's kind, and the named
// settings (every setting the preferences window shows, and those the
// user's guide names), checked against their own kind, range and form. An
// empty value restores the default. Each value is stored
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
    // host that is none, a shortcut no key makes), saying what fits; empty
    // when it can. Unset: every text of the kind is taken.
    std::function<QString(const QString& value)> refusal = {};
    // What fits, in a few words, after the kind and range: "0 never, 1
    // daily, 2 weekly, 3 monthly", "seconds", "a host name or address".
    QString form = {};
    // Why the value cannot be used on this machine now (a sound that is not
    // installed, a file that is not there). Asked of commands, links and the
    // window, never of the file at start: a setting brought from another
    // machine is kept until its sound or file is there.
    std::function<QString(const QString& value)> availability = {};
    // The one form a text is stored in ("262144,1" for " 262144 , 1 ");
    // unset: the text as given.
    std::function<QString(const QString& value)> canonical = {};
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

// One value read for a named setting, whichever road it came by: the file
// at start (any kind the file holds), a command (JSON: text, number, true
// or false, list, object), a link (text) or the window.
struct Reading {
    // The value in its kind (bool, int, double or text) and its one stored
    // form; nothing when refused.
    std::optional<QVariant> value;
    // What was given, as the person's own file is told: "the number 99",
    // "the text "abc"", "a list".
    QString given;
    // What fits, as a noun phrase of kind and range ("a whole number from 0
    // to 3"), and in the setting's own words ("0 never, 1 daily, 2 weekly,
    // 3 monthly"; may be empty).
    QString wanted;
    QString form;
    // A refusal of a text of the right kind, as a sentence that says what
    // fits; empty when `wanted` says it all.
    QString problem;

    // The reason for a command or a link: what fits, never the value given
    // (which may be a secret pasted in the wrong place).
    QString reason() const;
    // The reason for the settings file: what it held and what fits.
    QString heldReason() const;
};
enum class ReadFor {
    Change,  // a command, a link or the window: everything is asked
    Start,   // the settings file at start: not what this machine lacks now
};
Reading readSetting(const NamedSetting& setting, const QVariant& given, ReadFor purpose);
std::optional<NamedSetting> namedSetting(const QString& key);
// Stores a value read (bool, int, double or text) in the store's one
// encoding of its kind, as the window stores it.
void storeValue(LWDefaults& defaults, const QString& key, const QVariant& value);
// Whether a stored value the reader took must be written again in the
// store's own form: the store would read it otherwise (the text "true" as
// off), or would write it back tagged (a whole number kept as 30.0).
bool needsStoredForm(const QVariant& stored, const QVariant& value);

struct Outcome {
    QStringList changed;
    QStringList refused;  // "key: reason", the value never named
    // Set when the changes could not be written to the settings file: they
    // hold while the program runs and are lost when it ends.
    QString saveFailure;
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

// Texts longer than this are no setting's value.
inline constexpr qsizetype kMaxTextLength = 4096;

// Changes the settings named in `parameters` (each value a text, as a link
// gives it, or a JSON value read as a QVariant, as a command gives it); an
// empty text restores the standard value. What does not fit is refused with
// what fits; a shortcut another Quillmate shortcut holds is refused too.
// The file is written before the answer, so that a failed write is told.
Outcome applyValues(LWDefaults& defaults, const QVariantMap& knownDefaults,
                    const QMap<QString, QVariant>& parameters);
// The same for texts alone (a link's parameters).
Outcome apply(LWDefaults& defaults, const QVariantMap& knownDefaults,
              const QMap<QString, QString>& parameters);

}  // namespace keystroke::shell::ShellPreferences
