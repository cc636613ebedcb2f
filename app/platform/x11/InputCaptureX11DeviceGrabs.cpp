// The capture's device grabs: which keyboards are held and which let pass
// to a window of ours, the server grab around a given-back key, and the
// keys typed on one keyboard through xcb.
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

#include <cstdlib>
#include <cstring>

namespace platform::x11 {

using namespace internal;
using namespace platform::keys;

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

}  // namespace platform::x11
