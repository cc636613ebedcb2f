#pragma once
// The simulated session: a layout source, a clipboard, the focused document,
// the input capture over them and a simulated user. The user's keys reach the
// capture's handler at once and the document at once, or, while the capture
// holds them back, later and in order, reported again as replays. Output of
// the application (KeyOutputSim) reaches the document at once and comes back
// to the handler as its own echo, as on a real display.
#include <QString>

#include <deque>
#include <functional>
#include <optional>

#include "platform/InputCapture.h"
#include "platform/KeyOutput.h"
#include "platform/sim/ClipboardSim.h"
#include "platform/sim/InputSimDocument.h"
#include "platform/sim/KeyboardLayoutSourceSim.h"

namespace platform::sim {

class InputSimSession final : public InputCapture {
  public:
    InputSimSession(const Clock& clock, const QString& layout = QStringLiteral("us"));

    KeyboardLayoutSourceSim& layouts() { return layouts_; }
    ClipboardSim& clipboard() { return clipboard_; }
    InputSimDocument& document() { return document_; }
    const Clock& clock() const { return clock_; }

    // --- the capture
    bool start(Handler handler) override;
    void stop() override;
    bool isRunning() const override { return running_; }
    bool holdUserKeys() override;
    void releaseUserKeys() override;
    bool isHoldingUserKeys() const override { return holding_; }
    std::size_t heldKeyCount() const { return held_.size(); }
    bool isSecureInput() const override { return secure_; }
    void setSecureInputHandler(std::function<void(bool)> handler) override {
        secureHandler_ = std::move(handler);
    }
    // Another client grabbed the keyboard (a password prompt), or let go.
    void setSecureInput(bool secure);

    // --- the simulated user
    void userKey(int keyCode, std::uint64_t modifierFlags, KeyDirection direction,
                 bool autoRepeat = false);
    void userPressKey(int keyCode, std::uint64_t modifierFlags = 0) {
        userKey(keyCode, modifierFlags, KeyDirection::DownUp);
    }
    // Types the text key by key through the current layout (dead keys
    // included); false, typing nothing, when a character has no keys.
    bool userTypes(const QString& text);
    void userClicks(int button = 1);
    // A key pressed right after the last one but reaching the capture only
    // when the next hold starts, before the hold takes effect: it overtakes
    // whatever the hold was for.
    void userKeyInFlight(int keyCode, std::uint64_t modifierFlags = 0);
    // An event of the user's made by the test (a release with the server's
    // time of its own), reaching the capture as the next hold starts.
    void userEventInFlight(const InputEvent& event);
    // The top-level window the user's keys go to from now on, as a server
    // tells (InputEvent::focusTopLevel); none: not told.
    void setKeysGoTo(std::optional<unsigned long> topLevel) { keysGoTo_ = topLevel; }
    std::optional<unsigned long> keysGoNow() override { return keysGoTo_; }
    // A window manager's switcher let go of the keyboard and the focus has
    // not moved yet (true), or it moved or will not (false).
    void setFocusMaySoonMove(bool may) { focusMaySoonMove_ = may; }
    bool focusMaySoonMove() const override { return focusMaySoonMove_; }

    // --- our own output, called by KeyOutputSim
    void deliverOwnKey(int keyCode, std::uint64_t modifierFlags, KeyDirection direction,
                       std::uint32_t nativeKeycode = 0);
    void deliverOwnText(const QString& text, std::uint32_t spareKeycode);

  private:
    InputEvent makeEvent(InputEvent::Kind kind, int keyCode, std::uint64_t flags,
                         InputEvent::Origin origin, std::uint32_t native = 0) const;
    void report(const InputEvent& event);
    void deliverToDocument(const InputEvent& event);

    const Clock& clock_;
    KeyboardLayoutSourceSim layouts_;
    ClipboardSim clipboard_;
    InputSimDocument document_;
    Handler handler_;
    bool running_ = false;
    bool holding_ = false;
    std::deque<InputEvent> held_;
    std::deque<std::function<void()>> inFlight_;
    bool secure_ = false;
    std::function<void(bool)> secureHandler_;
    std::optional<unsigned long> keysGoTo_;
    bool focusMaySoonMove_ = false;
};

}  // namespace platform::sim
