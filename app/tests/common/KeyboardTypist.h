#pragma once
// A person typing characters on the keys the layout has for them, on some
// keyboard of the test X server: what reaches the server (which keyboard,
// whose focus, whose modifier state) is the subclass's. Typing runs the
// event loop between keys, as the program under test needs it to.
// Include it after the Qt headers (Xlib's macros).
#include <QChar>
#include <QProcess>
#include <QString>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

class KeyboardTypist {
  public:
    static constexpr unsigned kShiftKeycode = 50;

    virtual ~KeyboardTypist() = default;
    KeyboardTypist(const KeyboardTypist&) = delete;
    KeyboardTypist& operator=(const KeyboardTypist&) = delete;

    virtual bool ready() const = 0;
    // Gives this keyboard's focus to the window.
    virtual void focus(unsigned long window) = 0;
    // Layouts, group and Caps Lock of the keyboard typed on.
    virtual void useLayout(const char* layouts, unsigned group, bool capsLock) = 0;
    virtual void key(unsigned keycode, bool down) = 0;
    // The keycodes held down on the master this keyboard types through.
    virtual std::vector<unsigned> keysDown() = 0;

    void flush() { XSync(display_, False); }
    // The group and Caps Lock the keys are chosen in, when the test gave
    // the keyboard its layout itself.
    void takeLayout(unsigned group, bool capsLock) {
        group_ = group;
        capsLock_ = capsLock;
    }

    // Each key stays down this long before its release (an on-screen
    // keyboard or a remote desktop holds its keys a while).
    void setKeyHold(std::chrono::milliseconds hold) { keyHold_ = hold; }
    // Shift, where a character needs it, is let go of this long after the
    // character's key (a person lets go of Shift late).
    void setShiftLetGo(std::chrono::milliseconds late) { shiftLetGo_ = late; }

    // Types each character on its key (with Shift where needed; with Caps
    // Lock on, letters take Shift to come out as given), with `gap` between
    // characters; false when a character has no key in the layout. With
    // `overlap` a fast typist's way: each key goes down before the one
    // before it comes up (a shifted character lets go of it first).
    bool type(const QString& text, std::chrono::milliseconds gap = std::chrono::milliseconds(0),
              bool overlap = false) {
        longestHold_ = std::chrono::milliseconds(0);
        longestGap_ = std::chrono::milliseconds(0);
        std::optional<std::chrono::steady_clock::time_point> lastSent;
        std::optional<unsigned> stillDown;
        std::chrono::steady_clock::time_point downSince;
        const auto letGo = [&] {
            if (stillDown) {
                key(*stillDown, false);
                noteHold(downSince);
            }
            stillDown.reset();
        };
        const auto wait = [this](std::chrono::milliseconds time) {
            if (time.count() > 0) {
                flush();
                QTest::qWait(int(time.count()));
            }
        };
        for (const QChar c : text) {
            const auto found = keyOf(c);
            if (!found) {
                letGo();
                flush();
                return false;
            }
            bool shift = found->second == 1;
            if (capsLock_ && c.isLetter() && c.toUpper() != c.toLower())
                shift = !shift;
            if (shift || stillDown == found->first)
                letGo();
            if (shift)
                key(kShiftKeycode, true);
            key(found->first, true);
            if (overlap && !shift && keyHold_.count() == 0) {
                letGo();
                stillDown = found->first;
                downSince = std::chrono::steady_clock::now();
            } else {
                letGo();
                wait(keyHold_);
                key(found->first, false);
            }
            if (shift) {
                wait(shiftLetGo_);
                key(kShiftKeycode, false);
            }
            flush();
            const auto sent = std::chrono::steady_clock::now();
            if (lastSent)
                longestGap_ = std::max(
                    longestGap_,
                    std::chrono::duration_cast<std::chrono::milliseconds>(sent - *lastSent));
            lastSent = sent;
            // The event loop runs meanwhile, as the capture needs it to.
            if (gap.count() > 0)
                QTest::qWait(int(gap.count()));
        }
        letGo();
        flush();
        return true;
    }

