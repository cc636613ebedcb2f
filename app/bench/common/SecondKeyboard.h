#pragma once
// A person at a second keyboard of an X server: a master device of its own
// whose test keyboard types plain characters. The program's own output goes
// through the server's first test keyboard, so it sees these keys as the
// user's. Only for programs that link Xi and XTest.
#include <QByteArray>

#include <cstring>

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace bench_x11 {

class SecondKeyboard {
  public:
    explicit SecondKeyboard(const QByteArray& displayName)
        : display_(XOpenDisplay(displayName.constData())) {
        if (display_ == nullptr) {
            return;
        }
        removeMaster();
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
            if (std::strcmp(devices[i].name, "qmbench XTEST keyboard") == 0) {
                device_ = XOpenDevice(display_, XID(devices[i].deviceid));
            } else if (std::strcmp(devices[i].name, "qmbench keyboard") == 0 &&
                       devices[i].use == XIMasterKeyboard) {
                master_ = devices[i].deviceid;
            }
        }
        XIFreeDeviceInfo(devices);
    }
    ~SecondKeyboard() {
        if (display_ == nullptr) {
            return;
        }
        if (device_ != nullptr) {
            XCloseDevice(display_, device_);
        }
        removeMaster();
        XCloseDisplay(display_);
    }
    SecondKeyboard(const SecondKeyboard&) = delete;
    SecondKeyboard& operator=(const SecondKeyboard&) = delete;

    bool ready() const { return device_ != nullptr && master_ > 0; }

    // This keyboard's focus, and the server's first keyboard's too (where
    // the program's output goes).
    void focus(unsigned long window) {
        XISetFocus(display_, master_, Window(window), CurrentTime);
        XSetInputFocus(display_, Window(window), RevertToParent, CurrentTime);
        XSync(display_, False);
    }

    // Lower-case letters, digits and spaces, each key down and up.
    void type(const char* text) {
        for (const char* c = text; *c != '\0'; ++c) {
            const KeySym symbol = *c == ' ' ? XK_space : KeySym(static_cast<unsigned char>(*c));
            const KeyCode code = XKeysymToKeycode(display_, symbol);
            if (code == 0) {
                continue;
            }
            XTestFakeDeviceKeyEvent(display_, device_, code, True, nullptr, 0, CurrentTime);
            XTestFakeDeviceKeyEvent(display_, device_, code, False, nullptr, 0, CurrentTime);
            XSync(display_, False);
        }
    }

  private:
    static constexpr char kName[] = "qmbench";

    void removeMaster() {
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (devices[i].use != XIMasterKeyboard || std::strcmp(devices[i].name, "qmbench keyboard") != 0) {
                continue;
            }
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

}  // namespace bench_x11
