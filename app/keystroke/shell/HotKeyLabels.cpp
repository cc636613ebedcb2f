#include "keystroke/shell/HotKeyLabels.h"

#include <array>
#include <utility>

#include "keystroke/LWKeyboard.h"
#include "platform/KeyCodes.h"

namespace keystroke::shell::HotKeyLabels {

namespace {

constexpr std::array<int, 20> kFunctionKeyCodes = {122, 120, 99,  118, 96,  97, 98, 100, 101, 109,
                                                   103, 111, 105, 107, 113, 106, 64, 79,  80,  90};
constexpr char16_t kHomeCharacter = 0xF729;

}  // namespace

int functionKeyForKeyCode(int keyCode) {
    for (std::size_t index = 0; index < kFunctionKeyCodes.size(); ++index) {
        if (kFunctionKeyCodes[index] == keyCode) {
            return int(index) + 1;
        }
    }
    return 0;
}

char16_t unicodeCharForFunctionKey(int n) {
    if (n < 1 || n > 35) {
        return 0;
    }
    return char16_t(0xF703 + n);
}

QString modifierString(std::uint64_t modifierFlags) {
    return LWKeyboard::modifierStringForModifierMask(modifierFlags);
}

QString keyString(int keyCode, const LWKeyboard& keyboard) {
    if (keyCode < 0) {
        return QString();
    }
    if (keyCode == platform::keys::kKeySpace) {
        return QStringLiteral("\u02FD");
    }
    return keyboard.labelForKey(keyCode);
}

QString menuKeyEquivalent(int keyCode, const LWKeyboard& keyboard) {
    if (keyCode < 0) {
        return QString();
    }
    if (keyCode == platform::keys::kKeyHome) {
        return QString(QChar(kHomeCharacter));
    }
    if (const int function = functionKeyForKeyCode(keyCode); function != 0) {
        return QString(QChar(unicodeCharForFunctionKey(function)));
    }
    std::uint32_t deadState = 0;
    std::uint32_t result = keyboard.translateKey(keyCode, 0, deadState);
    if (result == 0 && deadState != 0) {
        // A dead key: the accent itself, as the layout shows the key, else
        // what Space gives after it.
        if (keyboard.layout() != nullptr) {
            const QString accent = keyboard.layout()->displayText(keyCode, 0);
            if (accent.size() == 1) {
                return accent;
            }
        }
        result = keyboard.translateKey(platform::keys::kKeySpace, 0, deadState);
    }
    if (result == 0 || deadState != 0) {
        return QString();
    }
    return QString(QChar(char16_t(result & 0xFFFF)));
}

QKeySequence keySequence(const QString& equivalent, std::uint64_t modifierFlags) {
    if (equivalent.isEmpty()) {
        return QKeySequence();
    }
    int key = 0;
    const char16_t character = equivalent.at(0).unicode();
    if (character == kHomeCharacter) {
        key = Qt::Key_Home;
    } else if (character >= 0xF704 && character <= 0xF704 + 34) {
        key = Qt::Key_F1 + (character - 0xF704);
    } else {
        key = QKeySequence(equivalent.toUpper())[0].key();
        if (key == 0) {
            key = equivalent.toUpper().at(0).unicode();
        }
    }
    Qt::KeyboardModifiers modifiers;
    using namespace platform::keys;
    if (modifierFlags & kEventShift) modifiers |= Qt::ShiftModifier;
    if (modifierFlags & kEventControl) modifiers |= Qt::ControlModifier;
    if (modifierFlags & kEventOption) modifiers |= Qt::AltModifier;
    if (modifierFlags & kEventCommand) modifiers |= Qt::MetaModifier;
    return QKeySequence(QKeyCombination(modifiers, Qt::Key(key)));
}

}  // namespace keystroke::shell::HotKeyLabels
