#include "platform/x11/EventTunnelX11.h"

#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>

namespace platform::x11 {

namespace {

using TunnelKind = TunnelEvent::Kind;

bool isButtonKind(TunnelKind kind) {
    return kind == TunnelKind::ButtonDown || kind == TunnelKind::ButtonUp;
}

bool isDownKind(TunnelKind kind) {
    return kind == TunnelKind::KeyDown || kind == TunnelKind::ButtonDown;
}

// Our output types through the server's own test devices.
bool isOutputTestDevice(const char* name, int length) {
    const QByteArray text(name, length);
    return text == "Virtual core XTEST keyboard" || text == "Virtual core XTEST pointer";
}

struct TunnelDeviceChoice {
    int device = 0;
    bool pointer = false;
};

}  // namespace

std::unique_ptr<EventTunnelX11> EventTunnelX11::open(const QByteArray& displayName, QString* error) {
    std::unique_ptr<EventTunnelX11> tunnel(new EventTunnelX11);
    if (!tunnel->connect(displayName, error))
        return nullptr;
    return tunnel;
}

EventTunnelX11::~EventTunnelX11() {
    if (holding_)
        release({});
    notifier_.reset();
    if (xcb_)
        xcb_disconnect(xcb_);
}

bool EventTunnelX11::connect(const QByteArray& displayName, QString* error) {
    int screen = 0;
    xcb_ = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screen);
    if (xcb_connection_has_error(xcb_)) {
        *error = QStringLiteral("cannot open the X display");
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(xcb_));
    for (int i = 0; i < screen && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    root_ = screens.data->root;
    const xcb_query_extension_reply_t* input = xcb_get_extension_data(xcb_, &xcb_input_id);
    const xcb_query_extension_reply_t* test = xcb_get_extension_data(xcb_, &xcb_test_id);
    if (!input || !input->present || !test || !test->present) {
        *error = QStringLiteral("the X server lacks XInput or XTest");
        return false;
    }
    xiOpcode_ = input->major_opcode;
    xiFirstEvent_ = input->first_event;
    xcb_input_xi_query_version_reply_t* version =
        xcb_input_xi_query_version_reply(xcb_, xcb_input_xi_query_version(xcb_, 2, 2), nullptr);
    const bool recent = version && (version->major_version > 2 ||
                                    (version->major_version == 2 && version->minor_version >= 2));
    std::free(version);
    if (!recent) {
        *error = QStringLiteral("the X server lacks XInput 2.2");
        return false;
    }
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(xcb_), QSocketNotifier::Read);
    notifier_->setEnabled(false);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
    return true;
}

QString EventTunnelX11::hold(Handler handler) {
    if (holding_)
        return {};
    handler_ = std::move(handler);
    recordDown_.clear();
    personDown_.clear();
    recordEchoes_.clear();
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } hierarchy{{XCB_INPUT_DEVICE_ALL, 1}, XCB_INPUT_XI_EVENT_MASK_HIERARCHY};
    xcb_input_xi_select_events(xcb_, root_, 1, &hierarchy.head);
    const QString problem = grabDevices();
    if (!problem.isEmpty()) {
        for (const auto& [device, pointer] : grabbed_)
            ungrabDevice(device);
        grabbed_.clear();
        xcb_flush(xcb_);
        handler_ = {};
        return problem;
    }
    holding_ = true;
    notifier_->setEnabled(true);
    readEventsLater();
    return {};
}

QString EventTunnelX11::regrab() {
    return holding_ ? grabDevices() : QString();
}

QString EventTunnelX11::grabDevices() {
    xcb_input_xi_query_device_reply_t* reply = xcb_input_xi_query_device_reply(
        xcb_, xcb_input_xi_query_device(xcb_, XCB_INPUT_DEVICE_ALL), nullptr);
    if (!reply)
        return QStringLiteral("cannot list the input devices");
    std::vector<TunnelDeviceChoice> wanted;
    std::set<int> present;
    for (xcb_input_xi_device_info_iterator_t it = xcb_input_xi_query_device_infos_iterator(reply);
         it.rem > 0; xcb_input_xi_device_info_next(&it)) {
        const xcb_input_xi_device_info_t* info = it.data;
        // A grabbed device floats off its master for the time of the grab.
        if (info->type == XCB_INPUT_DEVICE_TYPE_FLOATING_SLAVE && grabbed_.contains(info->deviceid)) {
            present.insert(info->deviceid);
            continue;
        }
        const bool keyboard = info->type == XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD;
        const bool pointer = info->type == XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER;
        if ((!keyboard && !pointer) || !info->enabled ||
            isOutputTestDevice(xcb_input_xi_device_info_name(info), info->name_len))
            continue;
        present.insert(info->deviceid);
        if (!grabbed_.contains(info->deviceid))
            wanted.push_back({info->deviceid, pointer});
    }
    std::free(reply);
    // A device that went away took its grab with it.
    std::erase_if(grabbed_, [&](const auto& entry) { return !present.contains(entry.first); });
    for (const TunnelDeviceChoice& choice : wanted) {
        if (!grabDevice(choice.device, choice.pointer))
            return QStringLiteral("device %1 is held by another program").arg(choice.device);
        grabbed_[choice.device] = choice.pointer;
    }
    xcb_flush(xcb_);
    return {};
}

