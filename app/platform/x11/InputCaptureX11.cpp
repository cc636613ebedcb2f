// The capture's connection to the server, its start and stop, secure
// input and the report; reading keys, holding them and the device grabs
// have files of their own (InputCaptureX11KeyReader, InputCaptureX11HeldKeys,
// InputCaptureX11DeviceGrabs).
#include "platform/x11/InputCaptureX11.h"

#include <QSocketNotifier>
#include <QTimer>

// Qt headers before Xlib, whose macros (Status, Bool) break them.
#include "platform/ScreenLockMonitor.h"
#include "platform/x11/KeyboardGrabProbe.h"
#include "platform/x11/X11Display.h"
#include "platform/TypingTrace.h"
#include "platform/x11/InputCaptureX11Keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <cstring>

namespace platform::x11 {

using namespace internal;
using namespace platform::keys;

InputCaptureX11::InputCaptureX11(const Clock& clock) : clock_(clock) {}

QString InputCaptureX11::sessionProblem(const QByteArray& sessionType,
                                        const QByteArray& waylandDisplay) {
    if (sessionType.compare("wayland", Qt::CaseInsensitive) == 0 || !waylandDisplay.isEmpty()) {
        return QStringLiteral(
            "Quillmate cannot observe the keyboard in a Wayland session: Wayland shows an "
            "application only the keys typed into its own windows. Log in to an X11 session to "
            "use abbreviations.");
    }
    return {};
}

std::unique_ptr<InputCaptureX11> InputCaptureX11::open(const QByteArray& displayName,
                                                       const Clock& clock, QString* error) {
    // Only the session's own display is a question; a private server (the
    // tests' Xvfb) is plain X whatever the session around it.
    const bool sessionDisplay = displayName.isEmpty() || displayName == qgetenv("DISPLAY");
    const QString problem =
        sessionDisplay ? sessionProblem(qgetenv("XDG_SESSION_TYPE"), qgetenv("WAYLAND_DISPLAY"))
                       : QString();
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return nullptr;
    }
    std::unique_ptr<InputCaptureX11> capture(new InputCaptureX11(clock));
    if (!capture->connect(displayName, error))
        return nullptr;
    return capture;
}

InputCaptureX11::~InputCaptureX11() {
    // Whoever listened may be gone; the held keys still go back.
    handler_ = {};
    secureHandler_ = {};
    if (holding_)
        giveBackHeldKeys();
    delete notifier_;
    grabProbe_.reset();
    errors_.reset();
    if (display_)
        XCloseDisplay(display_);
}

bool InputCaptureX11::connect(const QByteArray& displayName, QString* error) {
    const auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    display_ = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display_)
        return fail(QStringLiteral("cannot connect to the X display"));
    // A keyboard can go away between our looking at it and our grab or
    // replay: that request fails, never the process.
    errors_ = std::make_unique<XErrorTrap>(display_, XErrorTrap::Keeping::Drop);
    int event = 0;
    int errorBase = 0;
    if (!XQueryExtension(display_, "XInputExtension", &xiOpcode_, &event, &errorBase)) {
        return fail(QStringLiteral("the X server has no XInput extension"));
    }
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display_, &major, &minor) != Success || major < 2 ||
        (major == 2 && minor < 2)) {
        return fail(QStringLiteral("the X server lacks XInput 2.2"));
    }
    xiMajor_ = major;
    xiMinor_ = minor;
    int xtestEvent = 0;
    int xtestError = 0;
    int xtestMajor = 0;
    int xtestMinor = 0;
    if (!XTestQueryExtension(display_, &xtestEvent, &xtestError, &xtestMajor, &xtestMinor)) {
        return fail(QStringLiteral("the X server has no XTest extension"));
    }
    xtestMajor_ = xtestMajor;
    xtestMinor_ = xtestMinor;
    // The extensions' numbers are asked now, never inside a server grab.
    xcb_ = XGetXCBConnection(display_);
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(xcb_, &xcb_input_id);
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(xcb_, &xcb_test_id);
    if (!xi || !xi->present || !xtest || !xtest->present)
        return fail(QStringLiteral("the X server has no XInput or XTest extension"));
    xiFirstEvent_ = xi->first_event;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(devices[i].name, "Virtual core XTEST keyboard") == 0)
            outputDevice_ = devices[i].deviceid;
    }
    if (devices)
        XIFreeDeviceInfo(devices);
    // Caps Lock changes what a letter key types; raw events do not carry it,
    // the keyboard's state notifications do.
    int xkbOpcode = 0, xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    if (XkbQueryExtension(display_, &xkbOpcode, &xkbEventBase_, &xkbError, &xkbMajor, &xkbMinor)) {
        XkbSelectEventDetails(display_, XkbUseCoreKbd, XkbStateNotify, XkbModifierLockMask,
                              XkbModifierLockMask);
        XkbStateRec state{};
        if (XkbGetState(display_, XkbUseCoreKbd, &state) == Success)
            capsLocked_ = (state.locked_mods & LockMask) != 0;
    } else {
        xkbEventBase_ = -1;
    }
    holdTimer_ = new QTimer(this);
    holdTimer_->setSingleShot(true);
    QObject::connect(holdTimer_, &QTimer::timeout, this, [this] {
        typingTrace("hold time is up");
        giveBackHeldKeys();
    });
    grabProbe_ = std::make_unique<KeyboardGrabProbe>(display_);
    secureTimer_ = new QTimer(this);
    secureTimer_->setInterval(kSecureProbeInterval);
    QObject::connect(secureTimer_, &QTimer::timeout, this, [this] {
        checkSecureInput();
        checkFocusFollowed();
        if (lockMonitor_)
            lockMonitor_->refresh();
    });
    notifier_ = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read);
    notifier_->setEnabled(false);
    QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] {
        readEvents();
        letGoOfKeysReleasedDuringHold();
    });
    return true;
}

