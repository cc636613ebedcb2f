// The capture's view of where the keys go: the keyboard focus as the server
// moves it, read on the capture's own connection, where the focus changes
// arrive in the very order of the raw key events. A key read late (after
// a window manager's switch that followed it) is so still told apart from
// one typed after the switch: each key carries the top-level window that
// had the focus when the server took it, or that another client held the
// keyboard grabbed then.
//
// The focus events of a move between two top-level windows reach only
// those windows and the ones inside them, never the root: each top-level
// window (a child of the root) is watched, and so is the root, which a
// grab on it (a window manager's switcher) and a focus on no window reach.
// While another client holds the keyboard grabbed, the keys go to it and
// to no window.
#include "platform/x11/InputCaptureX11.h"

// Qt headers before Xlib, whose macros (Status, Bool) break them.
#include "platform/TypingTrace.h"
#include "platform/x11/FocusTopLevelX11.h"
#include "platform/x11/KeyboardGrabProbe.h"

#include <X11/Xlib.h>

namespace platform::x11 {

void InputCaptureX11::watchFocus() {
    Window root = DefaultRootWindow(display_);
    // Selected before the tree is read: a window made meanwhile is
    // announced, one already there is listed.
    XSelectInput(display_, root, SubstructureNotifyMask | FocusChangeMask);
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display_, root, &rootReturn, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i)
            watchTopLevel(children[i]);
        if (children)
            XFree(children);
    }
    focusTopLevel_ = focusTopLevelWindow(display_);
    typingTrace("focus top-level %lx at the start", focusTopLevel_);
}

void InputCaptureX11::stopWatchingFocus() {
    XSelectInput(display_, DefaultRootWindow(display_), NoEventMask);
    topLevels_.clear();
    focusTopLevel_ = 0;
    keyboardGrabbed_ = false;
    grabEndedAt_.reset();
}

void InputCaptureX11::watchTopLevel(unsigned long window) {
    // A window gone before the request comes is an error the connection's
    // trap drops.
    XSelectInput(display_, Window(window), FocusChangeMask);
    topLevels_.insert(window);
}

void InputCaptureX11::noteWindowEvent(const XEvent& event) {
    const Window root = DefaultRootWindow(display_);
    switch (event.type) {
        case CreateNotify:
            if (event.xcreatewindow.parent == root)
                watchTopLevel(event.xcreatewindow.window);
            return;
        case ReparentNotify:
            // A client's window goes into a window manager's frame (the
            // frame is the top-level window then), or back to the root.
            if (event.xreparent.parent == root)
                watchTopLevel(event.xreparent.window);
            else
                topLevels_.erase(event.xreparent.window);
            return;
        case DestroyNotify:
            topLevels_.erase(event.xdestroywindow.window);
            if (focusTopLevel_ == event.xdestroywindow.window)
                focusTopLevel_ = 0;
            return;
        case FocusIn:
        case FocusOut:
            break;
        default:
            // Other news of the root's children (a move, a map) says
            // nothing of the keyboard.
            return;
    }
    const XFocusChangeEvent& focus = event.xfocus;
    const bool onRoot = focus.window == root;
    if ((!onRoot && !topLevels_.contains(focus.window)) || focus.detail == NotifyPointer)
        return;  // a window inside a top-level one, or the pointer's
    if (focus.mode == NotifyUngrab) {
        // The grab is over (the master keyboard has one at a time): the
        // focus comes back, and a FocusIn of its own tells where.
        if (keyboardGrabbed_) {
            typingTrace("focus: the grab is over");
            // A window manager's switcher may move the focus to the window
            // chosen only after it let go: keys may reach the window
            // before meanwhile. One that moved it while it held the
            // keyboard is done.
            if (!focusMovedInGrab_)
                grabEndedAt_ = clock_.now();
        }
        keyboardGrabbed_ = false;
        if (event.type == FocusOut)
            return;
    } else if (focus.mode == NotifyGrab) {
        // Another client grabbed the keyboard, or moved its grab to another
        // window (a window manager's switcher, to its list of windows): the
        // keys go to that client, whatever the focus.
        if (event.type == FocusIn) {
            if (!keyboardGrabbed_) {
                typingTrace("focus: the keyboard is grabbed on %lx", focus.window);
                focusMovedInGrab_ = false;
            }
            keyboardGrabbed_ = true;
            grabEndedAt_.reset();
        }
        return;
    }
    if (event.type == FocusIn) {
        // On the root: the focus is on no window, on the root itself, or
        // follows the pointer; a key's window is not known then.
        focusTopLevel_ = onRoot ? 0 : focus.window;
        // The focus back where it was when the grab ends is no move.
        if (focus.mode != NotifyUngrab) {
            grabEndedAt_.reset();
            focusMovedInGrab_ = keyboardGrabbed_ && !onRoot;
        }
        typingTrace("focus top-level %lx", focusTopLevel_);
    } else if (focus.detail != NotifyInferior && focusTopLevel_ == focus.window) {
        // Out of the window whose inside had it: the FocusIn that tells
        // where it went comes next.
        focusTopLevel_ = 0;
    }
}

void InputCaptureX11::checkFocusFollowed() {
    // Our own hold grabs keyboards too, which the probe may see.
    if (!running_ || holding_)
        return;
    // The answers come after every event the server sent before them: with
    // none of them left to read, what was followed must be what they say.
    // A focus moved into a window made a moment before (before its events
    // were asked for) is not followed, and is taken from here on.
    const bool grabbedNow = grabProbe_ && grabProbe_->grabbedByAnotherClient();
    const unsigned long now = focusTopLevelWindow(display_);
    if (XEventsQueued(display_, QueuedAlready) > 0) {
        readQueuedLater();
        return;
    }
    if (keyboardGrabbed_ && !grabbedNow) {
        typingTrace("focus: no grab, not grabbed as followed");
        keyboardGrabbed_ = false;
        grabEndedAt_ = clock_.now();
    }
    if (now != focusTopLevel_) {
        typingTrace("focus top-level %lx, not %lx as followed", now, focusTopLevel_);
        if (now != 0 && !topLevels_.contains(now))
            watchTopLevel(now);
        focusTopLevel_ = now;
        grabEndedAt_.reset();
    }
}

bool InputCaptureX11::focusMaySoonMove() const {
    return grabEndedAt_ && !keyboardGrabbed_ && clock_.now() - *grabEndedAt_ < kFocusSettleBound;
}

std::optional<unsigned long> InputCaptureX11::keysGoNow() {
    // Asked before an output begins: the server's answer, not what was
    // read so far.
    if (keyboardGrabbed_)
        return InputEvent::kNoWindow;
    if (const unsigned long now = focusTopLevelWindow(display_); now != 0)
        return now;
    return std::nullopt;
}

std::optional<unsigned long> InputCaptureX11::keysGoTo() const {
    if (keyboardGrabbed_)
        return InputEvent::kNoWindow;
    if (focusTopLevel_ != 0)
        return focusTopLevel_;
    return std::nullopt;
}

}  // namespace platform::x11
