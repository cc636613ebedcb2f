#include "foundation/LWDefaultsWriter.h"

#include "foundation/LWDefaultsFile.h"
#include "foundation/Logger.h"

LWDefaultsWriter::LWDefaultsWriter(QString path, std::chrono::milliseconds coalesceDelay,
                                   Listener listener)
    : path_(std::move(path)),
      delay_(coalesceDelay),
      listener_(std::move(listener)),
      worker_([this] { run(); }) {}

LWDefaultsWriter::~LWDefaultsWriter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    worker_.join();
    flush();
}

void LWDefaultsWriter::schedule(const QVariantMap& values) {
    {
        std::lock_guard lock(mutex_);
        pending_ = values;
    }
    wake_.notify_all();
}

bool LWDefaultsWriter::flush() {
    std::lock_guard file(fileMutex_);
    return writePending();
}

bool LWDefaultsWriter::writePending() {
    std::optional<QVariantMap> values;
    {
        std::lock_guard lock(mutex_);
        values.swap(pending_);
    }
    if (!values) {
        return !lastWriteFailed_;
    }
    const QString failure = LWDefaultsFile::save(path_, *values);
    ++writes_;
    lastWriteFailed_ = !failure.isNull();
    {
        std::lock_guard lock(mutex_);
        lastFailure_ = failure;
    }
    if (lastWriteFailed_) {
        Logger::logWithLevel(Logger::Error, "cannot save the settings to %@: %@", path_, failure);
    }
    if (listener_) {
        listener_(failure);
    }
    return !lastWriteFailed_;
}

QString LWDefaultsWriter::lastFailure() const {
    std::lock_guard lock(mutex_);
    return lastFailure_;
}

void LWDefaultsWriter::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stop_ || pending_.has_value(); });
        if (stop_) {
            return;  // the destructor writes what is pending
        }
        // Let the rest of a burst arrive; only the newest values are written.
        wake_.wait_for(lock, delay_, [this] { return stop_; });
        if (stop_) {
            return;
        }
        lock.unlock();
        {
            std::lock_guard file(fileMutex_);
            writePending();
        }
        lock.lock();
    }
}
