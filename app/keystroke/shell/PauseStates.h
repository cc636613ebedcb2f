#pragma once
// The two pause states of expansion and the feedback sound of a change. A
// manual pause stops expansion until it is ended; a temporary pause lets the
// next recognised abbreviation pass unexpanded. Both are decided here as pure
// functions, so the controller and the tests share one table.
#include <QString>

namespace keystroke::shell {

// Who asks for the change: the sound and whether an open sheet refuses it
// depend on it.
enum class PauseSender {
    Menu,        // the tray menu's pause item
    HotKey,      // the pause hot key
    Script,      // another program (socket, link)
    Processing,  // expansion bracketing an input form or a script
    PauseEnded,  // the keystroke side: a temporary pause ran out
};

struct PauseFlags {
    bool manual = false;
    bool temporary = false;
    bool paused() const { return manual || temporary; }
    bool operator==(const PauseFlags&) const = default;
};

struct PauseStep {
    PauseFlags flags;
    bool refused = false;  // nothing changed; the user hears a beep
    QString sound;         // "Up", "Down" or empty for silence
};

// The values of the "pauseSound" setting; empty and unknown values mean the
// standard, "all".
QString normalizedPauseSound(const QString& setting);

// One toggle. While a sheet of the set editor is open the user's and scripts'
// requests are refused; expansion's own bracketing and the end of a
// temporary pause always go through, so the second half of a bracket never
// turns into a manual pause.
PauseStep togglePause(PauseFlags flags, PauseSender sender, bool sheetAttached,
                      const QString& pauseSoundSetting);

// A temporary pause replaces a manual one.
PauseFlags pauseTemporarily(PauseFlags flags);

}  // namespace keystroke::shell
