#include "platform/x11/InputCaptureX11.h"

#include <QSocketNotifier>
#include <QTimer>

// Qt headers before Xlib, whose macros (Status, Bool) break them.
#include "platform/ScreenLockMonitor.h"
#include "platform/x11/KeyboardGrabProbe.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <cstring>

#include "platform/KeyCodes.h"

namespace platform::x11 {

namespace {

using namespace platform::keys;

constexpr auto kEchoLifetime = std::chrono::seconds(2);

std::uint64_t modifierFlagOfKey(int keyCode) {
    switch (keyCode) {
        case kKeyShift:
        case kKeyRightShift:
            return kEventShift;
        case kKeyControl:
        case kKeyRightControl:
            return kEventControl;
        case kKeyRightOption:
            // AltGr: it chooses characters, as Option does.
            return kEventOption;
        case kKeyOption:
            // The left Alt key starts shortcuts on Linux: it clears the
            // buffer as Command does.
        case kKeyCommand:
        case kKeyRightCommand:
            return kEventCommand;
        default:
            return 0;
    }
}

}  // namespace

InputCaptureX11::InputCaptureX11(const Clock& clock) : clock_(clock) {}

QString InputCaptureX11::sessionProblem(const QByteArray& sessionType,
                                        const QByteArray& waylandDisplay) {
    if (sessionType.compare("wayland", Qt::CaseInsensitive) == 0 || !waylandDisplay.isEmpty()) {
        return QStringLiteral(
            "Quillmate cannot observe the keyboard in a Wayland session: Wayland shows an "
            "application only the keys typed into its own windows. Log in to an X11 session to "
            "use abbreviations.");
    }
    return {};
}

std::unique_ptr<InputCaptureX11> InputCaptureX11::open(const QByteArray& displayName,
                                                       const Clock& clock, QString* error) {
    // Only the session's own display is a question; a private server (the
    // tests' Xvfb) is plain X whatever the session around it.
    const bool sessionDisplay = displayName.isEmpty() || displayName == qgetenv("DISPLAY");
    const QString problem =
        sessionDisplay ? sessionProblem(qgetenv("XDG_SESSION_TYPE"), qgetenv("WAYLAND_DISPLAY"))
                       : QString();
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return nullptr;
    }
    std::unique_ptr<InputCaptureX11> capture(new InputCaptureX11(clock));
    if (!capture->connect(displayName, error))
        return nullptr;
    return capture;
}

InputCaptureX11::~InputCaptureX11() {
    if (holding_)
        ungrabKeyboards();
    delete notifier_;
    grabProbe_.reset();
    if (display_)
        XCloseDisplay(display_);
}

bool InputCaptureX11::connect(const QByteArray& displayName, QString* error) {
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    display_ = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display_)
        return fail(QStringLiteral("cannot connect to the X display"));
    int event = 0;
    int errorBase = 0;
    if (!XQueryExtension(display_, "XInputExtension", &xiOpcode_, &event, &errorBase)) {
        return fail(QStringLiteral("the X server has no XInput extension"));
    }
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display_, &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 2)) {
        return fail(QStringLiteral("the X server lacks XInput 2.2"));
    }
    xiMajor_ = major;
    xiMinor_ = minor;
    int xtestEvent = 0;
    int xtestError = 0;
    int xtestMajor = 0;
    int xtestMinor = 0;
    if (!XTestQueryExtension(display_, &xtestEvent, &xtestError, &xtestMajor, &xtestMinor)) {
        return fail(QStringLiteral("the X server has no XTest extension"));
    }
    xtestMajor_ = xtestMajor;
    xtestMinor_ = xtestMinor;
    // Caps Lock changes what a letter key types; raw events do not carry it,
    // the keyboard's state notifications do.
    int xkbOpcode = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (XkbQueryExtension(display_, &xkbOpcode, &xkbEventBase_, &xkbError, &xkbMajor, &xkbMinor)) {
        XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, XkbModifierLockMask,
                              XkbModifierLockMask);
        XkbStateRec state{};
        if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success)
            capsLocked_ = (state.locked_mods & LockMask) != 0;
    } else {
        xkbEventBase_ = -1;
    }
    holdTimer_ = new QTimer(this);
    holdTimer_->setSingleShot(true);
    QObject::connect(holdTimer_, &QTimer::timeout, this, [this] { releaseUserKeys(); });
    grabProbe_ = std::make_unique<KeyboardGrabProbe>(display_);
    secureTimer_ = new QTimer(this);
    secureTimer_->setInterval(kSecureProbeInterval);
    QObject::connect(secureTimer_, &QTimer::timeout, this, [this] {
        checkSecureInput();
        if (lockMonitor_)
            lockMonitor_->refresh();
    });
    notifier_ = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read);
    notifier_->setEnabled(false);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
    return true;
}

