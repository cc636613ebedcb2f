#pragma once
// The key tunnel's desktop for tests: the person's events are typed in by
// hand, and what reaches the window lands in the test's list, in order (the
// list outlives the tunnel, which owns its desktop).
#include <QString>

#include <vector>

#include "platform/EventTunnel.h"

namespace platform::sim {

class EventTunnelSim final : public EventTunnel {
  public:
    explicit EventTunnelSim(std::vector<TunnelEvent>& window) : delivered(window) {}
    QString hold(Handler handler) override;
    QString regrab() override {
        ++regrabs;
        return {};
    }
    void pass(const TunnelEvent& event) override { delivered.push_back(event); }
    void release(const std::vector<TunnelEvent>& held) override;
    bool isHolding() const override { return holding_; }

    // The person types: held while the tunnel holds, straight to the window
    // otherwise.
    void type(const TunnelEvent& event);
    // A keyboard or pointer comes or goes.
    void changeDevices();

    // Another program holds the keyboard: the next hold fails.
    bool keyboardTakenByOther = false;
    // Sent by the server just before the grab ended, not yet read.
    std::vector<TunnelEvent> inFlight;
    std::vector<TunnelEvent>& delivered;
    int regrabs = 0;

  private:
    Handler handler_;
    bool holding_ = false;
};

}  // namespace platform::sim
