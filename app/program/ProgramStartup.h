#pragma once
// The steps of a start that come before the program's parts: the hooks of
// the foundation, becoming this user's one instance, and the crash rescue.
#include <QStringList>

#include <functional>

#include "foundation/QMURLServer.h"
#include "keystroke/shell/StatusFacts.h"

namespace keystroke::shell {
class InstanceLock;
}
namespace platform::x11 {
class X11SessionFacts;
}

namespace program {

// The hooks the foundation and the keystroke side ask (the keyboard source,
// the typing buffer's environment, the pacing, the process model, the set
// list's options), the legacy-folder move before the set list loads, and the
// script commands of the variables and set documents.
void installFoundationHooks();

enum class InstanceOutcome { Become, HandedOver, Failed };

// Takes the lock, or hands the arguments to the instance that holds it. An
// instance that holds the lock but never answers is ended as the setting
// "quitOther" says, and only when the lock file names a process of this
// user running this program. With `handOverURL` the start carries a URL that
// the instance's URL socket takes: tried while the instance is still
// starting (nobody listens yet), for up to `kURLHandOverWaitMilliseconds`.
using URLHandOver = std::function<QMURLServer::HandOverResult()>;
inline constexpr int kURLHandOverWaitMilliseconds = 60000;
// How long a relaunch waits for the launching process to give up the lock.
inline constexpr int kRelaunchLockWaitMilliseconds = 20000;
InstanceOutcome acquireInstance(keystroke::shell::InstanceLock& lock, bool relaunch,
                                const QStringList& arguments,
                                const URLHandOver& handOverURL = {});

// The session's facts for the status supervision, from the X server and
// the desktop.
keystroke::shell::StatusFacts sessionFacts(platform::x11::X11SessionFacts& source);

// Crash handlers restart the program, unless three restarts came within a
// minute; a start after a crash notes its date for that guard.
void installCrashRescue(bool relaunched);

}  // namespace program
