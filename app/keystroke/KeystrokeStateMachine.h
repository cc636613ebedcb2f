#pragma once
// The per-keystroke state machine: every event of the capture passes through
// here, in the order typed, and updates the typing buffer; when the text
// before the caret ends with an abbreviation of a set active in the front
// application, the machine holds the user's further keys back and hands an
// ExpansionDecision to the expansion output.
//
// The capture only listens: a key has reached the focused window when we see
// it. So a terminator is deleted with the abbreviation and typed again after
// the expansion. Keys that reach the window after the decision but before
// the hold took effect (the program was busy a moment, and a person types
// on) are in the window after the abbreviation: plain characters are
// deleted with it and typed again after the expansion, like the
// terminator, and so are Return, Enter and Tab where the user lets them end
// words (the application takes them as text); anything else (a shortcut,
// an arrow, Return elsewhere, a click) may have moved the caret or sent the
// text, so the expansion is cancelled (and the buffer cleared) instead of
// typing into the wrong place. Keys held back
// come back as replays once the decision is finished and pass the machine
// once, after the expansion. Our own output's echo never counts as typing.
//
// Secure input (another client grabbed the keyboard, the screen is locked,
// or a password prompt has focus): nothing passes and the buffer is cleared.
//
// Diagnostics never carry a typed character: the key history holds key
// codes, character classes and the reasons of clears.
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "keystroke/ExpansionDecision.h"
#include "keystroke/OutputTape.h"
#include "platform/Clock.h"
#include "platform/InputCapture.h"

class LWKeyboard;
class TypingBuffer;

namespace keystroke {

class AbbreviationMatcher;
class FrontApplicationTracker;

struct KeystrokeSettings {
    // Return, Enter and Tab have already reached the window when we see
    // them (a form may be sent, the focus moved): they end abbreviations
    // only when the user turns these on.
    bool enterExpandsWholeWord = false;
    bool tabExpandsWholeWord = false;
    bool returnExpandsWholeWord = false;
    bool escClears = true;            // per application
    double modifierThreshold = 0.15;  // seconds of a lone modifier press
    int duplicateCheckMode = 0;       // "duplicateKeyEvents": 0 off, 1 pass, 2 drop
    // A key held this long repeats in the window (raw events do not show
    // the repeats): the buffer no longer knows the text. Only where the
    // capture cannot tell the keyboard's own delay.
    std::chrono::milliseconds autoRepeatDelay{500};
    bool logKeyEvents = false;
    bool axContextCheck = true;  // per application

    // The note the settings show beside the three terminator switches.
    static QString terminatorKeysNote();
    // From the user's settings and the front application's settings.
    static KeystrokeSettings fromDefaults();
};

// What the machine asks of the rest of the application; the defaults stand
// for an application with no windows open, no hot keys and no pause.
class KeystrokeEnvironment {
  public:
    virtual ~KeystrokeEnvironment() = default;
    virtual bool canExpand() { return true; }
    virtual bool isHotKey(int /*keyCode*/, std::uint32_t /*carbonModifiers*/) { return false; }
    virtual void performDelayedRestore() {}
    virtual void cancelAbbreviationSequence() {}
    virtual bool temporaryPauseEnded() { return false; }
    // A lone modifier press while our own window is in front.
    virtual void insertModifierStringInOwnWindow(const QString&) {}
    virtual bool capsLockOn() { return false; }
};

class KeystrokeStateMachine {
  public:
    // A decision the output never finishes is given up after this long.
    static constexpr std::chrono::seconds kDecisionTimeout{5};

    KeystrokeStateMachine(platform::InputCapture& capture, TypingBuffer& buffer,
                          AbbreviationMatcher& matcher, FrontApplicationTracker& front,
                          ExpansionDecisionSink& sink, const platform::Clock& clock);
    ~KeystrokeStateMachine();
    KeystrokeStateMachine(const KeystrokeStateMachine&) = delete;
    KeystrokeStateMachine& operator=(const KeystrokeStateMachine&) = delete;

    // Starts the capture; false with the reason when it cannot observe the
    // keyboard.
    bool start(QString* reason = nullptr);
    void stop();

    // One event of the capture.
    void handle(const platform::InputEvent& event);
    // The output finished a decision (expanded or not): the buffer takes
    // what the window now holds and the held keys are given back.
    void decisionFinished(std::uint64_t serial, bool expanded);
    // The output of the outstanding decision has played out: keys typed from
    // now on come after it (they wait for the decision's end, in order)
    // instead of overtaking it.
    void outputPlayed();
    // A decision made while the focus could still move after a window
    // manager's switch waits for it: once it moved or stayed long enough,
    // the decision goes to the output when the focus is still on the
    // window its keys went to, else it ends with nothing expanded.
    void checkFocusSettled();

