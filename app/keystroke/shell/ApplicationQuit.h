#pragma once
// Quitting the program from the tray, the control socket or a link: it ends
// whatever window is open. Asking the toolkit to quit is not enough, since
// it gives up as soon as one window refuses to close (the set editor only
// hides, quick define cancels instead), and the program would go on.

namespace keystroke::shell {

// On the next turn of the event loop: every visible window is asked to close
// (the set editor saves the set it shows, forms and quick define cancel), the
// settings are written, and every running event loop ends, the nested ones
// of open dialogs included. The pending saves of the sets are written where
// the program's main loop returns. Further calls until then do nothing.
void quitApplication();

}  // namespace keystroke::shell
