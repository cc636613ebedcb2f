#pragma once
// A second user at the same X server: a master device of its own whose test
// keyboard types keycodes as a person at a second keyboard would. Created and
// removed per test; a leftover of an interrupted run is removed first.
#include <QByteArray>

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <cstring>

class SecondUser {
  public:
    explicit SecondUser(const QByteArray& displayName)
        : display_(XOpenDisplay(displayName.constData())) {
        if (!display_)
            return;
        removeMasters();
        XIAddMasterInfo add{};
        add.type = XIAddMaster;
        add.name = const_cast<char*>(kName);
        add.send_core = True;
        add.enable = True;
        XIChangeHierarchy(display_, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
        XSync(display_, False);
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (std::strcmp(devices[i].name, "qmuser XTEST keyboard") == 0)
                device_ = XOpenDevice(display_, XID(devices[i].deviceid));
            else if (std::strcmp(devices[i].name, "qmuser keyboard") == 0)
                master_ = devices[i].deviceid;
        }
        XIFreeDeviceInfo(devices);
    }
    ~SecondUser() {
        if (!display_)
            return;
        if (device_)
            XCloseDevice(display_, device_);
        removeMasters();
        XCloseDisplay(display_);
    }
    SecondUser(const SecondUser&) = delete;
    SecondUser& operator=(const SecondUser&) = delete;

    bool ready() const { return device_ != nullptr; }
    // The second keyboard has a focus of its own; held keys come back
    // through it.
    void focus(unsigned long window) {
        XISetFocus(display_, master_, Window(window), CurrentTime);
        XSync(display_, False);
    }
    // Presses and releases each key; returns once the server has them.
    void type(std::initializer_list<unsigned> keycodes) {
        for (const unsigned keycode : keycodes) {
            XTestFakeDeviceKeyEvent(display_, device_, keycode, True, nullptr, 0, CurrentTime);
            XTestFakeDeviceKeyEvent(display_, device_, keycode, False, nullptr, 0, CurrentTime);
        }
        XSync(display_, False);
    }

  private:
    static constexpr const char* kName = "qmuser";

    void removeMasters() {
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (devices[i].use != XIMasterKeyboard ||
                std::strcmp(devices[i].name, "qmuser keyboard"))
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

    Display* display_ = nullptr;
    XDevice* device_ = nullptr;
    int master_ = 0;
};