bool InputCaptureX11::start(Handler handler) {
    handler_ = std::move(handler);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    unsigned char hierarchyBits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hierarchyBits, XI_HierarchyChanged);
    XIEventMask hierarchy{XIAllDevices, int(sizeof hierarchyBits), hierarchyBits};
    XISelectEvents(display_, DefaultRootWindow(display_), &hierarchy, 1);
    XSync(display_, False);
    running_ = true;
    if (!lockMonitor_)
        setScreenLockMonitor(std::make_unique<ScreenLockMonitor>());
    checkSecureInput();
    secureTimer_->start();
    notifier_->setEnabled(true);
    readEvents();
    return true;
}

void InputCaptureX11::setScreenLockMonitor(std::unique_ptr<ScreenLockMonitor> monitor) {
    lockMonitor_ = std::move(monitor);
    if (lockMonitor_)
        lockMonitor_->setChangeHandler([this](bool) { checkSecureInput(); });
    checkSecureInput();
}

bool InputCaptureX11::keyboardGrabbedByAnotherClient() {
    return grabProbe_ && grabProbe_->grabbedByAnotherClient();
}

void InputCaptureX11::checkSecureInput() {
    lastProbe_ = clock_.now();
    // While we hold the user's keys ourselves the probe could see our own
    // device grabs; the state stays as it was for the time of the output.
    if (!holding_)
        grabbedByOther_ = keyboardGrabbedByAnotherClient();
    setSecure(grabbedByOther_ || (lockMonitor_ && lockMonitor_->isLocked()));
}

void InputCaptureX11::setSecure(bool secure) {
    if (secure == secure_)
        return;
    secure_ = secure;
    if (secure)
        held_.clear();  // nothing typed in secure input is ever given back
    if (secureHandler_)
        secureHandler_(secure);
}

void InputCaptureX11::stop() {
    releaseUserKeys();
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XSync(display_, False);
    running_ = false;
    secureTimer_->stop();
    notifier_->setEnabled(false);
    handler_ = {};
}

void InputCaptureX11::noteOwnOutput(std::uint32_t nativeKeycode, bool down) {
    posted_.push_back({nativeKeycode, down, InputEvent::Origin::OwnEcho, clock_.now()});
}

InputEvent::Origin InputCaptureX11::claimEcho(std::uint32_t keycode, bool down) {
    const Clock::Monotonic now = clock_.now();
    while (!posted_.empty() && now - posted_.front().time > kEchoLifetime)
        posted_.pop_front();
    for (auto it = posted_.begin(); it != posted_.end(); ++it) {
        if (it->keycode == keycode && it->down == down) {
            const InputEvent::Origin origin = it->origin;
            posted_.erase(it);
            return origin;
        }
    }
    return InputEvent::Origin::User;
}

