#pragma once
// The person's one keyboard, as a desktop has it: keys that reach the windows
// through the core keyboard our output types through, sharing its focus and
// modifier state (a Shift held here shifts whatever the core keyboard types).
//   ServerKeyboard: the X server's own keyboard ("Xvfb keyboard", a slave of
//     "Virtual core keyboard"), where a physical keyboard sits; its events
//     name that device as their source, apart from our XTest output.
//   CoreTest: the core keyboard's XTest device itself, as remote desktops
//     (VNC) and on-screen keyboards type: the very device our output uses.
// Include it after the Qt headers (Xlib's macros).
#include <QByteArray>

#include <cstring>
#include <vector>

#include "common/KeyboardTypist.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

class OneKeyboard final : public KeyboardTypist {
  public:
    enum class Device { ServerKeyboard, CoreTest };

    explicit OneKeyboard(const QByteArray& displayName, Device device = Device::ServerKeyboard)
        : displayName_(displayName), kind_(device) {
        display_ = XOpenDisplay(displayName.constData());
        if (!display_ || kind_ == Device::CoreTest)
            return;
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        int core = -1;
        for (int i = 0; i < count; ++i) {
            if (devices[i].use == XIMasterKeyboard &&
                std::strcmp(devices[i].name, "Virtual core keyboard") == 0)
                core = devices[i].deviceid;
        }
        for (int i = 0; i < count; ++i) {
            // Floating while another client grabs it: it still is the one.
            const bool underCore =
                devices[i].use == XIFloatingSlave ||
                (devices[i].use == XISlaveKeyboard && devices[i].attachment == core);
            if (underCore && std::strcmp(devices[i].name, "Xvfb keyboard") == 0)
                device_ = XOpenDevice(display_, XID(devices[i].deviceid));
        }
        XIFreeDeviceInfo(devices);
    }
    ~OneKeyboard() override {
        if (!display_)
            return;
        if (device_)
            XCloseDevice(display_, device_);
        XCloseDisplay(display_);
    }

    bool ready() const override {
        return display_ != nullptr && (kind_ == Device::CoreTest || device_ != nullptr);
    }
    Device device() const { return kind_; }

    // The core keyboard's focus: the one a window manager gives.
    void focus(unsigned long window) override {
        XSetInputFocus(display_, Window(window), RevertToParent, CurrentTime);
        XSync(display_, False);
    }

    // The server's keyboards take the layouts; group and Caps Lock are the
    // core keyboard's.
    void useLayout(const char* layouts, unsigned group, bool capsLock) override {
        setLayoutOf(displayName_, layouts);
        group_ = group;
        capsLock_ = capsLock;
        XkbLockGroup(display_, XkbUseCoreKbd, group);
        XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, capsLock ? LockMask : 0);
        XSync(display_, False);
    }

    void key(unsigned keycode, bool down) override {
        if (kind_ == Device::CoreTest)
            XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
        else
            XTestFakeDeviceKeyEvent(display_, device_, keycode, down ? True : False, nullptr, 0,
                                    CurrentTime);
    }
    // What the core keyboard holds down, ours and the program's alike.
    std::vector<unsigned> keysDown() override { return keysDownOn(display_); }

  protected:
    unsigned xkbDevice() const override { return XkbUseCoreKbd; }

  private:
    QByteArray displayName_;
    Device kind_;
    XDevice* device_ = nullptr;
};