bool EventTunnelX11::grabDevice(int device, bool pointer) {
    const std::uint32_t mask =
        pointer ? XCB_INPUT_XI_EVENT_MASK_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_BUTTON_RELEASE
                : XCB_INPUT_XI_EVENT_MASK_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_KEY_RELEASE;
    const auto cookie = xcb_input_xi_grab_device(xcb_, root_, XCB_CURRENT_TIME, XCB_NONE,
                                                 xcb_input_device_id_t(device), XCB_INPUT_GRAB_MODE_22_ASYNC,
                                                 XCB_INPUT_GRAB_MODE_22_ASYNC, 0, 1, &mask);
    xcb_input_xi_grab_device_reply_t* reply = xcb_input_xi_grab_device_reply(xcb_, cookie, nullptr);
    const bool grabbed = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    return grabbed;
}

void EventTunnelX11::ungrabDevice(int device) {
    xcb_input_xi_ungrab_device(xcb_, XCB_CURRENT_TIME, xcb_input_device_id_t(device));
}

void EventTunnelX11::roundTrip() {
    std::free(xcb_get_input_focus_reply(xcb_, xcb_get_input_focus(xcb_), nullptr));
}

void EventTunnelX11::readEvents() {
    std::vector<TunnelEvent> atOnce;
    drainEvents(undelivered_, atOnce);
    if (!atOnce.empty()) {
        xcb_grab_server(xcb_);
        for (const TunnelEvent& event : atOnce)
            passGrabbed(event, true);
        xcb_ungrab_server(xcb_);
        xcb_flush(xcb_);
    }
    std::vector<TunnelEvent> events;
    events.swap(undelivered_);
    if (handler_) {
        for (const TunnelEvent& event : events)
            handler_(event);
    }
}

void EventTunnelX11::readEventsLater() {
    // A reply we waited for may have left events in the connection's queue,
    // where the socket notifier never sees them.
    QTimer::singleShot(0, this, [this] { readEvents(); });
}

void EventTunnelX11::drainEvents(std::vector<TunnelEvent>& into, std::vector<TunnelEvent>& atOnce) {
    while (xcb_generic_event_t* generic = xcb_poll_for_event(xcb_)) {
        TunnelEvent event;
        bool passAtOnce = false;
        if (takeEvent(generic, event, passAtOnce))
            into.push_back(event);
        else if (passAtOnce)
            atOnce.push_back(event);
        std::free(generic);
    }
}

bool EventTunnelX11::takeEvent(const void* raw, TunnelEvent& event, bool& passAtOnce) {
    const auto* generic = static_cast<const xcb_generic_event_t*>(raw);
    if ((generic->response_type & 0x7f) != XCB_GE_GENERIC)
        return false;
    const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(generic);
    if (ge->extension != xiOpcode_)
        return false;
    if (!holding_)
        return false;
    if (ge->event_type == XCB_INPUT_HIERARCHY) {
        event = TunnelEvent{TunnelKind::DevicesChanged};
        return true;
    }
    // Key and button events share their layout up to the flags.
    const auto* device = reinterpret_cast<const xcb_input_key_press_event_t*>(generic);
    switch (ge->event_type) {
        case XCB_INPUT_KEY_PRESS:
            event.kind = TunnelKind::KeyDown;
            break;
        case XCB_INPUT_KEY_RELEASE:
            event.kind = TunnelKind::KeyUp;
            break;
        case XCB_INPUT_BUTTON_PRESS:
            event.kind = TunnelKind::ButtonDown;
            break;
        case XCB_INPUT_BUTTON_RELEASE:
            event.kind = TunnelKind::ButtonUp;
            break;
        default:
            return false;
    }
    // The master repeats a key itself once its press went through.
    if (event.kind == TunnelKind::KeyDown && (device->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT))
        return false;
    event.device = device->sourceid;
    event.detail = device->detail;
    event.serverTimeMs = device->time;
    const bool down = isDownKind(event.kind);
    const Press press{event.device, isButtonKind(event.kind), event.detail};
    for (auto it = recordEchoes_.begin(); it != recordEchoes_.end(); ++it) {
        if (it->first == press && it->second == down) {
            recordEchoes_.erase(it);
            return false;
        }
    }
    if (down)
        recordDown_.insert(press);
    else
        recordDown_.erase(press);
    if (down) {
        personDown_.insert(press);
        return true;
    }
    if (!personDown_.erase(press)) {
        passAtOnce = true;
        return false;
    }
    return true;
}

