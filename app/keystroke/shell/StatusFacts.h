#pragma once
// What the status supervision reads at each tick, gathered by a source the
// application installs (the X11 one reads the session, the server and the
// desktop; tests give simulated facts).
#include <QString>

namespace keystroke::shell {

struct StatusFacts {
    // Whether the keyboard can be watched and typed into at all: an X
    // session (not Wayland), a reachable X server, XInput 2.2 or later for
    // watching and XTest for typing.
    bool waylandSession = false;
    bool xConnection = true;
    bool xinput22 = true;
    bool xtest = true;
    // Secure input: another client grabs the keyboard (a password prompt,
    // an authentication agent) or the screen is locked.
    bool keyboardGrabbed = false;
    bool screenLocked = false;
    // The input method framework whose engine is active ("IBus", "Fcitx"),
    // empty when none is; and whether the user allowed every input mode.
    QString inputMethodEngine;
    // The keyboard's input source is an input method not listed as safe (or
    // a layout listed as unsafe).
    bool unsafeInputSource = false;
    bool allowAllInputModes = false;
    // From the application's own state.
    bool pausedManually = false;
    bool pausedTemporarily = false;
    bool activeWindow = false;
    bool frontAppDisabled = false;
    bool frontAppUninstalled = false;
    int debugKeys = 0;
    QString frontProcessName;

    bool captureWorks() const { return !waylandSession && xConnection && xinput22 && xtest; }
    bool secureInput() const { return keyboardGrabbed || screenLocked; }
    bool unsafeInputMode() const {
        return !allowAllInputModes && (!inputMethodEngine.isEmpty() || unsafeInputSource);
    }
};

class StatusFactsSource {
  public:
    virtual ~StatusFactsSource() = default;
    virtual StatusFacts currentFacts() = 0;
};

// The keyboard capture and our output as the supervision drives them: it
// installs them once expansion becomes possible, removes them when the
// capture stops working or the front application asks for it, and repairs
// them at most every five seconds.
class CaptureControl {
  public:
    virtual ~CaptureControl() = default;
    virtual bool install() = 0;
    virtual void remove() = 0;
    virtual bool isInstalled() const = 0;
    // Whether the installed capture still works (its X connection answers,
    // its event selection is in place).
    virtual bool isHealthy() = 0;
    // Tries to bring an unhealthy capture back; true when it works again.
    virtual bool repair() = 0;
    virtual QString diagnosticStatus() const = 0;
};

}  // namespace keystroke::shell