    void setSettings(const KeystrokeSettings& settings) { settings_ = settings; }
    const KeystrokeSettings& settings() const { return settings_; }
    // Read again whenever the front application changes.
    void setSettingsLoader(std::function<KeystrokeSettings()> loader) {
        loader_ = std::move(loader);
    }
    void setEnvironment(KeystrokeEnvironment* environment);
    void setKeyboardProvider(std::function<std::shared_ptr<LWKeyboard>()> provider) {
        keyboardProvider_ = std::move(provider);
    }

    // Expands the rule with this abbreviation in the front application, as
    // if it had been typed and deleted (the by-name command); false when no
    // active rule has it, expansion is not allowed, or a decision is open,
    // with the reason in the user's words in `why` when one is given.
    bool expandByName(const QString& abbreviation, QString* why = nullptr);
    // Expands a rule chosen outside the typing (quick search) in the front
    // application: nothing typed is removed except the last
    // `suggestionMatchLength` characters, which the rule replaces. False when
    // expansion is not allowed now or a decision is open.
    bool expandChosenRule(std::shared_ptr<Abbreviation> rule, std::int64_t suggestionMatchLength);

    void clearKeys(const QString& reason);
    bool hasOutstandingDecision() const { return outstanding_.has_value(); }
    // When the person last pressed a key (the program's own keys not
    // counted); empty before the first.
    std::optional<platform::Clock::Monotonic> lastPersonKeyAt() const { return lastPersonKeyAt_; }
    bool isSecureInput() const { return secureCapture_ || secureFocus_; }
    std::uint64_t overtakenDecisions() const { return overtaken_; }

    // An input form of the decision in progress is open: the user's keys go
    // to the form and neither count as typing nor overtake the decision,
    // whose time limit starts again when the form closes.
    void setInputFormOpen(bool open);
    bool isInputFormOpen() const { return inputFormOpen_; }

    // Whether the character ends a word without being part of it and
    // clears the buffer (control characters except Enter, Tab, Return;
    // Escape when the application's setting says so).
    bool clearingControlKey(char16_t character) const;

  private:
    struct Outstanding {
        std::uint64_t serial = 0;
        char16_t terminator = 0;
        platform::Clock::Monotonic since{};
        bool played = false;
        QString typedAfter;  // goes into the buffer after the terminator
    };
    void onSecureInput(bool secure);
    void refreshFront();
    void handleFlagsChanged(const platform::InputEvent& event);
    void handleKeyDown(const platform::InputEvent& event);
    void handleButton(const platform::InputEvent& event);
    void matchAfterCharacter(char16_t character, const platform::InputEvent& event);
    std::shared_ptr<Abbreviation> matchBuffer(QVariantMap* context);
    void decide(ExpansionDecision::Trigger trigger, const std::shared_ptr<Abbreviation>& rule,
                QVariantMap context, char16_t terminator, const platform::InputEvent& event);
    void addTerminatorToBuffer(char16_t terminator);
    // What a finished decision typed again after the expansion passes the
    // matcher character by character, as if typed now: one that completes
    // an abbreviation decides, with the characters after it in the window.
    void matchTypedAfter(QString text);
    // The character a key press types when it is plain typing (no shortcut,
    // no control or navigation key, no dead key, no repeat); 0 otherwise.
    // `wordEndingKeys`: also Return, Enter and Tab where the settings let
    // them end words.
    char16_t plainCharacterOf(const platform::InputEvent& event, bool wordEndingKeys = false);
    // The window's character of the key, had it been up when pressed.
    char16_t pressedCharacterOf(const platform::InputEvent& event);
    // The character whoever pressed the key meant: with their own
    // modifiers only, where the window applied another's too.
    char16_t meantCharacterOf(const platform::InputEvent& event);
    // The text of the user's keys that reached the window while the hold
    // was set up; none when any of them was more than plain typing.
    std::optional<QString> slippedText();
    void checkHeldKeys(const platform::InputEvent& event);
    void expireOutstanding(platform::Clock::Monotonic now);
    void history(const QString& entry);
    void resetModifierState();

