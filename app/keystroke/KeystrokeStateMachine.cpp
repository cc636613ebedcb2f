#include "keystroke/KeystrokeStateMachine.h"

#include "expansion/HeldBackNotices.h"
#include "foundation/LWAppSettings.h"
#include "foundation/LWDefaults.h"
#include "foundation/text/TextCase.h"
#include "keystroke/AbbreviationMatcher.h"
#include "keystroke/ApplicationBehaviours.h"
#include "keystroke/KeyHistoryClasses.h"
#include "keystroke/KeystrokeLog.h"
#include "keystroke/LWKeyboard.h"
#include "keystroke/TypingBuffer.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "platform/KeyCodes.h"
#include "platform/TypingTrace.h"

namespace keystroke {

using platform::InputEvent;
using namespace platform::keys;

namespace {

constexpr std::uint64_t kModifierMask = kEventModifierMask;

bool isNavigationKey(int keyCode) {
    switch (keyCode) {
        case kKeyLeftArrow:
        case kKeyRightArrow:
        case kKeyUpArrow:
        case kKeyDownArrow:
        case kKeyHome:
        case kKeyEnd:
        case kKeyPageUp:
        case kKeyPageDown:
        case kKeyHelp:
            return true;
        default:
            return false;
    }
}

// The modifier prefix of the key history ("S", "^", "A", "C" combined).
QLatin1StringView modifierPrefix(std::uint64_t flags) {
    static const char* const prefixes[16] = {"",  "S",  "^",  "^S",  "A",  "AS",  "^A",  "^AS",
                                             "C", "CS", "^C", "^CS", "CA", "CAS", "^CA", "^CAS"};
    return QLatin1StringView(prefixes[(flags >> 17) & 0xF]);
}

QString modifierName(std::uint64_t mask) {
    switch (mask) {
        case kEventShift:
            return QStringLiteral("shift");
        case kEventControl:
            return QStringLiteral("control");
        case kEventOption:
            return QStringLiteral("option");
        case kEventCommand:
            return QStringLiteral("command");
        default:
            return {};
    }
}

// Units of the buffer's end that the window holds: marks for modifiers,
// control keys and expansions never reached it.
int unitsInWindow(const QString& tail) {
    int units = 0;
    for (const QChar c : tail) {
        switch (c.unicode()) {
            case 0x2303:  // control
            case 0x2325:  // option
            case 0x21E7:  // shift
            case 0x2318:  // command
            case 0x02FD:  // space mark
            case TypingBuffer::kExpansionMarker:
                break;
            default:
                ++units;
        }
    }
    return units;
}

// The trace's form of a text: one line, UTF-8.
QByteArray traced(const QString& text) {
    QByteArray bytes = text.toUtf8();
    bytes.replace('\n', "\\n");
    return bytes;
}

// Traces the buffer when an event changed it.
class BufferTrace {
  public:
    explicit BufferTrace(const TypingBuffer& buffer)
        : buffer_(buffer), on_(platform::typingTraceOn()) {
        if (on_)
            before_ = buffer.string();
    }
    ~BufferTrace() {
        if (on_ && buffer_.string() != before_)
            platform::typingTrace("buffer \"%s\"", traced(buffer_.string()).constData());
    }
    BufferTrace(const BufferTrace&) = delete;
    BufferTrace& operator=(const BufferTrace&) = delete;

