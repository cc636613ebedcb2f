#pragma once
// The one producer of synthetic input for an expansion: keystrokes, cursor
// moves, backspaces with the front application's pacing, text, delays and
// actions. It posts nothing itself; everything goes through the posting
// queue so that output and the user's held keys share one order.
#include <QString>

#include <cstdint>
#include <functional>

#include "keystroke/LWPostingQueue.h"

class LWAppSettings;
class LWDefaults;

namespace keystroke {

// The front application's pacing, already resolved against the user's
// settings (additions, minimums) by the caller.
struct KeyPacing {
    double moveInterDelay = 0.001;
    double moveBlockDelay = 0.01;
    std::int64_t moveBlockSize = 100;
    double bsPreDelay = static_cast<double>(0.05f);
    double bsInterDelay = static_cast<double>(0.001f);
    double bsPostDelay = static_cast<double>(0.05f);
    double directStringDelay = 0;
    bool splitDirectSpaces = false;
    // The pause after each block of keystrokes (`keystrokeBlockDelay`).
    double blockDelay = static_cast<double>(0.01f);
    PostingDelays posting;
};

// The text pacing from the user's settings; absent keys keep the defaults.
PostingDelays postingDelaysFromDefaults(LWDefaults& defaults);

// The pacing of one application: its per-application settings (the
// "default" entry of the built-in settings carries the values measured for
// X11), with the user's additions and overrides from the settings store.
KeyPacing keyPacingFromSettings(const LWAppSettings& application, LWDefaults& defaults);
// The same for the front application; the pacing source the start-up wiring
// installs.
KeyPacing keyPacingForFrontApplication();

class LWKeyGenerator {
  public:
    static constexpr int backspaceKeyCode = 51;
    static constexpr int keystrokeBlock = 20;
    static constexpr double blockDelay = static_cast<double>(0.01f);

    explicit LWKeyGenerator(LWPostingQueue& queue) : queue_(queue) {}

    // Where the pacing of the moment comes from (the front application's
    // settings once the wiring installed it). Unset, the built-in KeyPacing
    // values are used and the missing hook is reported.
    static void setPacingSource(std::function<KeyPacing()> source);
    static KeyPacing currentPacing();

    void sendKeystroke(int keyCode, std::uint16_t carbonModifiers, std::int64_t repeat = 1);
    void sendMoveKeystroke(int keyCode, std::uint16_t carbonModifiers, std::int64_t repeat,
                           const KeyPacing& pacing);
    void sendBackspaces(std::int64_t count, const KeyPacing& pacing);
    // False when nothing was queued: the text cannot be cut into parts, or
    // the output cannot type it and nothing can paste it.
    bool sendString(const QString& text, const KeyPacing& pacing);
    // The same with the pacing of the moment (currentPacing).
    void sendMoveKeystroke(int keyCode, std::uint16_t carbonModifiers, std::int64_t repeat) {
        sendMoveKeystroke(keyCode, carbonModifiers, repeat, currentPacing());
    }
    void sendBackspaces(std::int64_t count) { sendBackspaces(count, currentPacing()); }
    bool sendString(const QString& text) { return sendString(text, currentPacing()); }
    void sendDelay(double seconds);
    // The queue the keys go to (for actions, waits and conditions).
    LWPostingQueue& queue() { return queue_; }

  private:
    // Key-up first so a physically held key does not merge with ours; then
    // the keys with an optional delay after each (negative: none).
    void sendSequence(int keyCode, std::uint16_t carbonModifiers, std::int64_t count, double delay);
    LWPostingQueue& queue_;
};

}  // namespace keystroke
