#include "keystroke/LWLoopThread.h"

#include "foundation/Logger.h"

namespace keystroke {

LWLoopThread::LWLoopThread(Handler handler) : handler_(std::move(handler)) {
    worker_ = std::thread([this] { run(); });
}

LWLoopThread::~LWLoopThread() {
    stop();
    if (worker_.joinable())
        worker_.join();
}

bool LWLoopThread::sendMessage(const QString& text) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            Logger::logMessage(-1, QStringLiteral("sendMessage(%1): inactive thread").arg(text));
            return false;
        }
        messages_.push_back(text);
    }
    wake_.notify_one();
    return true;
}

bool LWLoopThread::isReady() const {
    std::lock_guard lock(mutex_);
    return running_ && !stopping_;
}

void LWLoopThread::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        Logger::logMessage(-1, QStringLiteral("stopping"));
        stopping_ = true;
    }
    wake_.notify_one();
}

void LWLoopThread::run() {
    Logger::logMessage(-1, QStringLiteral("thread running"));
    std::unique_lock lock(mutex_);
    running_ = true;
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !messages_.empty(); });
        if (messages_.empty())
            break;  // stopping with nothing left
        const QString text = std::move(messages_.front());
        messages_.pop_front();
        lock.unlock();
        Logger::logMessage(-1, QStringLiteral("message received: %1").arg(text));
        if (handler_)
            handler_(text);
        lock.lock();
    }
    running_ = false;
    Logger::logMessage(-1, QStringLiteral("thread stopped"));
}

}  // namespace keystroke
