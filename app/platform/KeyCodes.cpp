#include "platform/KeyCodes.h"

#include <array>
#include <utility>

namespace platform::keys {

namespace {

// Virtual key code, evdev keycode. The Command keys are the Super keys, the
// Option keys Alt and AltGr; the key left of 1 is the grave key and the key
// beside the left Shift the section key, as on 105-key keyboards; Insert is
// the Help key.
constexpr std::pair<int, std::uint32_t> kTable[] = {
    {0, 38},    {1, 39},    {2, 40},    {3, 41},    {4, 43},    {5, 42},    {6, 52},    {7, 53},
    {8, 54},    {9, 55},    {10, 94},   {11, 56},   {12, 24},   {13, 25},   {14, 26},   {15, 27},
    {16, 29},   {17, 28},   {18, 10},   {19, 11},   {20, 12},   {21, 13},   {22, 15},   {23, 14},
    {24, 21},   {25, 18},   {26, 16},   {27, 20},   {28, 17},   {29, 19},   {30, 35},   {31, 32},
    {32, 30},   {33, 34},   {34, 31},   {35, 33},   {36, 36},   {37, 46},   {38, 44},   {39, 48},
    {40, 45},   {41, 47},   {42, 51},   {43, 59},   {44, 61},   {45, 57},   {46, 58},   {47, 60},
    {48, 23},   {49, 65},   {50, 49},   {51, 22},   {53, 9},    {54, 134},  {55, 133},  {56, 50},
    {57, 66},   {58, 64},   {59, 37},   {60, 62},   {61, 108},  {62, 105},  {64, 195},  {65, 91},
    {67, 63},   {69, 86},   {71, 77},   {72, 123},  {73, 122},  {74, 121},  {75, 106},  {76, 104},
    {78, 82},   {79, 196},  {80, 197},  {81, 125},  {82, 90},   {83, 87},   {84, 88},   {85, 89},
    {86, 83},   {87, 84},   {88, 85},   {89, 79},   {90, 198},  {91, 80},   {92, 81},   {96, 71},
    {97, 72},   {98, 73},   {99, 69},   {100, 74},  {101, 75},  {103, 95},  {105, 191}, {106, 194},
    {107, 192}, {109, 76},  {110, 135}, {111, 96},  {113, 193}, {115, 110}, {116, 112}, {117, 119},
    {118, 70},  {119, 115}, {120, 68},  {121, 117}, {122, 67},  {123, 113}, {124, 114}, {125, 116},
    {126, 111}, {114, 118},
};

// Both ways of the table as arrays indexed by code (-1: none): a layout scan
// asks tens of thousands of times on the main thread. The
// first entry of the table wins, as a walk through it would find.
struct KeyCodeIndex {
    std::array<int, 256> nativeOfKey{};
    std::array<int, 256> keyOfNative{};
    KeyCodeIndex() {
        nativeOfKey.fill(-1);
        keyOfNative.fill(-1);
        for (const auto& [keyCode, native] : kTable) {
            if (keyCode >= 0 && keyCode < 256 && nativeOfKey[std::size_t(keyCode)] < 0)
                nativeOfKey[std::size_t(keyCode)] = int(native);
            if (native < 256 && keyOfNative[native] < 0)
                keyOfNative[native] = keyCode;
        }
    }
};

const KeyCodeIndex& keyCodeIndex() {
    static const KeyCodeIndex index;
    return index;
}

}  // namespace

std::uint32_t carbonFromEventFlags(std::uint64_t eventFlags) {
    std::uint32_t carbon = 0;
    if (eventFlags & kEventShift)
        carbon |= kCarbonShift;
    if (eventFlags & kEventControl)
        carbon |= kCarbonControl;
    if (eventFlags & kEventOption)
        carbon |= kCarbonOption;
    if (eventFlags & kEventCommand)
        carbon |= kCarbonCommand;
    return carbon;
}

std::uint64_t eventFlagsFromCarbon(std::uint32_t carbon) {
    std::uint64_t flags = 0;
    if (carbon & kCarbonShift)
        flags |= kEventShift;
    if (carbon & kCarbonControl)
        flags |= kEventControl;
    if (carbon & kCarbonOption)
        flags |= kEventOption;
    if (carbon & kCarbonCommand)
        flags |= kEventCommand;
    return flags;
}

std::optional<int> keyCodeForNative(std::uint32_t nativeKeycode) {
    if (nativeKeycode >= 256)
        return std::nullopt;
    const int keyCode = keyCodeIndex().keyOfNative[nativeKeycode];
    return keyCode >= 0 ? std::optional<int>(keyCode) : std::nullopt;
}

std::optional<std::uint32_t> nativeForKeyCode(int keyCode) {
    if (keyCode < 0 || keyCode >= 256)
        return std::nullopt;
    const int native = keyCodeIndex().nativeOfKey[std::size_t(keyCode)];
    return native >= 0 ? std::optional<std::uint32_t>(std::uint32_t(native)) : std::nullopt;
}

}  // namespace platform::keys
