// Holding the person's keys while an output plays, and giving them back
// in order afterwards, each on the keyboard it came from.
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
#include <deque>

namespace platform::x11 {

using namespace internal;
using namespace platform::keys;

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
            typingTrace("a key given back came through the grab; %zu kept go back without a hold",
                        held_.size());
            replayCameBack_ = false;
            endGrabs();
            break;
        }
        if (holdRequests_ != requests && releaseRequestedAt_ != holdRequests_) {
            typingTrace("a key given back asked for a hold; %zu kept wait for it", held_.size());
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
        if (!held_.empty())
            typingTrace("%zu kept keys wait for the hold's end", held_.size());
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

}  // namespace platform::x11
