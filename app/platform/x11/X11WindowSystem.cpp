#include "platform/x11/X11WindowSystem.h"
#include "platform/x11/FocusTopLevelX11.h"
#include "platform/x11/KeyboardGrabProbe.h"
#include "platform/x11/X11Display.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

// Xlib last: its macros (None, Bool, Status) would break the Qt headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform::x11 {

struct X11WindowSystem::State {
    // Holds the connection for one call. Replies read during a call can pull
    // events into Xlib's queue without the socket waking the loop again, so
    // events left there are handed to the loop afterwards.
    struct Call {
        State& s;
        std::unique_lock<std::recursive_mutex> lock;
        explicit Call(State& state) : s(state), lock(state.mutex) {}
        ~Call() {
            const bool queued = XQLength(s.display) > 0;
            lock.unlock();
            if (queued) {
                QMetaObject::invokeMethod(
                    s.context.get(), [owner = s.owner] { owner->processPendingEvents(); },
                    Qt::QueuedConnection);
            }
        }
    };

    X11WindowSystem* owner = nullptr;
    std::recursive_mutex mutex;
    Display* display = nullptr;
    // Windows vanish between listing and asking: such errors on our
    // connection are expected, so they are dropped instead of ending the
    // process (Xlib's default).
    std::unique_ptr<XErrorTrap> errors;
    Window root = 0;
    Atom netActiveWindow = 0, netClientList = 0, netClientListStacking = 0, netWmPid = 0,
         netWmName = 0, utf8String = 0, netWmState = 0, netWmStateFullscreen = 0, wmProtocols = 0,
         wmDeleteWindow = 0, netCloseWindow = 0, netWmPing = 0;
    Window timeWindow = 0;                // made on first use of serverTime
    std::unique_ptr<QObject> context;     // events are read and handed out on its thread
    QSocketNotifier* notifier = nullptr;  // child of context
    std::function<void(DesktopChange)> handler;
    std::set<pid_t> knownPids;
    std::set<long> pingReplies;  // time stamps of answered pings
    std::unique_ptr<KeyboardGrabProbe> grabProbe;
    long nextPingStamp = 1;

    // One property as a list of 32-bit items (held in longs, as Xlib does).
    std::vector<unsigned long> longProperty(Window window, Atom property, Atom type) {
        std::vector<unsigned long> values;
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType,
                               &format, &count, &after, &data) == Success &&
            data && format == 32) {
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            values.assign(items, items + count);
        }
        if (data) {
            XFree(data);
        }
        return values;
    }

    QString textProperty(Window window, Atom property, Atom type) {
        QString text;
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, property, 0, 1024, False, type, &actualType,
                               &format, &count, &after, &data) == Success &&
            data && format == 8) {
            text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(count));
        }
        if (data) {
            XFree(data);
        }
        return text;
    }

    pid_t windowPid(Window window) {
        if (!window) {
            return -1;
        }
        const auto values = longProperty(window, netWmPid, XA_CARDINAL);
        return values.empty() || values[0] == 0 ? -1 : pid_t(values[0]);
    }

    std::vector<Window> clientList() {
        const auto values = longProperty(root, netClientList, XA_WINDOW);
        return {values.begin(), values.end()};
    }

    std::vector<Window> windowsOf(pid_t pid) {
        std::vector<Window> windows;
        for (Window window : clientList()) {
            if (windowPid(window) == pid) {
                windows.push_back(window);
            }
        }
        return windows;
    }

    // The process's topmost window: the last of its windows in the stacking
    // list when the window manager keeps one, else its last listed window.
    Window topWindowOf(pid_t pid) {
        const std::vector<Window> own = windowsOf(pid);
        if (own.empty()) {
            return 0;
        }
        const auto stacking = longProperty(root, netClientListStacking, XA_WINDOW);
        for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
            if (std::find(own.begin(), own.end(), Window(*it)) != own.end()) {
                return Window(*it);
            }
        }
        return own.back();
    }

    bool supportsProtocol(Window window, Atom protocol) {
        Atom* protocols = nullptr;
        int count = 0;
        bool found = false;
        if (XGetWMProtocols(display, window, &protocols, &count)) {
            found = std::find(protocols, protocols + count, protocol) != protocols + count;
            XFree(protocols);
        }
        return found;
    }

    void sendClientMessage(Window target, Window about, Atom type, std::initializer_list<long> data,
                           long mask) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = about;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        int index = 0;
        for (long value : data) {
            event.xclient.data.l[index++] = value;
        }
        XSendEvent(display, target, False, mask, &event);
    }

    std::set<pid_t> clientPids() {
        std::set<pid_t> pids;
        for (Window window : clientList()) {
            const pid_t pid = windowPid(window);
            if (pid > 0) {
                pids.insert(pid);
            }
        }
        return pids;
    }
};

