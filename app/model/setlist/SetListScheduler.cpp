#include "model/setlist/SetListScheduler.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <utility>

// --- Qt event loop --------------------------------------------------------------------

struct QtSetListScheduler::State {
    QElapsedTimer clock;
    TimerId nextId = 1;
    QHash<TimerId, QTimer*> timers;
};

QtSetListScheduler::QtSetListScheduler() : state_(std::make_shared<State>()) {
    state_->clock.start();
}

QtSetListScheduler::~QtSetListScheduler() {
    for (QTimer* timer : std::as_const(state_->timers)) {
        timer->stop();
        timer->deleteLater();
    }
    state_->timers.clear();
}

QDateTime QtSetListScheduler::now() const {
    return QDateTime::currentDateTimeUtc();
}

std::int64_t QtSetListScheduler::monotonicMs() const {
    return state_->clock.elapsed();
}

SetListScheduler::TimerId QtSetListScheduler::startTimer(std::int64_t delayMs,
                                                         std::function<void()> action) {
    const TimerId id = state_->nextId++;
    auto* timer = new QTimer;
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    std::weak_ptr<State> weak = state_;
    QObject::connect(timer, &QTimer::timeout, timer, [weak, id, timer, action = std::move(action)] {
        if (const auto state = weak.lock()) {
            state->timers.remove(id);
        }
        timer->deleteLater();
        action();
    });
    state_->timers.insert(id, timer);
    timer->start(static_cast<int>(std::max<std::int64_t>(delayMs, 0)));
    return id;
}

void QtSetListScheduler::cancelTimer(TimerId id) {
    if (QTimer* timer = state_->timers.take(id)) {
        timer->stop();
        timer->deleteLater();
    }
}

bool QtSetListScheduler::isTimerPending(TimerId id) const {
    return state_->timers.contains(id);
}

// --- Manual time ------------------------------------------------------------------------

ManualSetListScheduler::ManualSetListScheduler(QDateTime start) : start_(std::move(start)) {}

std::int64_t ManualSetListScheduler::monotonicMs() const {
    elapsedMs_ += costPerReading_;
    return elapsedMs_;
}

QDateTime ManualSetListScheduler::now() const {
    return start_.addMSecs(elapsedMs_);
}

SetListScheduler::TimerId ManualSetListScheduler::startTimer(std::int64_t delayMs,
                                                             std::function<void()> action) {
    const TimerId id = nextId_++;
    timers_.emplace(Due{elapsedMs_ + std::max<std::int64_t>(delayMs, 0), id}, std::move(action));
    return id;
}

void ManualSetListScheduler::cancelTimer(TimerId id) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->first.id == id) {
            timers_.erase(it);
            return;
        }
    }
}

bool ManualSetListScheduler::isTimerPending(TimerId id) const {
    for (const auto& [due, action] : timers_) {
        if (due.id == id) {
            return true;
        }
    }
    return false;
}

void ManualSetListScheduler::advance(std::int64_t ms) {
    const std::int64_t end = elapsedMs_ + ms;
    while (!timers_.empty() && timers_.begin()->first.at <= end) {
        auto first = timers_.begin();
        elapsedMs_ = std::max(elapsedMs_, first->first.at);
        std::function<void()> action = std::move(first->second);
        timers_.erase(first);
        action();
    }
    elapsedMs_ = std::max(elapsedMs_, end);
}
