#pragma once
// Machine and system facts from the files every Linux system has.
#include "platform/SystemFacts.h"

namespace platform::x11 {

class LinuxSystemFacts final : public SystemFacts {
  public:
    QString osReleaseText() override;
    QString machine() override;
    QString hardwareModel() override;
    QString machineId() override;
    bool beingTraced() override;
};

}  // namespace platform::x11
