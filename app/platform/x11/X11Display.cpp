#include "platform/x11/X11Display.h"

#include <X11/Xlib.h>

namespace platform::x11 {

std::optional<QString> displayProblem(const QByteArray& displayName) {
    const QByteArray name = displayName.isEmpty() ? qgetenv("DISPLAY") : displayName;
    if (name.isEmpty()) {
        return QStringLiteral("no X display: DISPLAY is not set (Quillmate runs in an X11 session)");
    }
    Display* display = XOpenDisplay(name.constData());
    if (!display) {
        return QStringLiteral("cannot connect to the X display %1").arg(QString::fromLocal8Bit(name));
    }
    XCloseDisplay(display);
    return std::nullopt;
}

}  // namespace platform::x11
