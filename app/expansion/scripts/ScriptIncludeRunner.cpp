#include "expansion/scripts/ScriptIncludeRunner.h"

#include "expansion/ExpansionProcessor.h"
#include "expansion/functions/IncludeItems.h"
#include "expansion/scripts/ExecutableItems.h"
#include "expansion/scripts/ScriptMarkers.h"

namespace ScriptIncludeRunner {

ExpansionText run(ExpansionProcessor& processor, const IncludeScriptCall& call) {
    const bool runScripts = processor.scriptsAllowed();
    switch (call.kind) {
        case IncludeScriptCall::Kind::language: {
            static const ExpansionVariables none;
            return ScriptMarkers::scriptMarkerResult(processor, call.name, call.parameter,
                                                     call.variables ? *call.variables : none, runScripts);
        }
        case IncludeScriptCall::Kind::executable:
            return ExecutableItems::runExecutableItem(processor, call.path, call.evaluatedParameter,
                                                      runScripts);
        case IncludeScriptCall::Kind::appleScriptSource:
        case IncludeScriptCall::Kind::compiledAppleScript:
            return ExecutableItems::appleScriptItemResult(processor, call.path, call.evaluatedParameter,
                                                          runScripts);
    }
    return ExpansionText();
}

}  // namespace ScriptIncludeRunner
