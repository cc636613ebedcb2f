#include "keystroke/LWPostingQueue.h"

#include <algorithm>
#include <exception>
#include <typeinfo>

#include "foundation/Logger.h"

namespace keystroke {

namespace {

bool isControl(char16_t unit) {
    return unit < 0x20;
}
bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

std::chrono::nanoseconds toNanoseconds(double seconds) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(std::max(0.0, seconds)));
}

}  // namespace

LWPostingQueue::LWPostingQueue(const platform::Clock& clock, PostingSink& sink,
                               ResumeScheduler& scheduler)
    : clock_(clock), sink_(sink), scheduler_(scheduler) {}

LWPostingQueue::~LWPostingQueue() {
    scheduler_.cancel();
}

void LWPostingQueue::pauseEvents() {
    if (paused_)
        return;
    Logger::logMessage(-1, QStringLiteral("+++ pauseEvents"));
    paused_ = true;
    sink_.outputStarting();
}

void LWPostingQueue::resetEventQueue() {
    const bool wasPaused = paused_;
    scheduler_.cancel();
    waiting_.reset();
    generated_.clear();
    blocked_.clear();
    paused_ = false;
    usePostingEventQueue_ = true;
    if (wasPaused)
        sink_.outputFinished();
}

void LWPostingQueue::insertBlockedEvent(const PostedKey& key, std::size_t index) {
    if (paused_) {
        blocked_.insert(blocked_.begin() + std::min(index, blocked_.size()), key);
    } else if (sink_.canPost()) {
        sink_.replayUserEvent(key);
    } else {
        Logger::logMessage(-1, QStringLiteral("cannot post event"));
    }
}

void LWPostingQueue::append(Item item) {
    if (item.kind == Item::Kind::Delay)
        scheduledDelays_.push_back(item.seconds);
    generated_.push_back(std::move(item));
}

void LWPostingQueue::postEvent(const PostedKey& key) {
    if (queueing()) {
        append(Item{Item::Kind::Key, key, 0, {}, {}});
    } else if (sink_.canPost()) {
        sink_.postKey(key);
    } else {
        Logger::logMessage(-1, QStringLiteral("cannot post event"));
    }
}

void LWPostingQueue::postDelay(double seconds) {
    // A pause outside a paused queue cannot be kept without blocking the
    // caller; pausing here keeps what follows in order behind it instead.
    if (!usePostingEventQueue_)
        return;
    if (!paused_) {
        pauseEvents();
        scheduleResume(0);
    }
    append(Item{Item::Kind::Delay, {}, std::max(0.0, seconds), {}, {}});
}

void LWPostingQueue::postCondition(std::function<bool()> condition, double timeout) {
    if (!queueing())
        return;
    append(Item{Item::Kind::Condition, {}, timeout, std::move(condition), {}});
}

void LWPostingQueue::postDummyEventWithTimeout(double) {
    if (queueing())
        append(Item{Item::Kind::Wake, {}, 0, {}, {}});
    else
        sink_.wakeFrontApplication();
}

void LWPostingQueue::postAction(std::function<void()> action) {
    if (queueing())
        append(Item{Item::Kind::Action, {}, 0, {}, std::move(action)});
    else if (action)
        action();
}

void LWPostingQueue::postNext(const std::function<void()>& post) {
    std::deque<Item> rest;
    rest.swap(generated_);
    post();
    for (Item& item : rest)
        generated_.push_back(std::move(item));
}

std::uint64_t LWPostingQueue::eventFlagsForCarbonModifiers(std::uint16_t carbon) {
    std::uint64_t flags = 0;
    if (carbon & 0x400)
        flags |= 0x10000;
    if (carbon & 0x200)
        flags |= 0x20000;
    if (carbon & 0x1000)
        flags |= 0x40000;
    if (carbon & 0x800)
        flags |= 0x80000;
    if (carbon & 0x100)
        flags |= 0x100000;
    return flags;
}

