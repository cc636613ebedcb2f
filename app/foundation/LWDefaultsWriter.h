#pragma once
// Writes the settings file on a worker thread of its own. A write replaces
// the whole file and waits for the disk (2-9 ms), too long for the thread
// that changes a setting, which may be handling a keystroke. Changes that
// arrive in a burst are coalesced: the worker waits a short moment after the
// first and writes only the newest values. flush() writes what is pending
// on the caller's thread at once (quitting, synchronize).
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class LWDefaultsWriter {
  public:
    static constexpr std::chrono::milliseconds kCoalesceDelay{50};

    // Told after each write, on the thread that wrote (the worker or the
    // caller of flush): the reason it failed, or a null text when it worked.
    // It must not wait for whoever calls flush.
    using Listener = std::function<void(const QString& failure)>;

    explicit LWDefaultsWriter(QString path,
                              std::chrono::milliseconds coalesceDelay = kCoalesceDelay,
                              Listener listener = {});
    // Writes what is pending, then ends the worker.
    ~LWDefaultsWriter();
    LWDefaultsWriter(const LWDefaultsWriter&) = delete;
    LWDefaultsWriter& operator=(const LWDefaultsWriter&) = delete;

    // The values the file must hold; replaces whatever is still pending.
    void schedule(const QVariantMap& values);
    // Writes the pending values now; true when the file holds the newest
    // values given (also when nothing was pending and the last write worked).
    bool flush();
    // How many times the file was written (tests).
    int writeCount() const { return writes_.load(); }
    // Why the last write failed; a null text when it worked (or none ran).
    QString lastFailure() const;

  private:
    void run();
    // With fileMutex_ held: takes the pending values and writes them.
    bool writePending();

    const QString path_;
    const std::chrono::milliseconds delay_;
    std::mutex fileMutex_;      // one write at a time, in the order taken
    mutable std::mutex mutex_;  // guards pending_, stop_, lastFailure_
    std::condition_variable wake_;
    std::optional<QVariantMap> pending_;
    bool stop_ = false;
    const Listener listener_;
    bool lastWriteFailed_ = false;  // under fileMutex_
    QString lastFailure_;           // under mutex_
    std::atomic<int> writes_{0};
    std::thread worker_;
};
