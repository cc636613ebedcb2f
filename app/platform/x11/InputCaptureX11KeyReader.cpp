// The capture's key reader: the raw events the server sends, told apart
// as the person's keys, our own echoes and given-back keys, with the
// modifier and repeat state each stream has, handed to the listener.
#include "platform/x11/InputCaptureX11.h"

#include <QTimer>

// Qt headers before Xlib, whose macros (Status, Bool) break them.
#include "platform/TypingTrace.h"
#include "platform/x11/InputCaptureX11Keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstring>

namespace platform::x11 {

using namespace internal;
using namespace platform::keys;

void InputCaptureX11::noteOwnOutput(std::uint32_t nativeKeycode, bool down) {
    posted_.push_back(
        {outputDevice_, nativeKeycode, down, InputEvent::Origin::OwnEcho, clock_.now()});
}

bool InputCaptureX11::ownOutputInFlight() const {
    const Clock::Monotonic now = clock_.now();
    return std::ranges::any_of(posted_, [&](const Posted& posted) {
        return posted.origin == InputEvent::Origin::OwnEcho && now - posted.time <= kEchoLifetime &&
               !echoWillNotCome(posted);
    });
}

bool InputCaptureX11::echoWillNotCome(const Posted& posted) const {
    if (posted.origin != InputEvent::Origin::OwnEcho || posted.device == kAnyDevice)
        return false;
    // (A release always comes back, down or not.)
    return posted.down && windowDown_.contains(std::make_pair(posted.device, posted.keycode)) &&
           modifierFlagOfKey(keyCodeForNative(posted.keycode).value_or(-1)) != 0;
}

InputEvent::Origin InputCaptureX11::claimEcho(int device, std::uint32_t keycode, bool down) {
    const Clock::Monotonic now = clock_.now();
    while (!posted_.empty() && now - posted_.front().time > kEchoLifetime)
        posted_.pop_front();
    const auto matches = [&](const Posted& posted) {
        return posted.keycode == keycode && posted.down == down &&
               (posted.device == kAnyDevice || posted.device == device);
    };
    // The output's keys on a keyboard it knows: the first one still to come.
    if (device != kAnyDevice && device == outputDevice_) {
        for (auto it = posted_.begin(); it != posted_.end();) {
            if (it->origin != InputEvent::Origin::OwnEcho || it->device != device) {
                ++it;
                continue;
            }
            if (echoWillNotCome(*it)) {
                typingTrace("output %c%u will not come back", keyDirectionLetter(it->down),
                            it->keycode);
                // The output holds it all the same, and means its keys
                // with it.
                heldByOutput_.insert(std::make_pair(it->device, it->keycode));
                it = posted_.erase(it);
                continue;
            }
            if (!matches(*it))
                break;
            posted_.erase(it);
            return InputEvent::Origin::OwnEcho;
        }
    }
    // Keys given back, and the output's on a keyboard not known: the same
    // key typed by the user on another keyboard is theirs.
    for (auto it = posted_.begin(); it != posted_.end(); ++it) {
        if (it->origin == InputEvent::Origin::OwnEcho && it->device != kAnyDevice &&
            it->device == outputDevice_)
            continue;
        if (matches(*it)) {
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
                const bool locked = (state->locked_mods & LockMask) != 0;
                // Our output's own unlock, for the time of its run: the
                // person still means their keys with Caps Lock on.
                if (!locked && capsLocked_ && ownCapsUnlockAsked_)
                    capsOffForOutput_ = true;
                if (!locked)
                    ownCapsUnlockAsked_ = false;
                else
                    capsOffForOutput_ = false;
                capsLocked_ = locked;
            } else if (xkb->xkb_type == XkbControlsNotify) {
                repeatControls_.erase(int(xkb->device));
            }
            continue;
        }
        if (event.type < GenericEvent) {
            noteWindowEvent(event);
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
        event.focusTopLevel = keysGoTo();
        const auto key = std::make_pair(sourceDevice, keycode);
        event.autoRepeat = down && windowDown_.contains(key);
        auto& held = event.origin == InputEvent::Origin::OwnEcho ? heldByOutput_ : heldByPerson_;
        // The person lets go of a modifier on the output's keyboard that
        // they were not seen to press: the press was taken for the output's
        // (the same key, pressed at the same moment) or swallowed while the
        // output held that key.
        if (!down && sourceDevice == outputDevice_ && event.origin == InputEvent::Origin::User &&
            modifierFlagOfKey(event.keyCode) != 0 && !held.contains(key)) {
            event.modifiersUnknown = true;
            typingTrace("the person's %u went up unseen down", keycode);
        }
        if (down) {
            windowDown_.insert(key);
            held.insert(key);
        } else {
            windowDown_.erase(key);
            held.erase(key);
        }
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
        event.originModifierFlags = event.modifierFlags;
    } else {
        event.modifierFlags = windowModifierFlags();
        event.originModifierFlags =
            windowModifierFlags(event.origin == InputEvent::Origin::OwnEcho ? ModifiersOf::Output
                                                                            : ModifiersOf::Person);
    }
    if (capsLocked_) {
        event.modifierFlags |= kEventCapsLockState;
        *event.originModifierFlags |= kEventCapsLockState;
    } else if (capsOffForOutput_ && event.origin == InputEvent::Origin::User && !throughGrab) {
        // Typed on the output's keyboard while the output has Caps Lock
        // off: the window gets the key without it, the person meant it with.
        *event.originModifierFlags |= kEventCapsLockState;
    }
    const bool modifier = modifierFlagOfKey(event.keyCode) != 0;
    event.kind = modifier ? InputEvent::Kind::FlagsChanged
                          : (down ? InputEvent::Kind::KeyDown : InputEvent::Kind::KeyUp);
    if (event.kind == InputEvent::Kind::KeyDown && masterDevice != kAnyDevice)
        event.repeatDelay = repeatDelayOf(masterDevice, keycode);
    const bool letGoAlready =
        event.origin == InputEvent::Origin::User && !cameBack &&
        belongsToKeyLetGo(sourceDevice, keycode, down, event.autoRepeat, throughGrab);
    if (typingTraceOn()) {
        typingTrace(
            "key %c%u dev %d master %d%s origin %d%s%s delay %lld server %lu serial %lu to %lx",
            keyDirectionLetter(down), keycode, sourceDevice, masterDevice,
            throughGrab ? " through grab" : "", int(event.origin),
            event.autoRepeat ? " repeat" : "", cameBack ? " came back" : "",
            event.repeatDelay ? static_cast<long long>(event.repeatDelay->count()) : -1LL,
            serverTime, serial, event.focusTopLevel.value_or(0));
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

std::uint64_t InputCaptureX11::windowModifierFlags(ModifiersOf whose) const {
    const auto& keys = whose == ModifiersOf::Everyone ? windowDown_
                       : whose == ModifiersOf::Output ? heldByOutput_
                                                      : heldByPerson_;
    std::uint64_t flags = 0;
    for (const auto& [device, keycode] : keys)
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

}  // namespace platform::x11
