#include "platform/DesktopServices.h"

#include <mutex>

#include "platform/Clock.h"
#include "platform/x11/LinuxProcessSource.h"
#include "platform/x11/LinuxSystemFacts.h"
#include "platform/x11/X11IdleTime.h"
#include "platform/x11/X11WindowSystem.h"

namespace platform {

namespace {

std::mutex servicesMutex;
DesktopServices installed;

}  // namespace

DesktopServices DesktopServices::current() {
    std::lock_guard lock(servicesMutex);
    if (!installed.windows) {
        installed.windows = x11::openApplicationWindowSystem();
    }
    if (!installed.processes) {
        installed.processes = std::make_shared<x11::LinuxProcessSource>();
    }
    if (!installed.system) {
        installed.system = std::make_shared<x11::LinuxSystemFacts>();
    }
    if (!installed.idle) {
        installed.idle = std::make_shared<x11::X11IdleTime>(x11::applicationDisplayName());
    }
    if (!installed.clock) {
        installed.clock = std::make_shared<SystemClock>();
    }
    return installed;
}

void DesktopServices::install(DesktopServices services) {
    std::lock_guard lock(servicesMutex);
    installed = std::move(services);
}

}  // namespace platform
