#pragma once
// How long the user has not touched keyboard or pointer.
namespace platform {

class IdleTime {
  public:
    virtual ~IdleTime() = default;
    // Seconds since the last user input, -1 when the system cannot tell.
    virtual double idleSeconds() = 0;
};

}  // namespace platform
