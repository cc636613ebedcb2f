#pragma once
// Synthetic keyboard output: single keys, text, and the bracket around one
// run of output (during which the user's keys are held back and Caps Lock is
// kept out of the way). Keys are virtual key codes with event-form modifier
// flags; the backend maps them to its own keycodes and levels.
#include <QString>

#include <chrono>
#include <cstdint>

namespace platform {

enum class KeyDirection { Down, Up, DownUp };

enum class TextOutcome {
    Typed,       // every character went out as keys
    NeedsPaste,  // the layout cannot type this text: nothing was posted, paste it instead
};

class KeyOutput {
  public:
    virtual ~KeyOutput() = default;
    virtual bool beginOutputRun() = 0;
    virtual void endOutputRun() = 0;
    virtual bool isInOutputRun() const = 0;
    // Posts one key with the modifiers held around it; false when the key has
    // no counterpart on this keyboard.
    virtual bool postKey(int keyCode, std::uint64_t modifierFlags, KeyDirection direction) = 0;
    // Types the text, or answers NeedsPaste without posting anything.
    virtual TextOutcome postText(const QString& text) = 0;
    // Whether postText could type the whole text now (every character on a
    // key of the layout, or enough spare keycodes for the others); asked
    // before a text is queued, so that a caller learns in time that it must
    // paste instead.
    virtual bool canTypeText(const QString&) { return true; }
    // The text that the coming postText calls of this run will type, in
    // parts: a backend that must set something up per character can do it
    // once for all of them. Optional.
    virtual void prepareText(const QString&) {}
    // The run still has this much scheduled output ahead: the hold on the
    // user's keys must last at least that long (plus a margin of the
    // backend's choosing), however long the output is.
    virtual void keepRunFor(std::chrono::milliseconds) {}
};

}  // namespace platform
