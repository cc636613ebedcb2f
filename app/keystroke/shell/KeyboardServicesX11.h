#pragma once
// The X11 keyboard of the running application: the layout source, the
// capture and the output, opened once at start. Opening the output clears
// the spare keycodes that an instance which ended without tidying up (a
// crash, SIGKILL) left mapped, as its record file lists them.
//
// As the capture control of the status supervision it starts and stops the
// capture; keys go to the keystroke handler that the state machine installs.
#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

#include "keystroke/shell/StatusFacts.h"
#include "platform/Clock.h"
#include "platform/InputCapture.h"

namespace platform::x11 {
class InputCaptureX11;
class KeyOutputX11;
class KeyboardLayoutSourceX11;
}  // namespace platform::x11

namespace keystroke::shell {

class KeyboardServicesX11 final : public CaptureControl {
  public:
    using KeyHandler = std::function<void(const platform::InputEvent&)>;

    // "<state folder>/spare-keycodes".
    static QString defaultRecordFile();

    KeyboardServicesX11(const QByteArray& displayName, const platform::Clock& clock,
                        const QString& recordFile);
    ~KeyboardServicesX11() override;

    // Why the keyboard cannot be used, or empty when it can.
    QString problem() const { return problem_; }
    platform::x11::InputCaptureX11* capture() const { return capture_.get(); }
    platform::x11::KeyOutputX11* output() const { return output_.get(); }
    platform::x11::KeyboardLayoutSourceX11* layouts() const { return layouts_.get(); }

    // The keystroke state machine's entry; without one, keys are counted
    // and dropped.
    static void setKeyHandler(KeyHandler handler);
    // Who starts and stops the capture instead (the keystroke state machine,
    // which hands the capture its own handler).
    void setStarter(std::function<bool()> start, std::function<void()> stop) {
        start_ = std::move(start);
        stop_ = std::move(stop);
    }

    bool install() override;
    void remove() override;
    bool isInstalled() const override { return installed_; }
    bool isHealthy() override;
    bool repair() override;
    QString diagnosticStatus() const override;

  private:
    std::unique_ptr<platform::x11::KeyboardLayoutSourceX11> layouts_;
    std::unique_ptr<platform::x11::InputCaptureX11> capture_;
    std::unique_ptr<platform::x11::KeyOutputX11> output_;
    QString problem_;
    bool installed_ = false;
    std::function<bool()> start_;
    std::function<void()> stop_;
};

}  // namespace keystroke::shell
