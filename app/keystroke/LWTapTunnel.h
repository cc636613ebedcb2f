#pragma once
// A stand-alone tunnel for the person's input: while enabled it holds every
// key and pointer-button event of the person's keyboards and pointers in a
// queue, oldest first, and lets them through one at a time on request.
// Disabling lets the rest through in order and frees the devices, so that
// nothing the person typed is lost. Nothing in the running program makes a
// tunnel; it is there for whoever must pace the person's input.
//
// A keyboard held without end would lock the person out of their desktop:
// when nothing has been let through for the time limit, the tunnel disables
// itself.
#include <QString>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/EventTunnel.h"

class QTimer;

namespace keystroke {

// One held event.
class LWEventWrapper {
  public:
    explicit LWEventWrapper(const platform::TunnelEvent& event) : event_(event) {}
    const platform::TunnelEvent& event() const { return event_; }
    QString description() const { return platform::describeTunnelEvent(event_); }

  private:
    platform::TunnelEvent event_;
};

class LWTapTunnel {
  public:
    static constexpr std::chrono::milliseconds kDefaultTimeLimit{10000};

    explicit LWTapTunnel(std::unique_ptr<platform::EventTunnel> desktop);
    // Disables an enabled tunnel: the held events go through.
    ~LWTapTunnel();
    LWTapTunnel(const LWTapTunnel&) = delete;
    LWTapTunnel& operator=(const LWTapTunnel&) = delete;

    // Empty on success; otherwise the reason, starting "Could not create tap".
    QString enable();
    void disable();
    bool isEnabled() const;
    // The desktop's report of one event: a key or button is held (true); a
    // change of devices takes the new ones into the grab.
    bool tapEvent(const platform::TunnelEvent& event);
    // Lets the oldest held event through; nothing when none is held.
    void postNextEvent();
    std::size_t heldEventCount() const;
    void logEventQueue() const;
    // The time without a postNextEvent after which the tunnel disables
    // itself; from the next enable or postNextEvent on.
    void setTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }

  private:
    void restartTimer();

    std::unique_ptr<platform::EventTunnel> desktop_;
    mutable std::recursive_mutex lock_;
    std::deque<LWEventWrapper> tunnelEvents_;
    std::unique_ptr<QTimer> timer_;
    std::chrono::milliseconds timeLimit_ = kDefaultTimeLimit;
};

}  // namespace keystroke
