#include "platform/x11/InputCaptureX11.h"

#include <QSocketNotifier>
#include <QTimer>

// Qt headers before Xlib, whose macros (Status, Bool) break them.
#include "platform/ScreenLockMonitor.h"
#include "platform/TypingTrace.h"
#include "platform/x11/KeyboardGrabProbe.h"
#include "platform/x11/X11Display.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/KeyCodes.h"

namespace platform::x11 {

namespace {

using namespace platform::keys;

char keyDirectionLetter(bool down) {
    return down ? 'd' : 'u';
}

constexpr auto kEchoLifetime = std::chrono::seconds(2);
// The keys that reached a window of ours remembered at most (only those
// typed after its confirmation count, a moment's worth).
constexpr std::size_t kPassedKept = 64;

// Whether X server time `time` (milliseconds, wrapping) comes after `than`.
bool serverTimeAfter(unsigned long time, unsigned long than) {
    const std::uint32_t difference = std::uint32_t(time) - std::uint32_t(than);
    return difference != 0 && difference < 0x80000000u;
}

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
    // Whoever listened may be gone; the held keys still go back.
    handler_ = {};
    secureHandler_ = {};
    if (holding_)
        giveBackHeldKeys();
    delete notifier_;
    grabProbe_.reset();
    errors_.reset();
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
    // A keyboard can go away between our looking at it and our grab or
    // replay: that request fails, never the process.
    errors_ = std::make_unique<XErrorTrap>(display_, XErrorTrap::Keeping::Drop);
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
    // The extensions' numbers are asked now, never inside a server grab.
    xcb_ = XGetXCBConnection(display_);
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(xcb_, &xcb_input_id);
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(xcb_, &xcb_test_id);
    if (!xi || !xi->present || !xtest || !xtest->present)
        return fail(QStringLiteral("the X server has no XInput or XTest extension"));
    xiFirstEvent_ = xi->first_event;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(devices[i].name, "Virtual core XTEST keyboard") == 0)
            outputDevice_ = devices[i].deviceid;
    }
    if (devices)
        XIFreeDeviceInfo(devices);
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
    QObject::connect(holdTimer_, &QTimer::timeout, this, [this] {
        typingTrace("hold time is up");
        giveBackHeldKeys();
    });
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
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] {
        readEvents();
        letGoOfKeysReleasedDuringHold();
    });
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
    const bool grabbed = grabProbe_ && grabProbe_->grabbedByAnotherClient();
    readQueuedLater();
    return grabbed;
}

void InputCaptureX11::readQueuedLater() {
    // A round trip reads whatever the server sent meanwhile into Xlib's
    // queue, where the socket notifier never sees it: a key left there
    // would wait for the next key typed (seconds, or for ever).
    if (display_ && !readScheduled_ && XEventsQueued(display_, QueuedAlready) > 0) {
        readScheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            readScheduled_ = false;
            readEvents();
        });
    }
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
    // No key typed in secure input is ever given back; releases are, or a
    // key pressed before would stay down.
    if (secure)
        std::erase_if(held_, [](const Held& key) { return key.down; });
    if (secureHandler_)
        secureHandler_(secure);
}

void InputCaptureX11::stop() {
    giveBackHeldKeys();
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
    posted_.push_back(
        {outputDevice_, nativeKeycode, down, InputEvent::Origin::OwnEcho, clock_.now()});
}

InputEvent::Origin InputCaptureX11::claimEcho(int device, std::uint32_t keycode, bool down) {
    const Clock::Monotonic now = clock_.now();
    while (!posted_.empty() && now - posted_.front().time > kEchoLifetime)
        posted_.pop_front();
    // The same key typed by the user on another keyboard is theirs.
    for (auto it = posted_.begin(); it != posted_.end(); ++it) {
        if (it->keycode == keycode && it->down == down &&
            (it->device == kAnyDevice || it->device == device)) {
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
            } else if (xkb->xkb_type == XkbControlsNotify) {
                repeatControls_.erase(int(xkb->device));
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
            // through between an ungrab and a new grab. A device number
            // may now name another device.
            // (While some keyboards are let pass, a window of ours has
            // their keys, and they stay let pass.)
            if (holding_ && !keyboardsLetPass_)
                grabKeyboards();
            repeatControls_.clear();
        } else if (cookie->evtype >= XI_RawKeyPress && cookie->evtype <= XI_RawButtonRelease) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            // Keys of a grabbed keyboard come through the grab below, except
            // those the server generated before it took the grab or after it
            // let go (their serial lies outside the grab's requests): those
            // reached the window and count as typed.
            if (!insideGrabSpan(raw->sourceid, cookie->serial)) {
                handleRawEvent(cookie->evtype, raw->sourceid, raw->deviceid,
                               std::uint32_t(raw->detail), raw->detail, false, cookie->serial,
                               raw->time);
            }
        } else if (cookie->evtype == XI_KeyPress || cookie->evtype == XI_KeyRelease) {
            // While we hold a keyboard, its keys reach us through the grab
            // and no longer as raw events.
            const auto* grabbedKey = static_cast<const XIDeviceEvent*>(cookie->data);
            handleRawEvent(cookie->evtype == XI_KeyPress ? XI_RawKeyPress : XI_RawKeyRelease,
                           grabbedKey->sourceid, kAnyDevice, std::uint32_t(grabbedKey->detail), 0,
                           true, cookie->serial, grabbedKey->time);
        }
        XFreeEventData(display_, cookie);
    }
}

