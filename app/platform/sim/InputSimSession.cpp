#include <QList>

#include "platform/sim/InputSimSession.h"

#include "platform/KeyCodes.h"

namespace platform::sim {

using namespace platform::keys;

namespace {

bool isModifierKey(int keyCode) {
    switch (keyCode) {
        case kKeyShift:
        case kKeyRightShift:
        case kKeyControl:
        case kKeyRightControl:
        case kKeyOption:
        case kKeyRightOption:
        case kKeyCommand:
        case kKeyRightCommand:
            return true;
        default:
            return false;
    }
}

}  // namespace

InputSimSession::InputSimSession(const Clock& clock, const QString& layout)
    : clock_(clock), layouts_(layout), document_(layouts_, clipboard_) {}

bool InputSimSession::start(Handler handler) {
    handler_ = std::move(handler);
    running_ = true;
    return true;
}

void InputSimSession::stop() {
    running_ = false;
    handler_ = {};
}

bool InputSimSession::holdUserKeys() {
    // Keys typed before the hold took effect reach the document and are
    // reported as the user's, as the server delivers them before the grab.
    std::deque<std::function<void()>> inFlight;
    inFlight.swap(inFlight_);
    for (const std::function<void()>& arrive : inFlight)
        arrive();
    holding_ = true;
    return true;
}

void InputSimSession::userKeyInFlight(int keyCode, std::uint64_t modifierFlags) {
    inFlight_.emplace_back(
        [this, keyCode, modifierFlags] { userPressKey(keyCode, modifierFlags); });
}

void InputSimSession::userEventInFlight(const InputEvent& event) {
    inFlight_.emplace_back([this, event] {
        deliverToDocument(event);
        report(event);
    });
}

void InputSimSession::releaseUserKeys() {
    if (holding_ && !releaseGateOpen())
        return;
    holding_ = false;
    // A key given back may start a new hold: the rest stays held for it.
    while (!holding_ && !held_.empty()) {
        InputEvent event = held_.front();
        held_.pop_front();
        event.origin = InputEvent::Origin::Replay;
        event.time = clock_.now();
        deliverToDocument(event);
        report(event);
    }
}

InputEvent InputSimSession::makeEvent(InputEvent::Kind kind, int keyCode, std::uint64_t flags,
                                      InputEvent::Origin origin, std::uint32_t native) const {
    InputEvent event;
    event.kind = kind;
    event.keyCode = keyCode;
    event.nativeKeycode = native ? native : nativeForKeyCode(keyCode).value_or(0);
    event.modifierFlags = flags;
    event.time = clock_.now();
    event.origin = origin;
    if (origin == InputEvent::Origin::User)
        event.focusTopLevel = keysGoTo_;
    return event;
}

void InputSimSession::report(const InputEvent& event) {
    if (running_ && handler_ && !secure_)
        handler_(event);
}

void InputSimSession::setSecureInput(bool secure) {
    if (secure == secure_)
        return;
    secure_ = secure;
    if (secureHandler_)
        secureHandler_(secure);
}

void InputSimSession::deliverToDocument(const InputEvent& event) {
    if (event.kind == InputEvent::Kind::KeyDown) {
        document_.applyKey(event.keyCode, event.modifierFlags);
    }
}

void InputSimSession::userKey(int keyCode, std::uint64_t modifierFlags, KeyDirection direction,
                              bool autoRepeat) {
    const auto send = [&](InputEvent::Kind kind) {
        InputEvent event = makeEvent(kind, keyCode, modifierFlags, InputEvent::Origin::User);
        event.autoRepeat = autoRepeat && kind == InputEvent::Kind::KeyDown;
        // A modifier key reports the change of the modifier state (the
        // flags held after it), as the display's capture does.
        if (isModifierKey(keyCode))
            event.kind = InputEvent::Kind::FlagsChanged;
        // As on a display: a key that no hold keeps reaches the window
        // before the capture reports it.
        const bool held = holding_;
        event.heldBack = held;
        if (!held)
            deliverToDocument(event);
        report(event);
        if (held) {
            event.heldBack = false;
            held_.push_back(event);
        }
    };
    if (direction != KeyDirection::Up)
        send(InputEvent::Kind::KeyDown);
    if (direction != KeyDirection::Down)
        send(InputEvent::Kind::KeyUp);
}

bool InputSimSession::userTypes(const QString& text) {
    const auto layout = layouts_.currentLayout();
    if (!layout)
        return false;
    std::vector<KeyPress> presses;
    for (const char32_t character : text.toUcs4()) {
        const auto way = keyPressesForCharacter(*layout, character);
        if (way.empty())
            return false;
        presses.insert(presses.end(), way.begin(), way.end());
    }
    for (const KeyPress& press : presses) {
        userPressKey(press.keyCode, eventFlagsFromCarbon(press.modifiers));
    }
    return true;
}

void InputSimSession::userClicks(int button) {
    for (const auto kind : {InputEvent::Kind::ButtonDown, InputEvent::Kind::ButtonUp}) {
        InputEvent event = makeEvent(kind, -1, 0, InputEvent::Origin::User);
        event.button = button;
        report(event);
    }
}

void InputSimSession::deliverOwnKey(int keyCode, std::uint64_t modifierFlags,
                                    KeyDirection direction, std::uint32_t nativeKeycode) {
    const auto send = [&](InputEvent::Kind kind) {
        const InputEvent event =
            makeEvent(kind, keyCode, modifierFlags, InputEvent::Origin::OwnEcho, nativeKeycode);
        deliverToDocument(event);
        report(event);
    };
    if (direction != KeyDirection::Up)
        send(InputEvent::Kind::KeyDown);
    if (direction != KeyDirection::Down)
        send(InputEvent::Kind::KeyUp);
}

void InputSimSession::deliverOwnText(const QString& text, std::uint32_t spareKeycode) {
    document_.insertText(text);
    for (const auto kind : {InputEvent::Kind::KeyDown, InputEvent::Kind::KeyUp}) {
        report(makeEvent(kind, -1, 0, InputEvent::Origin::OwnEcho, spareKeycode));
    }
}

}  // namespace platform::sim