    platform::InputCapture& capture_;
    TypingBuffer& buffer_;
    AbbreviationMatcher& matcher_;
    FrontApplicationTracker& front_;
    ExpansionDecisionSink& sink_;
    const platform::Clock& clock_;
    KeystrokeEnvironment defaultEnvironment_;
    KeystrokeEnvironment* environment_ = &defaultEnvironment_;
    KeystrokeSettings settings_;
    std::function<KeystrokeSettings()> loader_;
    std::function<std::shared_ptr<LWKeyboard>()> keyboardProvider_;
    std::shared_ptr<LWKeyboard> previousKeyboard_;
    // Translations of keys outside dead-key sequences, per key code and
    // Shift, Caps Lock, Option and Control, for the keyboard in use: a key
    // translates the same way every time, and asking the layout costs more
    // than the rest of a keystroke.
    static constexpr std::uint32_t kUnknownTranslation = 0xFFFFFFFFu;
    std::vector<std::uint32_t> translations_;

    bool running_ = false;
    std::uint32_t keyTranslationState_ = 0;
    std::uint64_t previousModifiers_ = 0;
    std::optional<platform::Clock::Monotonic> pressedOneTime_;
    std::optional<platform::Clock::Monotonic> lastPersonKeyAt_;
    int duplicateKeyCode_ = -1;
    int duplicateKind_ = -1;
    // Keys down, for auto-repeat: rarely more than a few at once.
    struct KeyDown {
        int keyCode = -1;
        platform::Clock::Monotonic since{};
        bool repeatReported = false;
        // How long it stays down tells of repeats only for a key that
        // reached the window (pressed straight into it, or given back) with
        // no hold of ours since: a hold keeps its release (and sends any
        // repeat through us).
        bool live = false;
        std::uint64_t holds = 0;
        std::uint32_t serverTimeMs = 0;
        // After how long the window's keyboard repeats it: the keyboard's
        // own delay where the capture knows it.
        std::chrono::milliseconds repeatDelay{};
    };
    // How long the key has been down when this event came: by the server's
    // times where both have one (a busy program reads late), else by ours.
    static std::chrono::milliseconds downFor(const KeyDown& key, const platform::InputEvent& event);
    // Counts the holds asked for decisions.
    std::uint64_t holds_ = 0;
    bool mayHaveRepeated(const KeyDown& key) const;
    std::vector<KeyDown> keysDown_;
    KeyDown* keyDown(int keyCode);

    // The front application the cached settings and secure focus belong to.
    unsigned long frontWindow_ = 0;
    pid_t frontPid_ = -2;
    QString frontRole_;
    bool secureFocus_ = false;
    bool secureCapture_ = false;
    // Another client held the keyboard (a window manager's switch), or a
    // shortcut was typed: the next key may go to another window before the
    // news of it arrives, so the front is read again first.
    bool frontMayHaveMoved_ = false;
    // The top-level window the keys typed last went to, as the capture
    // told (none: not told).
    std::optional<unsigned long> keysTopLevel_;
    // The decision waiting for the focus to settle, and the window its
    // keys went to.
    std::optional<ExpansionDecision> awaitingFocus_;
    unsigned long awaitingFocusTopLevel_ = 0;
    bool isAwaitingFocus() const {
        return awaitingFocus_ && outstanding_ && outstanding_->serial == awaitingFocus_->serial;
    }

    // The decision being made (between the hold request and the hand-over).
    bool deciding_ = false;
    bool slipped_ = false;
    // A key released while the hold was set up had been held past its
    // repeat delay: the window holds repeats we never saw.
    bool slippedRepeat_ = false;
    std::vector<platform::InputEvent> slippedEvents_;  // the user's, in order
    // While typed-after text passes the matcher: the part after the
    // character being matched, already in the window.
    QString typedAfterRest_;
    std::optional<Outstanding> outstanding_;
    std::deque<platform::InputEvent> deferredReplays_;
    // What reached the window while the outstanding decision's output
    // played, for keys typed on where no hold keeps them.
    std::optional<OutputTape> tape_;
    // The decision waits for the output's own keys to come back: the last
    // of them finishes it (and the sink looks again meanwhile).
    std::optional<std::uint64_t> finishAwaitingEchoes_;
    void tapeOwnEcho(const platform::InputEvent& event);
    // A key of the person's that reached the window while the output
    // played; false when the tape cannot follow it.
    bool tapePersonKey(const platform::InputEvent& event, char16_t character, bool takenAlong);
    // Whether the decision may finish now: every key of the output came
    // back and the window reads what it should (else a mend is queued, or
    // a look again asked for).
    bool tapeSettled(std::uint64_t serial);
    std::uint64_t serial_ = 0;
    std::uint64_t overtaken_ = 0;
    bool inputFormOpen_ = false;
};

}  // namespace keystroke
