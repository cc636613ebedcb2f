#pragma once
// The schedule of set saves that the core refused: each such set is tried
// again after a delay that doubles with every failure in a row (2 s, 4 s, 8 s
// ... at most 10 minutes), and a run of failures is reported so that the
// status menu can show it. Time comes from an injected clock; the set list
// asks `dueSets` on its own timer (or after `nextDueIn`) and saves those again.
#include <QObject>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

#include "platform/Clock.h"

class StorageSaveRetry : public QObject {
    Q_OBJECT
  public:
    // Failures in a row (of any set) from which the state counts as repeated failure.
    static constexpr int repeatedFailureThreshold = 3;
    static constexpr std::chrono::seconds firstDelay{2};
    static constexpr std::chrono::seconds longestDelay{600};

    // The key under which refused tombstones wait (QMCore::retryPendingTombstones).
    static inline const QString deletionsKey = QStringLiteral("deletions");

    explicit StorageSaveRetry(const platform::Clock* clock = nullptr, QObject* parent = nullptr);

    void setClock(const platform::Clock* clock);
    // A save of the set failed (with the core's reason) / succeeded.
    void noteFailure(const QString& setUuid, const QString& reason);
    void noteSuccess(const QString& setUuid);

    // Sets whose retry time has come.
    QStringList dueSets() const;
    // Time until the earliest retry; none when nothing waits.
    std::optional<std::chrono::milliseconds> nextDueIn() const;
    bool isWaiting(const QString& setUuid) const { return entries_.contains(setUuid); }
    int failuresInARow(const QString& setUuid) const;
    // The wait after that many failures in a row (at least one).
    static std::chrono::milliseconds delayAfterFailures(int failures);
    QString lastFailure(const QString& setUuid) const;
    // Whether saving failed repeatedly and has not succeeded since.
    bool hasRepeatedFailure() const { return repeatedFailure_; }
    void clear();

  Q_SIGNALS:
    void repeatedFailureChanged(bool failing);

  private:
    struct Entry {
        int failures = 0;
        platform::Clock::Monotonic due;
        QString reason;
    };
    platform::Clock::Monotonic now() const;
    void updateRepeatedFailure();

    const platform::Clock* clock_ = nullptr;
    platform::SystemClock systemClock_;
    QHash<QString, Entry> entries_;
    bool repeatedFailure_ = false;
};
