#include "windows/quicksearch/QuickDefineCopy.h"

#include <QCoreApplication>
#include <QTimer>

#include "foundation/Logger.h"
#include "keystroke/LWKeyboard.h"
#include "keystroke/LWPostingQueue.h"

namespace quickdefine {

namespace {

class QtQuickDefineTimers final : public QuickDefineTimers {
  public:
    void after(std::chrono::milliseconds delay, std::function<void()> call) override {
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(call));
    }
};

}  // namespace

std::unique_ptr<QuickDefineTimers> makeQtQuickDefineTimers() {
    return std::make_unique<QtQuickDefineTimers>();
}

int copyKeyCode() {
    constexpr int kCopyKeyFallback = 8;
    const std::shared_ptr<LWKeyboard> keyboard = LWKeyboard::currentKeyboard();
    if (!keyboard)
        return kCopyKeyFallback;
    int code = keyboard->keyCodeForCommandKeyLabeled(QStringLiteral("c"));
    if (code < 0)
        code = keyboard->keyCodeForKeyLabeled(QStringLiteral("C"));
    if (code < 0) {
        Logger::logWithLevel(Logger::Info, "Cannot locate C on keyboard \"%@\"", keyboard->layoutName());
        code = kCopyKeyFallback;
    }
    return code;
}

bool postCopyKey(keystroke::LWPostingQueue& queue) {
    // The shortcut modifier of copy on this desktop is Control.
    constexpr std::uint16_t kCopyModifiers = 0x1000;
    queue.pauseEvents();
    queue.postKey(copyKeyCode(), kCopyModifiers);
    queue.resumeEvents();
    return true;
}

SelectionCopy::SelectionCopy(SelectionSources sources, std::unique_ptr<QuickDefineTimers> timers)
    : sources_(std::move(sources)), timers_(std::move(timers)) {}

SelectionCopy::~SelectionCopy() { *alive_ = false; }

bool SelectionCopy::start(std::function<void(SelectionOutcome)> done) {
    if (running_)
        return false;
    running_ = true;
    done_ = std::move(done);
    userContents_.reset();
    const std::uint64_t run = ++run_;
    timers_->after(startDelay, [this, alive = alive_, run] {
        if (*alive)
            afterStartDelay(run);
    });
    return true;
}

void SelectionCopy::afterStartDelay(std::uint64_t run) {
    if (sources_.primaryText) {
        const std::optional<QString> primary = sources_.primaryText();
        if (primary && !primary->isEmpty()) {
            Logger::logWithLevel(-1, "QuickDefine: highlighted text of %d characters", int(primary->size()));
            SelectionOutcome outcome;
            outcome.contents[QStringLiteral("text/plain")] = primary->toUtf8();
            outcome.source = SelectionSource::Primary;
            finish(std::move(outcome));
            return;
        }
    }
    if (sources_.clipboard == nullptr) {
        finish({});
        return;
    }
    // The user's contents first: they go back once the copy was read.
    sources_.clipboard->saveInBackground(
        readLimits, [this, alive = alive_, run](platform::ClipboardSaveResult saved) {
            if (*alive && run == run_)
                userContentsRead(run, std::move(saved));
        });
}

void SelectionCopy::userContentsRead(std::uint64_t run, platform::ClipboardSaveResult saved) {
    userContents_ = std::move(saved.contents);
    if (!userContents_)
        Logger::logWithLevel(Logger::Info, "QuickDefine: the clipboard could not be kept: %@", saved.failure);
    postCopyWhenModifiersReleased(run, 0);
}

void SelectionCopy::postCopyWhenModifiersReleased(std::uint64_t run, int waits) {
    if (sources_.modifiersHeld && sources_.modifiersHeld()) {
        if (waits < modifierWaitLimit) {
            timers_->after(modifierWait, [this, alive = alive_, run, waits] {
                if (*alive && run == run_)
                    postCopyWhenModifiersReleased(run, waits + 1);
            });
            return;
        }
        Logger::logWithLevel(-1, "QuickDefine: modifiers still held, copying all the same");
    }
    countBeforeCopy_ = sources_.clipboard->changeCount();
    if (!sources_.postCopy || !sources_.postCopy()) {
        Logger::logWithLevel(-1, "QuickDefine: the copy key could not be posted");
        SelectionOutcome outcome;
        outcome.contents = userContents_.value_or(platform::ClipboardContents{});
        finish(std::move(outcome));
        return;
    }
    timers_->after(pollInterval, [this, alive = alive_, run] {
        if (*alive && run == run_)
            poll(run, 1);
    });
}

void SelectionCopy::poll(std::uint64_t run, int polls) {
    if (sources_.clipboard->changeCount() != countBeforeCopy_) {
        timers_->after(settleDelay, [this, alive = alive_, run] {
            if (*alive && run == run_)
                copyArrived(run);
        });
        return;
    }
    if (polls < pollLimit) {
        timers_->after(pollInterval, [this, alive = alive_, run, polls] {
            if (*alive && run == run_)
                poll(run, polls + 1);
        });
        return;
    }
    Logger::logWithLevel(-1, "Could not copy selection for QuickDefine.");
    if (userContents_) {
        SelectionOutcome outcome;
        outcome.contents = *userContents_;
        finish(std::move(outcome));
        return;
    }
    // The user's contents could not be read before: read them now.
    sources_.clipboard->saveInBackground(
        readLimits, [this, alive = alive_, run](platform::ClipboardSaveResult saved) {
            if (!*alive || run != run_)
                return;
            SelectionOutcome outcome;
            outcome.contents = saved.contents.value_or(platform::ClipboardContents{});
            finish(std::move(outcome));
        });
}

void SelectionCopy::copyArrived(std::uint64_t run) {
    sources_.clipboard->saveInBackground(
        copyReadLimits, [this, alive = alive_, run](platform::ClipboardSaveResult copied) {
            if (!*alive || run != run_)
                return;
            SelectionOutcome outcome;
            outcome.source = SelectionSource::Copied;
            if (copied.contents) {
                outcome.contents = std::move(*copied.contents);
            } else {
                Logger::logWithLevel(Logger::Info, "QuickDefine: the copy could not be read: %@",
                                     copied.failure);
                outcome.source = SelectionSource::ClipboardAsItWas;
                outcome.contents = userContents_.value_or(platform::ClipboardContents{});
            }
            // The copy was only a means to read the selection: the user's
            // own contents go back.
            if (userContents_) {
                sources_.clipboard->restore(*userContents_);
                outcome.restored = true;
            }
            finish(std::move(outcome));
        });
}

void SelectionCopy::finish(SelectionOutcome outcome) {
    running_ = false;
    userContents_.reset();
    auto done = std::move(done_);
    done_ = nullptr;
    if (done)
        done(std::move(outcome));
}

}  // namespace quickdefine
