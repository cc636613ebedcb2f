#include "keystroke/KeyStrings.h"

#include "keystroke/LWKeyboard.h"
#include "platform/KeyboardLayout.h"

namespace StringExtensions {

QString stringWithVirtualKeyCodeModifiers(int keyCode, std::uint32_t modifiers) {
    const std::shared_ptr<LWKeyboard> keyboard = LWKeyboard::currentKeyboard();
    const platform::KeyboardLayout* layout = keyboard != nullptr ? keyboard->layout() : nullptr;
    if (layout == nullptr) {
        return QStringLiteral("<ERR>");
    }
    return layout->displayText(keyCode, modifiers).left(4);
}

}  // namespace StringExtensions