X11WindowSystem::X11WindowSystem(const QByteArray& displayName)
    : state_(std::make_unique<State>()) {
    if (displayName.isEmpty()) {
        return;
    }
    Display* display = XOpenDisplay(displayName.constData());
    if (!display) {
        return;
    }
    State& s = *state_;
    s.errors = std::make_unique<XErrorTrap>(display, XErrorTrap::Keeping::Drop);
    s.owner = this;
    s.display = display;
    s.root = DefaultRootWindow(display);
    const auto atom = [display](const char* name) { return XInternAtom(display, name, False); };
    s.netActiveWindow = atom("_NET_ACTIVE_WINDOW");
    s.netClientList = atom("_NET_CLIENT_LIST");
    s.netClientListStacking = atom("_NET_CLIENT_LIST_STACKING");
    s.netWmPid = atom("_NET_WM_PID");
    s.netWmName = atom("_NET_WM_NAME");
    s.utf8String = atom("UTF8_STRING");
    s.netWmState = atom("_NET_WM_STATE");
    s.netWmStateFullscreen = atom("_NET_WM_STATE_FULLSCREEN");
    s.wmProtocols = atom("WM_PROTOCOLS");
    s.wmDeleteWindow = atom("WM_DELETE_WINDOW");
    s.netCloseWindow = atom("_NET_CLOSE_WINDOW");
    s.netWmPing = atom("_NET_WM_PING");
    // Property changes of the root carry the client list and the active
    // window; ping answers are sent to the root for substructure listeners.
    XSelectInput(display, s.root, PropertyChangeMask | SubstructureNotifyMask);
    s.knownPids = s.clientPids();
    XFlush(display);

    s.context = std::make_unique<QObject>();
    s.notifier =
        new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, s.context.get());
    QObject::connect(s.notifier, &QSocketNotifier::activated, s.context.get(),
                     [this] { processPendingEvents(); });
    // Events belong to the main loop even when a worker created the backend.
    if (QCoreApplication* app = QCoreApplication::instance();
        app && app->thread() != QThread::currentThread()) {
        s.context->moveToThread(app->thread());
    }
}

X11WindowSystem::~X11WindowSystem() {
    state_->context.reset();
    state_->grabProbe.reset();
    if (state_->display && state_->timeWindow) {
        XDestroyWindow(state_->display, state_->timeWindow);
    }
    if (state_->display) {
        // The trap waits for the answers to everything sent so far.
        state_->errors.reset();
        XCloseDisplay(state_->display);
    }
}

std::optional<bool> X11WindowSystem::keyboardGrabbedByAnotherClient() {
    if (!available()) {
        return std::nullopt;
    }
    State::Call call(*state_);
    if (!state_->grabProbe) {
        state_->grabProbe = std::make_unique<KeyboardGrabProbe>(state_->display);
    }
    return state_->grabProbe->grabbedByAnotherClient();
}

QByteArray applicationDisplayName() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return {};
    }
    return qgetenv("DISPLAY");
}

std::unique_ptr<X11WindowSystem> openApplicationWindowSystem() {
    return std::make_unique<X11WindowSystem>(applicationDisplayName());
}

bool X11WindowSystem::available() const {
    return state_->display != nullptr;
}

pid_t X11WindowSystem::activeProcessId() {
    if (!available()) {
        return -1;
    }
    State::Call call(*state_);
    const auto active = state_->longProperty(state_->root, state_->netActiveWindow, XA_WINDOW);
    return active.empty() ? -1 : state_->windowPid(Window(active[0]));
}

pid_t X11WindowSystem::focusedProcessId() {
    if (!available()) {
        return -1;
    }
    State::Call call(*state_);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(state_->display, &focus, &revert);
    // The focus may sit on a child of the client window: walk up to the
    // window that names its process.
    while (focus != 0 && focus != PointerRoot && focus != state_->root) {
        const pid_t pid = state_->windowPid(focus);
        if (pid > 0) {
            return pid;
        }
        Window rootReturn = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(state_->display, focus, &rootReturn, &parent, &children, &count)) {
            break;
        }
        if (children) {
            XFree(children);
        }
        focus = parent;
    }
    return -1;
}

