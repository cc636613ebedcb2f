#pragma once
// What the capture's files share about keys: the modifier a key is, how
// long an echo of ours is looked for, and the order of the server's times.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/KeyCodes.h"

namespace platform::x11::internal {

inline char keyDirectionLetter(bool down) {
    return down ? 'd' : 'u';
}

inline constexpr auto kEchoLifetime = std::chrono::seconds(2);
// The keys that reached a window of ours remembered at most (only those
// typed after its confirmation count, a moment's worth).
inline constexpr std::size_t kPassedKept = 64;

// Whether X server time `time` (milliseconds, wrapping) comes after `than`.
inline bool serverTimeAfter(unsigned long time, unsigned long than) {
    const std::uint32_t difference = std::uint32_t(time) - std::uint32_t(than);
    return difference != 0 && difference < 0x80000000u;
}

inline std::uint64_t modifierFlagOfKey(int keyCode) {
    using namespace platform::keys;
    switch (keyCode) {
        case kKeyShift:
        case kKeyRightShift:
            return kEventShift;
        case kKeyControl:
        case kKeyRightControl:
            return kEventControl;
        case kKeyRightOption:
            // AltGr: it chooses characters, as Option does.
            return kEventOption;
        case kKeyOption:
            // The left Alt key starts shortcuts on Linux: it clears the
            // buffer as Command does.
        case kKeyCommand:
        case kKeyRightCommand:
            return kEventCommand;
        default:
            return 0;
    }
}

}  // namespace platform::x11::internal
