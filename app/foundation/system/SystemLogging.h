#pragma once
// Logging categories of the process and system services. The application's
// logger is not there yet; until then their trace lines go through Qt's
// categorised logging, off unless QT_LOGGING_RULES turns them on.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcProcess)
Q_DECLARE_LOGGING_CATEGORY(lcSystem)
Q_DECLARE_LOGGING_CATEGORY(lcLoginItem)
