#pragma once
// The posting queue's next pass on the Qt event loop: a precise single-shot
// timer, so the user's held keys never wait on a sleeping thread.
#include <QObject>
#include <QTimer>

#include "keystroke/LWPostingQueue.h"

namespace keystroke {

class QtResumeScheduler final : public QObject, public ResumeScheduler {
    Q_OBJECT
  public:
    explicit QtResumeScheduler(QObject* parent = nullptr);
    void schedule(std::chrono::nanoseconds after, std::function<void()> pass) override;
    void cancel() override;

  private:
    QTimer timer_;
    std::function<void()> pass_;
};

}  // namespace keystroke
