#pragma once
// How a recorded hot key reads: the modifier symbols, the key's label on the
// current layout, and the key equivalent a menu item shows for it. Shared by
// the hot-key field of the settings and the tray menu, which shows the same
// shortcut as the global hot key.
#include <QKeySequence>
#include <QString>

#include <cstdint>

class LWKeyboard;

namespace keystroke::shell::HotKeyLabels {

// Function-key number 1-20 of a virtual key code, or 0.
int functionKeyForKeyCode(int keyCode);
// The private-use character of function key n (F1 is U+F704) for n in 1-35,
// else 0.
char16_t unicodeCharForFunctionKey(int n);
// Control, Option, Shift, Command symbols, in that order.
QString modifierString(std::uint64_t modifierFlags);
// "˽" for Space, else the key's label on the layout; empty when the layout
// has no label for it (or no key is given).
QString keyString(int keyCode, const LWKeyboard& keyboard);
// The one character a menu shows for the key: Home and function keys as
// their private-use characters, a dead key as its accent, else what the key
// types without modifiers. Empty when the key types nothing.
QString menuKeyEquivalent(int keyCode, const LWKeyboard& keyboard);
// The toolkit's form of a menu key equivalent with modifier flags, so a
// menu item shows the shortcut. Empty when there is no equivalent.
QKeySequence keySequence(const QString& equivalent, std::uint64_t modifierFlags);

}  // namespace keystroke::shell::HotKeyLabels
