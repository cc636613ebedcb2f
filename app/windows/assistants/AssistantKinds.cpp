// The assistants of the application, one registration line per kind, in
// sections so that kinds are added without touching the others' lines. Each
// assistant's header declares its registration function.
#include "windows/assistants/AssistantRegistry.h"

// Input fields and calculations.
#include "windows/assistants/InputFieldAssistant.h"

// Dates, times, date languages, time zones, control markers.
#include "windows/assistants/ControlAssistant.h"
#include "windows/assistants/DateAssistant.h"
#include "windows/assistants/DateLanguageAssistant.h"
#include "windows/assistants/TimeZoneAssistant.h"

// Keys.
#include "windows/assistants/KeyAssistant.h"

// Scripts.
#include "windows/assistants/ScriptAssistant.h"

namespace assistants {

void registerAssistantKinds() {
    // Input fields and calculations.
    registerInputFieldAssistant();

    // Dates, times, date languages, time zones, control markers.
    registerDateAndTimeAssistants();
    registerDateLanguageAssistant();
    registerTimeZoneAssistant();
    registerControlAssistant();

    // Keys.
    registerKeyAssistant();

    // Scripts.
    registerScriptAssistant();
}

}  // namespace assistants
