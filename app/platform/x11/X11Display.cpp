#include "platform/x11/X11Display.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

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

namespace {

// A connection that keeps failing (a program offering thousands of bad
// atoms) keeps only its first errors: the first one is what callers report.
constexpr std::size_t kKeptErrorsPerDisplay = 64;

// Lives as long as the process: Xlib may call the handler until the very
// end, after this file's statics would have been destroyed.
struct TrappedConnection {
    bool keep = true;
    std::vector<XErrorRecord> errors;
};

struct TrapRegistry {
    std::mutex mutex;
    std::map<Display*, TrappedConnection> trapped;
    XErrorHandler previousHandler = nullptr;
};

TrapRegistry& trapRegistry() {
    static TrapRegistry* const registry = new TrapRegistry;
    return *registry;
}

int routeXError(Display* display, XErrorEvent* event) {
    // Another handler installed after ours may forward to ours again (each
    // keeping the one before): the second visit ends the chain.
    thread_local bool forwarding = false;
    TrapRegistry& registry = trapRegistry();
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(registry.mutex);
        const auto found = registry.trapped.find(display);
        if (found != registry.trapped.end()) {
            std::vector<XErrorRecord>& kept = found->second.errors;
            if (found->second.keep && kept.size() < kKeptErrorsPerDisplay) {
                kept.push_back(XErrorRecord{event->error_code, event->request_code,
                                            event->serial, event->resourceid});
            }
            return 0;
        }
        previous = registry.previousHandler;
    }
    if (previous == nullptr || forwarding) {
        return 0;
    }
    forwarding = true;
    const int result = previous(display, event);
    forwarding = false;
    return result;
}

}  // namespace

XErrorTrap::XErrorTrap(_XDisplay* display, Keeping keeping) : display_(display) {
    TrapRegistry& registry = trapRegistry();
    std::lock_guard lock(registry.mutex);
    registry.trapped[display_] = TrappedConnection{keeping == Keeping::Keep, {}};
    XErrorHandler previous = XSetErrorHandler(routeXError);
    if (previous != routeXError) {
        registry.previousHandler = previous;
    }
}

XErrorTrap::~XErrorTrap() {
    // Errors of requests still on their way are kept too, not handed to
    // the process's handler.
    XSync(display_, False);
    TrapRegistry& registry = trapRegistry();
    std::lock_guard lock(registry.mutex);
    registry.trapped.erase(display_);
}

std::optional<XErrorRecord> XErrorTrap::takeError(unsigned long fromSerial, bool sync) {
    if (sync) {
        XSync(display_, False);
    }
    TrapRegistry& registry = trapRegistry();
    std::lock_guard lock(registry.mutex);
    std::vector<XErrorRecord>& kept = registry.trapped[display_].errors;
    std::optional<XErrorRecord> first;
    for (const XErrorRecord& error : kept) {
        if (error.serial >= fromSerial) {
            first = error;
            break;
        }
    }
    kept.clear();
    return first;
}

bool XErrorTrap::hasError(unsigned long fromSerial) const {
    TrapRegistry& registry = trapRegistry();
    std::lock_guard lock(registry.mutex);
    const auto found = registry.trapped.find(display_);
    return found != registry.trapped.end() &&
           std::ranges::any_of(found->second.errors, [fromSerial](const XErrorRecord& error) {
               return error.serial >= fromSerial;
           });
}

QString describeXError(_XDisplay* display, const XErrorRecord& error) {
    char text[128] = {};
    XGetErrorText(display, error.errorCode, text, sizeof text);
    return QStringLiteral("%1 (request %2, resource 0x%3)")
        .arg(QString::fromLocal8Bit(text))
        .arg(error.requestCode)
        .arg(error.resourceId, 0, 16);
}

}  // namespace platform::x11
