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

#include <chrono>
#include <memory>
#include <optional>

#include "platform/Clipboard.h"

struct _XDisplay;

namespace platform::x11 {

// The X connection of one read, closed with it.
using SelectionConnection = std::unique_ptr<_XDisplay, void (*)(_XDisplay*)>;
// Opens it on the calling thread (empty when the display cannot be
// reached). A worker must not open its own while another thread of the
// program may hold the server grabbed: the opening waits for the server
// while holding Xlib's lock for the whole process, which that thread's next
// extension request (XTest, XInput) waits for in turn, and neither goes on.
SelectionConnection openSelectionConnection(const QByteArray& displayName);

// Blocks until done or the limits pass; a target that times out, or whose
// transfer the server refuses, fails the whole read.
ClipboardSaveResult readClipboardSelection(const QByteArray& displayName,
                                           ClipboardSaveLimits limits);
// The same for another selection by its name ("PRIMARY"). A selection
// without an owner reads as empty contents.
ClipboardSaveResult readSelection(const QByteArray& displayName, const char* selection,
                                  ClipboardSaveLimits limits);
// The same on a connection opened beforehand, which the read closes.
ClipboardSaveResult readSelection(SelectionConnection connection, const char* selection,
                                  ClipboardSaveLimits limits);

// When the selection's owner took it, as the owner itself answers (its
// TIMESTAMP target); nothing when it has no owner or gives no such answer
// before `limit`. Closes the connection.
std::optional<unsigned long> readSelectionTimestamp(SelectionConnection connection,
                                                    const char* selection,
                                                    std::chrono::milliseconds limit);

}  // namespace platform::x11
