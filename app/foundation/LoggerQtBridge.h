#pragma once
// Routes the application's own Qt logging categories ("quillmate.*") into
// Logger: their debug lines become trace lines (-1), warnings warnings and
// criticals errors, so one threshold and one sink decide what is written.
// Messages of other categories keep Qt's own handling.
#include <QtGlobal>

namespace LoggerQtBridge {

void install();
// Whether a message of our categories of this type would be written once
// its category lets it through: Logger's threshold decides while the bridge
// is installed (it enables every level of our categories); before, always.
bool writes(QtMsgType type);

}  // namespace LoggerQtBridge
