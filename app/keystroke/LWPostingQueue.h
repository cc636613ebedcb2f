#pragma once
// The queue that plays an expansion's output in order while the user's own
// keys wait: generated events (keys, text parts, delays, waits, actions) go
// first, with their pauses, then the held user keys in the order typed.
// Pauses are timers on the injected clock; nothing here ever sleeps, so the
// event loop keeps running while the user's keys are held back.
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/Clock.h"

namespace keystroke {

using Seconds = std::chrono::duration<double>;

// One synthetic key event; text events carry the characters they type.
struct PostedKey {
    int keyCode = -1;
    std::uint64_t eventFlags = 0;
    bool down = true;
    QString text;  // empty for a plain key
    bool operator==(const PostedKey&) const = default;
};

// Where the queue's events go: the output backend and the capture that
// holds the user's keys.
class PostingSink {
  public:
    virtual ~PostingSink() = default;
    // False when nothing can be posted (no output connection).
    virtual bool canPost() const = 0;
    virtual void postKey(const PostedKey& key) = 0;
    // Hands one held user event back to the system, as typed.
    virtual void replayUserEvent(const PostedKey& key) = 0;
    // A text is about to be queued in parts (see KeyOutput::prepareText).
    virtual void prepareText(const QString&) {}
    // Whether the text can be inserted when its parts play: false makes
    // postKeyboardString refuse it, so the caller can paste it instead.
    virtual bool canInsertText(const QString&) { return true; }
    // Wakes the front application (the wait event).
    virtual void wakeFrontApplication() {}
    // The queue paused: from here on the user's keys must wait.
    virtual void outputStarting() {}
    // The queue still has this much scheduled ahead (its delays, waits and
    // the replay of held keys): whatever holds the user's keys for the run
    // must hold them at least this long.
    virtual void outputContinues(std::chrono::nanoseconds) {}
    // The queue went idle (played out, reset, or nothing could be posted):
    // whatever the output held for its run is given back here.
    virtual void outputFinished() {}
};

// The one-shot timer that runs the next pass. The application uses a Qt
// timer; tests record the interval and advance a fake clock.
class ResumeScheduler {
  public:
    virtual ~ResumeScheduler() = default;
    virtual void schedule(std::chrono::nanoseconds after, std::function<void()> pass) = 0;
    virtual void cancel() = 0;
};

// Pacing settings; the defaults are those for X11 output.
struct PostingDelays {
    double keyStringDelay1 = 0, keyStringDelay2 = 0, keyStringDelay3 = 0, keyStringDelayEnd = 0;
    // The pause after each text part. XTest events travel in order on one
    // connection, so the pause only has to let the client catch up.
    double partDelay = defaultPartDelay;
    static constexpr double defaultPartDelay = 0.001;
    static constexpr const char* partDelayKey = "keyStringPartDelay";
};

class LWPostingQueue {
  public:
    static constexpr std::size_t maxPartLength = 20;
    static constexpr std::size_t maxParts = 200;
    static constexpr double userReplayInterval = 0.01;

    LWPostingQueue(const platform::Clock& clock, PostingSink& sink, ResumeScheduler& scheduler);
    ~LWPostingQueue();

    void pauseEvents();
    bool isPaused() const { return paused_; }
    std::size_t numberOfBlockedEvents() const { return blocked_.size(); }
    std::size_t numberOfGeneratedEvents() const { return generated_.size(); }
    void resetEventQueue();
    void setUsePostingEventQueue(bool use) { usePostingEventQueue_ = use; }

    // A user key the capture held back while paused; posted at once otherwise.
    void insertBlockedEvent(const PostedKey& key, std::size_t index);
    void appendBlockedEvent(const PostedKey& key) { insertBlockedEvent(key, blocked_.size()); }

    void postEvent(const PostedKey& key);
    void postDelay(double seconds);
    void postCondition(std::function<bool()> condition, double timeout);
    void postDummyEventWithTimeout(double timeout);
    void postAction(std::function<void()> action);
    // What `post` queues plays next, before what remains of the program
    // (for steps that the output adds while the program plays).
    void postNext(const std::function<void()>& post);
    // Key down and up with the modifiers (Carbon form) mapped to event flags.
    void postKey(int keyCode, std::uint16_t carbonModifiers);
    void releaseKeyAlways(int keyCode);
    // Cuts the text into parts and queues them with their delays; false
    // (nothing queued) when the text cannot be cut, or when the output
    // cannot type it (characters beyond what the layout and its spare
    // keycodes can type): the caller then inserts it another way.
    bool postKeyboardString(const QString& text, double delay, const PostingDelays& delays);

    // One pass of playing the queue; schedules the next when work remains.
    void resumeEvents();

    // The end offsets of the parts of the text; empty when it cannot be cut.
    static std::vector<std::size_t> postingParts(const QString& text);
    static std::uint64_t eventFlagsForCarbonModifiers(std::uint16_t carbon);
    // The key code text events go out on: one not held down by the user.
    void setReleasedKeyCode(int keyCode) { releasedKeyCode_ = keyCode; }

    // Every delay queued so far (for the pacing report and tests).
    const std::vector<double>& scheduledDelays() const { return scheduledDelays_; }
    void clearScheduledDelays() { scheduledDelays_.clear(); }

  private:
    struct Item {
        enum class Kind { Key, Delay, Condition, Wake, Action } kind = Kind::Key;
        PostedKey key;
        double seconds = 0;  // delay length, or time-out of a condition
        std::function<bool()> condition;
        std::function<void()> action;
    };
    bool queueing() const { return usePostingEventQueue_ && paused_; }
    void append(Item item);
    enum class Pass { Done, Scheduled };
    // Plays the generated events until one waits (Scheduled) or none is left.
    Pass playGenerated();
    void cancelAfterException(const QString& what);
    void scheduleResume(double seconds);
    // The time the queued work will take at the least, from now.
    std::chrono::nanoseconds scheduledTimeLeft() const;

    const platform::Clock& clock_;
    PostingSink& sink_;
    ResumeScheduler& scheduler_;
    bool usePostingEventQueue_ = true;
    bool paused_ = false;
    std::deque<Item> generated_;
    std::deque<PostedKey> blocked_;
    // The event under way (delay or condition) and until when it may wait.
    std::optional<Item> waiting_;
    platform::Clock::Monotonic waitUntil_{};
    int releasedKeyCode_ = 7;
    std::vector<double> scheduledDelays_;
};

}  // namespace keystroke
