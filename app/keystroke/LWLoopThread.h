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

// The stand-alone tunnel that would hold every key and mouse event and let
// them through one at a time. Nothing in the application uses it, and X11
// offers no filtering tap to build it on: enabling answers a clear error.
class LWTapTunnel {
  public:
    // The reason the tunnel cannot run, or an empty text on success.
    QString enable();
    bool isEnabled() const { return false; }
    static const QString unavailableMessage;
};

}  // namespace keystroke
