#include "platform/x11/X11IdleTime.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>

namespace platform::x11 {

struct X11IdleTime::State {
    std::mutex mutex;
    Display* display = nullptr;
    bool extension = false;
};

X11IdleTime::X11IdleTime(const QByteArray& displayName) : state_(std::make_unique<State>()) {
    if (displayName.isEmpty()) {
        return;
    }
    state_->display = XOpenDisplay(displayName.constData());
    int eventBase = 0, errorBase = 0;
    state_->extension =
        state_->display && XScreenSaverQueryExtension(state_->display, &eventBase, &errorBase);
}

X11IdleTime::~X11IdleTime() {
    if (state_->display) {
        XCloseDisplay(state_->display);
    }
}

double X11IdleTime::idleSeconds() {
    std::lock_guard lock(state_->mutex);
    if (!state_->extension) {
        return -1;
    }
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) {
        return -1;
    }
    double seconds = -1;
    if (XScreenSaverQueryInfo(state_->display, DefaultRootWindow(state_->display), info)) {
        seconds = double(info->idle) / 1000.0;
    }
    XFree(info);
    return seconds;
}

}  // namespace platform::x11
