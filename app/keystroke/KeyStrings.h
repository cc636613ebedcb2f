#pragma once
// The text a key shows, for menus and the editor's key fields. It belongs with
// the string extensions but needs the keyboard layout, so it lives beside it.
#include <QString>

#include <cstdint>

namespace StringExtensions {

// The characters the current layout shows for the key with the modifiers
// (the layout's modifier form), dead keys as their spacing character, at most
// four UTF-16 units; "<ERR>" when there is no layout to ask.
QString stringWithVirtualKeyCodeModifiers(int keyCode, std::uint32_t modifiers);

}  // namespace StringExtensions
