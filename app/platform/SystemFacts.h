#pragma once
// Facts about the machine and the running system.
#include <QString>

namespace platform {

class SystemFacts {
  public:
    virtual ~SystemFacts() = default;

    // The text of the os-release file (KEY=value lines), empty when missing.
    virtual QString osReleaseText() = 0;
    // The machine field of uname ("x86_64", "aarch64"), empty when it fails.
    virtual QString machine() = 0;
    // The hardware's product name, empty when the firmware does not tell.
    virtual QString hardwareModel() = 0;
    // A stable identifier of this installation, empty when missing.
    virtual QString machineId() = 0;
    // Whether a debugger or tracer is attached to this process.
    virtual bool beingTraced() = 0;
};

}  // namespace platform