void InputCaptureX11::handleRawEvent(int type, int sourceDevice, int masterDevice,
                                     std::uint32_t keycode, int button, bool throughGrab,
                                     unsigned long serial, unsigned long serverTime) {
    InputEvent event;
    event.time = clock_.now();
    event.serverTimeMs = std::uint32_t(serverTime);
    if (type == XI_RawButtonPress || type == XI_RawButtonRelease) {
        event.kind =
            type == XI_RawButtonPress ? InputEvent::Kind::ButtonDown : InputEvent::Kind::ButtonUp;
        event.button = button;
        event.modifierFlags = windowModifierFlags();
        deliver(event);
        return;
    }
    const bool down = type == XI_RawKeyPress;
    if (throughGrab && takeFixUp(sourceDevice, keycode, down))
        return;
    event.nativeKeycode = keycode;
    event.keyCode = keyCodeForNative(keycode).value_or(-1);
    // Nothing of ours types on a keyboard while we grab it: what the grab
    // brings is the user's, and never reached the window.
    event.origin = throughGrab ? InputEvent::Origin::User : claimEcho(sourceDevice, keycode, down);
    const bool cameBack = throughGrab && replayKeepsHold_ &&
                          claimEcho(sourceDevice, keycode, down) == InputEvent::Origin::Replay;
    if (cameBack) {
        // A key given back came through our grab again (the server took it
        // after the grab was back): it is kept again, first, as it was typed
        // before every key still kept, and the rest goes back without a
        // hold, or it would go round for ever.
        replayCameBack_ = true;
    }
    if (event.origin == InputEvent::Origin::User && !throughGrab) {
        if (down)
            masterDown_.insert(std::make_pair(sourceDevice, keycode));
        else
            masterDown_.erase(std::make_pair(sourceDevice, keycode));
    }
    // Two streams of keys: what reaches the window (the person's keys
    // while not held, the ones we give back, our output) and what the grab
    // keeps. A key repeats, and modifiers apply, within its own stream: a
    // person holding a key again while its earlier press is given back
    // makes no repeat of the given-back one.
    auto& physical = physicalDown_[sourceDevice];
    if (throughGrab) {
        event.autoRepeat = down && physical.contains(keycode);
    } else {
        const auto key = std::make_pair(sourceDevice, keycode);
        event.autoRepeat = down && windowDown_.contains(key);
        if (down)
            windowDown_.insert(key);
        else
            windowDown_.erase(key);
    }
    if (event.origin == InputEvent::Origin::User && !cameBack) {
        auto& posted = postedDown_[sourceDevice];
        if (down) {
            posted.insert(keycode);
            physical.insert(keycode);
        } else {
            posted.erase(keycode);
            physical.erase(keycode);
        }
    }
    // A user's key may be the first of a password typed into a prompt that
    // grabbed the keyboard since the last probe: probe again before passing
    // it on (one round trip; our own echoes need none). While a grab was
    // seen, each key asks again too: a window manager holds the keyboard
    // only for the moment of a switch (Alt+Tab), and the keys typed once it
    // let go are the person's typing in the window switched to.
    if (down && event.origin == InputEvent::Origin::User)
        checkSecureInput();
    if (down && event.origin == InputEvent::Origin::User && !event.autoRepeat && !cameBack)
        lastUserPress_ = event.time;
    if (throughGrab) {
        for (const std::uint32_t held : physical)
            event.modifierFlags |= modifierFlagOfKey(keyCodeForNative(held).value_or(-1));
    } else {
        event.modifierFlags = windowModifierFlags();
    }
    if (capsLocked_)
        event.modifierFlags |= kEventCapsLockState;
    const bool modifier = modifierFlagOfKey(event.keyCode) != 0;
    event.kind = modifier ? InputEvent::Kind::FlagsChanged
                          : (down ? InputEvent::Kind::KeyDown : InputEvent::Kind::KeyUp);
    if (event.kind == InputEvent::Kind::KeyDown && masterDevice != kAnyDevice)
        event.repeatDelay = repeatDelayOf(masterDevice, keycode);
    const bool letGoAlready =
        event.origin == InputEvent::Origin::User && !cameBack &&
        belongsToKeyLetGo(sourceDevice, keycode, down, event.autoRepeat, throughGrab);
    if (typingTraceOn()) {
        typingTrace("key %c%u dev %d master %d%s origin %d%s%s delay %lld server %lu serial %lu",
                    keyDirectionLetter(down), keycode, sourceDevice, masterDevice,
                    throughGrab ? " through grab" : "", int(event.origin),
                    event.autoRepeat ? " repeat" : "", cameBack ? " came back" : "",
                    event.repeatDelay ? static_cast<long long>(event.repeatDelay->count()) : -1LL,
                    serverTime, serial);
    }
    const bool user = event.origin == InputEvent::Origin::User && !cameBack;
    if (throughGrab) {
        event.heldBack = true;
        if (letGoAlready)
            typingTrace("%c%u was let go of already", keyDirectionLetter(down), keycode);
        else if (!(user && passIntoWindow(sourceDevice, event, down)))
            keepHeld(sourceDevice, event, down, cameBack);
    } else if (user && keepTypedAfter_ && serverTimeAfter(serverTime, *keepTypedAfter_)) {
        // Typed on after a window of ours was confirmed, before the hold
        // took effect: it reached that window, and belongs to the user's.
        typingTrace("%c%u typed on after the confirmation", keyDirectionLetter(down), keycode);
        event.heldBack = true;
        keepHeld(sourceDevice, event, down);
    } else {
        if (!down && event.origin == InputEvent::Origin::User)
            noteUserRelease(sourceDevice, keycode, serial);
        if (user && passingToOurWindow_) {
            passed_.push_back({Held{sourceDevice, event, down}, serverTime});
            if (passed_.size() > kPassedKept)
                passed_.pop_front();
        }
    }
    deliver(event);
}

