#include "platform/x11/PointerButtonsX11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstdlib>

namespace platform::x11 {

bool anyPointerButtonPressed(const QByteArray& displayName) {
    Display* display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display)
        return false;
    int pointer = 0;
    bool pressed = false;
    if (XIGetClientPointer(display, None, &pointer)) {
        Window root = 0;
        Window child = 0;
        double rootX = 0, rootY = 0, winX = 0, winY = 0;
        XIButtonState buttons{};
        XIModifierState modifiers{};
        XIGroupState group{};
        if (XIQueryPointer(display, pointer, DefaultRootWindow(display), &root, &child, &rootX,
                           &rootY, &winX, &winY, &buttons, &modifiers, &group)) {
            // Buttons 1 to 3 (the mask's bit 0 is not a button); the wheel's
            // buttons only click.
            for (int button = 1; button <= 3 && button < buttons.mask_len * 8; ++button)
                pressed = pressed || (buttons.mask[button >> 3] & (1 << (button & 7)));
            std::free(buttons.mask);
        }
    }
    XCloseDisplay(display);
    return pressed;
}

}  // namespace platform::x11
