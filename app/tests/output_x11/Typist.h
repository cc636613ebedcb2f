#pragma once
// A person at a second keyboard of the test X server: a master device of its
// own (with its own focus, layout and Caps Lock) whose test keyboard types
// characters on the keys the layout has for them, as a person would. Our
// output types through the server's own test keyboard, so the capture sees
// these keys as the user's, and a hold of the user's keys grabs them.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

class Typist {
  public:
    static constexpr unsigned kShiftKeycode = 50;

    explicit Typist(const QByteArray& displayName, const char* name = "qmtypist")
        : displayName_(displayName), name_(name), display_(XOpenDisplay(displayName.constData())) {
        if (!display_)
            return;
        removeMaster();
        XIAddMasterInfo add{};
        add.type = XIAddMaster;
        add.name = const_cast<char*>(name_.constData());
        add.send_core = True;
        add.enable = True;
        XIChangeHierarchy(display_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
        XSync(display_, False);
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (name_ + " XTEST keyboard" == devices[i].name) {
                slave_ = devices[i].deviceid;
                device_ = XOpenDevice(display_, XID(devices[i].deviceid));
            } else if (name_ + " keyboard" == devices[i].name && devices[i].use == XIMasterKeyboard) {
                master_ = devices[i].deviceid;
                pointer_ = devices[i].attachment;
            }
        }
        XIFreeDeviceInfo(devices);
        // Key state is asked of the keyboard paired with a connection's
        // pointer: one connection of its own asks this keyboard's.
        stateDisplay_ = XOpenDisplay(displayName.constData());
        if (stateDisplay_ && pointer_ > 0)
            XISetClientPointer(stateDisplay_, None, pointer_);
    }
    ~Typist() {
        if (!display_)
            return;
        if (device_)
            XCloseDevice(display_, device_);
        if (stateDisplay_)
            XCloseDisplay(stateDisplay_);
        removeMaster();
        XCloseDisplay(display_);
    }
    Typist(const Typist&) = delete;
    Typist& operator=(const Typist&) = delete;

    bool ready() const { return device_ != nullptr && master_ > 0; }
    // The master keyboard its keys reach the windows through.
    int master() const { return master_; }

    // The second keyboard has a focus of its own.
    void focus(unsigned long window) {
        XISetFocus(display_, master_, Window(window), CurrentTime);
        XSync(display_, False);
    }

    // The same layouts, group and Caps Lock as the server's first keyboard.
    void useLayout(const char* layouts, unsigned group, bool capsLock) {
        QProcess::execute(QStringLiteral("setxkbmap"),
                          {QStringLiteral("-display"), QString::fromLocal8Bit(displayName_),
                           QStringLiteral("-device"), QString::number(master_),
                           QString::fromLatin1(layouts)});
        group_ = group;
        capsLock_ = capsLock;
        for (const int device : {master_, slave_}) {
            XkbLockGroup(display_, unsigned(device), group);
            XkbLockModifiers(display_, unsigned(device), LockMask, capsLock ? LockMask : 0);
        }
        XSync(display_, False);
    }

    void key(unsigned keycode, bool down) {
        XTestFakeDeviceKeyEvent(display_, device_, keycode, down ? True : False, nullptr, 0,
                                CurrentTime);
    }
    void flush() { XSync(display_, False); }

    // Types each character on its key (with Shift where needed; with Caps
    // Lock on, letters take Shift to come out as given), with `gap` between
    // characters; false when a character has no key in the layout. With
    // `overlap` a fast typist's way: each key goes down before the one
    // before it comes up (a shifted character lets go of it first).
    bool type(const QString& text, std::chrono::milliseconds gap = std::chrono::milliseconds(0),
              bool overlap = false) {
        longestHold_ = std::chrono::milliseconds(0);
        std::optional<unsigned> stillDown;
        std::chrono::steady_clock::time_point downSince;
        const auto letGo = [&] {
            if (stillDown) {
                key(*stillDown, false);
                noteHold(downSince);
            }
            stillDown.reset();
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
            if (overlap && !shift) {
                letGo();
                stillDown = found->first;
                downSince = std::chrono::steady_clock::now();
            } else {
                letGo();
                key(found->first, false);
            }
            if (shift)
                key(kShiftKeycode, false);
            flush();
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
    // After how long the server repeats a key held on this keyboard.
    std::chrono::milliseconds repeatDelay() const {
        unsigned delay = 0, interval = 0;
        if (!display_ || !XkbGetAutoRepeatRate(display_, unsigned(master_), &delay, &interval))
            return std::chrono::milliseconds(660);
        return std::chrono::milliseconds(delay);
    }
    // Whether the last type() held a key long enough for the server to
    // repeat it: the typist stalled, whatever the program did.
    bool stalledPastRepeat() const { return longestHold_ >= repeatDelay(); }

    // The keycodes this keyboard's master holds down on the server.
    std::vector<unsigned> keysDown() {
        std::vector<unsigned> down;
        char keys[32] = {};
        if (!stateDisplay_)
            return down;
        XQueryKeymap(stateDisplay_, keys);
        for (unsigned keycode = 8; keycode < 256; ++keycode) {
            if (keys[keycode / 8] & (1 << (keycode % 8)))
                down.push_back(keycode);
        }
        return down;
    }
    // Lets go of every key still down (after a failed run).
    void releaseAll() {
        for (const unsigned keycode : keysDown())
            key(keycode, false);
        flush();
    }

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

    void removeMaster() {
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (devices[i].use != XIMasterKeyboard || name_ + " keyboard" != devices[i].name)
                continue;
            XIRemoveMasterInfo remove{};
            remove.type = XIRemoveMaster;
            remove.deviceid = devices[i].deviceid;
            remove.return_mode = XIFloating;
            XIChangeHierarchy(display_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
        }
        XIFreeDeviceInfo(devices);
        XSync(display_, False);
    }

    QByteArray displayName_;
    QByteArray name_;
    Display* display_ = nullptr;
    XDevice* device_ = nullptr;
    Display* stateDisplay_ = nullptr;
    int master_ = 0;
    int pointer_ = 0;
    int slave_ = 0;
    unsigned group_ = 0;
    bool capsLock_ = false;
    std::chrono::milliseconds longestHold_{0};
};
