#pragma once
// The key tunnel on X11: each of the person's keyboards is grabbed with
// XIGrabDevice, and so is each of their pointers, for its buttons (a grabbed
// pointer leaves its master, so the pointer stays where a held click was
// made and the click lands there when it goes through). The server's own
// test devices, which the program's output types through, stay free.
//
// An event goes through on the device it came from: for that one event the
// device is let go of while the server serves no other client, so it reaches
// its master and the window that master gives it to, and nothing typed on
// another client's behalf can slip in between.
//
// A device drops a release of a key or button its own record has up, and
// takes a press of one it has down for a repeat. The person's events and
// the ones we let through go through the same device, so before an event
// goes its record is set to the opposite while we still hold the device
// (only we hear of that, and drop it), and afterwards back to what the
// person holds. A release whose press came before the hold goes through at
// once: the window has the press, and its master would repeat the key until
// the release came.
//
// Its own xcb connection: no Xlib lock and no process-wide error handler.
#include <QByteArray>
#include <QObject>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "platform/EventTunnel.h"

struct xcb_connection_t;
class QSocketNotifier;

namespace platform::x11 {

class EventTunnelX11 final : public QObject, public EventTunnel {
    Q_OBJECT
  public:
    // Null, with the reason, when the display cannot be reached or lacks
    // XInput 2.2 or XTest.
    static std::unique_ptr<EventTunnelX11> open(const QByteArray& displayName, QString* error);
    ~EventTunnelX11() override;

    QString hold(Handler handler) override;
    QString regrab() override;
    void pass(const TunnelEvent& event) override;
    void release(const std::vector<TunnelEvent>& held) override;
    bool isHolding() const override { return holding_; }

    std::size_t grabbedDeviceCount() const { return grabbed_.size(); }

  private:
    EventTunnelX11() = default;
    bool connect(const QByteArray& displayName, QString* error);
    // Grabs the person's devices not grabbed yet; the reason of the first
    // that another client holds, or empty.
    QString grabDevices();
    bool grabDevice(int device, bool pointer);
    void ungrabDevice(int device);
    void readEvents();
    // Reads what the server has sent so far: the person's events go to
    // `into`, releases of keys pressed before the hold to `atOnce`, and the
    // records are kept up to date. Server grabs do not nest: whoever drains
    // lets `atOnce` through under the grab it holds or takes.
    void drainEvents(std::vector<TunnelEvent>& into, std::vector<TunnelEvent>& atOnce);
    // One event read: false when it is no event of the person's (an echo of
    // a record's change, a repeat) or the release of a key pressed before
    // the hold (then `passAtOnce`).
    // `generic` is an xcb_generic_event_t, which cannot be declared ahead.
    bool takeEvent(const void* generic, TunnelEvent& event, bool& passAtOnce);
    void roundTrip();
    // With the server grabbed: the event out on its device, the device
    // grabbed again after it when `regrabAfter`.
    void passGrabbed(const TunnelEvent& event, bool regrabAfter);
    // Sets the device's record of a key or button while we hold the device.
    void setRecord(int device, bool button, std::uint32_t detail, bool down);
    bool fake(int device, bool button, std::uint32_t detail, bool down);
    void readEventsLater();

    xcb_connection_t* xcb_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint8_t xiOpcode_ = 0;
    std::uint8_t xiFirstEvent_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    Handler handler_;
    bool holding_ = false;
    // Grabbed devices: true for pointers.
    std::map<int, bool> grabbed_;
    using Press = std::tuple<int, bool, std::uint32_t>;  // device, button, detail
    // What each device's record has down, and what the person holds.
    std::set<Press> recordDown_;
    std::set<Press> personDown_;
    // Record changes of ours still to come back through the grab.
    std::deque<std::pair<Press, bool>> recordEchoes_;
    // The person's events read while letting one through, for the handler.
    std::vector<TunnelEvent> undelivered_;
};

}  // namespace platform::x11
