#include "foundation/system/MainThreadWaits.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <utility>

namespace mainthreadwaits {

namespace {

std::function<void()>& installedService() {
    static std::function<void()> service;
    return service;
}

bool onMainThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

}  // namespace

void setServiceDuringWait(std::function<void()> service) {
    installedService() = std::move(service);
}

bool wantsServiceDuringWait() {
    return installedService() && onMainThread();
}

void serveDuringMainThreadWait() {
    if (!wantsServiceDuringWait()) {
        return;
    }
    using Clock = std::chrono::steady_clock;
    static bool serving = false;
    static Clock::time_point lastServed;
    const Clock::time_point now = Clock::now();
    // A wait that wakes often (a child writing much) must not spend its
    // time on the service.
    if (serving || now - lastServed < std::chrono::milliseconds(20)) {
        return;
    }
    serving = true;
    lastServed = now;
    installedService()();
    serving = false;
}

}  // namespace mainthreadwaits
