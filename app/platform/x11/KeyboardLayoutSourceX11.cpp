#include "platform/x11/KeyboardLayoutSourceX11.h"

#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <QSocketNotifier>

#include <cstdlib>

namespace platform::x11 {

namespace {

// The parts of an XKB event every kind shares.
struct XkbEventHeader {
    std::uint8_t responseType;
    std::uint8_t xkbType;
    std::uint16_t sequence;
    xcb_timestamp_t time;
    std::uint8_t deviceID;
};

}  // namespace

std::unique_ptr<KeyboardLayoutSourceX11> KeyboardLayoutSourceX11::open(
    const QByteArray& displayName, QString* error) {
    std::unique_ptr<KeyboardLayoutSourceX11> source(new KeyboardLayoutSourceX11);
    if (!source->connect(displayName, error))
        return nullptr;
    return source;
}

KeyboardLayoutSourceX11::~KeyboardLayoutSourceX11() {
    delete notifier_;
    if (keymap_)
        xkb_keymap_unref(keymap_);
    if (connection_)
        xcb_disconnect(connection_);
}

bool KeyboardLayoutSourceX11::connect(const QByteArray& displayName, QString* error) {
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    connection_ = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), nullptr);
    if (!connection_ || xcb_connection_has_error(connection_)) {
        return fail(QStringLiteral("cannot connect to the X display"));
    }
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint8_t baseError = 0;
    if (!xkb_x11_setup_xkb_extension(
            connection_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &firstXkbEvent_, &baseError)) {
        return fail(QStringLiteral("the X server has no usable XKB extension"));
    }
    deviceId_ = xkb_x11_get_core_keyboard_device_id(connection_);
    if (deviceId_ < 0)
        return fail(QStringLiteral("the X server names no core keyboard"));

    constexpr std::uint16_t kEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY |
                                      XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                      XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    constexpr std::uint16_t kMapParts =
        XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
        XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
        XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    constexpr std::uint16_t kGroupParts = XCB_XKB_STATE_PART_GROUP_BASE |
                                          XCB_XKB_STATE_PART_GROUP_LATCH |
                                          XCB_XKB_STATE_PART_GROUP_LOCK;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.affectState = kGroupParts;
    details.stateDetails = kGroupParts;
    xcb_generic_error_t* selectError = xcb_request_check(
        connection_,
        xcb_xkb_select_events_aux_checked(connection_, xcb_xkb_device_spec_t(deviceId_), kEvents, 0,
                                          0, kMapParts, kMapParts, &details));
    if (selectError) {
        std::free(selectError);
        return fail(QStringLiteral("cannot select XKB events"));
    }
    if (!reloadKeymap(error))
        return false;

    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
    return true;
}

bool KeyboardLayoutSourceX11::reloadKeymap(QString* error) {
    xkb_compose_table* compose = XkbKeyboardLayout::sharedComposeTable(error);
    if (!compose)
        return false;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context) {
        if (error)
            *error = QStringLiteral("cannot create an xkbcommon context");
        return false;
    }
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context, connection_, deviceId_,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_state* state =
        keymap ? xkb_x11_state_new_from_device(keymap, connection_, deviceId_) : nullptr;
    xkb_context_unref(context);
    if (!keymap || !state) {
        if (keymap)
            xkb_keymap_unref(keymap);
        if (error)
            *error = QStringLiteral("cannot read the keymap of the X server");
        return false;
    }
    group_ = xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE);
    xkb_state_unref(state);
    if (keymap_)
        xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    current_ = std::make_shared<XkbKeyboardLayout>(keymap_, group_, compose);
    return true;
}

void KeyboardLayoutSourceX11::readEvents() {
    bool changed = false;
    bool keymapChanged = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const auto* header = reinterpret_cast<const XkbEventHeader*>(event);
        if ((event->response_type & 0x7F) == firstXkbEvent_ && header->deviceID == deviceId_) {
            switch (header->xkbType) {
                case XCB_XKB_NEW_KEYBOARD_NOTIFY:
                case XCB_XKB_MAP_NOTIFY:
                    keymapChanged = true;
                    break;
                case XCB_XKB_STATE_NOTIFY: {
                    const auto* state =
                        reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
                    if (std::uint32_t(state->group) != group_) {
                        group_ = std::uint32_t(state->group);
                        changed = true;
                    }
                    break;
                }
                default:
                    break;
            }
        }
        std::free(event);
    }
    if (xcb_connection_has_error(connection_)) {
        // The server went away: stop listening instead of spinning on a
        // closed socket; the last layout stays.
        notifier_->setEnabled(false);
    }
    // The tables are rebuilt here, after the change, never on a keystroke.
    if (keymapChanged) {
        changed = reloadKeymap(nullptr) || changed;
    } else if (changed && keymap_) {
        current_ = std::make_shared<XkbKeyboardLayout>(
            keymap_, group_, XkbKeyboardLayout::sharedComposeTable(nullptr));
    }
    if (changed) {
        ++changes_;
        if (handler_)
            handler_();
    }
}

}  // namespace platform::x11
