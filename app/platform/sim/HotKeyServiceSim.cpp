#include "platform/sim/HotKeyServiceSim.h"

namespace platform::sim {

bool HotKeyServiceSim::registerHotKey(std::uint32_t identifier, int keyCode,
                                      std::uint64_t modifierFlags, QString* error) {
    const Combination combination{keyCode, modifierFlags};
    if (foreign_.contains(combination)) {
        if (error != nullptr) {
            *error = QStringLiteral("another application already uses this key combination");
        }
        return false;
    }
    registered_[identifier] = combination;
    return true;
}

void HotKeyServiceSim::unregisterHotKey(std::uint32_t identifier) {
    registered_.erase(identifier);
}

void HotKeyServiceSim::takeByOtherApplication(int keyCode, std::uint64_t modifierFlags) {
    foreign_.insert({keyCode, modifierFlags});
}

bool HotKeyServiceSim::deliver(const Combination& combination, Event event) {
    for (const auto& [identifier, registered] : registered_) {
        if (registered == combination) {
            if (handler_) {
                handler_(identifier, event);
            }
            return true;
        }
    }
    return false;
}

bool HotKeyServiceSim::press(int keyCode, std::uint64_t modifierFlags) {
    return deliver({keyCode, modifierFlags}, Event::Pressed);
}

bool HotKeyServiceSim::release(int keyCode, std::uint64_t modifierFlags) {
    return deliver({keyCode, modifierFlags}, Event::Released);
}

}  // namespace platform::sim
