#pragma once
// Observing the keyboard and the mouse buttons, and holding the user's keys
// back while the application's own output plays. Every event carries the
// virtual key code the logic uses and, for diagnostics, the backend's own
// keycode; where it came from tells the user's keys from the echo of our own
// output and from held keys given back.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/Clock.h"

namespace platform {

// In an event's modifier flags: Caps Lock is locked.
inline constexpr std::uint64_t kEventCapsLockState = 0x10000;

struct InputEvent {
    enum class Kind { KeyDown, KeyUp, FlagsChanged, ButtonDown, ButtonUp };
    enum class Origin { User, OwnEcho, Replay };

    Kind kind = Kind::KeyDown;
    int keyCode = -1;                 // virtual key code; -1 when the key has none
    std::uint32_t nativeKeycode = 0;  // the backend's keycode
    std::uint64_t modifierFlags = 0;  // event form (Shift 0x20000, ...; Caps Lock locked 0x10000)
    // The modifiers of whoever pressed the key: the output's for its own
    // echo, the person's for their key; none: `modifierFlags`. On the
    // keyboard that both type on (the output's, which a remote desktop
    // shares) `modifierFlags` holds both, as the window applies them: what
    // the key meant and what the window made of it can differ there.
    std::optional<std::uint64_t> originModifierFlags;
    // On that shared keyboard, a modifier's release by the person while
    // they were not known to hold it: their press went unseen (taken for
    // the output's press of the same key, or swallowed while the output
    // held that key), so what their keys meant meanwhile is not known.
    bool modifiersUnknown = false;
    Clock::Monotonic time{};
    // The server's own time of the event in milliseconds (it wraps), 0 when
    // the backend has none: unlike `time`, which says when we read it, it
    // does not grow while the program is too busy to read.
    std::uint32_t serverTimeMs = 0;
    bool autoRepeat = false;
    // For a key down: how long the key must stay down before the window's
    // keyboard repeats it (the backend sees no repeat itself), kNeverRepeats
    // when it does not repeat; none when the backend cannot tell.
    std::optional<std::chrono::milliseconds> repeatDelay;
    static constexpr std::chrono::milliseconds kNeverRepeats = std::chrono::milliseconds::max();
    Origin origin = Origin::User;
    int button = 0;  // for button events
    // A user's key that the hold keeps from the focused window: it is given
    // back later (as a replay), so whoever reads keys waits for that.
    bool heldBack = false;
    // Where the key went, as the server had the keyboard at the moment it
    // took the key (not when we read it: a switch of windows may lie in
    // between): the top-level window (a child of the root, such as a
    // window manager's frame) holding the keyboard focus, kNoWindow while
    // another client held the keyboard grabbed (a window manager's
    // switcher); none when the backend cannot tell.
    std::optional<unsigned long> focusTopLevel;
    static constexpr unsigned long kNoWindow = ~0UL;
};

class InputCapture {
  public:
    using Handler = std::function<void(const InputEvent&)>;

    virtual ~InputCapture() = default;
    // Starts delivering events to the handler; false when the backend cannot
    // observe the keyboard.
    virtual bool start(Handler handler) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
    // While held, the user's keys do not reach the focused window; they are
    // kept in order. Our own output still reaches it.
    virtual bool holdUserKeys() = 0;
    // Ends the hold and gives the kept keys back in the order typed. While
    // the release gate answers false (whoever reads the keys is still busy
    // with what the hold was for) the hold goes on instead; the time limit
    // of a hold ends it regardless.
    virtual void releaseUserKeys() = 0;
    // Asked by every release; none: always open. Whoever reads the keys
    // releases them itself once the gate opens.
    virtual void setReleaseGate(std::function<bool()> mayRelease) {
        releaseGate_ = std::move(mayRelease);
    }
    virtual bool isHoldingUserKeys() const = 0;
    // Secure input: while another client grabs the keyboard (password
    // prompts, authentication agents and screen lockers do) or the screen is
    // locked, the capture passes no event on. The handler hears each change;
    // whoever keeps typed text clears it when secure input begins.
    virtual bool isSecureInput() const { return false; }
    virtual void setSecureInputHandler(std::function<void(bool secure)>) {}

    // A hold ends by itself after a time limit, so that a stuck output never
    // keeps the user's keyboard: the output moves that limit to this long
    // from now while it still has work scheduled.
    virtual void setHoldTimeLeft(std::chrono::milliseconds) {}

    // Whether keys our output posted have not come back yet as our own
    // echoes: until they have, what reached the window among them is not
    // known whole.
    virtual bool ownOutputInFlight() const { return false; }
    // Another client (a window manager's switcher) let go of the keyboard a
    // moment ago and the focus has not moved since: the manager may still
    // move it to the window chosen, after keys already reached the window
    // before. False once the focus moved or after a short bound.
    virtual bool focusMaySoonMove() const { return false; }
    // Where a key the server took now would go (see InputEvent::focusTopLevel),
    // asked of the server where it can tell.
    virtual std::optional<unsigned long> keysGoNow() { return std::nullopt; }

    // Keys the person holds on the keyboard our output types on are let go
    // of in the window now: a press of ours of one of them would repeat
    // theirs and type nothing.
    virtual void letGoOfKeysOnOutputKeyboard() {}

  protected:
    bool releaseGateOpen() const { return !releaseGate_ || releaseGate_(); }

  private:
    std::function<bool()> releaseGate_;
};

}  // namespace platform
