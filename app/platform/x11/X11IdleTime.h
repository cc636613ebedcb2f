#pragma once
// Idle time from the X server's screen-saver extension, which counts from the
// last input event of any device.
#include "platform/IdleTime.h"

#include <QByteArray>

#include <memory>

namespace platform::x11 {

class X11IdleTime final : public IdleTime {
  public:
    explicit X11IdleTime(const QByteArray& displayName);
    ~X11IdleTime() override;
    double idleSeconds() override;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform::x11
