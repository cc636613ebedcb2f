// Acting on another process: quitting it politely and then by force, killing
// it, hiding it, bringing it forward and waiting until it answers.
#include <csignal>
#include <thread>

#include "foundation/system/LWProcess.h"
#include "foundation/system/SystemLogging.h"
#include "platform/DesktopServices.h"
#include "platform/ProcessSource.h"
#include "platform/WindowSystem.h"

namespace {

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// Polls once a millisecond until the process has ended or the time-out has
// passed. Waiting for another process is real time, whatever clock the
// snapshots run on.
bool waitForEnd(const LWProcess& process, double timeoutSeconds, std::size_t& attempts) {
    const Steady::time_point start = Steady::now();
    while (secondsSince(start) < timeoutSeconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++attempts;
        if (!process.isStillRunning()) {
            return true;
        }
    }
    return !process.isStillRunning();
}

}  // namespace

bool LWProcess::quitRunningApplicationWithTimeout(double timeoutSeconds) {
    const QString processName = name();
    if (unixPID() == 0) {
        qCDebug(lcProcess) << "cannot quit" << processName << ": no pid";
        return false;
    }
    const platform::DesktopServices desktop = platform::DesktopServices::current();

    // Polite phase: an application with windows is asked to close them, as
    // its close button would (it may still ask to save); one without windows
    // gets SIGTERM. The request is made once: repeating a close request would
    // stack up the application's save questions.
    Steady::time_point start = Steady::now();
    std::size_t attempts = 0;
    const bool asked = desktop.windows->requestClose(psn_.pid) ||
                       desktop.processes->sendSignal(psn_.pid, psn_.startTicks, SIGTERM);
    if (!asked && !isStillRunning()) {
        ++attempts;
        qCDebug(lcProcess, "quit %s: process stopped after %1.3fs (%zu attempts)",
                qUtf8Printable(processName), secondsSince(start), attempts);
        return true;
    }
    if (waitForEnd(*this, timeoutSeconds, attempts)) {
        qCDebug(lcProcess, "quit %s: terminated after %1.3fs (%zu attempts)",
                qUtf8Printable(processName), secondsSince(start), attempts);
        return true;
    }

    // Forced phase.
    start = Steady::now();
    attempts = 0;
    if (!desktop.processes->sendSignal(psn_.pid, psn_.startTicks, SIGKILL) && !isStillRunning()) {
        ++attempts;
        qCDebug(lcProcess, "force-quit %s: process stopped after %1.3fs (%zu attempts)",
                qUtf8Printable(processName), secondsSince(start), attempts);
        return true;
    }
    if (waitForEnd(*this, timeoutSeconds, attempts)) {
        qCDebug(lcProcess, "force-quit %s: terminated after %1.3fs (%zu attempts)",
                qUtf8Printable(processName), secondsSince(start), attempts);
        return true;
    }
    qCDebug(lcProcess) << "quitting" << processName << "failed";
    return false;
}

void LWProcess::quit() {
    if (!quitRunningApplicationWithTimeout(4.0)) {
        // There is no further way to ask: both phases have been tried.
        qCWarning(lcProcess) << "could not quit" << name();
    }
}

bool LWProcess::forceQuit() {
    if (unixPID() == 0) {
        return false;
    }
    // The signal goes only to the process that started at our start time,
    // never to one that took over its id.
    const bool sent = platform::DesktopServices::current().processes->sendSignal(
        psn_.pid, psn_.startTicks, SIGKILL);
    qCDebug(lcProcess, "kill %d: %s", int(psn_.pid), sent ? "sent" : "not sent");
    return sent;
}

void LWProcess::wakeUp() {
    // A desktop application here needs no wake-up call to take events; only a
    // stopped process would, and that was stopped on purpose.
    qCDebug(lcProcess) << "wake up" << name();
}

void LWProcess::setHidden(bool hidden) {
    platform::DesktopServices::current().windows->setIconified(psn_.pid, hidden);
    if (!hidden) {
        platform::DesktopServices::current().windows->activate(psn_.pid, false);
    }
}

void LWProcess::setFrontProcess() {
    platform::DesktopServices::current().windows->activate(psn_.pid, false);
}

void LWProcess::setFrontProcessFrontWindowOnly() {
    platform::DesktopServices::current().windows->activate(psn_.pid, true);
}

void LWProcess::temporarilySwitchOut() {
    if (Pointer self = currentProcess()) {
        self->setFrontProcess();
    }
    setFrontProcessFrontWindowOnly();
    wakeUp();
}

bool LWProcess::waitUntilResponding(double timeoutSeconds) {
    const Steady::time_point start = Steady::now();
    const bool answered = platform::DesktopServices::current().windows->ping(
        psn_.pid, std::chrono::milliseconds(qint64(timeoutSeconds * 1000)));
    const double elapsed = secondsSince(start);
    if (elapsed > 0.1) {
        qCDebug(lcProcess, "event time = %1.6f (max. %1.3f)%s", elapsed, timeoutSeconds,
                answered ? "" : " ***");
    }
    return answered;
}

void LWProcess::sendAppleEventClassEventIDTimeout(const QString& eventClass, const QString& eventID,
                                                  double timeoutSeconds) {
    qCDebug(lcProcess) << "++ before send" << eventClass << eventID << name();
    waitUntilResponding(timeoutSeconds);
    qCDebug(lcProcess) << "++ after send";
}

void LWProcess::sendAppleEventClassEventID(const QString& eventClass, const QString& eventID) {
    if (eventClass == QLatin1String("aevt") && eventID == QLatin1String("quit")) {
        if (!platform::DesktopServices::current().windows->requestClose(psn_.pid))
            qCDebug(lcProcess) << "quitting" << name() << "failed (no window to ask)";
        return;
    }
    qCDebug(lcProcess) << "*** event error: no receiver for" << eventClass << eventID << "here";
}

void LWProcess::sendAppleEventClassEventIDParameter(const QString& eventClass,
                                                    const QString& eventID,
                                                    const QString& parameter) {
    qCDebug(lcProcess) << "AESend: no receiver for" << eventClass << eventID << "with" << parameter
                       << "here";
}

void LWProcess::installAXObserver() {
    if (axObserverTried_)
        return;
    axObserverTried_ = true;
    qCDebug(lcProcess) << "install AX observer for" << name();
    qCDebug(lcProcess) << "AX Notifications: Could not create observer for" << name();
}

void LWProcess::addAXNotification(const QString& notification) {
    installAXObserver();
    qCDebug(lcProcess) << "AX Notifications: Could not add notification" << notification << "for"
                       << name();
}

void LWProcess::removeAXNotification(const QString&) {
    // Without an observer there is nothing to remove.
}

void LWProcess::unregisterAXNotifications() {
    if (axObserverTried_)
        qCDebug(lcProcess) << "remove AX observer for" << name();
}
