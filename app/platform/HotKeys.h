#pragma once
// System-wide hot keys: a key with modifiers that reaches the application
// whichever window has the focus. The registration of each combination names
// an identifier of the caller's choosing, and presses and releases come back
// with it. A combination that another application already holds cannot be
// registered, and the refusal says so in words the user can read.
#include <QString>

#include <cstdint>
#include <functional>

namespace platform {

class HotKeyService {
  public:
    enum class Event { Pressed, Released };
    using Handler = std::function<void(std::uint32_t identifier, Event event)>;

    virtual ~HotKeyService() = default;
    // Registers the virtual key code with the modifier flags of the event
    // form (Shift 0x20000, Control 0x40000, Option 0x80000, Command 0x100000).
    // False with the reason when the combination cannot be had.
    virtual bool registerHotKey(std::uint32_t identifier, int keyCode,
                                std::uint64_t modifierFlags, QString* error) = 0;
    virtual void unregisterHotKey(std::uint32_t identifier) = 0;
    virtual void setHandler(Handler handler) = 0;
};

}  // namespace platform
