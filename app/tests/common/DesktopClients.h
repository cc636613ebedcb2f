#pragma once
// Applications of other makers on the test's desktop (a window manager
// runs): their windows as the window manager lists them, the active one,
// and a Tk text widget that writes what it holds to a file. Include it after
// the Qt headers (Xlib's macros).
#include <QString>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace app_test {

// A plain Tk text widget that writes its whole text to the file named on
// its command line a few times a second: what the person sees in it. Tk
// names its window after the script's file.
inline const char* const kTkTextWriter = R"tcl(
set file [lindex $argv 0]
wm title . "Tk receiver"
text .text -width 60 -height 12
pack .text -fill both -expand 1
focus .text
proc save {} {
    set out [open $::file w]
    fconfigure $out -encoding utf-8
    puts -nonewline $out [.text get 1.0 end-1c]
    close $out
    after 50 save
}
save
)tcl";

// The client window whose WM_CLASS instance is `instance` (any case), as
// the window manager lists it; 0 when none.
inline Window clientWithInstance(Display* display, const QString& instance) {
    const Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
    Window found = 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 4096, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
        const auto* clients = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count && found == 0; ++i) {
            XClassHint hint{};
            if (XGetClassHint(display, Window(clients[i]), &hint) != 0) {
                if (instance.compare(QString::fromLocal8Bit(hint.res_name), Qt::CaseInsensitive) == 0)
                    found = Window(clients[i]);
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
    }
    if (data != nullptr)
        XFree(data);
    return found;
}

// The window the window manager names active.
inline Window activeClient(Display* display) {
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window window = 0;
    if (XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr && count == 1)
        window = Window(*reinterpret_cast<const unsigned long*>(data));
    if (data != nullptr)
        XFree(data);
    return window;
}

}  // namespace app_test
