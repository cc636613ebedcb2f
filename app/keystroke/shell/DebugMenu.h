#pragma once
// The Debug submenu of the tray menu, shown with the hidden option
// " debug menu": test data for the set list (a random set, a set of every
// character), the first version's shortcuts, the default set, the conflict
// check over all sets, the prefixes of the selected set and the data folder.
#include <QString>

#include <functional>
#include <memory>

#include "model/AbbreviationSet.h"

class QMenu;
class SetStorage;

namespace keystroke::shell::debugmenu {

// One rule per code point from U+0020 to U+FFFF, except the surrogates
// U+D800 to U+DFFF, which are no characters and cannot be stored: 63,456
// rules, abbreviation "%04X", prefix ".u".
AbbreviationSetPtr makeUnicodeSet();
// The code points of that set, in order.
QList<char32_t> unicodeSetCodePoints();
// 1000 rules "a<n>" with n below 10000 (repeats possible).
AbbreviationSetPtr makeRandomSet();

struct Commands {
    SetStorage* storage = nullptr;
    // After a set was added: the set editor reloads and selects it.
    std::function<void()> setAdded;
    std::function<AbbreviationSet*()> selectedSet;
    std::function<void()> showTutorial;
    std::function<void()> beep;
};

// The menu titled "Debug" with its commands; the caller owns it.
std::unique_ptr<QMenu> makeDebugMenu(Commands commands);

}  // namespace keystroke::shell::debugmenu
