#include "platform/x11/FocusTopLevelX11.h"

#include <X11/Xlib.h>

namespace platform::x11 {

unsigned long focusTopLevelWindow(Display* display) {
    const Window root = DefaultRootWindow(display);
    Window window = 0;
    int revert = 0;
    XGetInputFocus(display, &window, &revert);
    if (window == None || window == PointerRoot || window == root)
        return 0;
    for (;;) {
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == root)
            return window;
        if (parent == 0)
            return 0;
        window = parent;
    }
}

}  // namespace platform::x11