bool EventTunnelX11::fake(int device, bool button, std::uint32_t detail, bool down) {
    // An XInput device event on that device, as the XTest library sends it.
    const std::uint8_t type =
        xiFirstEvent_ + (button ? (down ? XCB_INPUT_DEVICE_BUTTON_PRESS : XCB_INPUT_DEVICE_BUTTON_RELEASE)
                                : (down ? XCB_INPUT_DEVICE_KEY_PRESS : XCB_INPUT_DEVICE_KEY_RELEASE));
    const auto cookie = xcb_test_fake_input_checked(xcb_, type, std::uint8_t(detail), XCB_CURRENT_TIME,
                                                    XCB_NONE, 0, 0, std::uint8_t(device));
    if (xcb_generic_error_t* error = xcb_request_check(xcb_, cookie)) {
        std::free(error);
        return false;
    }
    const Press press{device, button, detail};
    if (down)
        recordDown_.insert(press);
    else
        recordDown_.erase(press);
    return true;
}

void EventTunnelX11::setRecord(int device, bool button, std::uint32_t detail, bool down) {
    const Press press{device, button, detail};
    if (recordDown_.contains(press) == down || !grabbed_.contains(device))
        return;
    recordEchoes_.push_back({press, down});
    if (!fake(device, button, detail, down))
        recordEchoes_.pop_back();  // the device is gone
}

void EventTunnelX11::passGrabbed(const TunnelEvent& event, bool regrabAfter) {
    const bool button = isButtonKind(event.kind);
    const bool down = isDownKind(event.kind);
    const auto grab = grabbed_.find(event.device);
    const bool wasGrabbed = grab != grabbed_.end();
    const bool pointer = wasGrabbed && grab->second;
    if (wasGrabbed) {
        setRecord(event.device, button, event.detail, !down);
        ungrabDevice(event.device);
        grabbed_.erase(grab);
    }
    // A device that went away took the event's key or button with it.
    fake(event.device, button, event.detail, down);
    if (!regrabAfter || !wasGrabbed)
        return;
    if (!grabDevice(event.device, pointer))
        return;
    grabbed_[event.device] = pointer;
    const Press press{event.device, button, event.detail};
    setRecord(event.device, button, event.detail, personDown_.contains(press));
}

void EventTunnelX11::pass(const TunnelEvent& event) {
    if (event.kind == TunnelKind::DevicesChanged)
        return;
    xcb_grab_server(xcb_);
    // The records must say what the person did up to now.
    roundTrip();
    std::vector<TunnelEvent> atOnce;
    drainEvents(undelivered_, atOnce);
    for (const TunnelEvent& early : atOnce)
        passGrabbed(early, true);
    passGrabbed(event, holding_);
    xcb_ungrab_server(xcb_);
    xcb_flush(xcb_);
    readEventsLater();
}

void EventTunnelX11::release(const std::vector<TunnelEvent>& held) {
    if (!holding_) {
        for (const TunnelEvent& event : held)
            pass(event);
        return;
    }
    xcb_grab_server(xcb_);
    // Read but not yet handed over: newer than the held ones.
    std::vector<TunnelEvent> rest = held;
    rest.insert(rest.end(), undelivered_.begin(), undelivered_.end());
    undelivered_.clear();
    // What the server sent before the grab ends is the person's too.
    roundTrip();
    std::vector<TunnelEvent> atOnce;
    drainEvents(rest, atOnce);
    for (const TunnelEvent& early : atOnce)
        passGrabbed(early, true);
    for (const TunnelEvent& event : rest) {
        if (event.kind != TunnelKind::DevicesChanged)
            passGrabbed(event, true);
    }
    for (const auto& [device, pointer] : grabbed_)
        ungrabDevice(device);
    grabbed_.clear();
    struct {
        xcb_input_event_mask_t head;
        std::uint32_t bits;
    } none{{XCB_INPUT_DEVICE_ALL, 1}, 0};
    xcb_input_xi_select_events(xcb_, root_, 1, &none.head);
    xcb_ungrab_server(xcb_);
    holding_ = false;
    handler_ = {};
    notifier_->setEnabled(false);
    // The echoes of the records' last changes are no one's events: a later
    // hold must not take them for the person's.
    roundTrip();
    std::vector<TunnelEvent> echoes;
    drainEvents(echoes, echoes);
    recordEchoes_.clear();
}

}  // namespace platform::x11
