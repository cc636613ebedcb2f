#include "keystroke/PrimarySelectionKeeper.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "expansion/ExpansionDesktopHost.h"
#include "foundation/Logger.h"
#include "platform/TypingTrace.h"

namespace keystroke {

namespace {

// What deciding a restore may wait for the selection's owner: the person's
// selection stays when its owner does not answer in time.
platform::ClipboardSaveLimits primaryCheckLimits() {
    platform::ClipboardSaveLimits limits;
    limits.perTarget = std::chrono::milliseconds(300);
    limits.total = std::chrono::milliseconds(600);
    return limits;
}

}  // namespace

PrimarySelectionKeeper::PrimarySelectionKeeper(platform::Clipboard& clipboard, TimerFactory timers)
    : clipboard_(clipboard), timers_(std::move(timers)) {}

PrimarySelectionKeeper::~PrimarySelectionKeeper() {
    *alive_ = false;
}

bool PrimarySelectionKeeper::hasPendingRestore() const {
    return checking_ || (timer_ && timer_->isActive());
}

bool PrimarySelectionKeeper::isWatchingForLateTakes() const {
    return watch_ && watch_->isActive();
}

bool PrimarySelectionKeeper::isOwnText(const QString& text) const {
    return isOwnText(text, own_);
}

bool PrimarySelectionKeeper::isOwnText(const QString& text, const OwnPrimaryTexts& own) {
    if (text.isEmpty())
        return false;
    if (own.pasted.contains(text))
        return true;
    const QString& selected = own.selected;
    if (selected.isEmpty())
        return own.selectedLength > 0 && text.size() <= own.selectedLength;
    return selected.endsWith(text) || selected.chopped(1).endsWith(text);
}

void PrimarySelectionKeeper::save(const OwnPrimaryTexts& own) {
    if (inExpansion_) {
        if (own_.selected.isEmpty()) {
            own_.selected = own.selected;
            own_.selectedLength = std::max(own_.selectedLength, own.selectedLength);
        }
        own_.pasted += own.pasted;
        return;
    }
    inExpansion_ = true;
    const OwnPrimaryTexts before = std::exchange(own_, own);
    // What the selection does from now on is this expansion's business.
    stopWatch();
    if (hasPendingRestore()) {
        if (timer_)
            timer_->stop();
        if (checking_) {
            // Its answer would be about the selection before this expansion.
            checking_ = false;
            ++readNumber_;
        }
        if (saved_) {
            keepOrSaveAfterPending(before);
            return;
        }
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

void PrimarySelectionKeeper::keepOrSaveAfterPending(const OwnPrimaryTexts& before) {
    const long count = clipboard_.primaryChangeCount();
    if (count == endCount_) {
        // Untouched since the expansion before ended: what it holds is
        // that expansion's doing, and the copy is still the person's.
        savedCount_ = count;
        platform::typingTrace("primary still the copy of the expansion before (#%ld)", count);
        return;
    }
    // Taken since: by the expansion before's application late (its own
    // text, or nothing), or by the person or another program, whose
    // selection this expansion must give back instead of the older copy.
    saving_ = true;
    const unsigned number = ++readNumber_;
    auto alive = alive_;
    platform::ClipboardSaveLimits limits;
    limits.perTarget = std::chrono::milliseconds(300);
    limits.total = std::chrono::milliseconds(int(saveWaitSeconds * 1000) - 100);
    clipboard_.savePrimaryInBackground(limits, [this, alive, number, count,
                                                before](platform::ClipboardSaveResult result) {
        if (!*alive || number != readNumber_)
            return;
        saving_ = false;
        const std::optional<QString> text =
            result.contents ? ExpansionDesktopHost::plainTextOf(*result.contents) : std::nullopt;
        const bool beforeOwn =
            result.contents && (!text || text->isEmpty() || isOwnText(*text, before));
        if (beforeOwn) {
            savedCount_ = count;
            platform::typingTrace("primary still the copy of the expansion before (#%ld)", count);
            return;
        }
        if (!result.contents) {
            // Not known whose it is now: no copy is put back after this
            // expansion rather than an older one.
            saved_.reset();
            savedCount_ = -1;
            platform::typingTrace("primary not saved (#%ld): %s", count,
                                  result.failure.toUtf8().constData());
            return;
        }
        saved_ = std::move(result.contents);
        savedCount_ = count;
        platform::typingTrace("primary saved (#%ld) in place of the copy before", count);
    });
}

bool PrimarySelectionKeeper::personTypedSinceEnd() const {
    return sinceLastPersonKey_ &&
           sinceLastPersonKey_() < std::chrono::steady_clock::now() - endedAt_;
}

void PrimarySelectionKeeper::restoreAfter(double seconds, std::function<bool()> holdWhile) {
    inExpansion_ = false;
    endCount_ = clipboard_.primaryChangeCount();
    endedAt_ = std::chrono::steady_clock::now();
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
    if (!saved_ || checking_)
        return;
    if (clipboard_.primaryChangeCount() == savedCount_ ||
        clipboard_.primaryChangeCount() == restoredCount_) {
        platform::typingTrace("primary not taken (#%ld): not restored",
                              clipboard_.primaryChangeCount());
        // Nobody took it: the user's own selection is still there. An
        // application busy on a loaded machine may still answer the
        // expansion's selecting keys late: watched as after a restore.
        restoredCount_ = clipboard_.primaryChangeCount();
        lateRestoresLeft_ = maxLateRestores;
        watchFromNow();
        return;
    }
    lateRestoresLeft_ = maxLateRestores;
    putBackIfOwn(false);
}

void PrimarySelectionKeeper::watchFromNow() {
    lastLookCount_ = restoredCount_;
    watchLooksLeft_ = int(std::lround(lateTakeWatchSeconds / lateTakeLookSeconds));
    watchLateTakes();
}

void PrimarySelectionKeeper::putBackIfOwn(bool late, int readsLeft) {
    // Read even when it seems to be ours (the expansion's pasted text): the
    // toolkit may not have heard yet that another program took it.
    checking_ = true;
    const long count = clipboard_.primaryChangeCount();
    const unsigned number = ++readNumber_;
    auto alive = alive_;
    clipboard_.savePrimaryInBackground(
        primaryCheckLimits(),
        [this, alive, number, count, late, readsLeft](platform::ClipboardSaveResult result) {
            if (!*alive || number != readNumber_)
                return;
            checking_ = false;
            if (!saved_)
                return;
            const long now = clipboard_.primaryChangeCount();
            if (now != count) {
                // Taken again while it was read: what was read is not what
                // is there.
                if (readsLeft > 1) {
                    putBackIfOwn(late, readsLeft - 1);
                    return;
                }
                leaveToPerson(now, QStringLiteral("it kept changing while it was read"));
                return;
            }
            if (!result.contents) {
                // Taken only while the expansion's keys played (the person's
                // keys held meanwhile): the expansion's own doing, whatever the
                // owner would say.
                // Unless the person typed since (a selection made by keys in
                // the same owner changes no owner): theirs then, unread.
                if (late || now != endCount_ || personTypedSinceEnd()) {
                    leaveToPerson(
                        now, QStringLiteral("its owner did not answer (%1)").arg(result.failure));
                    return;
                }
                platform::typingTrace(
                    "primary owner did not answer (%s); taken only during the expansion",
                    result.failure.toUtf8().constData());
                putBack();
                return;
            }
            // No text at all: no owner, or an application that still owns the
            // selection after the expansion deleted what its keys selected (Tk
            // then answers only for itself).
            const std::optional<QString> text = ExpansionDesktopHost::plainTextOf(*result.contents);
            platform::typingTrace("primary read (#%ld): %lld characters", now,
                                  static_cast<long long>(text ? text->size() : -1));
            if (result.contents->empty() && clipboard_.primaryHasOwnerNow()) {
                // Read as having no owner (or one that offers nothing at all),
                // yet owned now: another program took it while it was read,
                // before the count heard of it, and a copy put back now would
                // go over its selection. Read again; an owner that still
                // cannot be read is not the expansion's.
                if (readsLeft > 1) {
                    platform::typingTrace("primary owned since it was read: read again");
                    putBackIfOwn(late, readsLeft - 1);
                    return;
                }
                leaveToPerson(now, QStringLiteral("its owner offers nothing that can be read"));
                return;
            }
            if (text && !text->isEmpty() && !isOwnText(*text)) {
                leaveToPerson(now,
                              QStringLiteral("it holds a selection the expansion did not make"));
                return;
            }
            if (late) {
                Logger::logMessage(Logger::Trace,
                                   QStringLiteral("primary selection taken again late"));
                platform::typingTrace("primary taken again late (#%ld)", now);
            }
            putBack();
        });
}

void PrimarySelectionKeeper::leaveToPerson(long count, const QString& why) {
    platform::typingTrace("primary left as it is (#%ld): %s", count, why.toUtf8().constData());
    Logger::logWithLevel(Logger::Trace, "primary selection not restored: %@", why);
    stopWatch();
    saved_.reset();
    savedCount_ = -1;
    restoredCount_ = -1;
}

void PrimarySelectionKeeper::putBack() {
    clipboard_.restorePrimary(*saved_);
    restoredCount_ = clipboard_.primaryChangeCount();
    platform::typingTrace("primary restored (#%ld)", restoredCount_);
    Logger::logMessage(Logger::Trace, QStringLiteral("primary selection restored"));
    watchFromNow();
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
                              Logger::logMessage(
                                  Logger::Info, QStringLiteral("primary selection left to the "
                                                               "application that keeps taking it"));
                              return;
                          }
                          putBackIfOwn(true);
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
