#pragma once
// Whether a mouse button is held down now, asked of the X server for the
// client pointer (XIQueryPointer); false when the display cannot be reached.
#include <QByteArray>

namespace platform::x11 {

bool anyPointerButtonPressed(const QByteArray& displayName);

}  // namespace platform::x11
