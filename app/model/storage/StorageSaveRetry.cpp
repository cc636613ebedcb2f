#include "model/storage/StorageSaveRetry.h"

#include <algorithm>

StorageSaveRetry::StorageSaveRetry(const platform::Clock* clock, QObject* parent)
    : QObject(parent), clock_(clock) {}

void StorageSaveRetry::setClock(const platform::Clock* clock) {
    clock_ = clock;
}

platform::Clock::Monotonic StorageSaveRetry::now() const {
    return clock_ != nullptr ? clock_->now() : systemClock_.now();
}

void StorageSaveRetry::noteFailure(const QString& setUuid, const QString& reason) {
    Entry& entry = entries_[setUuid];
    ++entry.failures;
    entry.due = now() + delayAfterFailures(entry.failures);
    entry.reason = reason;
    updateRepeatedFailure();
}

void StorageSaveRetry::noteSuccess(const QString& setUuid) {
    if (entries_.remove(setUuid) > 0) {
        updateRepeatedFailure();
    }
}

QStringList StorageSaveRetry::dueSets() const {
    QStringList due;
    const auto current = now();
    for (auto it = entries_.constBegin(); it != entries_.constEnd(); ++it) {
        if (it->due <= current) {
            due.append(it.key());
        }
    }
    due.sort();
    return due;
}

std::optional<std::chrono::milliseconds> StorageSaveRetry::nextDueIn() const {
    if (entries_.isEmpty()) {
        return std::nullopt;
    }
    auto earliest = entries_.constBegin()->due;
    for (const Entry& entry : entries_) {
        earliest = std::min(earliest, entry.due);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(earliest - now());
    return std::max(left, std::chrono::milliseconds(0));
}

std::chrono::milliseconds StorageSaveRetry::delayAfterFailures(int failures) {
    std::chrono::milliseconds delay = firstDelay;
    for (int i = 1; i < failures && delay < longestDelay; ++i) {
        delay *= 2;
    }
    return std::min<std::chrono::milliseconds>(delay, longestDelay);
}

int StorageSaveRetry::failuresInARow(const QString& setUuid) const {
    return entries_.value(setUuid).failures;
}

QString StorageSaveRetry::lastFailure(const QString& setUuid) const {
    return entries_.value(setUuid).reason;
}

void StorageSaveRetry::clear() {
    entries_.clear();
    updateRepeatedFailure();
}

void StorageSaveRetry::updateRepeatedFailure() {
    bool failing = false;
    for (const Entry& entry : entries_) {
        failing = failing || entry.failures >= repeatedFailureThreshold;
    }
    if (failing != repeatedFailure_) {
        repeatedFailure_ = failing;
        Q_EMIT repeatedFailureChanged(failing);
    }
}
