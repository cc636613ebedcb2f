#pragma once
// Observing the keyboard of an X server through XInput2 raw events on the
// root window: they arrive for every client's focus, keep arriving while a
// device is grabbed, and name the device a key came from. Raw events carry
// neither auto-repeat nor modifier state, so both are derived from the keys
// seen down. Our own output echoes back: the poster notes each key it posts
// and the matching event is reported as our echo (or as a replay of a held
// key) instead of as the user's.
//
// Secure input: another client's active keyboard grab is found by trying a
// grab of our own on a window that is never mapped. The server answers
// AlreadyGrabbed before it looks at the window, and otherwise refuses the
// window as not viewable, so the probe never holds a grab (and never takes a
// key from the user). The probe runs at every key the person presses and on
// a timer of kSecureProbeInterval; a locked screen is asked of the screen
// saver on the session bus. While either holds, no event is passed on.
//
// Holding the user's keys back grabs each keyboard except the server's own
// test keyboard that our output types through (a plain keyboard grab would
// swallow our output too); the hold ends on release or after a time limit,
// and the kept keys are then typed again in order, each on the keyboard it
// came from. A grabbed keyboard leaves its master for the time of the grab,
// so a key pressed before the grab and released during it stays down on
// the master (and repeats) until its release comes through that keyboard
// (a replay on another device would leave it down): that release is given
// back as soon as it is read, ahead of the keys still kept. A key the person
// still holds when an output starts is let go of on the master right then
// (the event loop may not read its release for seconds while the output
// runs, and the master would repeat it meanwhile); the person's own release
// of it then changes nothing on the master.
//
// While the server serves only us (a key given back between two grabs of
// its keyboard), our requests go through xcb, never through the XInput and
// XTest libraries of Xlib: those take a lock of the whole process, which
// another thread may hold while it waits for the server.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/InputCapture.h"

struct _XDisplay;
union _XEvent;
struct xcb_connection_t;
class QSocketNotifier;
class QTimer;

namespace platform {
class ScreenLockMonitor;
}

namespace platform::x11 {

class KeyboardGrabProbe;
class XErrorTrap;

class InputCaptureX11 final : public QObject, public InputCapture {
    Q_OBJECT
  public:
    // Connects to the display (DISPLAY when empty); null with the reason when
    // the server lacks XInput 2.2 or XTest.
    // In a Wayland session X clients see only the keys typed into other X
    // clients, so the capture refuses to start there, with that reason.
    static std::unique_ptr<InputCaptureX11> open(const QByteArray& displayName, const Clock& clock,
                                                 QString* error);
    // The reason when the session cannot be observed through X (a Wayland
    // session), empty otherwise. The environment is passed for tests.
    static QString sessionProblem(const QByteArray& sessionType, const QByteArray& waylandDisplay);
    // For problem reports: the extension versions and the input devices,
    // with the ones a hold grabs marked.
    QString report();
    ~InputCaptureX11() override;

