#pragma once
// The top-level window around the X input focus: the child of the root (a
// window manager's frame, or a client's window where no manager frames it)
// that holds the focus window or is it. The keys the server takes go into
// it; a manager's switch moves the focus from one such window to another.
struct _XDisplay;

namespace platform::x11 {

// Asked of the server on the caller's own connection, so that the answer
// comes in order with the events that connection reads. 0 when the focus is
// on no window, on the root, or follows the pointer, and when a window on
// the way up vanished meanwhile: the connection's error trap takes that
// error (Xlib's default handler would end the process).
unsigned long focusTopLevelWindow(_XDisplay* display);

}  // namespace platform::x11
