#pragma once
// What the key assistant reads into its fields and writes back: the named
// key markers ("{return}", "{tab}", …), the compact form "{key#3*36SC}" and
// the descriptive form "{key:…}" (read by the key-marker parser, which the
// caller hands in), and the shortest marker for a recorded key.
//
// Key codes are the virtual key codes of the layout model; modifiers are the
// event-form flags (Shift 0x20000, Control 0x40000, Option 0x80000,
// Command 0x100000).
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace KeyMarkerWriting {

inline constexpr std::uint64_t shiftFlag = 0x20000;
inline constexpr std::uint64_t controlFlag = 0x40000;
inline constexpr std::uint64_t optionFlag = 0x80000;
inline constexpr std::uint64_t commandFlag = 0x100000;
inline constexpr std::uint64_t modifierFlags = 0x1E0000;

// The key code a new key marker opens with: a key that is none of the
// layout's, shown as "no key yet" and never written.
inline constexpr int seedKeyCode = 255;

struct MarkerKey {
    int keyCode = -1;  // -1: none (a descriptive marker that does not parse)
    std::uint64_t modifiers = 0;
    int repeat = 1;  // 1 … 1000
    std::optional<QString> error;  // why a descriptive marker did not parse
    bool operator==(const MarkerKey&) const = default;
};

// Reads a descriptive marker "{key:…}"; the assistant hands in the parser
// over the current layout.
using DescriptiveReader = std::function<MarkerKey(const QString& marker)>;

// The key, modifiers and repeat count of any key marker; the seed "{key}"
// and other texts give the seed key code.
MarkerKey keyOfMarker(const QString& marker, const DescriptiveReader& readDescriptive);

// The shortest marker for a key: the named marker ("{return}") for one press
// of a named key without modifiers, else "{key:" with "<n>*" for two or more
// presses, the modifier symbols and the key's label (a letter in lower case,
// "." quoted, so that the marker never ends in ".}", and the space bar as
// "space").
QString keyMarker(int keyCode, std::uint64_t modifiers, int repeat, const QString& modifierSymbols,
                  const QString& keyLabel);

}  // namespace KeyMarkerWriting
