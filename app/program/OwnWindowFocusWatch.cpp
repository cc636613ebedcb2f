#include "program/OwnWindowFocusWatch.h"

#include <QCoreApplication>

#include <xcb/xcb.h>

namespace program {

OwnWindowFocusWatch::OwnWindowFocusWatch(std::function<void()> focusMoved)
    : focusMoved_(std::move(focusMoved)) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->installNativeEventFilter(this);
    }
}

OwnWindowFocusWatch::~OwnWindowFocusWatch() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeNativeEventFilter(this);
    }
}

bool OwnWindowFocusWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || message == nullptr) {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t type = event->response_type & 0x7f;
    if (type != XCB_FOCUS_IN && type != XCB_FOCUS_OUT) {
        return false;
    }
    // Only where the keys go counts, not where the pointer rests.
    if (reinterpret_cast<const xcb_focus_in_event_t*>(event)->detail == XCB_NOTIFY_DETAIL_POINTER) {
        return false;
    }
    if (focusMoved_) {
        focusMoved_();
    }
    return false;  // Qt handles the event as always
}

}  // namespace program
