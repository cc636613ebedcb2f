#pragma once
// Key codes and modifier flags as the keystroke logic knows them. The logic
// speaks one fixed set of virtual key codes (0 to 127, a few function keys
// above) and two modifier forms; the X11 backend translates native keycodes
// at its edge through the one table in KeyCodes.cpp, so nothing above the
// platform layer ever sees an X keycode.
#include <cstdint>
#include <optional>

namespace platform::keys {

// Virtual key codes of the keys the logic names.
enum KeyCode : int {
    kKeyA = 0,
    kKeyS = 1,
    kKeyD = 2,
    kKeyF = 3,
    kKeyH = 4,
    kKeyG = 5,
    kKeyZ = 6,
    kKeyX = 7,
    kKeyC = 8,
    kKeyV = 9,
    kKeySection = 10,  // the extra key beside the left Shift on 105-key keyboards
    kKeyB = 11,
    kKeyQ = 12,
    kKeyW = 13,
    kKeyE = 14,
    kKeyR = 15,
    kKeyY = 16,
    kKeyT = 17,
    kKeyO = 31,
    kKeyU = 32,
    kKeyI = 34,
    kKeyP = 35,
    kKeyL = 37,
    kKeyJ = 38,
    kKeyK = 40,
    kKeyN = 45,
    kKeyM = 46,
    kKeyLeftBracket = 33,
    kKeyReturn = 36,
    kKeyTab = 48,
    kKeySpace = 49,
    kKeyGrave = 50,
    kKeyDelete = 51,  // backspace
    kKeyEscape = 53,
    kKeyRightCommand = 54,
    kKeyCommand = 55,
    kKeyShift = 56,
    kKeyCapsLock = 57,
    kKeyOption = 58,
    kKeyControl = 59,
    kKeyRightShift = 60,
    kKeyRightOption = 61,
    kKeyRightControl = 62,
    kKeyFunction = 63,
    kKeyKeypadDecimal = 65,
    kKeyKeypadClear = 71,
    kKeyKeypadEnter = 76,
    kKeyKeypad5 = 87,
    kKeyHelp = 114,
    kKeyHome = 115,
    kKeyPageUp = 116,
    kKeyForwardDelete = 117,
    kKeyEnd = 119,
    kKeyPageDown = 121,
    kKeyLeftArrow = 123,
    kKeyRightArrow = 124,
    kKeyDownArrow = 125,
    kKeyUpArrow = 126,
};

// Modifier flags of key events (the "event" form).
enum EventFlag : std::uint64_t {
    kEventShift = 0x20000,
    kEventControl = 0x40000,
    kEventOption = 0x80000,
    kEventCommand = 0x100000,
    kEventModifierMask = 0x1E0000,
};

// The 16-bit modifier state that key translation and hot keys use.
enum CarbonFlag : std::uint32_t {
    kCarbonCommand = 0x100,
    kCarbonShift = 0x200,
    kCarbonCapsLock = 0x400,
    kCarbonOption = 0x800,
    kCarbonControl = 0x1000,
};

std::uint32_t carbonFromEventFlags(std::uint64_t eventFlags);
std::uint64_t eventFlagsFromCarbon(std::uint32_t carbon);

// The fixed table between virtual key codes and the evdev keycodes of the X
// server (Linux input code + 8) of a 105-key PC keyboard. Keys without a
// counterpart answer nothing.
std::optional<int> keyCodeForNative(std::uint32_t nativeKeycode);
std::optional<std::uint32_t> nativeForKeyCode(int keyCode);

}  // namespace platform::keys