void InputCaptureX11::readEvents() {
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (xkbEventBase_ >= 0 && event.type == xkbEventBase_) {
            const auto* xkb = reinterpret_cast<const XkbAnyEvent*>(&event);
            if (xkb->xkb_type == XkbStateNotify) {
                const auto* state = reinterpret_cast<const XkbStateNotifyEvent*>(&event);
                capsLocked_ = (state->locked_mods & LockMask) != 0;
            }
            continue;
        }
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != xiOpcode_ ||
            !XGetEventData(display_, cookie)) {
            continue;
        }
        if (cookie->evtype == XI_HierarchyChanged) {
            // Keyboards came or went: a hold must cover the new set. The
            // keyboards already grabbed stay grabbed, so no key slips
            // through between an ungrab and a new grab.
            if (holding_)
                grabKeyboards();
        } else if (cookie->evtype >= XI_RawKeyPress && cookie->evtype <= XI_RawButtonRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            // Keys of a grabbed keyboard come through the grab below, except
            // those the server generated before it took the grab (their
            // serial is older than the grab request): those reached the
            // window and count as typed.
            const auto grab = grabSerial_.find(raw->sourceid);
            if (!grabbed_.contains(raw->sourceid) ||
                (grab != grabSerial_.end() && cookie->serial < grab->second)) {
                handleRawEvent(cookie->evtype, raw->sourceid, std::uint32_t(raw->detail),
                               raw->detail, false);
            }
        } else if (cookie->evtype == XI_KeyPress || cookie->evtype == XI_KeyRelease) {
            // While we hold a keyboard, its keys reach us through the grab
            // and no longer as raw events.
            const auto* grabbedKey = static_cast<const XIDeviceEvent*>(cookie->data);
            handleRawEvent(cookie->evtype == XI_KeyPress ? XI_RawKeyPress : XI_RawKeyRelease,
                           grabbedKey->sourceid, std::uint32_t(grabbedKey->detail), 0, true);
        }
        XFreeEventData(display_, cookie);
    }
}

void InputCaptureX11::handleRawEvent(int type, int sourceDevice, std::uint32_t keycode,
                                     int button, bool throughGrab) {
    InputEvent event;
    event.time = clock_.now();
    if (type == XI_RawButtonPress || type == XI_RawButtonRelease) {
        event.kind =
            type == XI_RawButtonPress ? InputEvent::Kind::ButtonDown : InputEvent::Kind::ButtonUp;
        event.button = button;
        event.modifierFlags = 0;
        for (const std::uint32_t down : keysDown_) {
            event.modifierFlags |= modifierFlagOfKey(keyCodeForNative(down).value_or(-1));
        }
        if (running_ && handler_ && !secure_)
            handler_(event);
        return;
    }
    const bool down = type == XI_RawKeyPress;
    event.nativeKeycode = keycode;
    event.keyCode = keyCodeForNative(keycode).value_or(-1);
    event.origin = claimEcho(keycode, down);
    // A user's key may be the first of a password typed into a prompt that
    // grabbed the keyboard since the last probe: probe again before passing
    // it on (one round trip; our own echoes need none).
    if (down && !secure_ && event.origin == InputEvent::Origin::User)
        checkSecureInput();
    // A second press without a release between is the key repeating.
    event.autoRepeat = down && keysDown_.contains(keycode);
    if (down) {
        keysDown_.insert(keycode);
    } else {
        keysDown_.erase(keycode);
    }
    for (const std::uint32_t held : keysDown_) {
        event.modifierFlags |= modifierFlagOfKey(keyCodeForNative(held).value_or(-1));
    }
    if (capsLocked_)
        event.modifierFlags |= kEventCapsLockState;
    const bool modifier = modifierFlagOfKey(event.keyCode) != 0;
    event.kind = modifier ? InputEvent::Kind::FlagsChanged
                          : (down ? InputEvent::Kind::KeyDown : InputEvent::Kind::KeyUp);
    if (holding_ && throughGrab && event.origin == InputEvent::Origin::User &&
        grabbed_.contains(sourceDevice)) {
        event.heldBack = true;
        held_.push_back({event, down});
    }
    if (running_ && handler_ && !secure_)
        handler_(event);
}

bool InputCaptureX11::holdUserKeys() {
    if (holding_)
        return true;
    holding_ = true;
    grabKeyboards();
    holdTimer_->start(holdLimit_);
    readEvents();  // the grab requests may have queued events
    return true;
}

void InputCaptureX11::setHoldTimeLeft(std::chrono::milliseconds left) {
    if (holding_)
        holdTimer_->start(std::max(left, std::chrono::milliseconds(0)));
}

std::chrono::milliseconds InputCaptureX11::holdTimeLeft() const {
    return holding_ ? std::chrono::milliseconds(holdTimer_->remainingTime())
                    : std::chrono::milliseconds(0);
}

