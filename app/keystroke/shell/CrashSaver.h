#pragma once
// Starts the program again after a crash. The relaunch is prepared (path and
// arguments copied into fixed buffers) before any handler is installed; the
// handler itself only calls fork, execve and _exit, which are safe in a
// signal handler, so it never touches the allocator or a lock of a process
// that may be damaged.
#include <QString>
#include <QStringList>
#include <QVariant>

namespace keystroke::shell::CrashSaver {

// The signals a crash arrives with on Linux.
const QList<int>& crashSignals();  // SIGSEGV, SIGILL, SIGABRT, SIGTRAP, SIGBUS

// Prepares the child: the executable with the single argument "-relaunch".
bool setupRelaunchTask(const QString& executablePath);
// Installs the handler for the signal (1 to 31; others are ignored).
void rescueFromSignal(int signalNumber);
bool isInstalled(int signalNumber);
// The program ends on purpose (a quit, an ending signal, the session's
// end): whatever happens from here on starts nothing again. Safe in a
// signal handler.
void standDown() noexcept;

// The relaunch guard: false when three relaunches happened within 60 s (the
// third-last entry of "RelaunchDates" is at most 60 s old), so that a crash at
// every start does not loop.
bool shouldInstallHandlers(const QVariant& relaunchDates, double nowSecondsSinceEpoch);

// Restores the default action of every signal it handled (tests).
void resetForTesting();

}  // namespace keystroke::shell::CrashSaver