std::vector<ClientWindow> X11WindowSystem::clientWindows() {
    std::vector<ClientWindow> windows;
    if (!available()) {
        return windows;
    }
    State::Call call(*state_);
    State& s = *state_;
    for (Window id : s.clientList()) {
        ClientWindow window;
        window.id = id;
        window.pid = s.windowPid(id);
        XClassHint hint{};
        if (XGetClassHint(s.display, id, &hint)) {
            window.instanceName = QString::fromLocal8Bit(hint.res_name);
            window.className = QString::fromLocal8Bit(hint.res_class);
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        window.title = s.textProperty(id, s.netWmName, s.utf8String);
        if (window.title.isEmpty()) {
            window.title = s.textProperty(id, XA_WM_NAME, XA_STRING);
        }
        windows.push_back(window);
    }
    return windows;
}

bool X11WindowSystem::activeWindowIsFullScreen() {
    if (!available()) {
        return false;
    }
    State::Call call(*state_);
    State& s = *state_;
    const auto active = s.longProperty(s.root, s.netActiveWindow, XA_WINDOW);
    if (active.empty() || active[0] == 0) {
        return false;
    }
    const auto states = s.longProperty(Window(active[0]), s.netWmState, XA_ATOM);
    return std::find(states.begin(), states.end(), s.netWmStateFullscreen) != states.end();
}

bool X11WindowSystem::requestClose(pid_t pid) {
    if (!available() || pid <= 0) {
        return false;
    }
    State::Call call(*state_);
    State& s = *state_;
    const std::vector<Window> windows = s.windowsOf(pid);
    for (Window window : windows) {
        if (s.supportsProtocol(window, s.wmDeleteWindow)) {
            s.sendClientMessage(window, window, s.wmProtocols,
                                {long(s.wmDeleteWindow), long(CurrentTime)}, NoEventMask);
        } else {
            // A client without the close protocol is closed by the window
            // manager, which decides how.
            s.sendClientMessage(s.root, window, s.netCloseWindow, {long(CurrentTime), 2},
                                SubstructureRedirectMask | SubstructureNotifyMask);
        }
    }
    XFlush(s.display);
    return !windows.empty();
}

bool X11WindowSystem::setIconified(pid_t pid, bool iconified) {
    if (!available() || pid <= 0) {
        return false;
    }
    State::Call call(*state_);
    State& s = *state_;
    const std::vector<Window> windows = s.windowsOf(pid);
    for (Window window : windows) {
        if (iconified) {
            XIconifyWindow(s.display, window, DefaultScreen(s.display));
        } else {
            XMapWindow(s.display, window);
        }
    }
    XFlush(s.display);
    return !windows.empty();
}

bool X11WindowSystem::activate(pid_t pid, bool frontWindowOnly) {
    if (!available() || pid <= 0) {
        return false;
    }
    State::Call call(*state_);
    State& s = *state_;
    const Window top = s.topWindowOf(pid);
    if (!top) {
        return false;
    }
    if (!frontWindowOnly) {
        for (Window window : s.windowsOf(pid)) {
            if (window != top) {
                XRaiseWindow(s.display, window);
            }
        }
    }
    // Source 2 marks a request made for the user, which window managers
    // honour without their focus-stealing prevention.
    s.sendClientMessage(s.root, top, s.netActiveWindow, {2, long(CurrentTime), 0},
                        SubstructureRedirectMask | SubstructureNotifyMask);
    XFlush(s.display);
    return true;
}

bool X11WindowSystem::ping(pid_t pid, std::chrono::milliseconds timeout) {
    if (!available() || pid <= 0) {
        return true;
    }
    long stamp = 0;
    {
        State::Call call(*state_);
        State& s = *state_;
        Window target = 0;
        for (Window window : s.windowsOf(pid)) {
            if (s.supportsProtocol(window, s.netWmPing)) {
                target = window;
                break;
            }
        }
        if (!target) {
            return true;
        }
        stamp = s.nextPingStamp++;
        s.sendClientMessage(target, target, s.wmProtocols, {long(s.netWmPing), stamp, long(target)},
                            NoEventMask);
        XFlush(s.display);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        processPendingEvents();
        {
            std::lock_guard lock(state_->mutex);
            if (state_->pingReplies.erase(stamp) > 0) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void X11WindowSystem::setChangeHandler(std::function<void(DesktopChange)> handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

void X11WindowSystem::processPendingEvents() {
    if (!available()) {
        return;
    }
    std::vector<DesktopChange> changes;
    std::function<void(DesktopChange)> handler;
    {
        std::lock_guard lock(state_->mutex);
        State& s = *state_;
        while (XPending(s.display) > 0) {
            XEvent event;
            XNextEvent(s.display, &event);
            if (event.type == PropertyNotify && event.xproperty.window == s.root) {
                if (event.xproperty.atom == s.netActiveWindow) {
                    changes.push_back(DesktopChange::Front);
                } else if (event.xproperty.atom == s.netClientList) {
                    const std::set<pid_t> now = s.clientPids();
                    for (pid_t pid : now) {
                        if (!s.knownPids.contains(pid)) {
                            changes.push_back(DesktopChange::Started);
                        }
                    }
                    for (pid_t pid : s.knownPids) {
                        if (!now.contains(pid)) {
                            changes.push_back(DesktopChange::Ended);
                        }
                    }
                    s.knownPids = now;
                }
            } else if (event.type == ClientMessage && event.xclient.message_type == s.wmProtocols &&
                       Atom(event.xclient.data.l[0]) == s.netWmPing) {
                s.pingReplies.insert(event.xclient.data.l[1]);
            }
        }
        handler = s.handler;
    }
    if (!handler || changes.empty()) {
        return;
    }
    // Changes are handed out on the thread that reads events for the loop,
    // also when a ping on another thread happened to read them.
    const auto deliver = [handler, changes] {
        for (DesktopChange change : changes) {
            handler(change);
        }
    };
    if (QThread::currentThread() == state_->context->thread()) {
        deliver();
    } else {
        QMetaObject::invokeMethod(state_->context.get(), deliver, Qt::QueuedConnection);
    }
}

unsigned long X11WindowSystem::activeWindow() {
    if (!available()) {
        return 0;
    }
    State::Call call(*state_);
    const auto active = state_->longProperty(state_->root, state_->netActiveWindow, XA_WINDOW);
    return active.empty() ? 0 : active[0];
}

bool X11WindowSystem::windowManagerRunning() {
    if (!available()) {
        return false;
    }
    State::Call call(*state_);
    State& s = *state_;
    const Atom check = XInternAtom(s.display, "_NET_SUPPORTING_WM_CHECK", False);
    const auto fromRoot = s.longProperty(s.root, check, XA_WINDOW);
    if (fromRoot.empty() || fromRoot[0] == 0) {
        return false;
    }
    // A window manager that ended leaves the property behind: its window is
    // gone then, and asking it gives nothing.
    const auto fromChild = s.longProperty(Window(fromRoot[0]), check, XA_WINDOW);
    return !fromChild.empty() && fromChild[0] == fromRoot[0];
}

unsigned long X11WindowSystem::inputFocusWindow() {
    if (!available()) {
        return 0;
    }
    State::Call call(*state_);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(state_->display, &focus, &revert);
    return focus == PointerRoot ? 0 : focus;
}

unsigned long X11WindowSystem::serverTime() {
    if (!available()) {
        return 0;
    }
    State::Call call(*state_);
    State& s = *state_;
    if (!s.timeWindow) {
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        s.timeWindow = XCreateWindow(s.display, s.root, -10, -10, 1, 1, 0, 0, InputOnly,
                                     CopyFromParent, CWEventMask, &attributes);
    }
    const Atom stamp = XInternAtom(s.display, "QM_SERVER_TIME", False);
    XChangeProperty(s.display, s.timeWindow, stamp, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XEvent event{};
    // The change always produces its notification, so this wait ends.
    XWindowEvent(s.display, s.timeWindow, PropertyChangeMask, &event);
    return event.xproperty.time;
}

std::vector<unsigned> X11WindowSystem::pressedKeycodes() {
    std::vector<unsigned> keycodes;
    if (!available()) {
        return keycodes;
    }
    State::Call call(*state_);
    char keys[32] = {};
    XQueryKeymap(state_->display, keys);
    for (unsigned code = 8; code < 256; ++code) {
        if (keys[code / 8] & (1 << (code % 8))) {
            keycodes.push_back(code);
        }
    }
    return keycodes;
}

bool X11WindowSystem::requestActiveWindow(unsigned long window, unsigned long time, long source) {
    if (!available() || window == 0) {
        return false;
    }
    State::Call call(*state_);
    State& s = *state_;
    if (time != 0) {
        const Atom userTime = XInternAtom(s.display, "_NET_WM_USER_TIME", False);
        const long value = long(time);
        XChangeProperty(s.display, Window(window), userTime, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
    }
    s.sendClientMessage(s.root, Window(window), s.netActiveWindow,
                        {source, long(time == 0 ? CurrentTime : time), 0},
                        SubstructureRedirectMask | SubstructureNotifyMask);
    XFlush(s.display);
    return true;
}

bool X11WindowSystem::windowExists(unsigned long window) {
    if (!available() || window == 0) {
        return false;
    }
    State::Call call(*state_);
    XWindowAttributes attributes{};
    // A destroyed window is a BadWindow error, which this connection drops.
    return XGetWindowAttributes(state_->display, Window(window), &attributes) != 0;
}

bool X11WindowSystem::setInputFocus(unsigned long window, unsigned long time) {
    if (!available() || window == 0) {
        return false;
    }
    State::Call call(*state_);
    State& s = *state_;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(s.display, Window(window), &attributes) ||
        attributes.map_state != IsViewable) {
        return false;
    }
    XRaiseWindow(s.display, Window(window));
    XSetInputFocus(s.display, Window(window), RevertToParent, time == 0 ? CurrentTime : Time(time));
    XSync(s.display, False);
    return true;
}

QRect X11WindowSystem::windowArea(unsigned long window) {
    if (!available() || window == 0) {
        return {};
    }
    State::Call call(*state_);
    State& s = *state_;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(s.display, Window(window), &attributes) ||
        attributes.map_state != IsViewable) {
        return {};
    }
    // A managed window sits in its frame: its place on the screen is found
    // through the root, not from its parent.
    int x = 0;
    int y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(s.display, Window(window), s.root, 0, 0, &x, &y, &child)) {
        return {};
    }
    return {x, y, attributes.width, attributes.height};
}

std::optional<ActiveWindowFacts> X11WindowSystem::activeWindowFacts() {
    if (!available()) {
        return std::nullopt;
    }
    State::Call call(*state_);
    State& s = *state_;
    Display* display = s.display;
    const auto atom = [display](const char* name) { return XInternAtom(display, name, False); };
    // The focus window, up to the first window that carries a class (the
    // client's top-level window); 0 when the focus is on no client.
    const auto focusedClient = [&s, display] {
        Window window = 0;
        int revert = 0;
        XGetInputFocus(display, &window, &revert);
        while (window != 0 && window != PointerRoot && window != s.root) {
            XClassHint hint{};
            if (XGetClassHint(display, window, &hint)) {
                XFree(hint.res_name);
                XFree(hint.res_class);
                return window;
            }
            Window rootReturn = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) {
                return Window(0);
            }
            if (children) {
                XFree(children);
            }
            window = parent;
        }
        return Window(0);
    };
    const auto viewable = [display](Window candidate) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display, candidate, &attributes) &&
               attributes.map_state == IsViewable;
    };
    // The keys go where the focus is. A manager names the window it gave
    // the keyboard only after the focus has moved (openbox once the window
    // tells it that it has the focus): a key typed at once after a switch
    // reaches the new window while the name still says the old one. And it
    // names a window only when it moved the focus itself: a client that put
    // the keyboard back into another window directly (ours do, when a form
    // or quick search closes and the manager did not grant the request)
    // leaves it naming a window no longer shown.
    const Window topLevel = focusTopLevelWindow(display);
    Window window = focusedClient();
    if (window != 0 && !viewable(window)) {
        window = 0;
    }
    if (window == 0) {
        // The focus on no client's window (the manager's own, or none):
        // the window the manager names.
        const auto active = s.longProperty(s.root, s.netActiveWindow, XA_WINDOW);
        if (!active.empty()) {
            window = Window(active[0]);
        }
    }
    if (window == 0) {
        return std::nullopt;
    }
    ActiveWindowFacts facts;
    facts.id = window;
    facts.focusTopLevel = topLevel;
    facts.pid = s.windowPid(window);
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint)) {
        facts.instanceName = QString::fromLocal8Bit(hint.res_name);
        facts.className = QString::fromLocal8Bit(hint.res_class);
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    facts.title = s.textProperty(window, s.netWmName, s.utf8String);
    if (facts.title.isEmpty()) {
        facts.title = s.textProperty(window, XA_WM_NAME, XA_STRING);
    }
    const auto types = s.longProperty(window, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM);
    if (!types.empty()) {
        if (char* name = XGetAtomName(display, Atom(types[0]))) {
            facts.windowType = QString::fromLatin1(name);
            XFree(name);
            facts.windowType.remove(QStringLiteral("_NET_WM_WINDOW_TYPE_"));
        }
    }
    const auto states = s.longProperty(window, s.netWmState, XA_ATOM);
    const Atom modal = atom("_NET_WM_STATE_MODAL");
    facts.modal = std::find(states.begin(), states.end(), modal) != states.end();
    facts.fullScreen =
        std::find(states.begin(), states.end(), s.netWmStateFullscreen) != states.end();
    return facts;
}

}  // namespace platform::x11
