#include "keystroke/PrimarySelectionKeeper.h"

#include <chrono>
#include <cmath>

#include "foundation/Logger.h"
#include "platform/TypingTrace.h"

namespace keystroke {

PrimarySelectionKeeper::PrimarySelectionKeeper(platform::Clipboard& clipboard, TimerFactory timers)
    : clipboard_(clipboard), timers_(std::move(timers)) {}

PrimarySelectionKeeper::~PrimarySelectionKeeper() {
    *alive_ = false;
}

bool PrimarySelectionKeeper::hasPendingRestore() const {
    return timer_ && timer_->isActive();
}

bool PrimarySelectionKeeper::isWatchingForLateTakes() const {
    return watch_ && watch_->isActive();
}

void PrimarySelectionKeeper::save() {
    if (inExpansion_)
        return;
    inExpansion_ = true;
    // What the selection does from now on is this expansion's business.
    stopWatch();
    if (hasPendingRestore()) {
        timer_->stop();
        return;
    }
    const long count = clipboard_.primaryChangeCount();
    if (saved_ && count == restoredCount_) {
        // Still the copy put back after the last expansion.
        savedCount_ = count;
        platform::typingTrace("primary still the copy put back (#%ld)", count);
        return;
    }
    saved_.reset();
    saving_ = true;
    const unsigned number = ++readNumber_;
    auto alive = alive_;
    // The read's own limits: an owner that does not answer in time leaves
    // the selection as the expansion makes it rather than hold up the keys.
    platform::ClipboardSaveLimits limits;
    limits.perTarget = std::chrono::milliseconds(300);
    limits.total = std::chrono::milliseconds(int(saveWaitSeconds * 1000) - 100);
    clipboard_.savePrimaryInBackground(
        limits, [this, alive, number, count](platform::ClipboardSaveResult result) {
            if (!*alive || number != readNumber_)
                return;
            saving_ = false;
            if (!result.contents) {
                if (!result.failure.isEmpty())
                    Logger::logWithLevel(Logger::Info, "primary selection not saved: %@",
                                         result.failure);
                return;
            }
            saved_ = std::move(result.contents);
            savedCount_ = count;
            platform::typingTrace("primary saved (#%ld)", count);
        });
}

void PrimarySelectionKeeper::restoreAfter(double seconds, std::function<bool()> holdWhile) {
    inExpansion_ = false;
    if (saving_) {
        // The expansion went on without the copy: what arrives now may
        // already be the expansion's own selection.
        saving_ = false;
        ++readNumber_;
        Logger::logMessage(Logger::Info, QStringLiteral("primary selection not saved in time"));
        platform::typingTrace("primary not saved in time");
        return;
    }
    if (!saved_)
        return;
    armRestore(seconds, std::move(holdWhile));
}

void PrimarySelectionKeeper::armRestore(double seconds, std::function<bool()> holdWhile) {
    // How often a held restore looks again.
    constexpr double kHoldPoll = 0.1;
    if (!timer_)
        timer_ = timers_();
    auto alive = alive_;
    timer_->start(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::duration<double>(seconds)),
                  [this, alive, holdWhile = std::move(holdWhile)] {
                      if (!*alive)
                          return;
                      if (holdWhile && holdWhile())
                          armRestore(kHoldPoll, holdWhile);
                      else
                          restoreNow();
                  });
}

void PrimarySelectionKeeper::restoreNow() {
    if (timer_)
        timer_->stop();
    if (!saved_)
        return;
    if (clipboard_.primaryChangeCount() == savedCount_ ||
        clipboard_.primaryChangeCount() == restoredCount_) {
        platform::typingTrace("primary not taken (#%ld): not restored", clipboard_.primaryChangeCount());
        return;  // nobody took it: the user's own selection is still there
    }
    lateRestoresLeft_ = maxLateRestores;
    putBack();
}

void PrimarySelectionKeeper::putBack() {
    clipboard_.restorePrimary(*saved_);
    restoredCount_ = clipboard_.primaryChangeCount();
    lastLookCount_ = restoredCount_;
    platform::typingTrace("primary restored (#%ld)", restoredCount_);
    Logger::logMessage(Logger::Trace, QStringLiteral("primary selection restored"));
    watchLooksLeft_ = int(std::lround(lateTakeWatchSeconds / lateTakeLookSeconds));
    watchLateTakes();
}

void PrimarySelectionKeeper::watchLateTakes() {
    if (!watch_)
        watch_ = timers_();
    auto alive = alive_;
    watch_->start(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::duration<double>(lateTakeLookSeconds)),
                  [this, alive] {
                      if (!*alive || !saved_)
                          return;
                      const long count = clipboard_.primaryChangeCount();
                      const bool taken = count != restoredCount_;
                      // A take still under way (the owner changed since the
                      // last look) is waited out, even past the watch's end.
                      const bool settled = count == lastLookCount_;
                      lastLookCount_ = count;
                      if (taken && settled) {
                          if (lateRestoresLeft_-- <= 0) {
                              Logger::logMessage(Logger::Info,
                                                 QStringLiteral("primary selection left to the "
                                                                "application that keeps taking it"));
                              return;
                          }
                          Logger::logMessage(Logger::Trace,
                                             QStringLiteral("primary selection taken again late"));
                          platform::typingTrace("primary taken again late (#%ld)", count);
                          putBack();
                          return;
                      }
                      if (--watchLooksLeft_ > 0 || taken)
                          watchLateTakes();
                  });
}

void PrimarySelectionKeeper::stopWatch() {
    if (watch_)
        watch_->stop();
}

}  // namespace keystroke
