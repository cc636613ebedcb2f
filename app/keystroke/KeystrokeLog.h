#pragma once
// Diagnostic lines of the keystroke road. A narrow seam over Qt's logging
// until the application's own logger is wired in: levels -1 (trace) and 0
// (debug) go to debug output, 1 to info, 2 to warning, 3 to critical. Nothing
// the user types is ever passed here; callers log counts, key codes and
// character classes instead.
#include <QString>

namespace keystroke {

void log(int level, const QString& message);
// Whether a line of that level would be written: callers on the typing path
// skip formatting lines nobody reads.
bool logEnabled(int level);

}  // namespace keystroke