    bool start(Handler handler) override;
    void stop() override;
    bool isRunning() const override { return running_; }
    bool holdUserKeys() override;
    void releaseUserKeys() override;
    // Kept keys count as held: they are still to be given back.
    bool isHoldingUserKeys() const override { return holding_ || !held_.empty(); }
    // Lets the user's keys pass again (a window of ours has the keyboard)
    // while the keys held so far stay kept: the next release gives them back.
    // With a window, only the keyboards that type into it (or into a window
    // inside it) pass: another keyboard still types into the user's window,
    // and its keys stay held, without a time limit, until the next hold or
    // release. Asked again, it looks again.
    //
    // A keyboard whose focus moves into that window later is let through
    // at its first key there (that key goes to the window too).
    void letKeysPassKeepingHeld(unsigned long toWindow = 0);
    // The window of ours that had the keys (a form) is confirmed by the
    // person's key or click at `serverTime` (0: unknown): their keys are
    // held again from here on, and those that reached the window after
    // that moment were typed for the user's window and are kept with them.
    void holdKeysTypedAfter(unsigned long serverTime);
    // When the person last pressed a key (none since the start: the
    // epoch), whether it reached a window or was held.
    std::chrono::milliseconds sinceLastUserKeyPress() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - lastUserPress_);
    }
    bool isSecureInput() const override { return secure_; }
    void setSecureInputHandler(std::function<void(bool)> handler) override {
        secureHandler_ = std::move(handler);
    }
    bool focusMaySoonMove() const override;
    std::optional<unsigned long> keysGoNow() override;
    // How long after a grab's end with no move the focus counts as settled
    // where it is (a window manager moves it within some tens of
    // milliseconds, or not at all).
    static constexpr std::chrono::milliseconds kFocusSettleBound{150};

    static constexpr std::chrono::milliseconds kSecureProbeInterval{250};
    // Whether another client holds the keyboard grabbed right now.
    bool keyboardGrabbedByAnotherClient();
    // Watches the screen saver on this bus instead of the session bus (tests).
    void setScreenLockMonitor(std::unique_ptr<ScreenLockMonitor> monitor);
    ScreenLockMonitor* screenLockMonitor() const { return lockMonitor_.get(); }
    // Probes now and updates the secure input state.
    void checkSecureInput();
    // Whether the server still sends us the raw key events: one round trip
    // that asks for our selection on the root window. The status watchdog
    // asks at every tick, so a change of the device hierarchy is looked at
    // within one tick.
    bool selectionIntact();

    // Called by the output just before it posts a key (native keycode).
    void noteOwnOutput(std::uint32_t nativeKeycode, bool down);
    // Called by the output just before it unlocks Caps Lock for its run
    // (and locks it again after): keys typed meanwhile on the keyboard it
    // types on were meant with Caps Lock on.
    void noteOutputUnlocksCapsLock() { ownCapsUnlockAsked_ = true; }
    bool ownOutputInFlight() const override;
    void letGoOfKeysOnOutputKeyboard() override { letGoOfKeysOnOutputDevice(); }
    void setHoldTimeLimit(std::chrono::milliseconds limit) { holdLimit_ = limit; }
    void setHoldTimeLeft(std::chrono::milliseconds left) override;
    // Until when the current hold lasts unless extended or released.
    std::chrono::milliseconds holdTimeLeft() const;
    std::size_t heldKeyCount() const { return held_.size(); }
    std::size_t grabbedDeviceCount() const { return grabbed_.size(); }

  private:
    struct Posted {
        int device;  // the device it was posted on; kAnyDevice when unknown
        std::uint32_t keycode;
        bool down;
        InputEvent::Origin origin;
        Clock::Monotonic time;
    };
    static constexpr int kAnyDevice = -1;
    // Raw events of a grabbed keyboard numbered in [from, to) came while our
    // grab held it: they reach us through the grab instead. A hold that gives
    // keys back lets go of a keyboard for each key, so a keyboard has one
    // span per stretch of the grab.
    struct GrabSpan {
        unsigned long from = 0;
        unsigned long to = ~0UL;
    };
    bool insideGrabSpan(int device, unsigned long serial) const;
    struct Held {
        int device;
        InputEvent event;
        bool down;
        std::uint64_t press = 0;  // which held press this is (presses only)
    };
    // The last held press of a key and the request number of its replay (0
    // while it is still held).
    struct PressReplay {
        std::uint64_t press = 0;
        unsigned long serial = 0;
    };

    explicit InputCaptureX11(const Clock& clock);
    bool connect(const QByteArray& displayName, QString* error);
    void readEvents();
    // Reads, from the event loop, events a round trip left in Xlib's queue.
    void readQueuedLater();
    bool readScheduled_ = false;
    // `masterDevice`: the master keyboard that passed the key to the window
    // (kAnyDevice for keys that came through our grab).
    void handleRawEvent(int type, int sourceDevice, int masterDevice, std::uint32_t keycode,
                        int button, bool throughGrab, unsigned long serial,
                        unsigned long serverTime);
    // After how long a master keyboard repeats a key it has down, by its
    // own settings (asked once, again after the server says they changed);
    // none when they cannot be asked now (the server serves only us).
    std::optional<std::chrono::milliseconds> repeatDelayOf(int masterDevice, std::uint32_t keycode);
    struct RepeatControls {
        bool enabled = false;
        std::chrono::milliseconds delay{};
        std::array<std::uint8_t, 32> perKey{};
    };
    std::map<int, RepeatControls> repeatControls_;
    // Whose key a raw event of a keyboard is: ours (an echo of the output,
    // or a key given back) or the person's. Our output's keys on the core
    // test keyboard reach the server in the order posted, and a person may
    // type on that very keyboard (a remote desktop, an on-screen keyboard)
    // the same keycodes meanwhile: only the first of the output's keys
    // still to come can be its echo, or the person's key took the place of
    // an output key further on, and that key, when it came, was taken for
    // theirs.
    InputEvent::Origin claimEcho(int device, std::uint32_t keycode, bool down);
    // A key the output posted on the core test keyboard that the server
    // will not pass on as things stand: a press of a modifier that is down
    // there already (the person holds it). The server drops it.
    bool echoWillNotCome(const Posted& posted) const;
    // `first`: before the keys kept so far (a given-back key that came back).
    void keepHeld(int device, const InputEvent& event, bool down, bool first = false);
    void noteUserRelease(int device, std::uint32_t keycode, unsigned long serial);
    void replay(const Held& key);
    void letGoOfReplayedKeys();
    // Ends the hold whatever the release gate says (the time limit).
    void giveBackHeldKeys();
    // Gives the kept keys back while the hold stays on: each key passes the
    // reader before the next goes, and one that starts a new hold keeps the
    // rest for after it.
    void replayKeepingHold();
    // One key given back on its own keyboard, which is let go for just that
    // key while the server serves no other client: a key the person types
    // meanwhile stays kept and cannot land between the given-back ones.
    void replayInsideHold(const Held& key);
    // The kept release of a key (not a modifier) whose press is given back
    // now, taken out of `kept` (the keys still to go back) when the person let go of the key
    // before pressing it again (a modifier's release keeps its place: keys
    // typed before it need the modifier).
    template <typename Kept>
    static std::optional<Held> takeKeptReleaseOf(const Held& press, Kept& kept);
    // A key given back finished an abbreviation: the kept releases of keys
    // whose press went back go now (a modifier's is let go of for the time
    // of the output), and so do given-back keys the person still holds.
    // Running it again finds nothing more to do.
    void letGoOfGivenBackKeys();
    // Ends the hold when no key is kept (checked while the server serves no
    // other client, so none can slip in between); false when keys came.
    bool endHoldIfNothingKept();
    void deliver(const InputEvent& event);
    void deliverDeferred();
    // The request number of the posted key.
    unsigned long postOn(int device, std::uint32_t keycode, bool down);
    // Requests made while the server serves no other client go out through
    // xcb on our connection: Xlib's extension libraries take a lock shared
    // by every connection of the process, and a thread that holds it while
    // it waits for the server (opening a display) would wait for us, and we
    // for it, for ever. Xlib still reads the events.
    void grabServer();
    void ungrabServer();
    // A key typed on one keyboard; the request number, or 0 when the
    // keyboard is gone.
    unsigned long fakeDeviceKey(int device, std::uint32_t keycode, bool down);
    bool grabDevice(int device);
    void ungrabDevice(int device);
    // The full request number of an xcb request.
    unsigned long fullSequence(unsigned int sequence) const;
    // A key pressed before the hold and let go during it is down on its
    // master, which repeats it through the output: its release goes there
    // as soon as it is read.
    void letGoOfKeysReleasedDuringHold();
    // An output starts: every key (not a modifier) the master has down from
    // a grabbed keyboard and the person still holds is let go of on the
    // master, while the keyboard's own record keeps it down (the person's
    // release must still reach us, through the grab or not).
    void letGoOfKeysStillHeld();
    // Whether a key event of the person's belongs to a key let go of for
    // them (the release and repeats that came through the grab are not
    // given back); a new press of the key, or a release that went to the
    // master, ends its entry.
    bool belongsToKeyLetGo(int device, std::uint32_t keycode, bool down, bool repeat,
                           bool throughGrab);
    // Makes a grabbed keyboard's own record of a key say `down` without the
    // window or the master hearing of it: the keyboard is off its master
    // while we grab it, and the key event comes to us, which drops it.
    void setPosted(int device, std::uint32_t keycode, bool down);
    bool takeFixUp(int device, std::uint32_t keycode, bool down);
    // A replayed key started a new hold: the modifiers given back and not
    // yet released are let go of for the time of that output (which must
    // not come out shifted), and pressed again before the next kept key.
    void liftModifier(const Held& release);
    // Whether a kept key is a release of a key the master has down (pressed
    // straight into the window or given back): going through the kept keys
    // in order, `pressedLater` collects the kept presses.
    bool downOnMaster(const Held& kept,
                      std::set<std::pair<int, std::uint32_t>>& pressedLater) const;
    // A modifier the person holds (or let go of through the grab) on a
    // grabbed keyboard is still down on the master our output types
    // through, and would apply to every key of the output: each is let go
    // of on the master for the time of the output, and pressed again after
    // it only if the person still holds it.
    void liftModifiersDownOnMaster();
    // Keys another client holds down on the core test keyboard that our
    // output types on (a remote desktop, an on-screen keyboard): the
    // output's press of the same key would meet it down and be lost, so
    // each is let go of before the output. Their client's own release then
    // changes nothing.
    void letGoOfKeysOnOutputDevice();
    void restoreLiftedModifiers(bool insideHold);
    void grabKeyboards();
    void ungrabKeyboards();
    // Whether the keyboard's master sends its keys to `window` (or a window
    // inside it).
    bool typesInto(int device, unsigned long window);
    // A key read through the grab of a keyboard whose focus has moved into
    // the window the keys pass to: the keyboard is let go of, and the key
    // goes there. False when the keyboard still types elsewhere.
    bool passIntoWindow(int device, const InputEvent& event, bool down);
    // A press kept now was typed for later: a kept press whose release the
    // person made already (and no release follows it) gets one.
    void keepReleasesOfKeptPresses();
    void endGrabs();
    void setSecure(bool secure);

    // Where the keys go, followed in the order of the events read (the
    // focus changes come on this connection, in order with the keys).
    void watchFocus();
    void stopWatchingFocus();
    void watchTopLevel(unsigned long window);
    // A focus change, or a top-level window made, moved elsewhere or gone.
    void noteWindowEvent(const union _XEvent& event);
    // Puts right what was followed when the server says otherwise (asked
    // now and then, with the secure input probe).
    void checkFocusFollowed();
    // Where a key the server takes now goes: see InputEvent::focusTopLevel.
    std::optional<unsigned long> keysGoTo() const;
    std::set<unsigned long> topLevels_;
    unsigned long focusTopLevel_ = 0;
    bool keyboardGrabbed_ = false;  // by another client
    // When another client's grab ended with no focus move since.
    std::optional<Clock::Monotonic> grabEndedAt_;
    bool focusMovedInGrab_ = false;  // while the last grab held the keyboard

    const Clock& clock_;
    _XDisplay* display_ = nullptr;
    xcb_connection_t* xcb_ = nullptr;  // display_'s own connection
    std::uint8_t xiFirstEvent_ = 0;    // the first XInput event code
    int xiOpcode_ = -1;
    int xiMajor_ = 0, xiMinor_ = 0, xtestMajor_ = 0, xtestMinor_ = 0;
    int xkbEventBase_ = -1;
    bool capsLocked_ = false;
    // Caps Lock is off for our output's run (as read in the event stream).
    bool ownCapsUnlockAsked_ = false;
    bool capsOffForOutput_ = false;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* holdTimer_ = nullptr;
    std::chrono::milliseconds holdLimit_{3000};
    Handler handler_;
    bool running_ = false;
    bool holding_ = false;
    std::deque<Posted> posted_;
    // The keys down in the stream that reaches the window, by keyboard.
    std::set<std::pair<int, std::uint32_t>> windowDown_;
    // The keys of that stream our output holds, and those the person holds
    // (on the keyboard the output and a remote desktop share, both type):
    // as each pressed and let go of them, whatever the server made of it
    // (a press of a key down already is a repeat there, and either one's
    // release lets go of the key for both).
    std::set<std::pair<int, std::uint32_t>> heldByOutput_;
    std::set<std::pair<int, std::uint32_t>> heldByPerson_;
    // The modifiers down in that stream: all of them (what the window
    // applies), or only the output's or only the person's.
    enum class ModifiersOf { Everyone, Output, Person };
    std::uint64_t windowModifierFlags(ModifiersOf whose = ModifiersOf::Everyone) const;
    std::set<int> grabbed_;
    // The master each grabbed keyboard was attached to (a grabbed keyboard
    // floats off it).
    std::map<int, int> masterOf_;
    // Some keyboards were let pass while the others stay held: the next
    // hold grabs them again.
    bool keyboardsLetPass_ = false;
    // The window of ours the let-pass keyboards type into (0: any), and the
    // person's keys that reached a window since, with their server time.
    unsigned long passWindow_ = 0;
    struct Passed {
        Held key;
        unsigned long serverTime;
    };
    std::deque<Passed> passed_;
    bool passingToOurWindow_ = false;
    // While a confirmed window's keys are held again: the server time of
    // the confirmation, after which a key that reached the window is kept.
    std::optional<unsigned long> keepTypedAfter_;
    Clock::Monotonic lastUserPress_{};
    std::map<int, std::vector<GrabSpan>> grabSpans_;
    // Counts the hold requests, and the count at the last release request
    // made during a replay: a key given back that finishes an abbreviation
    // asks for a new hold (and may release it again when nothing follows).
    std::uint64_t holdRequests_ = 0;
    std::uint64_t releaseRequestedAt_ = 0;
    // While the server serves only us, events wait here for the reader: what
    // it does with them may need other clients.
    bool deferDelivery_ = false;
    bool replayKeepsHold_ = false;
    bool replayCameBack_ = false;
    std::vector<InputEvent> deferred_;
    std::vector<Held> held_;
    std::deque<Held>* replaying_ = nullptr;  // the keys a replay under way has still to give back
    // The last held press of each key (by device and keycode), given back
    // or still to be: a release the user made before its replay reached the
    // server would leave the replayed key down. A key typed twice in one
    // hold has two presses; only the last one's replay counts here.
    std::map<std::pair<int, std::uint32_t>, PressReplay> replayedPresses_;
    std::uint64_t heldPresses_ = 0;
    // A keyboard drops a press of a modifier it has down already (and
    // repeats other keys), and the person's keys and the ones we give back
    // go through the same keyboard. Per keyboard: the keys its record has
    // down (what it was last sent of each), and the keys the person holds.
    std::map<int, std::set<std::uint32_t>> postedDown_;
    std::map<int, std::set<std::uint32_t>> physicalDown_;
    struct FixUp {
        int device;
        std::uint32_t keycode;
        bool down;
        Clock::Monotonic time;
    };
    std::deque<FixUp> fixUps_;
    // The keys the master of each keyboard has down from it: pressed while
    // not grabbed, or given back.
    std::set<std::pair<int, std::uint32_t>> masterDown_;
    // Keys let go of on the master at an output's start while the person
    // held them: their release, when it comes through the grab, is not given
    // back. A key's entry goes at its next press and at a release that did
    // not come through the grab (the master had it up already), so the
    // person's release is neither sent twice nor dropped when it counts.
    std::set<std::pair<int, std::uint32_t>> letGoForPerson_;
    // Modifiers let go of for a new hold, by keyboard and keycode.
    std::set<std::pair<int, std::uint32_t>> lifted_;
    int outputDevice_ = kAnyDevice;  // the core test keyboard our output types on
    std::unique_ptr<XErrorTrap> errors_;

    std::unique_ptr<KeyboardGrabProbe> grabProbe_;
    QTimer* secureTimer_ = nullptr;
    Clock::Monotonic lastProbe_{};
    bool grabbedByOther_ = false;
    bool secure_ = false;
    std::unique_ptr<ScreenLockMonitor> lockMonitor_;
    std::function<void(bool)> secureHandler_;
};

}  // namespace platform::x11
