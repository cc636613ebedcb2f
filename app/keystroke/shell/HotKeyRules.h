#pragma once
// Which keys a global hot key may be. A typing, editing or navigation key
// taken by the desktop without Control or Super would be taken from every
// application (a plain P swallows every p typed anywhere), so such keys are
// accepted only with one of those two; Shift and Alt alone are not enough.
// Function keys and the keypad may stand alone. The recording field, the
// control socket's commands, "pref", links and the settings file read at
// start all ask these functions, so that every road refuses the same keys
// for the same reason.
#include <QString>

#include <cstdint>
#include <optional>

namespace keystroke::shell::HotKeyRules {

// Keyboard zones whose keys need Control or Super in a global hot key:
// typing keys (1), special keys (2), navigation (4) and every code the
// zones do not name (128).
inline constexpr std::uint16_t kGlobalZoneMask = 0x87;

// Whether a key needs Control or Super under that zone mask (codes above
// 127 always do).
bool needsControlOrSuper(int keyCode, std::uint16_t zoneMask);

// Why the key with those event-form modifier flags cannot be a hot key under
// the zone mask; empty when it can.
QString keyRefusal(int keyCode, std::uint64_t modifiers, std::uint16_t zoneMask = kGlobalZoneMask);

// A description read: its canonical text ("<modifiers>,<key code>" without
// blanks, or empty for no hot key) or why it cannot be a global hot key.
struct ReadDescription {
    std::optional<QString> canonical;
    QString refusal;  // set when canonical is empty
};

// Reads a stored or given description ("<modifiers>,<key code>", key codes
// numbered by their place on a US keyboard). The modifiers are a sum of
// Shift, Control, Alt and Super and nothing else (no sign, no other bits);
// blanks around either number are dropped. Refused: another form, bits no
// modifier names, a number that names no key, or a key that needs Control
// or Super without either. The empty description (no hot key) is taken.
ReadDescription readDescription(const QString& description);

// Why a description cannot be a global hot key (readDescription's refusal);
// empty when it can, the empty description (no hot key) included.
QString descriptionRefusal(const QString& description);

// A combination as a person reads it ("Ctrl+Alt+P"), or the description
// itself when it names no key.
QString readableDescription(const QString& description);

}  // namespace keystroke::shell::HotKeyRules
