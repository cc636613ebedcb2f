#pragma once
// The keyboard layout the user has selected, as key translation sees it, and
// the source that tells when the selection changes. Keys are virtual key codes
// (platform/KeyCodes.h) and modifiers the 16-bit form (Shift 0x200, Option
// 0x800, ...); the backend maps both to its own keycodes and levels.
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace platform {

class KeyboardLayout {
  public:
    virtual ~KeyboardLayout() = default;

    // The layout's name for people ("German", "French").
    virtual QString name() const = 0;
    // "layout" for a plain keyboard layout, "inputMode" for an input method.
    virtual QString sourceType() const = 0;
    // The key exists on the keyboard this layout describes.
    virtual bool hasPhysicalKey(int keyCode) const = 0;
    // A key press with the modifiers, starting from a dead-key state (0 for
    // none). Answers 0 for no output (a dead key leaves a non-zero state), one
    // UTF-16 unit, or two units packed as (second << 16) | first; the state is
    // updated in place (0 after a character).
    virtual std::uint32_t translateKey(int keyCode, std::uint32_t modifiers,
                                       std::uint32_t& deadKeyState) const = 0;
    // What the key shows with the modifiers, dead keys as their spacing
    // character; empty when the key types nothing.
    virtual QString displayText(int keyCode, std::uint32_t modifiers) const = 0;
};

// One press of a way to type a character: a key with the modifiers held.
struct KeyPress {
    int keyCode;
    std::uint32_t modifiers;  // 16-bit form
    bool operator==(const KeyPress&) const = default;
};

// The shortest way to type one character on the layout: one key, else a dead
// key followed by a key; fewest modifiers and lowest key code first. Empty
// when the layout cannot type it. For output and the simulated user; the
// layout model keeps its own, complete table.
std::vector<KeyPress> keyPressesForCharacter(const KeyboardLayout& layout, char32_t character);

// Every character the layout types with one key press, each by its way that
// keyPressesForCharacter would choose. For output of many characters, where
// asking per character would translate every key again.
std::unordered_map<char32_t, KeyPress> singleKeyPresses(const KeyboardLayout& layout);

// Line breaks and tabs go out as the Return and Tab keys, as a person types
// them: a line feed on a key of its own (the layout has none) is ignored by
// most editors. "\r", "\n" and "\r\n" are each one Return. Empty for any other
// character.
std::optional<KeyPress> keyPressForTypingControl(char32_t character);
// The characters of the text as they are typed: "\r\n" becomes one "\r".
QList<uint> typedCharacters(const QString& text);

// Where the current layout comes from. A change of layout or group is
// reported as an event; the handler runs on the thread that owns the source.
class KeyboardLayoutSource {
  public:
    virtual ~KeyboardLayoutSource() = default;
    virtual std::shared_ptr<const KeyboardLayout> currentLayout() const = 0;
    virtual void setLayoutChangedHandler(std::function<void()> handler) = 0;
};

}  // namespace platform
