#pragma once
// The hooks through which later parts of the application plug into the
// foundation and the keystroke engine (the options lookup, the process
// model's questions, the keyboard input source, the typing buffer's
// environment, the key pacing, the login item). A hook that nobody installed
// keeps its neutral answer, which is easy to miss: each one is registered
// here when it is installed, the start-up wiring logs those still missing,
// and the first use of a missing one is logged as a warning. The program's
// composition adds its seams (the services of the expansion processor, the
// rule objects, the keystroke road and the windows), each with a probe of
// what is installed now; --check-hooks reports hooks and seams together.
#include <QString>
#include <QStringList>

#include <functional>

namespace QMHooks {

enum class Hook {
    OptionsLookup,           // the "Extras" set behind the hidden options
    SetAssignmentsInUse,     // the process model: per-application sets in use
    DisableFocusedProcess,   // the process model: the "disableFocusedProcess" setting
    KeyboardSource,          // the current keyboard input source
    TypingBufferEnvironment, // the typing buffer's recording and timing profile
    Pacing,                  // the key generator's pacing for the front application
    LoginItem,               // the login item kept in step with "Start at Login"
};

// A seam of the composed program: a service the processor, the keystroke
// road or the windows ask, with a probe that reads whether the real one is
// installed now (so a seam that was installed and later replaced by a
// neutral default shows as missing too).
struct Seam {
    QString name;
    std::function<bool()> installed;
};

// Every hook, in the order above.
const QList<Hook>& allHooks();
QString name(Hook hook);

void setInstalled(Hook hook, bool installed = true);
bool isInstalled(Hook hook);
// Registers the seams the composition knows (replacing those of the same name).
void registerSeams(const QList<Seam>& seams);
QStringList seamNames();
// The names of the hooks nobody installed and of the seams whose probe
// answers false.
QStringList missingHooks();
// A missing hook was asked: a warning the first time for each hook.
void reportMissingUse(Hook hook);
// Logs one warning naming the missing hooks, if any (the end of the wiring).
void logMissingHooks();
// Forgets every installation and report (tests).
void resetForTesting();

}  // namespace QMHooks
