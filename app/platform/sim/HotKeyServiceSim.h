#pragma once
// Hot keys for tests: registrations are kept in a table, combinations can be
// marked as held by "another application", and a test presses a combination
// by hand.
#include <map>
#include <set>
#include <utility>

#include "platform/HotKeys.h"

namespace platform::sim {

class HotKeyServiceSim final : public HotKeyService {
  public:
    bool registerHotKey(std::uint32_t identifier, int keyCode, std::uint64_t modifierFlags,
                        QString* error) override;
    void unregisterHotKey(std::uint32_t identifier) override;
    void setHandler(Handler handler) override { handler_ = std::move(handler); }

    // Another application holds this combination from now on.
    void takeByOtherApplication(int keyCode, std::uint64_t modifierFlags);
    // Presses (and releases) the combination; false when nothing is
    // registered for it.
    bool press(int keyCode, std::uint64_t modifierFlags);
    bool release(int keyCode, std::uint64_t modifierFlags);
    std::size_t registrationCount() const { return registered_.size(); }

  private:
    using Combination = std::pair<int, std::uint64_t>;
    bool deliver(const Combination& combination, Event event);

    std::map<std::uint32_t, Combination> registered_;
    std::set<Combination> foreign_;
    Handler handler_;
};

}  // namespace platform::sim
