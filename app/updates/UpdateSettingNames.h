#pragma once
// The update check's settings that the user's guide names (where updates
// come from, and the schedule's waits), offered to the "pref" command so
// that it lists them with their current values and changes them by name.

namespace updates {

void nameUpdateSettingsForCommands();

}  // namespace updates
