#pragma once
// A worker thread with a message queue of its own: texts sent from the owner
// reach the handler on the worker thread, in the order sent. Sending never
// blocks; texts sent before the worker is running wait in the queue.
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace keystroke {

class LWLoopThread {
  public:
    using Handler = std::function<void(const QString&)>;

    explicit LWLoopThread(Handler handler);
    ~LWLoopThread();  // stops and joins the worker
    LWLoopThread(const LWLoopThread&) = delete;
    LWLoopThread& operator=(const LWLoopThread&) = delete;

    // False (and the text dropped, with a log line) once stopped.
    bool sendMessage(const QString& text);
    bool isReady() const;
    // Texts already sent are still handled; later ones are refused.
    void stop();

  private:
    void run();

    Handler handler_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QString> messages_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace keystroke