    // The longest time the last type() held a key down (it holds one until
    // the next key only with overlap), by this process's own clock: a test
    // process the machine stalls holds its key that long, as a person would,
    // and the server repeats it once it is held past the repeat delay.
    std::chrono::milliseconds longestHold() const { return longestHold_; }
    // The longest time between two characters of the last type(), by this
    // process's own clock: a stalled test process pauses in its typing, as
    // a person who stops does.
    std::chrono::milliseconds longestGap() const { return longestGap_; }
    // After how long the server repeats a key held on this keyboard.
    std::chrono::milliseconds repeatDelay() const {
        unsigned delay = 0, interval = 0;
        if (!display_ || !XkbGetAutoRepeatRate(display_, xkbDevice(), &delay, &interval))
            return std::chrono::milliseconds(660);
        return std::chrono::milliseconds(delay);
    }
    // Whether the last type() held a key long enough for the server to
    // repeat it: the typist stalled, whatever the program did.
    bool stalledPastRepeat() const { return longestHold_ >= repeatDelay(); }

    // Lets go of every key still down (after a failed run).
    void releaseAll() {
        for (const unsigned keycode : keysDown())
            key(keycode, false);
        flush();
    }

  protected:
    KeyboardTypist() = default;

    // The keyboard whose settings (repeat) count for these keys.
    virtual unsigned xkbDevice() const = 0;

    // Runs setxkbmap for the server's keyboards, or for one master device.
    static void setLayoutOf(const QByteArray& displayName, const char* layouts,
                            std::optional<int> device = std::nullopt) {
        QStringList arguments{QStringLiteral("-display"), QString::fromLocal8Bit(displayName)};
        if (device)
            arguments << QStringLiteral("-device") << QString::number(*device);
        arguments << QString::fromLatin1(layouts);
        QProcess::execute(QStringLiteral("setxkbmap"), arguments);
    }

    // The keycodes down on the master the connection's pointer is paired
    // with.
    static std::vector<unsigned> keysDownOn(Display* display) {
        std::vector<unsigned> down;
        char keys[32] = {};
        if (!display)
            return down;
        XQueryKeymap(display, keys);
        for (unsigned keycode = 8; keycode < 256; ++keycode) {
            if (keys[keycode / 8] & (1 << (keycode % 8)))
                down.push_back(keycode);
        }
        return down;
    }

    Display* display_ = nullptr;
    unsigned group_ = 0;
    bool capsLock_ = false;

  private:
    // A held key's release has been asked for (the flush that sends it
    // follows at once).
    void noteHold(std::chrono::steady_clock::time_point since) {
        const auto held = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - since);
        longestHold_ = std::max(longestHold_, held);
    }

    // The keycode and shift level (0 or 1) of a character in the group.
    std::optional<std::pair<unsigned, int>> keyOf(QChar c) {
        KeySym wanted = c.unicode() < 0x100 ? KeySym(c.unicode()) : KeySym(0x1000000 + c.unicode());
        if (c == u'\n')
            wanted = 0xff0d;  // Return
        XkbDescPtr xkb = XkbGetMap(display_, XkbAllClientInfoMask, XkbUseCoreKbd);
        std::optional<std::pair<unsigned, int>> found;
        for (int level = 0; level < 2 && !found; ++level) {
            for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code && !found;
                 ++keycode) {
                const int groups = XkbKeyNumGroups(xkb, keycode);
                if (groups == 0)
                    continue;
                const unsigned group = group_ < unsigned(groups) ? group_ : 0;
                if (XkbKeyGroupWidth(xkb, keycode, group) <= level)
                    continue;
                if (XkbKeySymEntry(xkb, keycode, level, group) == wanted)
                    found = std::make_pair(unsigned(keycode), level);
            }
        }
        XkbFreeKeyboard(xkb, 0, True);
        return found;
    }

    std::chrono::milliseconds keyHold_{0};
    std::chrono::milliseconds shiftLetGo_{0};
    std::chrono::milliseconds longestHold_{0};
    std::chrono::milliseconds longestGap_{0};
};