void InputCaptureX11::releaseUserKeys() {
    holdTimer_->stop();
    if (!holding_)
        return;
    // Keys still in flight from the grabbed devices belong to the hold.
    XSync(display_, False);
    readEvents();
    ungrabKeyboards();
    holding_ = false;
    std::vector<Held> held;
    held.swap(held_);
    for (const Held& key : held) {
        posted_.push_back(
            {key.event.nativeKeycode, key.down, InputEvent::Origin::Replay, clock_.now()});
        XTestFakeKeyEvent(display_, key.event.nativeKeycode, key.down ? True : False, CurrentTime);
    }
    // The round trip also reads the echoes into Xlib's queue, where the
    // socket notifier would never see them: take them now.
    XSync(display_, False);
    readEvents();
}

void InputCaptureX11::grabKeyboards() {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    int coreKeyboard = -1;
    for (int i = 0; i < count; ++i) {
        if (devices[i].use == XIMasterKeyboard &&
            std::strcmp(devices[i].name, "Virtual core keyboard") == 0) {
            coreKeyboard = devices[i].deviceid;
        }
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XISetMask(bits, XI_KeyRelease);
    XIEventMask mask{0, int(sizeof bits), bits};
    std::set<int> present;
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& device = devices[i];
        // A grabbed slave floats off its master for the time of the grab.
        if (device.use == XIFloatingSlave && grabbed_.contains(device.deviceid)) {
            present.insert(device.deviceid);
            continue;
        }
        if (device.use != XISlaveKeyboard || !device.enabled)
            continue;
        // Our own output types through the core keyboard's test device.
        if (device.attachment == coreKeyboard && std::strstr(device.name, "XTEST"))
            continue;
        present.insert(device.deviceid);
        if (grabbed_.contains(device.deviceid))
            continue;
        mask.deviceid = device.deviceid;
        const unsigned long serial = NextRequest(display_);
        if (XIGrabDevice(display_, device.deviceid, DefaultRootWindow(display_), CurrentTime, 0,
                         XIGrabModeAsync, XIGrabModeAsync, False, &mask) == Success) {
            grabbed_.insert(device.deviceid);
            grabSerial_[device.deviceid] = serial;
        }
    }
    XIFreeDeviceInfo(devices);
    // A keyboard that went away took its grab with it.
    std::erase_if(grabbed_, [&](int device) { return !present.contains(device); });
    std::erase_if(grabSerial_, [&](const auto& entry) { return !grabbed_.contains(entry.first); });
    XFlush(display_);
}

void InputCaptureX11::ungrabKeyboards() {
    for (const int device : grabbed_)
        XIUngrabDevice(display_, device, CurrentTime);
    grabbed_.clear();
    grabSerial_.clear();
    XFlush(display_);
}

QString InputCaptureX11::report() {
    QString text = QStringLiteral("XInput %1.%2, XTest %3.%4; %5%6\n")
                       .arg(xiMajor_)
                       .arg(xiMinor_)
                       .arg(xtestMajor_)
                       .arg(xtestMinor_)
                       .arg(running_ ? QStringLiteral("capturing") : QStringLiteral("stopped"))
                       .arg(secure_ ? QStringLiteral(", secure input") : QString());
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& device = devices[i];
        const char* use = device.use == XIMasterKeyboard  ? "master keyboard"
                          : device.use == XIMasterPointer ? "master pointer"
                          : device.use == XISlaveKeyboard ? "keyboard"
                          : device.use == XISlavePointer  ? "pointer"
                                                          : "floating";
        text += QStringLiteral("%1[%2%3]: %4 (%5)\n")
                    .arg(device.deviceid)
                    .arg(device.enabled ? QLatin1Char('+') : QLatin1Char('-'))
                    .arg(grabbed_.contains(device.deviceid) ? QStringLiteral(" held") : QString())
                    .arg(QString::fromLocal8Bit(device.name))
                    .arg(QLatin1String(use));
    }
    if (devices)
        XIFreeDeviceInfo(devices);
    return text;
}

}  // namespace platform::x11
