#include "platform/x11/SelectionAnswerWatchX11.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <algorithm>

#include <xcb/xcb.h>

#include "platform/TypingTrace.h"

namespace platform::x11 {

namespace {

// A reader that never deletes the property (against the conventions) or
// went away meanwhile holds nothing up for longer than this.
constexpr auto kAnswerGivenUpAfter = std::chrono::seconds(2);

std::uint32_t internAtom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(qstrlen(name)), name), nullptr);
    const std::uint32_t atom = reply ? reply->atom : 0;
    free(reply);
    return atom;
}

}  // namespace

SelectionAnswerWatch::SelectionAnswerWatch() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    connection_ = native ? native->connection() : nullptr;
    if (!connection_)
        return;
    clipboardAtom_ = internAtom(connection_, "CLIPBOARD");
    multipleAtom_ = internAtom(connection_, "MULTIPLE");
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    ownIdBase_ = setup->resource_id_base;
    ownIdMask_ = setup->resource_id_mask;
    QCoreApplication::instance()->installNativeEventFilter(this);
}

SelectionAnswerWatch::~SelectionAnswerWatch() {
    if (!connection_)
        return;
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    while (!inFlight_.empty())
        forget(inFlight_.size() - 1);
}

void SelectionAnswerWatch::selectPropertyChanges(std::uint32_t window, bool on) {
    // Our connection's own interest in the reader's window: the reader's
    // and other programs' interest in it stay as they are. A reader gone
    // meanwhile makes an error of no interest, dropped here rather than
    // reported by Qt.
    const std::uint32_t mask = on ? XCB_EVENT_MASK_PROPERTY_CHANGE : XCB_EVENT_MASK_NO_EVENT;
    const xcb_void_cookie_t cookie =
        xcb_change_window_attributes_checked(connection_, window, XCB_CW_EVENT_MASK, &mask);
    xcb_discard_reply(connection_, cookie.sequence);
}

void SelectionAnswerWatch::forget(std::size_t index) {
    const std::uint32_t window = inFlight_[index].requestor;
    inFlight_.erase(inFlight_.begin() + std::ptrdiff_t(index));
    const bool stillWatched = std::ranges::any_of(
        inFlight_, [window](const Answer& answer) { return answer.requestor == window; });
    if (!stillWatched)
        selectPropertyChanges(window, false);
}

void SelectionAnswerWatch::noteAnswer(qsizetype bytes) {
    if (!connection_ || !serving_ || bytes <= 0)
        return;
    const Request request = *serving_;
    serving_.reset();  // one answer per request: a second read here is our own
    // Several targets in one request, and data Qt sends in increments (it
    // follows that transfer's property changes itself), keep the old way:
    // taken once produced.
    const std::uint32_t maximum = xcb_get_maximum_request_length(connection_);
    const qsizetype incrementFrom = qsizetype(maximum > 65536 ? 65536 * 4 : maximum * 4) - 100;
    if (request.target == multipleAtom_ || bytes > incrementFrom)
        return;
    // Asked for before Qt writes the answer, on the same connection: the
    // deletion cannot come before the server knows we want to hear of it.
    selectPropertyChanges(request.requestor, true);
    inFlight_.push_back({request.requestor, request.property, std::chrono::steady_clock::now()});
    if (typingTraceOn())
        typingTrace("clipboard answer to %#x on its way", unsigned(request.requestor));
}

bool SelectionAnswerWatch::answersInFlight() {
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = inFlight_.size(); i-- > 0;) {
        if (now - inFlight_[i].since < kAnswerGivenUpAfter)
            continue;
        if (typingTraceOn())
            typingTrace("clipboard answer to %#x never taken", unsigned(inFlight_[i].requestor));
        forget(i);
        xcb_flush(connection_);
    }
    return !inFlight_.empty();
}

bool SelectionAnswerWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || message == nullptr)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_SELECTION_REQUEST) {
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        const bool ours = (request->requestor & ~ownIdMask_) == ownIdBase_;
        if (ours ||
            (request->selection != XCB_ATOM_PRIMARY && request->selection != clipboardAtom_))
            return false;
        // Qt writes to the target's name when an old reader names no property.
        serving_ = Request{request->requestor,
                           request->property != XCB_NONE ? request->property : request->target,
                           request->target};
        // Qt serves the request right after this returns; a read of our data
        // later on is not an answer to it.
        const unsigned number = ++servingNumber_;
        QMetaObject::invokeMethod(
            &context_,
            [this, number] {
                if (number == servingNumber_)
                    serving_.reset();
            },
            Qt::QueuedConnection);
        return false;
    }
    if (type == XCB_PROPERTY_NOTIFY && !inFlight_.empty()) {
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (notify->state != XCB_PROPERTY_DELETE)
            return false;
        const auto found = std::ranges::find_if(inFlight_, [notify](const Answer& answer) {
            return answer.requestor == notify->window && answer.property == notify->atom;
        });
        if (found == inFlight_.end())
            return false;
        if (typingTraceOn())
            typingTrace("clipboard answer to %#x taken after %.1f ms", unsigned(notify->window),
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                  found->since)
                            .count());
        forget(std::size_t(found - inFlight_.begin()));
    }
    return false;  // Qt handles every event as always
}

}  // namespace platform::x11
