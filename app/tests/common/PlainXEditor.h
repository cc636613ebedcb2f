#pragma once
// A window of a plain Xlib client that edits one line of text as the
// simplest editors do: typed characters replace the selection, Left and
// Right move the caret (with Shift they select), BackSpace and Delete remove
// the selection or one character, Home and End go to the ends, Return is a
// line break. It reads its keys on a connection of its own, so its text is
// what the window received, whoever typed it. Include it after the Qt
// headers (Xlib's macros).
#include <QString>

#include <algorithm>
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace app_test {

class PlainXEditor {
  public:
    // On the display named, or the test's own (DISPLAY).
    explicit PlainXEditor(const char* displayName = nullptr) : display_(XOpenDisplay(displayName)) {
        if (display_ == nullptr)
            return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 60, 60, 420, 120, 1, 0,
                                      0xffffff);
        XStoreName(display_, window_, "plain editor");
        XClassHint hint{};
        char name[] = "plaineditor";
        char className[] = "PlainEditor";
        hint.res_name = name;
        hint.res_class = className;
        XSetClassHint(display_, window_, &hint);
        XWMHints hints{};
        hints.flags = InputHint;
        hints.input = True;
        XSetWMHints(display_, window_, &hints);
        XSelectInput(display_, window_, KeyPressMask);
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    ~PlainXEditor() {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    PlainXEditor(const PlainXEditor&) = delete;
    PlainXEditor& operator=(const PlainXEditor&) = delete;

    bool ready() const { return window_ != 0; }
    Window window() const { return window_; }
    QString text() {
        readKeys();
        return text_;
    }
    // Starts a new text; keys still on their way are read first.
    void clear() {
        readKeys();
        text_.clear();
        caret_ = anchor_ = 0;
    }

  private:
    void readKeys() {
        while (display_ != nullptr && XPending(display_) > 0) {
            XEvent event{};
            XNextEvent(display_, &event);
            if (event.type == KeyPress)
                press(event.xkey);
        }
    }
    void removeSelection() {
        const int from = std::min(caret_, anchor_);
        text_.remove(from, std::abs(caret_ - anchor_));
        caret_ = anchor_ = from;
    }
    void insert(const QString& typed) {
        removeSelection();
        text_.insert(caret_, typed);
        caret_ = anchor_ = caret_ + int(typed.size());
    }
    void moveTo(int position, bool select) {
        caret_ = std::clamp(position, 0, int(text_.size()));
        if (!select)
            anchor_ = caret_;
    }
    void press(XKeyEvent& key) {
        char buffer[32];
        KeySym symbol = NoSymbol;
        const int length = XLookupString(&key, buffer, sizeof buffer, &symbol, nullptr);
        const bool shift = (key.state & ShiftMask) != 0;
        switch (symbol) {
            case XK_Left:
                moveTo(caret_ == anchor_ || shift ? caret_ - 1 : std::min(caret_, anchor_), shift);
                return;
            case XK_Right:
                moveTo(caret_ == anchor_ || shift ? caret_ + 1 : std::max(caret_, anchor_), shift);
                return;
            case XK_Home:
                moveTo(0, shift);
                return;
            case XK_End:
                moveTo(int(text_.size()), shift);
                return;
            case XK_BackSpace:
            case XK_Delete:
                if (caret_ == anchor_)
                    moveTo(symbol == XK_BackSpace ? caret_ - 1 : caret_ + 1, true);
                removeSelection();
                return;
            case XK_Return:
            case XK_KP_Enter:
                insert(QStringLiteral("\n"));
                return;
            default:
                break;
        }
        if ((key.state & ControlMask) != 0 || length <= 0)
            return;
        const QString typed = QString::fromLocal8Bit(buffer, length);
        if (!typed.isEmpty() && typed.front().isPrint())
            insert(typed);
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    QString text_;
    int caret_ = 0;
    int anchor_ = 0;
};

}  // namespace app_test