  private:
    const TypingBuffer& buffer_;
    const bool on_;
    QString before_;
};

char kindLetter(InputEvent::Kind kind) {
    switch (kind) {
        case InputEvent::Kind::KeyDown:
            return 'd';
        case InputEvent::Kind::KeyUp:
            return 'u';
        case InputEvent::Kind::FlagsChanged:
            return 'f';
        case InputEvent::Kind::ButtonDown:
            return 'b';
        case InputEvent::Kind::ButtonUp:
            return 'r';
    }
    return '?';
}

}  // namespace

QString KeystrokeSettings::terminatorKeysNote() {
    return QStringLiteral(
        "Return, Enter and Tab reach the application before Quillmate sees them: a form may "
        "already be sent or the focus moved when the abbreviation is replaced. Turn these on "
        "only for applications where that is harmless.");
}

KeystrokeSettings KeystrokeSettings::fromDefaults() {
    LWDefaults& defaults = LWDefaults::userDefaults();
    KeystrokeSettings settings;
    settings.enterExpandsWholeWord =
        defaults.boolForKeyDefaultValue(QStringLiteral("enterExpandsWholeWord"), false);
    settings.tabExpandsWholeWord =
        defaults.boolForKeyDefaultValue(QStringLiteral("tabExpandsWholeWord"), false);
    settings.returnExpandsWholeWord =
        defaults.boolForKeyDefaultValue(QStringLiteral("returnExpandsWholeWord"), false);
    settings.modifierThreshold =
        defaults.doubleForKeyDefaultValue(QStringLiteral("modifierThreshold"), 0.15);
    settings.duplicateCheckMode =
        defaults.integerForKeyDefaultValue(QStringLiteral("duplicateKeyEvents"), 0);
    settings.logKeyEvents = defaults.boolForKey(QStringLiteral("logKeyEvents"));
    if (const std::shared_ptr<LWAppSettings> app = LWAppSettings::settingsForFrontApplication()) {
        settings.escClears = app->boolForKeyIfAbsent(QStringLiteral("escClears"), true);
        settings.axContextCheck = app->boolForKeyIfAbsent(QStringLiteral("axContextCheck"), true);
    }
    return settings;
}

KeystrokeStateMachine::KeystrokeStateMachine(platform::InputCapture& capture, TypingBuffer& buffer,
                                             AbbreviationMatcher& matcher,
                                             FrontApplicationTracker& front,
                                             ExpansionDecisionSink& sink,
                                             const platform::Clock& clock)
    : capture_(capture),
      buffer_(buffer),
      matcher_(matcher),
      front_(front),
      sink_(sink),
      clock_(clock),
      keyboardProvider_([] { return LWKeyboard::currentKeyboard(); }) {
    keysDown_.reserve(16);
}

KeystrokeStateMachine::~KeystrokeStateMachine() {
    if (running_)
        stop();
}

void KeystrokeStateMachine::setEnvironment(KeystrokeEnvironment* environment) {
    environment_ = environment ? environment : &defaultEnvironment_;
}

bool KeystrokeStateMachine::start(QString* reason) {
    buffer_.clearOnSecureInput(capture_, [this](bool secure) { onSecureInput(secure); });
    if (!capture_.start([this](const InputEvent& event) { handle(event); })) {
        if (reason && reason->isEmpty())
            *reason = QStringLiteral("the keyboard cannot be observed");
        return false;
    }
    running_ = true;
    secureCapture_ = capture_.isSecureInput();
    // The keys held for a decision come back only once it is finished, so
    // that each passes the matcher before the next reaches the window: the
    // output ends its run (and asks for the release) before it reports the
    // decision done. While an input form is open the keys are the form's.
    capture_.setReleaseGate([this] { return !outstanding_ || inputFormOpen_; });
    return true;
}

void KeystrokeStateMachine::stop() {
    running_ = false;
    capture_.setReleaseGate({});
    capture_.stop();
    capture_.setSecureInputHandler({});
}

void KeystrokeStateMachine::history(const QString& entry) {
    if (platform::typingTraceOn())
        platform::typingTrace("history %s", traced(entry).constData());
    matcher_.appendKeyHistory(entry);
}

void KeystrokeStateMachine::clearKeys(const QString& reason) {
    if (!buffer_.string().isEmpty())
        log(-1, QStringLiteral("clear keys"));
    buffer_.clear(false);
    if (!reason.isEmpty())
        history(reason);
}

void KeystrokeStateMachine::resetModifierState() {
    previousModifiers_ = 0;
    pressedOneTime_.reset();
}

void KeystrokeStateMachine::onSecureInput(bool secure) {
    secureCapture_ = secure;
    if (!secure) {
        frontMayHaveMoved_ = true;
        return;
    }
    // Nothing typed from here on may be kept or given back.
    history(QStringLiteral("(CLR-secure)"));
    deferredReplays_.clear();
    keysDown_.clear();
    keyTranslationState_ = 0;
    resetModifierState();
    if (outstanding_) {
        sink_.cancel(outstanding_->serial);
        outstanding_.reset();
    }
}

void KeystrokeStateMachine::refreshFront() {
    const FrontApplicationFacts& facts = front_.facts();
    if (facts.window == frontWindow_ && facts.pid == frontPid_ && facts.focusedRole == frontRole_)
        return;
    // What was typed belongs to the window it was typed in: with the keys
    // going to another window, nothing typed before counts (nor a dead key
    // pressed there).
    if (facts.window != frontWindow_ || facts.pid != frontPid_) {
        if (!buffer_.string().isEmpty())
            clearKeys(QStringLiteral("(CLR-focus)"));
        keyTranslationState_ = 0;
    }
    platform::typingTrace("front %lx pid %d top-level %lx", facts.window, int(facts.pid),
                          facts.focusTopLevel);
    frontWindow_ = facts.window;
    frontPid_ = facts.pid;
    frontRole_ = facts.focusedRole;
    secureFocus_ = ApplicationBehaviours::isKnownPasswordPrompt(facts);
    if (loader_)
        settings_ = loader_();
}

bool KeystrokeStateMachine::clearingControlKey(char16_t character) const {
    if (character == 0 || character > 31)
        return false;
    if (character == 3 || character == 9 || character == 13)
        return false;
    if (character == 27)
        return settings_.escClears;
    return true;
}

void KeystrokeStateMachine::expireOutstanding(platform::Clock::Monotonic now) {
    if (outstanding_ && now - outstanding_->since > kDecisionTimeout) {
        log(1,
            QStringLiteral("expansion decision %1 was never finished").arg(outstanding_->serial));
        decisionFinished(outstanding_->serial, false);
    }
}

KeystrokeStateMachine::KeyDown* KeystrokeStateMachine::keyDown(int keyCode) {
    for (KeyDown& key : keysDown_) {
        if (key.keyCode == keyCode)
            return &key;
    }
    return nullptr;
}

bool KeystrokeStateMachine::mayHaveRepeated(const KeyDown& key) const {
    return key.live && key.holds == holds_ && !capture_.isHoldingUserKeys();
}

std::chrono::milliseconds KeystrokeStateMachine::downFor(const KeyDown& key,
                                                         const InputEvent& event) {
    if (key.serverTimeMs != 0 && event.serverTimeMs != 0)
        return std::chrono::milliseconds(std::uint32_t(event.serverTimeMs - key.serverTimeMs));
    return std::chrono::duration_cast<std::chrono::milliseconds>(event.time - key.since);
}

void KeystrokeStateMachine::checkHeldKeys(const InputEvent& event) {
    for (KeyDown& key : keysDown_) {
        if (downFor(key, event) >= key.repeatDelay && !key.repeatReported && mayHaveRepeated(key)) {
            key.repeatReported = true;
            clearKeys(QStringLiteral("(CLR-autorep)"));
            keyTranslationState_ = 0;
        }
    }
}

void KeystrokeStateMachine::handle(const InputEvent& event) {
    if (!running_)
        return;
    if (event.origin == InputEvent::Origin::OwnEcho) {
        if (tape_)
            tapeOwnEcho(event);
        if (finishAwaitingEchoes_ && !capture_.ownOutputInFlight()) {
            const std::uint64_t serial = *finishAwaitingEchoes_;
            finishAwaitingEchoes_.reset();
            decisionFinished(serial, true);
        }
        return;
    }
    platform::typingTrace(
        "machine %c%d origin %d%s%s flags %llx%s%s%s", kindLetter(event.kind), event.keyCode,
        int(event.origin), event.heldBack ? " held" : "", event.autoRepeat ? " repeat" : "",
        static_cast<unsigned long long>(event.modifierFlags), deciding_ ? " deciding" : "",
        outstanding_ ? " outstanding" : "", outstanding_ && outstanding_->played ? " played" : "");
    const BufferTrace bufferTrace(buffer_);
    if (event.kind == InputEvent::Kind::KeyDown && event.origin == InputEvent::Origin::User)
        lastPersonKeyAt_ = clock_.now();
    // A released key no longer repeats, whatever happens to the event.
    if (event.kind == InputEvent::Kind::KeyUp) {
        const KeyDown* found = keyDown(event.keyCode);
        // The person's release, or ours of a key given back: either way the
        // window's keyboard had the key down that long.
        const bool heldPastDelay = found && !event.heldBack && !secureCapture_ &&
                                   event.origin != InputEvent::Origin::OwnEcho &&
                                   !found->repeatReported &&
                                   downFor(*found, event) >= found->repeatDelay;
        if (heldPastDelay && !deciding_ && !outstanding_ && mayHaveRepeated(*found)) {
            // Held past the repeat delay: the window got repeats we never saw.
            clearKeys(QStringLiteral("(CLR-autorep)"));
            keyTranslationState_ = 0;
        }
        if (heldPastDelay && deciding_ && found->live && found->holds + 1 == holds_) {
            // Released before the hold of the decision being made took
            // effect, after the window had repeated it: what follows the
            // abbreviation there is not what we saw.
            slippedRepeat_ = true;
        }
        if (found)
            keysDown_.erase(keysDown_.begin() + (found - keysDown_.data()));
    }
    // A held key comes back as a replay once the hold ends: it counts then.
    if (event.heldBack || secureCapture_)
        return;
    // Keys typed into the input form are the form's.
    if (inputFormOpen_)
        return;
    const bool typing = event.kind == InputEvent::Kind::KeyDown ||
                        (event.kind == InputEvent::Kind::ButtonDown && event.button < 4) ||
                        (event.kind == InputEvent::Kind::ButtonDown && event.button > 7);
    if (deciding_) {
        // The key reached the window after the abbreviation, before the hold
        // took effect: the expansion takes it along or gives way to it.
        if (event.origin == InputEvent::Origin::User) {
            slippedEvents_.push_back(event);
            if (typing)
                slipped_ = true;
        }
        if (event.origin == InputEvent::Origin::Replay)
            deferredReplays_.push_back(event);
        return;
    }
    const platform::Clock::Monotonic now = event.time;
    expireOutstanding(now);
    if (outstanding_) {
        const bool user = event.origin == InputEvent::Origin::User;
        if (event.origin == InputEvent::Origin::Replay || outstanding_->played) {
            // Typed on while the last keys of the output come back: it is
            // on the tape, and counts in the buffer after the expansion,
            // as the person typed it (the mend undoes what the output's
            // modifiers made of it).
            InputEvent deferred = event;
            if (user && event.originModifierFlags)
                deferred.modifierFlags = *event.originModifierFlags;
            if (user && tape_ && tapePersonKey(event, meantCharacterOf(event), false) &&
                event.kind == InputEvent::Kind::KeyDown) {
                // A press the window never took (the output held its key)
                // is typed by the mend: the buffer counts it as typed.
                deferred.autoRepeat = false;
            }
            deferredReplays_.push_back(deferred);
            return;
        }
        if (user && !typing && tape_)
            tapePersonKey(event, 0, false);
        if (user && typing) {
            // A key that no hold kept back (typed on the keyboard our output
            // types on) reached the window before the output began: it goes
            // with the abbreviation and comes again after the expansion.
            if (event.kind == InputEvent::Kind::KeyDown) {
                // A press flagged as a repeat here is one the window never
                // took: the output had the same key down on this keyboard.
                const char16_t c = meantCharacterOf(event);
                if (c != 0 && !event.autoRepeat && isAwaitingFocus()) {
                    // The output has the decision not yet: it goes with it.
                    awaitingFocus_->typedAfter += QChar(c);
                    ++awaitingFocus_->deleteCount;
                    outstanding_->typedAfter += QChar(c);
                    tape_.emplace(awaitingFocus_->deleteCount);
                    history(QStringLiteral("(along1)"));
                    return;
                }
                if (c != 0 && !event.autoRepeat &&
                    sink_.takeAlong(outstanding_->serial, QString(QChar(c)))) {
                    outstanding_->typedAfter += QChar(c);
                    if (tape_)
                        tapePersonKey(event, c, true);
                    history(QStringLiteral("(along1)"));
                    return;
                }
                // Among the output's keys: where it landed is on the tape,
                // and the window is mended once the output's keys are all
                // back.
                if (c != 0 && tape_ && sink_.playing(outstanding_->serial) &&
                    tapePersonKey(event, c, false)) {
                    outstanding_->typedAfter += QChar(c);
                    history(QStringLiteral("(among1)"));
                    return;
                }
            }
            if (tape_)
                tape_->unsure();
            // Once it plays, the output is overtaken: stop it and start
            // over.
            ++overtaken_;
            log(0, QStringLiteral("expansion %1 overtaken by a key while it played")
                       .arg(outstanding_->serial));
            sink_.cancel(outstanding_->serial);
            outstanding_.reset();
            deferredReplays_.clear();
            if (capture_.isHoldingUserKeys())
                capture_.releaseUserKeys();
            keyTranslationState_ = 0;
            clearKeys(QStringLiteral("(CLR-overtaken)"));
            return;
        }
    }
    // A switch of windows is announced before the keys typed after it
    // arrive: news already here is taken first, so that a key typed right
    // after the switch counts for the window it went to.
    const bool typedKey =
        event.kind == InputEvent::Kind::KeyDown &&
        (event.origin == InputEvent::Origin::User || event.origin == InputEvent::Origin::Replay);
    if (event.kind == InputEvent::Kind::KeyDown && event.origin == InputEvent::Origin::User) {
        front_.takeArrivedNews();
        if (frontMayHaveMoved_) {
            frontMayHaveMoved_ = false;
            front_.recheck();
        }
    }
    // Where the server sent the key, whenever we read it: a key typed the
    // moment a window manager's switch ends may have gone to the window
    // before it, or to none (the switcher still held the keyboard), while
    // the switch is over when we read it.
    const std::optional<unsigned long> wentTo = typedKey ? event.focusTopLevel : std::nullopt;
    if (wentTo == InputEvent::kNoWindow) {
        history(QStringLiteral("(grabbed)"));
        return;
    }
    const auto elsewhere = [&] {
        return wentTo && front_.facts().focusTopLevel != 0 &&
               *wentTo != front_.facts().focusTopLevel;
    };
    if (elsewhere())
        front_.recheck();
    refreshFront();
    if (elsewhere()) {
        // It reached a window the keyboard has left since: nothing typed
        // there can be expanded now, and nothing typed here follows it.
        clearKeys(QStringLiteral("(CLR-left)"));
        keyTranslationState_ = 0;
        keysTopLevel_.reset();
        return;
    }
    if (wentTo) {
        // Keys that went to two windows never make one abbreviation, even
        // while the front is not told apart yet.
        if (keysTopLevel_ && *keysTopLevel_ != *wentTo && !buffer_.string().isEmpty()) {
            clearKeys(QStringLiteral("(CLR-window)"));
            keyTranslationState_ = 0;
        }
        keysTopLevel_ = wentTo;
    } else if (typedKey) {
        // The capture could not tell where it went (its news of a switch is
        // still on the way): it counts for the window the front names, or
        // for none known. Left as it was, the window before the switch would
        // clear the abbreviation at its next key, which the capture then
        // places rightly in the same window.
        const unsigned long front = front_.facts().focusTopLevel;
        keysTopLevel_ = front != 0 ? std::optional<unsigned long>(front) : std::nullopt;
    }
    if (secureFocus_) {
        if (!buffer_.string().isEmpty())
            clearKeys(QStringLiteral("(CLR-secure-focus)"));
        keyTranslationState_ = 0;
        resetModifierState();
        return;
    }
    checkHeldKeys(event);

    switch (event.kind) {
        case InputEvent::Kind::FlagsChanged:
            handleFlagsChanged(event);
            return;
        case InputEvent::Kind::ButtonDown:
        case InputEvent::Kind::ButtonUp:
            handleButton(event);
            return;
        case InputEvent::Kind::KeyDown:
        case InputEvent::Kind::KeyUp:
            break;
    }
    previousModifiers_ = event.modifierFlags & kModifierMask;
    pressedOneTime_.reset();
    const bool down = event.kind == InputEvent::Kind::KeyDown;
    // The front is read again on desktop changes and when one of our windows
    // gains or loses the keyboard; either news can come after the first keys
    // typed in another program's window (without a window manager, or on a
    // loaded machine). A key typed while ours seems in front asks again.
    if (down && front_.recheckOwnFront())
        refreshFront();
    if (front_.isOwnApplication())
        return;

    if (settings_.duplicateCheckMode != 0 && !event.autoRepeat) {
        const int kind = down ? 1 : 0;
        if (kind == duplicateKind_ && event.keyCode == duplicateKeyCode_) {
            duplicateKind_ = -1;
            duplicateKeyCode_ = -1;
            return;
        }
        duplicateKind_ = kind;
        duplicateKeyCode_ = event.keyCode;
    } else {
        duplicateKind_ = -1;
        duplicateKeyCode_ = -1;
    }

    // Whether expansion is allowed at all is asked before anything about
    // the key is recorded.
    if (!environment_->canExpand()) {
        clearKeys(QStringLiteral("(CLR-noExpand)"));
        return;
    }
    matcher_.appendKeyEvent(down, modifierPrefix(event.modifierFlags), event.keyCode);
    if (!down)
        return;
    handleKeyDown(event);
}

void KeystrokeStateMachine::handleButton(const InputEvent& event) {
    // Buttons 4 to 7 are the scroll wheel: the caret stays.
    if (event.button >= 4 && event.button <= 7)
        return;
    if (event.kind != InputEvent::Kind::ButtonUp)
        return;
    resetModifierState();
    if (front_.isOwnApplication())
        return;
    environment_->performDelayedRestore();
    environment_->cancelAbbreviationSequence();
    clearKeys(QStringLiteral("(CLR-mouse)"));
    keyTranslationState_ = 0;
}

void KeystrokeStateMachine::handleFlagsChanged(const InputEvent& event) {
    const std::uint64_t mask = event.modifierFlags & kModifierMask;
    const std::uint64_t index = mask >> 17;
    if (index > 8) {
        previousModifiers_ = mask;
        pressedOneTime_.reset();
        return;
    }
    if (index == 1 || index == 2 || index == 4 || index == 8) {
        if (previousModifiers_ != 0) {
            pressedOneTime_.reset();
        } else {
            pressedOneTime_ = event.time;
        }
        previousModifiers_ = mask;
        return;
    }
    if (index != 0) {
        resetModifierState();
        return;
    }
    if (!pressedOneTime_) {
        previousModifiers_ = 0;
        return;
    }
    const double downTime = std::chrono::duration<double>(event.time - *pressedOneTime_).count();
    const std::uint64_t released = previousModifiers_;
    resetModifierState();
    if (!(settings_.modifierThreshold > downTime))
        return;  // a long press
    const QString name = modifierName(released);
    if (name.isEmpty())
        return;
    const QString behaviour = AbbreviationMatcher::modifierBehavior(name);
    if (behaviour == QLatin1String("clear")) {
        clearKeys(QStringLiteral("(CLR-%1)").arg(name));
        keyTranslationState_ = 0;
        return;
    }
    if (behaviour != QLatin1String("char"))
        return;
    const QString text = AbbreviationMatcher::modifierBufferString(name);
    if (front_.isOwnApplication()) {
        environment_->insertModifierStringInOwnWindow(text);
        return;
    }
    buffer_.addString(text);
    history(QStringLiteral("(%1)").arg(name));
    keyTranslationState_ = 0;
    if (!environment_->canExpand()) {
        clearKeys(QStringLiteral("(CLR-noExpand-mod)"));
        return;
    }
    QVariantMap context;
    const std::shared_ptr<Abbreviation> rule = matchBuffer(&context);
    if (!rule || environment_->temporaryPauseEnded())
        return;
    decide(ExpansionDecision::Trigger::Modifier, rule, context, 0, event);
}

void KeystrokeStateMachine::handleKeyDown(const InputEvent& event) {
    environment_->cancelAbbreviationSequence();
    KeyDown* down = keyDown(event.keyCode);
    const bool repeated = event.autoRepeat || down != nullptr;
    if (!down && event.keyCode >= 0) {
        // A given-back press reached the window when we sent it (its server
        // time says when): a person still holding the key after the hold
        // makes the window repeat it from then on.
        keysDown_.push_back(
            {event.keyCode, event.time, false,
             event.origin == InputEvent::Origin::User || event.origin == InputEvent::Origin::Replay,
             holds_, event.serverTimeMs, event.repeatDelay.value_or(settings_.autoRepeatDelay)});
        down = &keysDown_.back();
    }
    std::uint32_t carbon = carbonFromEventFlags(event.modifierFlags);
    if ((event.modifierFlags & platform::kEventCapsLockState) || environment_->capsLockOn())
        carbon |= kCarbonCapsLock;
    if (environment_->isHotKey(event.keyCode, carbon)) {
        keyTranslationState_ = 0;
        return;
    }
    QString reason;
    if (event.modifierFlags & kEventCommand) {
        environment_->performDelayedRestore();
        reason = QStringLiteral("(CLR-cmd)");
        frontMayHaveMoved_ = true;
    } else if (repeated) {
        if (down)
            down->repeatReported = true;
        reason = QStringLiteral("(CLR-autorep)");
    } else if (event.keyCode < 0 || event.keyCode >= 128) {
        reason = QStringLiteral("(CLR-hi-kc)");
    } else if (isNavigationKey(event.keyCode)) {
        reason = QStringLiteral("(CLR-nav)");
    }
    if (!reason.isEmpty()) {
        clearKeys(reason);
        keyTranslationState_ = 0;
        return;
    }

    const std::shared_ptr<LWKeyboard> keyboard = keyboardProvider_ ? keyboardProvider_() : nullptr;
    if (keyboard != previousKeyboard_) {
        previousKeyboard_ = keyboard;
        keyTranslationState_ = 0;
        translations_.assign(128 * 16, kUnknownTranslation);
        log(-1,
            QStringLiteral("keybd change %1").arg(keyboard ? keyboard->layoutName() : QString()));
    }
    std::uint32_t translation = 0;
    const std::size_t slot = std::size_t(event.keyCode) * 16 + ((carbon >> 9) & 0xF);
    if (keyboard && keyTranslationState_ == 0 && translations_[slot] != kUnknownTranslation) {
        translation = translations_[slot];
    } else if (keyboard) {
        const bool plain = keyTranslationState_ == 0;
        translation = keyboard->translateKey(event.keyCode, carbon, keyTranslationState_);
        if (plain && keyTranslationState_ == 0)
            translations_[slot] = translation;
    }
    if (settings_.logKeyEvents) {
        log(-1, QStringLiteral("KEY %1%2 = %3")
                    .arg(modifierPrefix(event.modifierFlags))
                    .arg(event.keyCode)
                    .arg(keyHistoryClassesOf(QString(QChar(char16_t(translation & 0xFFFF))))));
    }
    if (translation > 0xFFFF) {
        // A dead key's own character, then the key's.
        buffer_.addCharacter(char16_t(translation & 0xFFFF));
        translation >>= 16;
    }
    const auto c = char16_t(translation);
    if (c == 127) {
        return;
    }
    if (c == 8) {
        history(QStringLiteral("=BS"));
        if (carbon & (kCarbonOption | kCarbonControl)) {
            // Word-wise deletion: the buffer no longer knows where it ends.
            clearKeys(QStringLiteral("(CLR-opt-BS)"));
            keyTranslationState_ = 0;
        } else {
            buffer_.deleteLastCharacter();
        }
        return;
    }
    if (c == 0) {
        history(QStringLiteral("~"));
        return;
    }
    if ((carbon & kCarbonControl) && c >= 0x20) {
        // Control with a character key is a shortcut on this desktop (copy,
        // select all, paste), never typing: the layout leaves the letter as
        // it is, so the buffer would glue it to the next word typed.
        history(QStringLiteral("(ctrl-key)"));
        clearKeys(QStringLiteral("(CLR-ctrl)"));
        keyTranslationState_ = 0;
        return;
    }
    if (clearingControlKey(c)) {
        history(QStringLiteral("(ctrl%1)").arg(unsigned(c)));
        clearKeys(QStringLiteral("(CLR-ctrl)"));
        keyTranslationState_ = 0;
        return;
    }
    if (c == 3 || c == 9 || c == 13) {
        const bool allowed = c == 3   ? settings_.enterExpandsWholeWord
                             : c == 9 ? settings_.tabExpandsWholeWord
                                      : settings_.returnExpandsWholeWord;
        const char* name = c == 3 ? "enter" : c == 9 ? "tab" : "return";
        if (!allowed) {
            history(QStringLiteral("(%1-x)").arg(QLatin1String(name)));
            clearKeys(QStringLiteral("(CLR-%1)").arg(QLatin1String(name)));
            keyTranslationState_ = 0;
            return;
        }
        history(c == 3   ? QStringLiteral("=ENT")
                : c == 9 ? QStringLiteral("=TAB")
                         : QStringLiteral("=CR"));
    } else {
        // The character's class, never the character.
        static const char* const classes[] = {"='a'", "='9'", "='_'", "='.'", "='^'", "='?'"};
        const char kind = keyHistoryClassOf(c).toLatin1();
        const int at = kind == 'a'   ? 0
                       : kind == '9' ? 1
                       : kind == '_' ? 2
                       : kind == '.' ? 3
                       : kind == '^' ? 4
                                     : 5;
        matcher_.appendKeyHistory(QLatin1StringView(classes[at]));
    }
    matchAfterCharacter(c, event);
}

std::shared_ptr<Abbreviation> KeystrokeStateMachine::matchBuffer(QVariantMap* context) {
    const FrontApplicationFacts& facts = front_.facts();
    matcher_.checkAbbreviations(facts, front_.isOwnApplication());
    bool removeMark = false;
    std::shared_ptr<Abbreviation> rule =
        matcher_.matchingAbbreviationInBuffer(buffer_.string(), &removeMark);
    if (!rule)
        return nullptr;
    QVariantMap built = ApplicationBehaviours::specialExpansionContextForAbbreviation(
        *rule, facts, settings_.axContextCheck);
    if (ApplicationBehaviours::specialExpansionContextDisabled(built)) {
        log(-1, QStringLiteral("abbreviation disabled in the current context"));
        return nullptr;
    }
    if (removeMark)
        buffer_.removeExpansionMarker();
    if (context)
        *context = std::move(built);
    return rule;
}

void KeystrokeStateMachine::matchAfterCharacter(char16_t c, const InputEvent& event) {
    const bool word = c > 32 && TextCase::isWordCharacter(c);
    if (!word) {
        QVariantMap context;
        if (const std::shared_ptr<Abbreviation> rule = matchBuffer(&context)) {
            if (environment_->temporaryPauseEnded()) {
                buffer_.addCharacter(c);
                return;
            }
            decide(ExpansionDecision::Trigger::Terminator, rule, context, c, event);
            return;
        }
        if (c <= 31) {
            buffer_.clear(false);
            buffer_.addControlCharacterMarker(c);
            return;
        }
    }
    buffer_.addCharacter(c);
    QVariantMap context;
    const std::shared_ptr<Abbreviation> rule = matchBuffer(&context);
    if (!rule || (word && rule->wholeWord()))
        return;
    if (environment_->temporaryPauseEnded())
        return;
    decide(ExpansionDecision::Trigger::WordCharacter, rule, context, 0, event);
}

void KeystrokeStateMachine::decide(ExpansionDecision::Trigger trigger,
                                   const std::shared_ptr<Abbreviation>& rule, QVariantMap context,
                                   char16_t terminator, const InputEvent& event) {
    ExpansionDecision decision;
    decision.serial = ++serial_;
    decision.rule = rule;
    decision.set = rule->containingSet();
    decision.trigger = trigger;
    decision.matchedText = rule->matchedPattern();
    const QString& typed = buffer_.string();
    const qsizetype length = std::min<qsizetype>(qsizetype(rule->lengthOfMatch()), typed.size());
    decision.matchLength = unitsInWindow(typed.right(length));
    decision.terminator = terminator;
    if (terminator != 0) {
        decision.terminatorKeyCode = event.keyCode;
        decision.terminatorFlags = event.modifierFlags;
        decision.retypeTerminator = true;
    }
    decision.deleteCount = decision.matchLength + (terminator != 0 ? 1 : 0);
    decision.application = front_.facts();
    decision.context = std::move(context);
    history(QStringLiteral("(EXP%1)").arg(decision.serial));

    // Hold the user's keys from here on. Keys that reach us while the hold
    // is set up were typed before it took effect and are in the window.
    deciding_ = true;
    slipped_ = false;
    slippedRepeat_ = false;
    slippedEvents_.clear();
    ++holds_;
    capture_.holdUserKeys();
    deciding_ = false;
    if (slippedRepeat_) {
        history(QStringLiteral("(autorep)"));
        slipped_ = true;
    }
    std::optional<QString> typedAfter;
    if (slipped_ && !slippedRepeat_)
        typedAfter = slippedText();
    slippedEvents_.clear();
    if (typedAfter || !typedAfterRest_.isEmpty()) {
        // Typed on before the hold: in the window after the abbreviation,
        // deleted with it and typed again after the expansion.
        decision.typedAfter = typedAfterRest_ + typedAfter.value_or(QString());
        decision.deleteCount += int(decision.typedAfter.size());
        history(QStringLiteral("(slipped%1)").arg(decision.typedAfter.size()));
    }
    if (slipped_ && !typedAfter) {
        ++overtaken_;
        log(0, QStringLiteral("expansion %1 overtaken by typing").arg(decision.serial));
        keyTranslationState_ = 0;
        clearKeys(QStringLiteral("(CLR-overtaken)"));
        std::deque<InputEvent> replays;
        replays.swap(deferredReplays_);
        capture_.releaseUserKeys();
        for (const InputEvent& replay : replays)
            handle(replay);
        return;
    }
    if (platform::typingTraceOn()) {
        platform::typingTrace("decide %llu \"%s\" trigger %d delete %d typed after \"%s\"",
                              static_cast<unsigned long long>(decision.serial),
                              traced(rule->abbreviation()).constData(), int(trigger),
                              decision.deleteCount, traced(decision.typedAfter).constData());
    }
    outstanding_ =
        Outstanding{decision.serial, terminator, clock_.now(), false, decision.typedAfter};
    tape_.emplace(decision.deleteCount);
    // Keys typed the moment a window manager's switcher let go of the
    // keyboard reach the window before the switch, whose focus the manager
    // moves a moment later: the output must not begin before the focus
    // settled, so that it never types into another window than the one
    // the abbreviation went to. Typing with no switch never waits.
    if (keysTopLevel_ && capture_.focusMaySoonMove()) {
        history(QStringLiteral("(focus-wait%1)").arg(decision.serial));
        awaitingFocusTopLevel_ = *keysTopLevel_;
        awaitingFocus_ = std::move(decision);
        sink_.checkFocusLater(awaitingFocus_->serial);
        return;
    }
    sink_.expand(decision);
}

void KeystrokeStateMachine::checkFocusSettled() {
    if (!isAwaitingFocus()) {
        awaitingFocus_.reset();
        return;
    }
    if (capture_.focusMaySoonMove()) {
        sink_.checkFocusLater(awaitingFocus_->serial);
        return;
    }
    ExpansionDecision decision = std::move(*awaitingFocus_);
    awaitingFocus_.reset();
    const std::optional<unsigned long> now = capture_.keysGoNow();
    platform::typingTrace("decision %llu: focus settled on %lx, typed in %lx",
                          static_cast<unsigned long long>(decision.serial), now.value_or(0),
                          awaitingFocusTopLevel_);
    if (now == awaitingFocusTopLevel_) {
        sink_.expand(decision);
        return;
    }
    // The keys stay as typed in the window left: nothing is removed there,
    // and nothing typed into the window the focus went to.
    log(0, QStringLiteral("expansion %1 dropped: the focus left the window").arg(decision.serial));
    history(QStringLiteral("(focus-left%1)").arg(decision.serial));
    outstanding_->typedAfter.clear();
    decisionFinished(decision.serial, false);
}

void KeystrokeStateMachine::matchTypedAfter(QString text) {
    while (!text.isEmpty()) {
        const char16_t c = text.front().unicode();
        text.remove(0, 1);
        InputEvent typed;
        typed.kind = InputEvent::Kind::KeyDown;
        typed.time = clock_.now();
        const std::uint64_t decisions = serial_;
        typedAfterRest_ = text;
        matchAfterCharacter(c, typed);
        typedAfterRest_.clear();
        // The rest went with the new decision (or was cleared with it).
        if (serial_ != decisions)
            return;
    }
}

char16_t KeystrokeStateMachine::pressedCharacterOf(const InputEvent& event) {
    InputEvent press = event;
    press.autoRepeat = false;
    return plainCharacterOf(press, false);
}

char16_t KeystrokeStateMachine::meantCharacterOf(const InputEvent& event) {
    InputEvent press = event;
    press.autoRepeat = false;
    if (event.originModifierFlags)
        press.modifierFlags = *event.originModifierFlags;
    return plainCharacterOf(press, false);
}

char16_t KeystrokeStateMachine::plainCharacterOf(const InputEvent& event, bool wordEndingKeys) {
    if (event.autoRepeat || event.keyCode < 0 || event.keyCode >= 128 ||
        isNavigationKey(event.keyCode) || (event.modifierFlags & kEventCommand) ||
        keyTranslationState_ != 0) {
        return 0;
    }
    std::uint32_t carbon = carbonFromEventFlags(event.modifierFlags);
    if ((event.modifierFlags & platform::kEventCapsLockState) || environment_->capsLockOn())
        carbon |= kCarbonCapsLock;
    if ((carbon & kCarbonControl) || environment_->isHotKey(event.keyCode, carbon))
        return 0;
    const std::shared_ptr<LWKeyboard> keyboard = keyboardProvider_ ? keyboardProvider_() : nullptr;
    if (!keyboard)
        return 0;
    std::uint32_t state = 0;
    const std::uint32_t translation = keyboard->translateKey(event.keyCode, carbon, state);
    if (state != 0 || translation > 0xFFFF)
        return 0;  // a dead key: what it types depends on the next key
    const auto c = char16_t(translation);
    if (wordEndingKeys && ((c == 13 && settings_.returnExpandsWholeWord) ||
                           (c == 3 && settings_.enterExpandsWholeWord) ||
                           (c == 9 && settings_.tabExpandsWholeWord))) {
        return c;
    }
    return c < 0x20 || c == 127 ? 0 : c;
}

std::optional<QString> KeystrokeStateMachine::slippedText() {
    QString text;
    for (const InputEvent& event : slippedEvents_) {
        switch (event.kind) {
            case InputEvent::Kind::FlagsChanged:
            case InputEvent::Kind::KeyUp:
                break;
            case InputEvent::Kind::ButtonDown:
            case InputEvent::Kind::ButtonUp:
                // The scroll wheel leaves the caret; a click moves it.
                if (event.button < 4 || event.button > 7)
                    return std::nullopt;
                break;
            case InputEvent::Kind::KeyDown: {
                // Return, Enter and Tab where the user lets them end words:
                // there they are text, as harmless to delete with the
                // abbreviation and type again as the terminator is.
                const char16_t c = plainCharacterOf(event, true);
                if (c == 0)
                    return std::nullopt;
                text += QChar(c);
                break;
            }
        }
    }
    return text;
}

bool KeystrokeStateMachine::expandByName(const QString& abbreviation, QString* why) {
    auto refuse = [why](const char* reason) {
        if (why != nullptr) {
            *why = QString::fromLatin1(reason);
        }
        return false;
    };
    if (abbreviation.isEmpty()) {
        return refuse("no abbreviation was given");
    }
    if (outstanding_ && inputFormOpen_) {
        return refuse("an input form waits for its answer (Escape in the form cancels it)");
    }
    if (outstanding_ || deciding_) {
        return refuse("another expansion is still being typed");
    }
    if (isSecureInput()) {
        return refuse(
            "typing is protected now (a password prompt, a keyboard grab or the screen lock)");
    }
    if (!environment_->canExpand()) {
        return refuse("expansion is paused or not possible now (the status command says why)");
    }
    refreshFront();
    if (secureFocus_) {
        return refuse("a password field has the keyboard focus");
    }
    if (front_.isOwnApplication()) {
        return refuse("a window of Quillmate is in front: expansions go to other applications");
    }
    matcher_.checkAbbreviations(front_.facts(), false);
    matcher_.waitUntilReady();
    std::shared_ptr<Abbreviation> rule = matcher_.findAbbreviationInActiveSets(abbreviation);
    if (!rule || rule->abbreviation().compare(abbreviation, Qt::CaseInsensitive) != 0) {
        return refuse("no active rule has this abbreviation for the application in front");
    }
    if (rule->storedExpansionUnreadable()) {
        HeldBackNotices::noteUnreadableExpansion(
            rule->abbreviation(),
            rule->containingSet() != nullptr ? rule->containingSet()->uuid() : QString());
        return refuse(
            "the stored expansion of this rule cannot be read: the rule database is damaged");
    }
    ExpansionDecision decision;
    decision.serial = ++serial_;
    decision.rule = rule;
    decision.set = rule->containingSet();
    decision.trigger = ExpansionDecision::Trigger::ByName;
    decision.application = front_.facts();
    decision.context = ApplicationBehaviours::specialExpansionContextForAbbreviation(
        *rule, decision.application, settings_.axContextCheck);
    history(QStringLiteral("(EXPNAME%1)").arg(decision.serial));
    ++holds_;
    capture_.holdUserKeys();
    outstanding_ = Outstanding{decision.serial, 0, clock_.now(), false, {}};
    sink_.expand(decision);
    return true;
}

bool KeystrokeStateMachine::expandChosenRule(std::shared_ptr<Abbreviation> rule,
                                             std::int64_t suggestionMatchLength) {
    if (!rule || outstanding_ || deciding_ || isSecureInput() || !environment_->canExpand()) {
        return false;
    }
    refreshFront();
    if (secureFocus_ || front_.isOwnApplication())
        return false;
    ExpansionDecision decision;
    decision.serial = ++serial_;
    decision.set = rule->containingSet();
    decision.rule = std::move(rule);
    decision.trigger = ExpansionDecision::Trigger::ByName;
    decision.suggestionMatchLength = std::max<std::int64_t>(suggestionMatchLength, 0);
    decision.application = front_.facts();
    decision.context = ApplicationBehaviours::specialExpansionContextForAbbreviation(
        *decision.rule, decision.application, settings_.axContextCheck);
    history(QStringLiteral("(EXPCHOSEN%1)").arg(decision.serial));
    ++holds_;
    capture_.holdUserKeys();
    outstanding_ = Outstanding{decision.serial, 0, clock_.now(), false, {}};
    sink_.expand(decision);
    return true;
}

void KeystrokeStateMachine::addTerminatorToBuffer(char16_t terminator) {
    if (terminator == 0)
        return;
    if (terminator <= 31) {
        buffer_.clear(false);
        buffer_.addControlCharacterMarker(terminator);
    } else {
        buffer_.addCharacter(terminator);
    }
}

void KeystrokeStateMachine::setInputFormOpen(bool open) {
    if (inputFormOpen_ == open)
        return;
    inputFormOpen_ = open;
    if (!open && outstanding_)
        outstanding_->since = clock_.now();
    keyTranslationState_ = 0;
    resetModifierState();
}

void KeystrokeStateMachine::outputPlayed() {
    platform::typingTrace("output played");
    if (outstanding_)
        outstanding_->played = true;
}

void KeystrokeStateMachine::decisionFinished(std::uint64_t serial, bool expanded) {
    platform::typingTrace(
        "decision %llu finished%s%s", static_cast<unsigned long long>(serial),
        expanded ? " expanded" : "",
        outstanding_ && outstanding_->serial == serial ? "" : " (not outstanding)");
    const BufferTrace bufferTrace(buffer_);
    if (!outstanding_ || outstanding_->serial != serial)
        return;
    // Finished now, whichever way came first (the last echo, or the look
    // again a moment later): the other must not finish it a second time,
    // while a mend it posts still plays.
    finishAwaitingEchoes_.reset();
    sink_.cancelFinishLater();
    if (!expanded)
        tape_.reset();
    if (tape_ && !tapeSettled(serial))
        return;
    tape_.reset();
    // A form cancelled or confirmed is closed by now.
    inputFormOpen_ = false;
    const Outstanding finished = *outstanding_;
    outstanding_.reset();
    if (expanded) {
        // The buffer keeps the expansion's last line; the terminator typed
        // again after it follows.
        buffer_.clear(true);
    } else {
        // The abbreviation stays in the window as typed text: the key typed
        // next (a space after an immediate rule) must not run the rule that
        // just failed a second time, with its alert and history entry.
        buffer_.clear(false);
    }
    addTerminatorToBuffer(finished.terminator);
    history(expanded ? QStringLiteral("(DONE%1)").arg(serial)
                     : QStringLiteral("(FAIL%1)").arg(serial));
    matchTypedAfter(finished.typedAfter);
    // Keys given back while the output still played come first, then those
    // the capture still holds.
    std::deque<InputEvent> replays;
    replays.swap(deferredReplays_);
    for (const InputEvent& replay : replays)
        handle(replay);
    if (!outstanding_ && capture_.isHoldingUserKeys())
        capture_.releaseUserKeys();
}

void KeystrokeStateMachine::tapeOwnEcho(const InputEvent& event) {
    if (event.kind != InputEvent::Kind::KeyDown)
        return;
    if (event.keyCode == kKeyDelete && !event.autoRepeat) {
        tape_->ownBackspace();
        return;
    }
    if (event.keyCode == kKeyLeftArrow && !event.autoRepeat &&
        (event.modifierFlags & kEventModifierMask) == kEventShift) {
        tape_->ownSelectLeft();
        return;
    }
    // What the output meant, and what the window made of it: a modifier
    // the person holds on the same keyboard changes the output's keys too.
    const char16_t c = meantCharacterOf(event);
    const char16_t shown = pressedCharacterOf(event);
    if (c < 0x20 || c == 0x7f || shown < 0x20 || shown == 0x7f) {
        tape_->unsure();
        return;
    }
    // A key the window has down already (the person holds it on the same
    // keyboard) repeats theirs: the window takes no character from it.
    tape_->ownCharacter(c, !event.autoRepeat, shown);
    if (event.autoRepeat)
        platform::typingTrace("tape: own %u typed nothing (held by the person)",
                              unsigned(event.nativeKeycode));
}

bool KeystrokeStateMachine::tapePersonKey(const InputEvent& event, char16_t character,
                                          bool takenAlong) {
    switch (event.kind) {
        case InputEvent::Kind::KeyUp:
        case InputEvent::Kind::ButtonUp:
            return true;
        case InputEvent::Kind::FlagsChanged:
            // A modifier alone types nothing: each key after it carries what
            // the person meant with it and what the window made of it. Only
            // a press of it that went unseen leaves their keys unknown.
            if (event.modifiersUnknown)
                break;
            return true;
        case InputEvent::Kind::KeyDown:
            if (character >= 0x20 && character != 0x7f && tape_->sure()) {
                // What the window made of it: a modifier the output holds
                // on the same keyboard (its Shift for a capital) changes
                // the person's key too.
                const char16_t shown = pressedCharacterOf(event);
                if (shown < 0x20 || shown == 0x7f)
                    break;
                // The person's press of a key the output had down on the
                // same keyboard: the server took it for a repeat of the
                // output's, and the window got nothing from it.
                tape_->personCharacter(character, takenAlong, !event.autoRepeat, shown);
                if (event.autoRepeat)
                    platform::typingTrace(
                        "tape: the person's %u typed nothing (held by the output)",
                        unsigned(event.nativeKeycode));
                return true;
            }
            break;
        default:
            break;
    }
    // A click, a cursor or function key or a shortcut changes what the
    // output's keys change; a modifier pressed unseen what they type.
    tape_->unsure();
    return false;
}

bool KeystrokeStateMachine::tapeSettled(std::uint64_t serial) {
    // Each mend may itself take keys typed on meanwhile: a few rounds.
    constexpr int kMostMends = 8;
    if (capture_.ownOutputInFlight()) {
        platform::typingTrace("tape: the output's keys are still coming back");
        finishAwaitingEchoes_ = serial;
        sink_.finishLater(serial);
        return false;
    }
    if (!tape_->isProgramOver())
        tape_->programOver();
    const std::optional<OutputTape::Mend> mend = tape_->mend();
    if (!mend) {
        platform::typingTrace("tape: %s", tape_->sure() ? "exact" : "unsure, left as it is");
        return true;
    }
    if (tape_->mendsPosted() >= kMostMends) {
        log(0, QStringLiteral("expansion %1: keys typed on during it are still out of order")
                   .arg(serial));
        return true;
    }
    if (platform::typingTraceOn()) {
        platform::typingTrace("tape: mend %d backspaces, \"%s\"", mend->backspaces,
                              traced(mend->text).constData());
    }
    if (!capture_.isHoldingUserKeys())
        capture_.holdUserKeys();
    capture_.letGoOfKeysOnOutputKeyboard();
    if (!sink_.mend(serial, mend->backspaces, mend->text)) {
        log(0, QStringLiteral("expansion %1: keys typed on during it could not be put in order")
                   .arg(serial));
        return true;
    }
    tape_->mendPosted();
    return false;
}

}  // namespace keystroke