std::optional<std::chrono::milliseconds> InputCaptureX11::repeatDelayOf(int masterDevice,
                                                                        std::uint32_t keycode) {
    auto found = repeatControls_.find(masterDevice);
    if (found == repeatControls_.end()) {
        // An Xlib round trip: never while the server serves only us.
        if (deferDelivery_)
            return std::nullopt;
        XkbDescPtr xkb = XkbAllocKeyboard();
        if (!xkb)
            return std::nullopt;
        xkb->device_spec = unsigned(masterDevice);
        // A change of these settings is told, and read again at the next key.
        XkbSelectEventDetails(display_, unsigned(masterDevice), XkbControlsNotify,
                              XkbAllControlsMask, XkbAllControlsMask);
        RepeatControls controls;
        const bool read =
            XkbGetControls(display_, XkbAllControlsMask, xkb) == Success && xkb->ctrls;
        if (read) {
            controls.enabled = (xkb->ctrls->enabled_ctrls & XkbRepeatKeysMask) != 0;
            controls.delay = std::chrono::milliseconds(xkb->ctrls->repeat_delay);
            std::memcpy(controls.perKey.data(), xkb->ctrls->per_key_repeat, controls.perKey.size());
        }
        XkbFreeKeyboard(xkb, 0, True);
        if (!read)
            return std::nullopt;
        found = repeatControls_.emplace(masterDevice, controls).first;
    }
    const RepeatControls& controls = found->second;
    const bool repeats = controls.enabled && keycode < 256 &&
                         (controls.perKey[keycode / 8] & (1u << (keycode % 8))) != 0;
    return repeats ? controls.delay : InputEvent::kNeverRepeats;
}

std::uint64_t InputCaptureX11::windowModifierFlags() const {
    std::uint64_t flags = 0;
    for (const auto& [device, keycode] : windowDown_)
        flags |= modifierFlagOfKey(keyCodeForNative(keycode).value_or(-1));
    return flags;
}

bool InputCaptureX11::insideGrabSpan(int device, unsigned long serial) const {
    const auto spans = grabSpans_.find(device);
    if (spans == grabSpans_.end())
        return false;
    return std::ranges::any_of(spans->second, [serial](const GrabSpan& span) {
        return serial >= span.from && serial < span.to;
    });
}

void InputCaptureX11::deliver(const InputEvent& event) {
    if (deferDelivery_) {
        deferred_.push_back(event);
        return;
    }
    if (running_ && handler_ && !secure_)
        handler_(event);
}

void InputCaptureX11::deliverDeferred() {
    std::vector<InputEvent> events;
    events.swap(deferred_);
    for (const InputEvent& event : events) {
        if (running_ && handler_ && !secure_)
            handler_(event);
    }
}

void InputCaptureX11::keepHeld(int device, const InputEvent& event, bool down, bool first) {
    // Whatever the grab brought is given back, even when it is read after
    // the hold ended: its release would otherwise never reach the window.
    if (secure_ && down)
        return;
    const Held kept{device, event, down, down ? ++heldPresses_ : 0};
    held_.insert(first ? held_.begin() : held_.end(), kept);
    const auto key = std::make_pair(device, event.nativeKeycode);
    if (down)
        replayedPresses_[key] = {kept.press, 0};
    else
        replayedPresses_.erase(key);
}

void InputCaptureX11::noteUserRelease(int device, std::uint32_t keycode, unsigned long serial) {
    const auto found = replayedPresses_.find(std::make_pair(device, keycode));
    if (found == replayedPresses_.end())
        return;
    const unsigned long replaySerial = found->second.serial;
    replayedPresses_.erase(found);
    if (replaySerial != 0 && serial >= replaySerial)
        return;  // released after the replayed press: the window saw both
    // The user let go of a held key after our grab ended but before its
    // press was given back: the window saw the release first, and the
    // replayed press needs a release of its own.
    typingTrace("released before its press went back: %u", keycode);
    InputEvent release;
    release.nativeKeycode = keycode;
    release.keyCode = keyCodeForNative(keycode).value_or(-1);
    release.kind = InputEvent::Kind::KeyUp;
    if (replaySerial == 0) {
        held_.push_back({device, release, false});
    } else {
        replay({device, release, false});
        XFlush(display_);
    }
}

