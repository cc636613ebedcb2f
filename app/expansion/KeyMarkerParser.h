#pragma once
// The descriptive key marker "{key:…}": a key named by a quoted character, a
// keypad key in brackets, a key code or function key, a key name or a
// symbol, after optional modifiers and a repeat count ("{key:3*cmd-tab}",
// "{key:⌘⇧s}", "{key:ctrl F5}", "{key:opt-[5]}"). The expansion processor
// carries such markers out with it, and the key assistant reads them with
// it, so what the assistant writes types what it shows.
//
// Plain characters are found on a keyboard layout, asked through
// `KeyLookup`; key codes are the virtual key codes of the layout model.
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace KeyMarkerParser {

inline constexpr std::uint32_t shiftFlag = 0x20000;
inline constexpr std::uint32_t controlFlag = 0x40000;
inline constexpr std::uint32_t optionFlag = 0x80000;
inline constexpr std::uint32_t commandFlag = 0x100000;
inline constexpr std::uint32_t allModifierFlags = 0x1E0000;

// Finds a plain character's key on the current layout; each answers -1 when
// it finds none.
struct KeyLookup {
    std::function<int(const QString &label)> keyLabeled;
    std::function<int(const QString &label)> commandKeyLabeled;
    std::function<int(char16_t character)> keyTyping;
    // The keys to press for the character, the last one's label in straight
    // double quotes at the end.
    std::function<QString(char16_t character)> keySequence;
};

struct Components {
    QString original;
    std::optional<int> repeat;        // 2 … 1000 when a count was given
    std::optional<QChar> character;   // the character the key description names
    std::optional<int> keyCode;
    std::uint32_t modifiers = 0;
    QString modifierString;           // "S", "A", "C", "^" in this order
    std::optional<QString> debug;     // the lookup text, when asked for with "!"
    std::optional<QString> error;     // "(missing key)", "(invalid key code)", …
};

// Parses a text that begins with "{key:" and ends with one closing character.
Components componentsOfKeyMarker(const QString &marker, const KeyLookup &lookup);

// "S" for shift, "A" for option, "C" for command, "^" for control, in this order.
QString modifierStringForFlags(std::uint32_t flags);

} // namespace KeyMarkerParser
