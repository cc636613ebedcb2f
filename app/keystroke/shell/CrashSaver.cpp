#include "keystroke/shell/CrashSaver.h"

#include <QDateTime>
#include <QFile>

#include <csignal>
#include <cstring>

#include <unistd.h>

#include "foundation/Logger.h"
#include "keystroke/shell/RelaunchDates.h"

extern char** environ;

namespace keystroke::shell::CrashSaver {

namespace {

constexpr std::size_t kPathBytes = 4096;
char gPath[kPathBytes];
char gArgument[] = "-relaunch";
char* gArgv[3] = {gPath, gArgument, nullptr};
volatile sig_atomic_t gPrepared = 0;
std::uint32_t gInstalled = 0;  // bit n: the handler of signal n is ours

void crashHandler(int) {
    if (gPrepared != 0) {
        const pid_t child = fork();
        if (child == 0) {
            execve(gPath, gArgv, environ);
            _exit(127);
        }
    }
    _exit(1);
}

}  // namespace

const QList<int>& crashSignals() {
    static const QList<int> signals = {SIGSEGV, SIGILL, SIGABRT, SIGTRAP, SIGBUS};
    return signals;
}

bool setupRelaunchTask(const QString& executablePath) {
    Logger::logWithLevel(Logger::Debug, "executable path: %@", executablePath);
    const QByteArray native = QFile::encodeName(executablePath);
    if (native.isEmpty() || static_cast<std::size_t>(native.size()) >= kPathBytes) {
        return false;
    }
    std::memcpy(gPath, native.constData(), static_cast<std::size_t>(native.size()));
    gPath[native.size()] = '\0';
    gPrepared = 1;
    return true;
}

void rescueFromSignal(int signalNumber) {
    if (signalNumber < 1 || signalNumber > 31) {
        return;
    }
    Logger::logWithLevel(Logger::Debug, "rescue from signal %d", signalNumber);
    if ((gInstalled & (1U << signalNumber)) != 0) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = crashHandler;
    sigemptyset(&action.sa_mask);
    // A second crash inside the handler ends the process the default way.
    action.sa_flags = SA_RESETHAND;
    if (sigaction(signalNumber, &action, nullptr) == 0) {
        gInstalled |= 1U << signalNumber;
    }
}

void standDown() noexcept {
    gPrepared = 0;
}

bool isInstalled(int signalNumber) {
    return signalNumber >= 1 && signalNumber <= 31 && (gInstalled & (1U << signalNumber)) != 0;
}

bool shouldInstallHandlers(const QVariant& relaunchDates, double nowSeconds) {
    const QVariantList dates = relaunchDates.toList();
    if (dates.size() <= 2) {
        return true;
    }
    const std::optional<QDateTime> when = RelaunchDates::read(dates.at(dates.size() - 3));
    if (!when) {
        Logger::logWithLevel(Logger::Warning, "getting relaunch dates failed");
        return true;
    }
    const double ago = nowSeconds - double(when->toMSecsSinceEpoch()) / 1000.0;
    Logger::logWithLevel(Logger::Debug, "relaunch 3 was %1.0f sec ago", ago);
    return !(ago > 0 && ago <= 60);
}

void resetForTesting() {
    for (int signalNumber = 1; signalNumber <= 31; ++signalNumber) {
        if ((gInstalled & (1U << signalNumber)) != 0) {
            std::signal(signalNumber, SIG_DFL);
        }
    }
    gInstalled = 0;
    gPrepared = 0;
}

}  // namespace keystroke::shell::CrashSaver
