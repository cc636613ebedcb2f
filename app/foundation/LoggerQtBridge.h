#pragma once
// Routes the application's own Qt logging categories ("quillmate.*") into
// Logger: their debug lines become trace lines (-1), warnings warnings and
// criticals errors, so one threshold and one sink decide what is written.
// Messages of other categories keep Qt's own handling.
namespace LoggerQtBridge {

void install();

}  // namespace LoggerQtBridge