bool InputCaptureX11::start(Handler handler) {
    handler_ = std::move(handler);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    unsigned char hierarchyBits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(hierarchyBits, XI_HierarchyChanged);
    XIEventMask hierarchy{XIAllDevices, int(sizeof hierarchyBits), hierarchyBits};
    XISelectEvents(display_, DefaultRootWindow(display_), &hierarchy, 1);
    watchFocus();
    XSync(display_, False);
    running_ = true;
    if (!lockMonitor_)
        setScreenLockMonitor(std::make_unique<ScreenLockMonitor>());
    checkSecureInput();
    secureTimer_->start();
    notifier_->setEnabled(true);
    readEvents();
    return true;
}

void InputCaptureX11::setScreenLockMonitor(std::unique_ptr<ScreenLockMonitor> monitor) {
    lockMonitor_ = std::move(monitor);
    if (lockMonitor_)
        lockMonitor_->setChangeHandler([this](bool) { checkSecureInput(); });
    checkSecureInput();
}

bool InputCaptureX11::keyboardGrabbedByAnotherClient() {
    const bool grabbed = grabProbe_ && grabProbe_->grabbedByAnotherClient();
    readQueuedLater();
    return grabbed;
}

void InputCaptureX11::readQueuedLater() {
    // A round trip reads whatever the server sent meanwhile into Xlib's
    // queue, where the socket notifier never sees it: a key left there
    // would wait for the next key typed (seconds, or for ever).
    if (display_ && !readScheduled_ && XEventsQueued(display_, QueuedAlready) > 0) {
        readScheduled_ = true;
        QTimer::singleShot(0, this, [this] {
            readScheduled_ = false;
            readEvents();
        });
    }
}

void InputCaptureX11::checkSecureInput() {
    lastProbe_ = clock_.now();
    // While we hold the user's keys ourselves the probe could see our own
    // device grabs; the state stays as it was for the time of the output.
    if (!holding_)
        grabbedByOther_ = keyboardGrabbedByAnotherClient();
    setSecure(grabbedByOther_ || (lockMonitor_ && lockMonitor_->isLocked()));
}

void InputCaptureX11::setSecure(bool secure) {
    if (secure == secure_)
        return;
    secure_ = secure;
    // No key typed in secure input is ever given back; releases are, or a
    // key pressed before would stay down.
    if (secure)
        std::erase_if(held_, [](const Held& key) { return key.down; });
    if (secureHandler_)
        secureHandler_(secure);
}

void InputCaptureX11::stop() {
    giveBackHeldKeys();
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    stopWatchingFocus();
    XSync(display_, False);
    running_ = false;
    secureTimer_->stop();
    notifier_->setEnabled(false);
    handler_ = {};
}

bool InputCaptureX11::selectionIntact() {
    if (!display_ || !running_)
        return false;
    int count = 0;
    XIEventMask* masks = XIGetSelectedEvents(display_, DefaultRootWindow(display_), &count);
    bool intact = false;
    for (int i = 0; masks && i < count && !intact; ++i) {
        intact = masks[i].deviceid == XIAllMasterDevices &&
                 masks[i].mask_len >= XIMaskLen(XI_RawKeyRelease) &&
                 XIMaskIsSet(masks[i].mask, XI_RawKeyPress) &&
                 XIMaskIsSet(masks[i].mask, XI_RawKeyRelease);
    }
    if (masks)
        XFree(masks);
    readQueuedLater();
    return intact;
}

QString InputCaptureX11::report() {
    QString text = QStringLiteral("XInput %1.%2, XTest %3.%4; %5%6\n")
                       .arg(xiMajor_)
                       .arg(xiMinor_)
                       .arg(xtestMajor_)
                       .arg(xtestMinor_)
                       .arg(running_ ? QStringLiteral("capturing") : QStringLiteral("stopped"))
                       .arg(secure_ ? QStringLiteral(", secure input") : QString());
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& device = devices[i];
        const char* use = device.use == XIMasterKeyboard  ? "master keyboard"
                          : device.use == XIMasterPointer ? "master pointer"
                          : device.use == XISlaveKeyboard ? "keyboard"
                          : device.use == XISlavePointer  ? "pointer"
                                                          : "floating";
        text += QStringLiteral("%1[%2%3]: %4 (%5)\n")
                    .arg(device.deviceid)
                    .arg(device.enabled ? QLatin1Char('+') : QLatin1Char('-'))
                    .arg(grabbed_.contains(device.deviceid) ? QStringLiteral(" held") : QString())
                    .arg(QString::fromLocal8Bit(device.name))
                    .arg(QLatin1String(use));
    }
    if (devices)
        XIFreeDeviceInfo(devices);
    return text;
}

}  // namespace platform::x11
