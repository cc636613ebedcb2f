#pragma once
// The command that expands a rule by its abbreviation in the front
// application: "quillmate://expand?abbreviation=<text>". It types into
// whatever window has the focus, so only this user's own second start (the
// local socket) may ask for it; a link from a web page or another program
// cannot.
#include <QString>

class QMURLCommands;

namespace keystroke {

class KeystrokeStateMachine;

inline constexpr const char* kExpandCommandName = "expand";

void registerExpandByNameCommand(QMURLCommands& commands, KeystrokeStateMachine& machine);

}  // namespace keystroke
