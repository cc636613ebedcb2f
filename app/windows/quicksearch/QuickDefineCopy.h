#pragma once
// Getting what the user highlighted in another application, without blocking
// the event loop and without losing the user's clipboard. The PRIMARY
// selection is taken when it has an owner and text. Otherwise the user's
// clipboard is read first, a copy key is posted to the front application, and
// timers watch the clipboard's change count (driven by owner changes); once
// the copy arrived it is read and the user's previous contents go back on the
// clipboard. A copy that never arrives gives the clipboard as it was.
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Clipboard.h"

namespace keystroke {
class LWPostingQueue;
}

namespace quickdefine {

// Delayed calls on the main loop (Qt's timers, or a test's).
class QuickDefineTimers {
  public:
    virtual ~QuickDefineTimers() = default;
    virtual void after(std::chrono::milliseconds delay, std::function<void()> call) = 0;
};
std::unique_ptr<QuickDefineTimers> makeQtQuickDefineTimers();

// The key code of the copy key on the current layout: the key that gives "c"
// with the shortcut modifier, else the key labelled "C", else the key where
// "C" lies on the keyboard the key codes are named after.
int copyKeyCode();

struct SelectionSources {
    platform::Clipboard* clipboard = nullptr;
    // The highlighted text, when the PRIMARY selection has an owner and text.
    std::function<std::optional<QString>()> primaryText;
    // Posts the copy key to the front application; false when it could not.
    std::function<bool()> postCopy;
    // Whether the user still holds a modifier (of the hot key): the copy
    // key waits for it, or it would go out as another shortcut.
    std::function<bool()> modifiersHeld;
};

// Where the contents to define came from.
enum class SelectionSource { Primary, Copied, ClipboardAsItWas };

struct SelectionOutcome {
    platform::ClipboardContents contents;
    SelectionSource source = SelectionSource::ClipboardAsItWas;
    // The user's contents went back on the clipboard after the copy.
    bool restored = false;
};

// Posts Ctrl and the copy key through the posting queue of the key output.
bool postCopyKey(keystroke::LWPostingQueue& queue);

class SelectionCopy {
  public:
    // Before the copy key goes out: the keys of the hot key are let go.
    static constexpr std::chrono::milliseconds startDelay{100};
    // How long the copy may take to arrive: an application on a busy
    // machine answers the copy key seconds late, and giving up early would
    // define the user's old clipboard instead of the highlighted words.
    static constexpr std::chrono::milliseconds pollInterval{50};
    static constexpr int pollLimit = 60;
    // After the change: the owner finishes what it offers.
    static constexpr std::chrono::milliseconds settleDelay{100};
    // How long the copy key waits for held modifiers to be let go.
    static constexpr std::chrono::milliseconds modifierWait{20};
    static constexpr int modifierWaitLimit = 50;
    static constexpr platform::ClipboardSaveLimits readLimits{std::chrono::milliseconds(200),
                                                              std::chrono::milliseconds(500)};
    // The copy's owner has just answered the copy key, so it is alive; on a
    // busy machine it may take longer to hand its text over.
    static constexpr platform::ClipboardSaveLimits copyReadLimits{std::chrono::milliseconds(2000),
                                                                  std::chrono::milliseconds(3000)};

    SelectionCopy(SelectionSources sources, std::unique_ptr<QuickDefineTimers> timers);
    ~SelectionCopy();
    SelectionCopy(const SelectionCopy&) = delete;
    SelectionCopy& operator=(const SelectionCopy&) = delete;

    // Starts getting the selection; `done` runs once, on the main loop. A
    // request while one runs is refused (false).
    bool start(std::function<void(SelectionOutcome)> done);
    bool isRunning() const { return running_; }

  private:
    void afterStartDelay(std::uint64_t run);
    void userContentsRead(std::uint64_t run, platform::ClipboardSaveResult saved);
    void postCopyWhenModifiersReleased(std::uint64_t run, int waits);
    void poll(std::uint64_t run, int polls);
    void copyArrived(std::uint64_t run);
    void finish(SelectionOutcome outcome);

    SelectionSources sources_;
    std::unique_ptr<QuickDefineTimers> timers_;
    std::function<void(SelectionOutcome)> done_;
    std::optional<platform::ClipboardContents> userContents_;
    long countBeforeCopy_ = 0;
    std::uint64_t run_ = 0;
    bool running_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quickdefine
