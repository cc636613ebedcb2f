#pragma once
// A person at a second keyboard of the test X server: a master device of its
// own (with its own focus, layout and Caps Lock) whose test keyboard types
// characters on the keys the layout has for them, as a person would. Our
// output types through the server's own test keyboard, so the capture sees
// these keys as the user's, and a hold of the user's keys grabs them.
#include <QByteArray>
#include <QString>

#include <cstring>
#include <vector>

#include "common/KeyboardTypist.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

class Typist final : public KeyboardTypist {
  public:
    explicit Typist(const QByteArray& displayName, const char* name = "qmtypist")
        : displayName_(displayName), name_(name) {
        display_ = XOpenDisplay(displayName.constData());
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
    ~Typist() override {
        if (!display_)
            return;
        if (device_)
            XCloseDevice(display_, device_);
        if (stateDisplay_)
            XCloseDisplay(stateDisplay_);
        removeMaster();
        XCloseDisplay(display_);
    }
    bool ready() const override { return device_ != nullptr && master_ > 0; }
    // The master keyboard its keys reach the windows through.
    int master() const { return master_; }

    // The second keyboard has a focus of its own.
    void focus(unsigned long window) override {
        XISetFocus(display_, master_, Window(window), CurrentTime);
        XSync(display_, False);
    }

    // The same layouts, group and Caps Lock as the server's first keyboard.
    void useLayout(const char* layouts, unsigned group, bool capsLock) override {
        setLayoutOf(displayName_, layouts, master_);
        group_ = group;
        capsLock_ = capsLock;
        for (const int device : {master_, slave_}) {
            XkbLockGroup(display_, unsigned(device), group);
            XkbLockModifiers(display_, unsigned(device), LockMask, capsLock ? LockMask : 0);
        }
        XSync(display_, False);
    }

    void key(unsigned keycode, bool down) override {
        XTestFakeDeviceKeyEvent(display_, device_, keycode, down ? True : False, nullptr, 0,
                                CurrentTime);
    }
    // The keycodes this keyboard's master holds down on the server.
    std::vector<unsigned> keysDown() override { return keysDownOn(stateDisplay_); }

  protected:
    unsigned xkbDevice() const override { return unsigned(master_); }

  private:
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
    XDevice* device_ = nullptr;
    Display* stateDisplay_ = nullptr;
    int master_ = 0;
    int pointer_ = 0;
    int slave_ = 0;
};
