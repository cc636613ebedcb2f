#include "keystroke/LWTapTunnel.h"

#include <QTimer>

#include <vector>

#include "foundation/Logger.h"

namespace keystroke {

LWTapTunnel::LWTapTunnel(std::unique_ptr<platform::EventTunnel> desktop)
    : desktop_(std::move(desktop)), timer_(std::make_unique<QTimer>()) {
    timer_->setSingleShot(true);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        Logger::logWithLevel(Logger::Warning, "tunnel time limit reached: letting %d held events through",
                             int(heldEventCount()));
        disable();
    });
}

LWTapTunnel::~LWTapTunnel() {
    std::lock_guard guard(lock_);
    if (isEnabled())
        disable();
    timer_->stop();
}

QString LWTapTunnel::enable() {
    std::lock_guard guard(lock_);
    if (!desktop_)
        return QStringLiteral("Could not create tap: no desktop to hold input on");
    if (desktop_->isHolding())
        return {};
    const QString problem = desktop_->hold([this](const platform::TunnelEvent& event) { tapEvent(event); });
    if (!problem.isEmpty()) {
        const QString reason = QStringLiteral("Could not create tap: %1").arg(problem);
        Logger::logMessage(Logger::Warning, reason);
        return reason;
    }
    restartTimer();
    return {};
}

void LWTapTunnel::disable() {
    std::lock_guard guard(lock_);
    Logger::logWithLevel(Logger::Trace, "disable tunnel port");
    timer_->stop();
    if (!desktop_ || !desktop_->isHolding())
        return;
    // What the person typed meanwhile is theirs: it goes through, in order.
    std::vector<platform::TunnelEvent> rest;
    rest.reserve(tunnelEvents_.size());
    for (const LWEventWrapper& held : tunnelEvents_)
        rest.push_back(held.event());
    tunnelEvents_.clear();
    desktop_->release(rest);
    Logger::logWithLevel(Logger::Trace, "disabled successfully");
}

bool LWTapTunnel::isEnabled() const {
    std::lock_guard guard(lock_);
    return desktop_ && desktop_->isHolding();
}

bool LWTapTunnel::tapEvent(const platform::TunnelEvent& event) {
    Logger::logWithLevel(Logger::Trace, "tap %d", int(event.kind));
    std::lock_guard guard(lock_);
    if (event.kind == platform::TunnelEvent::Kind::DevicesChanged) {
        Logger::logWithLevel(Logger::Trace, "re-enabling tap: %d", int(event.kind));
        const QString problem = desktop_->regrab();
        if (!problem.isEmpty())
            Logger::logWithLevel(Logger::Warning, "tunnel: %@", problem);
        return false;
    }
    Logger::logWithLevel(Logger::Trace, "block event");
    LWEventWrapper wrapper(event);
    Logger::logWithLevel(Logger::Trace, "++ queue event %@", wrapper.description());
    tunnelEvents_.push_back(wrapper);
    return true;
}

void LWTapTunnel::postNextEvent() {
    std::lock_guard guard(lock_);
    if (tunnelEvents_.empty() || !desktop_)
        return;
    const LWEventWrapper next = tunnelEvents_.front();
    tunnelEvents_.pop_front();
    desktop_->pass(next.event());
    if (desktop_->isHolding())
        restartTimer();
}

std::size_t LWTapTunnel::heldEventCount() const {
    std::lock_guard guard(lock_);
    return tunnelEvents_.size();
}

void LWTapTunnel::logEventQueue() const {
    std::lock_guard guard(lock_);
    if (tunnelEvents_.empty()) {
        Logger::logWithLevel(Logger::Trace, "no tunnel events");
        return;
    }
    Logger::logWithLevel(Logger::Trace, "-- %d tunnel events:", int(tunnelEvents_.size()));
    for (std::size_t i = 0; i < tunnelEvents_.size(); ++i)
        Logger::logWithLevel(Logger::Trace, "--- %d: %@", int(i), tunnelEvents_[i].description());
}

void LWTapTunnel::restartTimer() {
    timer_->start(timeLimit_);
}

}  // namespace keystroke