void LWPostingQueue::postKey(int keyCode, std::uint16_t carbonModifiers) {
    if (keyCode < 0)
        return;
    const auto flags = eventFlagsForCarbonModifiers(carbonModifiers);
    postEvent(PostedKey{keyCode, flags, true, {}});
    postEvent(PostedKey{keyCode, flags, false, {}});
}

void LWPostingQueue::releaseKeyAlways(int keyCode) {
    postEvent(PostedKey{keyCode, 0, false, {}});
}

std::vector<std::size_t> LWPostingQueue::postingParts(const QString& text) {
    std::vector<std::size_t> ends;
    const auto* units = reinterpret_cast<const char16_t*>(text.utf16());
    std::size_t start = 0;
    const std::size_t total = static_cast<std::size_t>(text.size());
    while (start < total) {
        if (ends.size() == maxParts)
            return {};
        const char16_t* r = units + start;
        const std::size_t n = total - start;
        std::size_t w = std::min(n, maxPartLength);
        std::size_t e = 0;
        while (e < w && r[e] == u' ')
            ++e;
        while (e < w && r[e] != u' ')
            ++e;
        if (e + 1 < w && r[e] == u' ' && r[e + 1] == u' ')
            w = e + 1;
        std::size_t length = 0;
        if (isControl(r[0])) {
            length = 1;
        } else if (w < n) {
            std::size_t j = w;
            while (j > 0 && isControl(r[j]))
                --j;
            length = isLowSurrogate(r[j]) ? (j == 0 ? 0 : j - 1) : j;
        } else {
            length = n;
            while (length > 0 && isControl(r[length - 1]))
                --length;
        }
        if (length == 0)
            return {};
        start += length;
        ends.push_back(start);
    }
    return ends;
}

bool LWPostingQueue::postKeyboardString(const QString& given, double delay,
                                        const PostingDelays& delays) {
    if (given.isEmpty())
        return true;
    // Line breaks go out as the Return key: "\r\n" is one of them, and cut
    // into two parts (a control character is a part of its own) it would
    // type two.
    QString text = given;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!sink_.canPost()) {
        Logger::logMessage(-1, QStringLiteral("posting requires an output connection"));
        return false;
    }
    const auto ends = postingParts(text);
    if (ends.empty()) {
        Logger::logMessage(-1, QStringLiteral("no parts for posting keyboard string"));
        return false;
    }
    if (!sink_.canInsertText(text)) {
        Logger::logWithLevel(Logger::Info,
                             "text of %lld characters cannot be typed on this keyboard layout",
                             static_cast<long long>(text.size()));
        return false;
    }
    sink_.prepareText(text);
    auto waitStep = [&] {
        if (delay <= 0)
            return;
        postDelay(delay / 2);
        postDummyEventWithTimeout(0.25);
        postDelay(delay / 2);
    };
    if (delays.keyStringDelay1 > 0)
        postDelay(delays.keyStringDelay1);
    std::size_t begin = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        if (i == 1 && delays.keyStringDelay2 > 0)
            postDelay(delays.keyStringDelay2);
        if (i >= 2 && delays.keyStringDelay3 > 0)
            postDelay(delays.keyStringDelay3);
        waitStep();
        const QString part =
            text.mid(static_cast<qsizetype>(begin), static_cast<qsizetype>(ends[i] - begin));
        postEvent(PostedKey{releasedKeyCode_, 0, true, part});
        postEvent(PostedKey{releasedKeyCode_, 0, false, part});
        postDelay(delays.partDelay);
        begin = ends[i];
    }
    waitStep();
    if (delays.keyStringDelayEnd > 0)
        postDelay(delays.keyStringDelayEnd);
    return true;
}

void LWPostingQueue::scheduleResume(double seconds) {
    scheduler_.schedule(toNanoseconds(seconds), [this] { resumeEvents(); });
    if (paused_)
        sink_.outputContinues(scheduledTimeLeft());
}

