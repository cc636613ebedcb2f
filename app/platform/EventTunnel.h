#pragma once
// Holding every key and pointer button of the person back, to let the
// events through later one at a time: the desktop side of the key tunnel.
// The person's keyboards and pointers are grabbed (never the server's own
// test devices that the program's output types through), their key and
// button events come to the handler instead of any window, and each one let
// through goes out on the device it came from, so that it reaches the window
// that keyboard's or pointer's master would have given it to.
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

struct TunnelEvent {
    enum class Kind { KeyDown, KeyUp, ButtonDown, ButtonUp, DevicesChanged };
    Kind kind = Kind::KeyDown;
    int device = 0;            // the keyboard or pointer it came from
    std::uint32_t detail = 0;  // the keycode, or the button
    std::uint32_t serverTimeMs = 0;

    bool operator==(const TunnelEvent&) const = default;
};

QString describeTunnelEvent(const TunnelEvent& event);

class EventTunnel {
  public:
    using Handler = std::function<void(const TunnelEvent&)>;

    virtual ~EventTunnel() = default;
    // Grabs the person's devices; from now on each of their key and button
    // events reaches the handler, in order, and no window. DevicesChanged
    // says that a keyboard or pointer came or went: `regrab` takes the new
    // ones. Empty on success; otherwise why not, and nothing stays grabbed.
    virtual QString hold(Handler handler) = 0;
    // Empty, or why a device could not be taken (the others stay held).
    virtual QString regrab() = 0;
    // Lets one held event through while the others stay held.
    virtual void pass(const TunnelEvent& event) = 0;
    // Lets the events through in order, then the ones the server sent before
    // the grab ended, and frees the devices.
    virtual void release(const std::vector<TunnelEvent>& held) = 0;
    virtual bool isHolding() const = 0;
};

}  // namespace platform
