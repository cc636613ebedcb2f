#include "platform/sim/EventTunnelSim.h"

namespace platform::sim {

QString EventTunnelSim::hold(Handler handler) {
    if (keyboardTakenByOther)
        return QStringLiteral("another program holds the keyboard");
    handler_ = std::move(handler);
    holding_ = true;
    return {};
}

void EventTunnelSim::release(const std::vector<TunnelEvent>& held) {
    delivered.insert(delivered.end(), held.begin(), held.end());
    delivered.insert(delivered.end(), inFlight.begin(), inFlight.end());
    inFlight.clear();
    holding_ = false;
    handler_ = {};
}

void EventTunnelSim::type(const TunnelEvent& event) {
    if (holding_ && handler_)
        handler_(event);
    else
        delivered.push_back(event);
}

void EventTunnelSim::changeDevices() {
    if (holding_ && handler_)
        handler_(TunnelEvent{TunnelEvent::Kind::DevicesChanged});
}

}  // namespace platform::sim
