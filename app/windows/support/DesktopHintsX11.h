#pragma once
// Window-manager hints of a top-level window on X11: present on every
// desktop, kept above others and left out of the taskbar and pager. Set on
// the native window before it is mapped and asked of a running window
// manager afterwards. Nothing happens on other platforms.

class QWidget;

namespace support {

// Before the first show (creates the native window).
void setStickyAboveUnlistedBeforeShow(QWidget* window);
// After the window is mapped: asks the window manager for the same states.
void requestStickyAboveUnlisted(QWidget* window);

}  // namespace support
