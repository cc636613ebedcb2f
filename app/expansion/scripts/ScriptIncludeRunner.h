#pragma once
// What runs the scripts the include functions meet: script-language markers
// (/Shell, /Python3 …), executable items of the includes folder and
// AppleScript items. The include functions call it through their installable
// runner, so tests can put a recorder in its place.
#include "expansion/ExpansionText.h"

class ExpansionProcessor;
struct IncludeScriptCall;

namespace ScriptIncludeRunner {

// Runs the call; it is only made when the expansion may run scripts.
ExpansionText run(ExpansionProcessor& processor, const IncludeScriptCall& call);

}  // namespace ScriptIncludeRunner