bool InputCaptureX11::holdUserKeys() {
    ++holdRequests_;
    passingToOurWindow_ = false;
    passWindow_ = 0;
    passed_.clear();
    typingTrace("hold%s", holding_ ? " again" : replaying_ ? " during a replay" : "");
    if (holding_ && !keyboardsLetPass_) {
        // A key given back finished an abbreviation: its expansion has the
        // whole time limit again. The keys whose press went back are let go
        // of now, before this thread turns to the output (which may keep it
        // from reading anything for longer than the master's repeat delay).
        holdTimer_->start(holdLimit_);
        if (replayKeepsHold_ && replaying_ != nullptr)
            letGoOfGivenBackKeys();
        return true;
    }
    if (replaying_ != nullptr)
        letGoOfReplayedKeys();
    holding_ = true;
    keyboardsLetPass_ = false;
    grabKeyboards();
    // The keys that reached the window before the grab took effect are read
    // first: one pressed a moment before it is down on its master, and the
    // output may keep this thread from reading anything for longer than the
    // master's repeat delay. Whether the person still holds it or its
    // release came through the grab already, it is let go of now.
    XSync(display_, False);
    readEvents();
    letGoOfKeysStillHeld();
    letGoOfKeysReleasedDuringHold();
    liftModifiersDownOnMaster();
    letGoOfKeysOnOutputDevice();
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

void InputCaptureX11::endGrabs() {
    // Keys still in flight from the grabbed devices belong to the hold, and
    // so do those the grab brings until the server has let go of it.
    XSync(display_, False);
    readEvents();
    ungrabKeyboards();
    XSync(display_, False);
    readEvents();
    holding_ = false;
    keyboardsLetPass_ = false;
    grabSpans_.clear();  // every event of the grabs' time has been read
}

void InputCaptureX11::letKeysPassKeepingHeld(unsigned long toWindow) {
    typingTrace("keys pass to %lu, %zu kept", toWindow, held_.size());
    holdTimer_->stop();
    if (!holding_)
        return;
    passingToOurWindow_ = true;
    passWindow_ = toWindow;
    passed_.clear();
    std::vector<int> passing;
    for (const int device : grabbed_) {
        if (toWindow == 0 || typesInto(device, toWindow))
            passing.push_back(device);
    }
    if (passing.size() == grabbed_.size()) {
        keyboardsLetPass_ = false;
        endGrabs();
        return;
    }
    // What the passing keyboards typed until now is kept.
    XSync(display_, False);
    readEvents();
    for (const int device : passing) {
        ungrabDevice(device);
        grabbed_.erase(device);
    }
    keyboardsLetPass_ = true;
    xcb_flush(xcb_);
    XSync(display_, False);
    readEvents();
}

void InputCaptureX11::holdKeysTypedAfter(unsigned long serverTime) {
    typingTrace("confirmed at %lu: hold, %zu keys passed", serverTime, passed_.size());
    if (!passingToOurWindow_) {
        holdUserKeys();
        return;
    }
    // What reached the window so far is read first: the keys after the
    // confirmation are kept ahead of anything the hold brings.
    XSync(display_, False);
    readEvents();
    std::set<std::pair<int, std::uint32_t>> keptPresses;
    for (const Passed& passed : passed_) {
        const auto key = std::make_pair(passed.key.device, passed.key.event.nativeKeycode);
        if (serverTime == 0 || !serverTimeAfter(passed.serverTime, serverTime))
            continue;
        // A release whose press the window had before (the confirming
        // key's) stays the window's.
        if (!passed.key.down && !keptPresses.contains(key))
            continue;
        if (passed.key.down)
            keptPresses.insert(key);
        typingTrace("%c%u typed on after the confirmation", keyDirectionLetter(passed.key.down),
                    key.second);
        InputEvent event = passed.key.event;
        event.heldBack = true;
        keepHeld(passed.key.device, event, passed.key.down);
    }
    if (serverTime != 0)
        keepTypedAfter_ = serverTime;
    holdUserKeys();
    keepTypedAfter_.reset();
    keepReleasesOfKeptPresses();
}

void InputCaptureX11::keepReleasesOfKeptPresses() {
    for (std::size_t i = 0; i < held_.size(); ++i) {
        const Held press = held_[i];
        if (!press.down || physicalDown_[press.device].contains(press.event.nativeKeycode))
            continue;
        const bool released = std::any_of(held_.begin() + std::ptrdiff_t(i) + 1, held_.end(),
                                          [&](const Held& later) {
                                              return later.device == press.device &&
                                                     later.event.nativeKeycode ==
                                                         press.event.nativeKeycode;
                                          });
        if (released)
            continue;
        // Its release reached the window of ours, or was let go of on the
        // master for the output: the replayed press needs one of its own.
        Held release{press.device, press.event, false};
        release.event.kind = press.event.kind == InputEvent::Kind::KeyDown
                                 ? InputEvent::Kind::KeyUp
                                 : press.event.kind;
        held_.insert(held_.begin() + std::ptrdiff_t(i) + 1, release);
    }
}

bool InputCaptureX11::passIntoWindow(int device, const InputEvent& event, bool down) {
    // Xlib round trips: never while the server serves only us, nor while
    // kept keys go back.
    if (!down || !keyboardsLetPass_ || passWindow_ == 0 || deferDelivery_ ||
        replaying_ != nullptr || !grabbed_.contains(device) || !typesInto(device, passWindow_))
        return false;
    typingTrace("keyboard %d types into our window now", device);
    const std::uint32_t keycode = event.nativeKeycode;
    grabServer();
    XSync(display_, False);
    // The keys typed after this one that came through the grab meanwhile
    // follow it into the window.
    const std::size_t keptBefore = held_.size();
    deferDelivery_ = true;
    readEvents();
    deferDelivery_ = false;
    std::vector<Held> typedOn;
    for (auto it = held_.begin() + std::ptrdiff_t(keptBefore); it != held_.end();) {
        if (it->device == device) {
            typedOn.push_back(*it);
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
    // The keyboard's record says what the person did last (the key down):
    // back to before each key's first event here, so that every one given
    // to the window counts.
    setPosted(device, keycode, false);
    std::set<std::uint32_t> touched{keycode};
    for (const Held& key : typedOn) {
        if (touched.insert(key.event.nativeKeycode).second)
            setPosted(device, key.event.nativeKeycode, !key.down);
    }
    ungrabDevice(device);
    grabbed_.erase(device);
    replay(Held{device, event, true});
    for (const Held& key : typedOn)
        replay(key);
    ungrabServer();
    XSync(display_, False);
    deliverDeferred();
    return true;
}

bool InputCaptureX11::typesInto(int device, unsigned long window) {
    const auto master = masterOf_.find(device);
    if (master == masterOf_.end())
        return false;
    Window focus = None;
    if (XIGetFocus(display_, master->second, &focus) != Success)
        return false;
    // The focus may sit on a window inside the one asked about.
    for (int depth = 0; focus != None && focus != PointerRoot && depth < 16; ++depth) {
        if (focus == Window(window))
            return true;
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, focus, &root, &parent, &children, &count))
            return false;
        if (children != nullptr)
            XFree(children);
        if (focus == root)
            return false;
        focus = parent;
    }
    return false;
}

void InputCaptureX11::releaseUserKeys() {
    if (replaying_ != nullptr) {
        // Asked by the reader of a key being given back (its expansion was
        // done at once): the replay under way goes on with the rest.
        releaseRequestedAt_ = holdRequests_;
        if (!replayKeepsHold_ && holding_) {
            // The keys had been let pass: the replay goes on without a hold.
            holdTimer_->stop();
            endGrabs();
        }
        return;
    }
    if (holding_ && !releaseGateOpen()) {
        // The reader still works on what the hold was for and releases once
        // it is done; the time limit still bounds the hold.
        // (Keys held while a window of ours has the others wait for that
        // window, without a time limit.)
        if (!keyboardsLetPass_ &&
            (!holdTimer_->isActive() || holdTimer_->remainingTime() < holdLimit_.count()))
            holdTimer_->start(holdLimit_);
        return;
    }
    giveBackHeldKeys();
}

template <typename Kept>
std::optional<InputCaptureX11::Held> InputCaptureX11::takeKeptReleaseOf(const Held& press,
                                                                        Kept& kept) {
    if (!press.down || press.event.kind != InputEvent::Kind::KeyDown ||
        modifierFlagOfKey(press.event.keyCode) != 0)
        return std::nullopt;
    const auto sameKey = [&](const Held& key) {
        return key.device == press.device && key.event.nativeKeycode == press.event.nativeKeycode;
    };
    const auto next = std::ranges::find_if(kept, sameKey);
    // A repeat kept after the press: the person held the key, and its
    // release keeps its place.
    if (next == kept.end() || next->down)
        return std::nullopt;
    Held release = *next;
    kept.erase(next);
    return release;
}

void InputCaptureX11::giveBackHeldKeys() {
    holdTimer_->stop();
    passingToOurWindow_ = false;
    passWindow_ = 0;
    passed_.clear();
    if (replaying_ != nullptr)
        return;
    typingTrace("give back %zu kept keys%s", held_.size(), holding_ ? "" : " without a hold");
    if (holding_) {
        replayKeepingHold();
        return;
    }
    // The keys were let pass already (a window of ours had the keyboard):
    // the kept ones go back one by one.
    // One key at a time, each read back before the next: a replayed key may
    // finish an abbreviation, and the keys after it then wait for that
    // expansion in a new hold instead of reaching the window before it.
    std::deque<Held> queue;
    replaying_ = &queue;
    restoreLiftedModifiers(false);
    while (!holding_) {
        if (queue.empty()) {
            if (held_.empty())
                break;
            queue.assign(held_.begin(), held_.end());
            held_.clear();
        }
        const Held key = queue.front();
        queue.pop_front();
        // As inside a hold: a key the person let go of goes up with its press.
        const std::optional<Held> release = takeKeptReleaseOf(key, queue);
        replay(key);
        if (release) {
            typingTrace("its release goes with it");
            replay(*release);
        }
        // The round trip also reads the echo into Xlib's queue, where the
        // socket notifier would never see it: take it now.
        XSync(display_, False);
        readEvents();
    }
    replaying_ = nullptr;
    held_.insert(held_.begin(), queue.begin(), queue.end());
}

void InputCaptureX11::replayKeepingHold() {
    std::deque<Held> none;
    replaying_ = &none;
    replayKeepsHold_ = true;
    while (holding_) {
        // What the grab brought so far joins the kept keys.
        XSync(display_, False);
        readEvents();
        // Modifiers first: the person may still hold one though nothing
        // was kept.
        if (!lifted_.empty()) {
            restoreLiftedModifiers(true);
            readEvents();
            continue;
        }
        if (held_.empty()) {
            if (endHoldIfNothingKept())
                break;
            continue;
        }
        const Held key = held_.front();
        held_.erase(held_.begin());
        const std::uint64_t requests = holdRequests_;
        const std::optional<Held> release = takeKeptReleaseOf(key, held_);
        replayInsideHold(key);
        if (release) {
            // The person let go of it long ago: its release goes right
            // after the press, before the reader (which a busy machine may
            // keep for longer than the repeat delay) has seen the press, or
            // the master would repeat the key meanwhile.
            typingTrace("its release goes with it");
            replayInsideHold(*release);
        }
        // The key's echo passes the reader now, before the next key goes.
        readEvents();
        if (replayCameBack_) {
            replayCameBack_ = false;
            endGrabs();
            break;
        }
        if (holdRequests_ != requests && releaseRequestedAt_ != holdRequests_) {
            // It finished an abbreviation: the rest waits for that
            // expansion. Keys whose press went back are let go now, or they
            // would stay down (and repeat) through the expansion. A
            // modifier's release keeps its place among the kept keys (those
            // typed before it need the modifier): it is let go of for the
            // time of the output and pressed again after it.
            // (Done as the hold was asked for already; whatever came since
            // is let go of here.)
            letGoOfGivenBackKeys();
            break;
        }
    }
    replayKeepsHold_ = false;
    replaying_ = nullptr;
    if (holding_) {
        holdTimer_->start(holdLimit_);
    } else if (!held_.empty()) {
        // A key given back opened an input form, which let the keys pass,
        // and the form was cancelled: the rest goes back without a hold.
        giveBackHeldKeys();
    }
}

void InputCaptureX11::letGoOfGivenBackKeys() {
    std::vector<Held> releases;
    std::vector<Held> lifts;
    std::set<std::pair<int, std::uint32_t>> pressedLater;
    std::erase_if(held_, [&](const Held& kept) {
        const bool given = downOnMaster(kept, pressedLater);
        if (given && kept.event.kind == InputEvent::Kind::FlagsChanged) {
            lifts.push_back(kept);
            return false;
        }
        if (given)
            releases.push_back(kept);
        return given;
    });
    for (const Held& release : releases) {
        typingTrace("let go at once");
        replayInsideHold(release);
    }
    for (const Held& release : lifts)
        liftModifier(release);
    // A modifier given back that the person still holds would shift the
    // expansion.
    liftModifiersDownOnMaster();
    // A key given back that the person still holds would repeat through
    // the expansion.
    letGoOfKeysStillHeld();
    readEvents();
}

void InputCaptureX11::replayInsideHold(const Held& key) {
    const std::uint32_t keycode = key.event.nativeKeycode;
    grabServer();
    const bool grabbed = grabbed_.contains(key.device);
    if (grabbed) {
        // The person may be holding this very key now (typed again while
        // the earlier one waited): the keyboard's record must let the
        // replay through, and afterwards say again what the person holds,
        // or their next press of it is dropped. Both changes happen while
        // the keyboard is off its master: only we hear of them.
        XSync(display_, False);
        deferDelivery_ = true;
        readEvents();
        deferDelivery_ = false;
        setPosted(key.device, keycode, !key.down);
        ungrabDevice(key.device);
    }
    replay(key);
    if (grabbed) {
        if (grabDevice(key.device))
            setPosted(key.device, keycode, physicalDown_[key.device].contains(keycode));
        else
            grabbed_.erase(key.device);
    }
    ungrabServer();
    XSync(display_, False);
    deliverDeferred();
}

bool InputCaptureX11::endHoldIfNothingKept() {
    grabServer();
    XSync(display_, False);
    deferDelivery_ = true;
    readEvents();
    deferDelivery_ = false;
    const bool nothingKept = held_.empty();
    if (nothingKept) {
        typingTrace("hold ends");
        ungrabKeyboards();
        holding_ = false;
        keyboardsLetPass_ = false;
    }
    ungrabServer();
    XSync(display_, False);
    deliverDeferred();
    readEvents();
    if (nothingKept)
        grabSpans_.clear();  // every event of the grabs' time has been read
    return nothingKept;
}

void InputCaptureX11::letGoOfReplayedKeys() {
    // A new hold starts in the middle of a replay: the keys whose press was
    // given back are let go first, or they would stay down (and repeat) for
    // the whole of the next output; a modifier's release stays in its place.
    std::set<std::pair<int, std::uint32_t>> pressedLater;
    for (auto it = replaying_->begin(); it != replaying_->end();) {
        if (downOnMaster(*it, pressedLater)) {
            if (it->event.kind == InputEvent::Kind::FlagsChanged) {
                liftModifier(*it);
                ++it;
                continue;
            }
            replay(*it);
            it = replaying_->erase(it);
        } else {
            ++it;
        }
    }
}

void InputCaptureX11::letGoOfKeysReleasedDuringHold() {
    // Only between reads: a replay under way orders its keys itself.
    if (!holding_ || replaying_ != nullptr || deferDelivery_)
        return;
    // The release goes ahead of the kept keys typed before it: the window
    // saw the press long ago, and a key's release changes no text. A
    // modifier's release keeps its place (kept keys typed before it need
    // the modifier).
    std::vector<Held> releases;
    std::set<std::pair<int, std::uint32_t>> pressedLater;
    std::erase_if(held_, [&](const Held& kept) {
        const bool early =
            downOnMaster(kept, pressedLater) && kept.event.kind != InputEvent::Kind::FlagsChanged;
        if (early)
            releases.push_back(kept);
        return early;
    });
    for (const Held& release : releases) {
        typingTrace("let go during the hold");
        if (holding_)
            replayInsideHold(release);
        else
            replay(release);
    }
    if (!releases.empty())
        readEvents();
}

void InputCaptureX11::letGoOfKeysStillHeld() {
    std::vector<std::pair<int, std::uint32_t>> candidates;
    for (const auto& [device, keycode] : masterDown_) {
        if (grabbed_.contains(device) && physicalDown_[device].contains(keycode) &&
            modifierFlagOfKey(keyCodeForNative(keycode).value_or(-1)) == 0) {
            candidates.emplace_back(device, keycode);
        }
    }
    for (const auto& [device, keycode] : candidates) {
        grabServer();
        // The person may have let go meanwhile: that release is kept, and
        // goes back as an early release.
        XSync(display_, False);
        deferDelivery_ = true;
        readEvents();
        deferDelivery_ = false;
        const auto key = std::make_pair(device, keycode);
        if (grabbed_.contains(device) && masterDown_.contains(key) &&
            physicalDown_[device].contains(keycode)) {
            typingTrace("let go of %u for the output", keycode);
            InputEvent release;
            release.nativeKeycode = keycode;
            release.keyCode = keyCodeForNative(keycode).value_or(-1);
            release.kind = InputEvent::Kind::KeyUp;
            ungrabDevice(device);
            replay({device, release, false});
            // The keyboard's record says down again, as the person holds
            // it: their release then reaches us (the keyboard would drop a
            // release of a key it has up), and their next press of it is a
            // press.
            if (grabDevice(device))
                setPosted(device, keycode, true);
            else
                grabbed_.erase(device);
            letGoForPerson_.insert(key);
        }
        ungrabServer();
        XSync(display_, False);
        deliverDeferred();
    }
}

bool InputCaptureX11::belongsToKeyLetGo(int device, std::uint32_t keycode, bool down, bool repeat,
                                        bool throughGrab) {
    const auto key = std::make_pair(device, keycode);
    if (!letGoForPerson_.contains(key))
        return false;
    // Repeats of the key still held: given back, they would press it on
    // the master again.
    if (down && repeat)
        return throughGrab;
    // A press of it is still kept (typed on after a form's confirmation):
    // the release goes back with it.
    if (!down && std::ranges::any_of(held_, [&](const Held& kept) {
            return kept.down && kept.device == device && kept.event.nativeKeycode == keycode;
        })) {
        letGoForPerson_.erase(key);
        return false;
    }
    // A new press, or a release that went to the master (which had the key
    // up and ignores it): the entry has done its work either way.
    letGoForPerson_.erase(key);
    return !down && throughGrab;
}

bool InputCaptureX11::downOnMaster(const Held& kept,
                                   std::set<std::pair<int, std::uint32_t>>& pressedLater) const {
    const auto key = std::make_pair(kept.device, kept.event.nativeKeycode);
    if (kept.down) {
        pressedLater.insert(key);
        return false;
    }
    return !pressedLater.contains(key) && masterDown_.contains(key);
}

void InputCaptureX11::liftModifier(const Held& release) {
    typingTrace("modifier %u let go of for the output", release.event.nativeKeycode);
    if (holding_)
        replayInsideHold(release);
    else
        replay(release);
    lifted_.insert(std::make_pair(release.device, release.event.nativeKeycode));
}

void InputCaptureX11::liftModifiersDownOnMaster() {
    std::vector<std::pair<int, std::uint32_t>> down;
    for (const auto& key : masterDown_) {
        if (grabbed_.contains(key.first) && !lifted_.contains(key) &&
            modifierFlagOfKey(keyCodeForNative(key.second).value_or(-1)) != 0)
            down.push_back(key);
    }
    for (const auto& [device, keycode] : down) {
        Held release{device, {}, false};
        release.event.kind = InputEvent::Kind::FlagsChanged;
        release.event.nativeKeycode = keycode;
        release.event.keyCode = keyCodeForNative(keycode).value_or(-1);
        liftModifier(release);
    }
}

void InputCaptureX11::letGoOfKeysOnOutputDevice() {
    if (outputDevice_ == kAnyDevice)
        return;
    std::vector<std::uint32_t> down;
    for (const auto& [device, keycode] : masterDown_) {
        if (device == outputDevice_ && modifierFlagOfKey(keyCodeForNative(keycode).value_or(-1)) == 0)
            down.push_back(keycode);
    }
    if (down.empty())
        return;
    // Not announced as our echo: the release reaches the reader as the
    // person's, who holds the key no longer as far as the window knows.
    for (const std::uint32_t keycode : down) {
        typingTrace("let go of %u on the output's keyboard", keycode);
        xcb_test_fake_input(xcb_, XCB_KEY_RELEASE, std::uint8_t(keycode), XCB_CURRENT_TIME,
                            XCB_NONE, 0, 0, XCB_NONE);
    }
    xcb_flush(xcb_);
    XSync(display_, False);
    readEvents();
}

void InputCaptureX11::restoreLiftedModifiers(bool insideHold) {
    std::set<std::pair<int, std::uint32_t>> lifted;
    lifted.swap(lifted_);
    for (const auto& [device, keycode] : lifted) {
        const auto same = std::ranges::find_if(held_, [&](const Held& kept) {
            return kept.device == device && kept.event.nativeKeycode == keycode;
        });
        const auto firstPress = std::ranges::find_if(held_, [](const Held& kept) {
            return kept.down && kept.event.kind != InputEvent::Kind::FlagsChanged;
        });
        if (same != held_.end() && !same->down && same < firstPress) {
            // Released before any key it would change: it stays released.
            held_.erase(same);
            continue;
        }
        // Let go of where no grab kept it (a window of ours had the keys).
        if (same == held_.end() && !physicalDown_[device].contains(keycode))
            continue;
        typingTrace("modifier %u pressed again", keycode);
        Held press{device, {}, true};
        press.event.kind = InputEvent::Kind::FlagsChanged;
        press.event.nativeKeycode = keycode;
        press.event.keyCode = keyCodeForNative(keycode).value_or(-1);
        if (insideHold && holding_) {
            replayInsideHold(press);
            continue;
        }
        // The keyboard's record still has the key down for the person's
        // release: a press of a modifier it has down would be dropped.
        if (postedDown_[device].contains(keycode))
            replay({device, press.event, false});
        replay(press);
    }
}

void InputCaptureX11::replay(const Held& key) {
    const std::uint32_t keycode = key.event.nativeKeycode;
    posted_.push_back({key.device, keycode, key.down, InputEvent::Origin::Replay, clock_.now()});
    const unsigned long serial = postOn(key.device, keycode, key.down);
    typingTrace("replay %c%u dev %d serial %lu", keyDirectionLetter(key.down), keycode, key.device,
                serial);
    const auto pressed = replayedPresses_.find(std::make_pair(key.device, keycode));
    if (pressed != replayedPresses_.end()) {
        // An earlier press of the same key, or its release, leaves the last
        // press's record alone: that press is still to be given back.
        if (key.down && key.press == pressed->second.press)
            pressed->second.serial = serial;
        else if (!key.down && pressed->second.serial != 0)
            replayedPresses_.erase(pressed);
    }
}

void InputCaptureX11::setPosted(int device, std::uint32_t keycode, bool down) {
    auto& posted = postedDown_[device];
    if (posted.contains(keycode) == down || !grabbed_.contains(device))
        return;
    typingTrace("record of %u on %d set %c", keycode, device, keyDirectionLetter(down));
    fixUps_.push_back({device, keycode, down, clock_.now()});
    if (fakeDeviceKey(device, keycode, down) == 0) {
        fixUps_.pop_back();  // the keyboard is gone
        return;
    }
    if (down)
        posted.insert(keycode);
    else
        posted.erase(keycode);
}

bool InputCaptureX11::takeFixUp(int device, std::uint32_t keycode, bool down) {
    const Clock::Monotonic now = clock_.now();
    while (!fixUps_.empty() && now - fixUps_.front().time > kEchoLifetime)
        fixUps_.pop_front();
    for (auto it = fixUps_.begin(); it != fixUps_.end(); ++it) {
        if (it->device == device && it->keycode == keycode && it->down == down) {
            fixUps_.erase(it);
            return true;
        }
    }
    return false;
}

unsigned long InputCaptureX11::postOn(int device, std::uint32_t keycode, bool down) {
    if (const unsigned long serial = fakeDeviceKey(device, keycode, down)) {
        if (down) {
            postedDown_[device].insert(keycode);
            masterDown_.insert(std::make_pair(device, keycode));
        } else {
            postedDown_[device].erase(keycode);
            masterDown_.erase(std::make_pair(device, keycode));
        }
        return serial;
    }
    // The keyboard went away (its keys went with it): the core keyboard
    // types what it held.
    posted_.back().device = kAnyDevice;
    const auto cookie =
        xcb_test_fake_input(xcb_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, std::uint8_t(keycode),
                            XCB_CURRENT_TIME, XCB_NONE, 0, 0, XCB_NONE);
    xcb_flush(xcb_);
    return fullSequence(cookie.sequence);
}

void InputCaptureX11::grabServer() {
    // Reading events inside the grab converts them in the XInput library,
    // which looks our display up in its cache first and takes the process-
    // wide lock only when another display was looked up last: a question
    // of that library now puts ours there (every other use of it is on
    // this thread, and the grab is over before this thread does anything
    // else).
    int major = 2;
    int minor = 2;
    XIQueryVersion(display_, &major, &minor);
    xcb_grab_server(xcb_);
}

void InputCaptureX11::ungrabServer() {
    xcb_ungrab_server(xcb_);
    xcb_flush(xcb_);
}

unsigned long InputCaptureX11::fakeDeviceKey(int device, std::uint32_t keycode, bool down) {
    // An XInput device event on that keyboard, as the XTest library sends
    // it for a device.
    const std::uint8_t type =
        xiFirstEvent_ + (down ? XCB_INPUT_DEVICE_KEY_PRESS : XCB_INPUT_DEVICE_KEY_RELEASE);
    const auto cookie = xcb_test_fake_input_checked(
        xcb_, type, std::uint8_t(keycode), XCB_CURRENT_TIME, XCB_NONE, 0, 0, std::uint8_t(device));
    if (xcb_generic_error_t* error = xcb_request_check(xcb_, cookie)) {
        std::free(error);
        return 0;
    }
    return fullSequence(cookie.sequence);
}

bool InputCaptureX11::grabDevice(int device) {
    const std::uint32_t mask =
        XCB_INPUT_XI_EVENT_MASK_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_KEY_RELEASE;
    const auto cookie =
        xcb_input_xi_grab_device(xcb_, DefaultRootWindow(display_), XCB_CURRENT_TIME, XCB_NONE,
                                 xcb_input_device_id_t(device), XCB_INPUT_GRAB_MODE_22_ASYNC,
                                 XCB_INPUT_GRAB_MODE_22_ASYNC, 0, 1, &mask);
    xcb_generic_error_t* error = nullptr;
    xcb_input_xi_grab_device_reply_t* reply = xcb_input_xi_grab_device_reply(xcb_, cookie, &error);
    const bool grabbed = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    std::free(error);
    if (grabbed)
        grabSpans_[device].push_back(GrabSpan{fullSequence(cookie.sequence)});
    typingTrace("grab dev %d%s serial %lu", device, grabbed ? "" : " failed",
                fullSequence(cookie.sequence));
    return grabbed;
}

void InputCaptureX11::ungrabDevice(int device) {
    const auto cookie =
        xcb_input_xi_ungrab_device(xcb_, XCB_CURRENT_TIME, xcb_input_device_id_t(device));
    const auto spans = grabSpans_.find(device);
    if (spans != grabSpans_.end() && !spans->second.empty())
        spans->second.back().to = fullSequence(cookie.sequence);
    typingTrace("ungrab dev %d serial %lu", device, fullSequence(cookie.sequence));
}

unsigned long InputCaptureX11::fullSequence(unsigned int sequence) const {
    // xcb numbers requests in 32 bits, Xlib's serials are as wide as long.
    unsigned long full = sequence;
    if constexpr (sizeof(unsigned long) > sizeof(unsigned int)) {
        const unsigned long known = LastKnownRequestProcessed(display_);
        full |= known & ~0xffffffffUL;
        if (full < known)
            full += 0x100000000UL;
    }
    return full;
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
        if (grabDevice(device.deviceid)) {
            grabbed_.insert(device.deviceid);
            masterOf_[device.deviceid] = device.attachment;
        }
    }
    XIFreeDeviceInfo(devices);
    // A keyboard that went away took its grab with it.
    std::erase_if(grabbed_, [&](int device) { return !present.contains(device); });
    XFlush(display_);
}

void InputCaptureX11::ungrabKeyboards() {
    for (const int device : grabbed_)
        ungrabDevice(device);
    grabbed_.clear();
    xcb_flush(xcb_);
}

bool InputCaptureX11::selectionIntact() {
    if (!display_ || !running_)
        return false;
    int count = 0;
    XIEventMask* masks = XIGetSelectedEvents(display_, DefaultRootWindow(display_), &count);
    bool intact = false;
    for (int i = 0; masks && i < count && !intact; ++i) {
        intact = masks[i].deviceid == XIAllMasterDevices &&
                 masks[i].mask_len >= XIMaskLen(XI_RawKeyRelease) &&
                 XIMaskIsSet(masks[i].mask, XI_RawKeyPress) &&
                 XIMaskIsSet(masks[i].mask, XI_RawKeyRelease);
    }
    if (masks)
        XFree(masks);
    readQueuedLater();
    return intact;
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
