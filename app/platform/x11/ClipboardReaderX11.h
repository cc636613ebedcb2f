#pragma once
// Reads what the CLIPBOARD selection's owner offers, on an X connection of
// its own, so that it can run on a worker thread while the application's
// event loop goes on (and serves the clipboard itself when it owns it). The
// owner is asked for its targets and then for each one, each answer with a
// time limit and all of them with another; large data arriving in
// increments is collected. Targets that only describe the selection
// (TARGETS, MULTIPLE, TIMESTAMP, SAVE_TARGETS, DELETE, ...) are not copied,
// nor are listed atoms that name nothing. X errors of the connection fail
// the read with their reason instead of ending the process.
#include <QByteArray>

#include "platform/Clipboard.h"

namespace platform::x11 {

// Blocks until done or the limits pass; a target that times out, or whose
// transfer the server refuses, fails the whole read.
ClipboardSaveResult readClipboardSelection(const QByteArray& displayName,
                                           ClipboardSaveLimits limits);
// The same for another selection by its name ("PRIMARY"). A selection
// without an owner reads as empty contents.
ClipboardSaveResult readSelection(const QByteArray& displayName, const char* selection,
                                  ClipboardSaveLimits limits);

}  // namespace platform::x11