std::chrono::nanoseconds LWPostingQueue::scheduledTimeLeft() const {
    double seconds = 0;
    if (waiting_) {
        const auto now = clock_.now();
        if (now < waitUntil_)
            seconds += Seconds(waitUntil_ - now).count();
    }
    for (const Item& item : generated_) {
        if (item.kind == Item::Kind::Delay || item.kind == Item::Kind::Condition)
            seconds += std::max(0.0, item.seconds);
    }
    seconds += double(blocked_.size() + 1) * userReplayInterval;
    return toNanoseconds(seconds);
}

LWPostingQueue::Pass LWPostingQueue::playGenerated() {
    if (!usePostingEventQueue_) {
        Logger::logMessage(
            -1, QStringLiteral("### bypassed event queue with %1 events").arg(generated_.size()));
        generated_.clear();
        waiting_.reset();
    }
    const auto now = clock_.now();
    if (waiting_) {
        if (now < waitUntil_) {
            const double remaining = Seconds(waitUntil_ - now).count();
            if (waiting_->kind == Item::Kind::Condition && !waiting_->condition()) {
                scheduleResume(std::min(0.01, remaining));
                return Pass::Scheduled;
            }
            if (waiting_->kind == Item::Kind::Delay) {
                scheduleResume(remaining);
                return Pass::Scheduled;
            }
        }
        waiting_.reset();
    }
    while (!generated_.empty()) {
        Item item = std::move(generated_.front());
        generated_.pop_front();
        switch (item.kind) {
            case Item::Kind::Key:
                sink_.postKey(item.key);
                break;
            case Item::Kind::Wake:
                sink_.wakeFrontApplication();
                break;
            case Item::Kind::Action:
                if (item.action)
                    item.action();
                break;
            case Item::Kind::Delay:
                if (item.seconds > 0) {
                    waitUntil_ = now + toNanoseconds(item.seconds);
                    waiting_ = std::move(item);
                    scheduleResume(waiting_->seconds);
                    return Pass::Scheduled;
                }
                break;
            case Item::Kind::Condition:
                if (item.condition && !item.condition() && item.seconds > 0) {
                    waitUntil_ = now + toNanoseconds(item.seconds);
                    waiting_ = std::move(item);
                    scheduleResume(std::min(0.01, waiting_->seconds));
                    return Pass::Scheduled;
                }
                break;
        }
    }
    return Pass::Done;
}

void LWPostingQueue::cancelAfterException(const QString& what) {
    Logger::logWithLevel(Logger::Warning, "TAP queued expansion cancelled after exception %@",
                         what);
    generated_.clear();
    waiting_.reset();
}

void LWPostingQueue::resumeEvents() {
    if (!paused_)
        return;
    if (!sink_.canPost()) {
        // Nothing can be typed; the user's keys still belong to the user.
        Logger::logMessage(-1, QStringLiteral("cannot post blocked events"));
        auto held = std::move(blocked_);
        for (const auto& key : held)
            sink_.replayUserEvent(key);
        resetEventQueue();
        return;
    }
    // An exception while the generated events play (an action, a
    // condition, the output) cancels what remains of the expansion; the
    // user's held keys still come back, after it.
    try {
        if (playGenerated() == Pass::Scheduled)
            return;
    } catch (const std::exception& error) {
        cancelAfterException(QString::fromLocal8Bit(typeid(error).name()));
    } catch (...) {
        cancelAfterException(QStringLiteral("unknown exception"));
    }
    if (!blocked_.empty()) {
        const PostedKey key = blocked_.front();
        blocked_.pop_front();
        try {
            sink_.replayUserEvent(key);
        } catch (...) {
            Logger::logWithLevel(Logger::Warning, "TAP blocked event skipped after exception %@",
                                 QStringLiteral("exception"));
        }
        scheduleResume(userReplayInterval);
        return;
    }
    resetEventQueue();
}

}  // namespace keystroke
