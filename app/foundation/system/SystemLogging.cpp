#include "foundation/system/SystemLogging.h"

// Trace lines: debug messages off by default.
Q_LOGGING_CATEGORY(lcProcess, "quillmate.process", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSystem, "quillmate.system", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLoginItem, "quillmate.loginitem", QtInfoMsg)
