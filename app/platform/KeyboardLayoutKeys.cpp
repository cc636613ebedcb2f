#include "platform/KeyCodes.h"
#include "platform/KeyboardLayout.h"

namespace platform {

namespace {

constexpr std::uint32_t kLevels[] = {0, keys::kCarbonShift, keys::kCarbonOption,
                                     keys::kCarbonShift | keys::kCarbonOption};

std::uint32_t packed(char32_t character) {
    if (character < 0x10000)
        return character;
    const char32_t offset = character - 0x10000;
    const std::uint32_t high = 0xD800 + (offset >> 10);
    const std::uint32_t low = 0xDC00 + (offset & 0x3FF);
    return (low << 16) | high;
}

// Keypad keys type digits only while Num Lock is on, a state the layout does
// not describe, so a character on both goes out through the main block.
bool isKeypadKey(int key) {
    return key == 65 || key == 67 || key == 69 || key == 71 || key == 75 || key == 76 ||
           key == 78 || (key >= 81 && key <= 92);
}

}  // namespace

std::vector<KeyPress> keyPressesForCharacter(const KeyboardLayout& layout, char32_t character) {
    const std::uint32_t wanted = packed(character);
    std::vector<KeyPress> deadKeys;
    for (const bool keypad : {false, true}) {
        for (const std::uint32_t modifiers : kLevels) {
            for (int key = 0; key < 128; ++key) {
                if (isKeypadKey(key) != keypad)
                    continue;
                std::uint32_t state = 0;
                const std::uint32_t result = layout.translateKey(key, modifiers, state);
                if (result == wanted && state == 0)
                    return {{key, modifiers}};
                if (result == 0 && state != 0)
                    deadKeys.push_back({key, modifiers});
            }
        }
    }
    for (const KeyPress& dead : deadKeys) {
        for (const std::uint32_t modifiers : kLevels) {
            for (int key = 0; key < 128; ++key) {
                std::uint32_t state = 0;
                layout.translateKey(dead.keyCode, dead.modifiers, state);
                if (layout.translateKey(key, modifiers, state) == wanted && state == 0) {
                    return {dead, {key, modifiers}};
                }
            }
        }
    }
    return {};
}

std::optional<KeyPress> keyPressForTypingControl(char32_t character) {
    switch (character) {
        case U'\n':
        case U'\r':
            return KeyPress{keys::kKeyReturn, 0};
        case U'\t':
            return KeyPress{keys::kKeyTab, 0};
        default:
            return std::nullopt;
    }
}

QList<uint> typedCharacters(const QString& text) {
    QList<uint> characters = text.toUcs4();
    for (qsizetype i = 1; i < characters.size(); ++i) {
        if (characters[i] == U'\n' && characters[i - 1] == U'\r') {
            characters.remove(i);
            --i;
        }
    }
    return characters;
}

std::unordered_map<char32_t, KeyPress> singleKeyPresses(const KeyboardLayout& layout) {
    std::unordered_map<char32_t, KeyPress> table;
    for (const bool keypad : {false, true}) {
        for (const std::uint32_t modifiers : kLevels) {
            for (int key = 0; key < 128; ++key) {
                if (isKeypadKey(key) != keypad)
                    continue;
                std::uint32_t state = 0;
                const std::uint32_t result = layout.translateKey(key, modifiers, state);
                if (result == 0 || state != 0)
                    continue;
                const char32_t first = result & 0xFFFF;
                const char32_t second = result >> 16;
                char32_t character = first;
                if (second != 0) {
                    // Two units are one character only as a surrogate pair.
                    if (first < 0xD800 || first > 0xDBFF || second < 0xDC00 || second > 0xDFFF)
                        continue;
                    character = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
                }
                // The first way found is the preferred one.
                table.try_emplace(character, KeyPress{key, modifiers});
            }
        }
    }
    return table;
}

}  // namespace platform
