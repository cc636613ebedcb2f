// The keystroke road on a real X server: a second user types through its own
// master device's test keyboard into a receiver window; the capture, the
// state machine and the matcher see it under us, de and fr; our own output
// is no typing; another client's keyboard grab is secure input.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>

#include "common/ConditionWait.h"
#include "common/LayoutSourceWait.h"
#include "capture/CaptureTestSupport.h"
#include "keystroke/AbbreviationMatcher.h"
#include "keystroke/KeystrokeStateMachine.h"
#include "platform/x11/InputCaptureX11.h"
#include "platform/x11/KeyOutputX11.h"
#include "platform/x11/KeyboardLayoutSourceX11.h"
#include "platform/x11/X11WindowSystem.h"

#include "keystroke2_x11/SecondUser.h"

// Xlib names come after the Qt headers, whose names they would shadow.
#include "common/OneKeyboard.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

using namespace capture_test;
using namespace std::chrono_literals;

namespace {

QByteArray testDisplay() {
    return qgetenv("QM_TEST_DISPLAY");
}

template <typename Condition>
bool waitFor(Condition condition, int milliseconds = app_test::kConditionWaitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

bool setLayout(const char* layout) {
    return QProcess::execute(QStringLiteral("setxkbmap"),
                             {QStringLiteral("-display"), QString::fromLocal8Bit(testDisplay()),
                              QString::fromLatin1(layout)}) == 0;
}

// Records decisions; finishes each at once without output.
class RecordingSink final : public keystroke::ExpansionDecisionSink {
  public:
    void expand(const keystroke::ExpansionDecision& decision) override {
        decisions.push_back(decision);
        if (machine)
            machine->decisionFinished(decision.serial, false);
    }
    keystroke::KeystrokeStateMachine* machine = nullptr;
    std::vector<keystroke::ExpansionDecision> decisions;
};

class CaptureX11Test : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(testDisplay().isEmpty());
        control = XOpenDisplay(testDisplay().constData());
        ASSERT_TRUE(control);
        QString error;
        layouts = platform::x11::KeyboardLayoutSourceX11::open(testDisplay(), &error);
        ASSERT_TRUE(layouts) << error.toStdString();
        capture = platform::x11::InputCaptureX11::open(testDisplay(), clock, &error);
        ASSERT_TRUE(capture) << error.toStdString();
        LWKeyboard::setLayoutSource(layouts.get());
        matcher = std::make_unique<keystroke::AbbreviationMatcher>(source);
        matcher->setBuildsInBackground(false);
        buffer = std::make_unique<TypingBuffer>(std::make_shared<TypingBufferEnvironment>(), clock);
        front = std::make_unique<keystroke::FrontApplicationTracker>(nullptr, getpid());
        keystroke::FrontApplicationFacts facts;
        facts.pid = 4242;
        facts.window = 1;
        facts.className = QStringLiteral("Receiver");
        front->setFacts(facts);
        machine = std::make_unique<keystroke::KeystrokeStateMachine>(*capture, *buffer, *matcher,
                                                                     *front, sink, clock);
        sink.machine = machine.get();
        QString reason;
        ASSERT_TRUE(machine->start(&reason)) << reason.toStdString();
        receiver.resize(600, 40);
        receiver.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
    }
    void TearDown() override {
        remote.reset();
        output.reset();
        if (machine)
            machine->stop();
        machine.reset();
        LWKeyboard::setLayoutSource(nullptr);
        setLayout("us");
        if (control)
            XCloseDisplay(control);
    }
    void useLayout(const char* layout) {
        ASSERT_TRUE(setLayout(layout));
        // The capture takes keys in the layout its source has.
        ASSERT_TRUE(app_test::layoutSourceCaughtUp(*layouts, testDisplay()));
        // The second user's keyboard keeps a keymap of its own.
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(control, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (std::strcmp(devices[i].name, "qmuser XTEST keyboard") == 0) {
                QProcess::execute(QStringLiteral("setxkbmap"),
                                  {QStringLiteral("-display"), QString::fromLocal8Bit(testDisplay()),
                                   QStringLiteral("-device"), QString::number(devices[i].deviceid),
                                   QString::fromLatin1(layout)});
            }
        }
        XIFreeDeviceInfo(devices);
        // The shared keyboard takes a change in after a short settle time.
        ASSERT_TRUE(waitFor([&] {
            return LWKeyboard::currentKeyboard()->layout() == layouts->currentLayout().get();
        }));
    }
    void focusEmptyReceiver() {
        receiver.clear();
        XSetInputFocus(control, Window(receiver.winId()), RevertToParent, CurrentTime);
        // The second user's keyboard has a focus of its own.
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(control, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (devices[i].use == XIMasterKeyboard && std::strcmp(devices[i].name, "qmuser keyboard") == 0)
                XISetFocus(control, devices[i].deviceid, Window(receiver.winId()), CurrentTime);
        }
        XIFreeDeviceInfo(devices);
        XSync(control, False);
        ASSERT_TRUE(waitFor([&] { return receiver.hasFocus(); }));
    }
    // Our output, typing on the core keyboard's XTest device.
    void openOutput() {
        QString error;
        output =
            platform::x11::KeyOutputX11::open(testDisplay(), *layouts, capture.get(),
                                              outputDir.filePath(QStringLiteral("spare")), &error);
        ASSERT_TRUE(output) << error.toStdString();
    }
    // The person types on the keyboard the output types on (as a remote
    // desktop does: `remote`) into the empty receiver; the capture reads
    // alone (the state machine stopped) and keeps in `captured` the events
    // `keep` takes.
    void startOnTheOutputsKeyboard(std::function<bool(const platform::InputEvent&)> keep) {
        ASSERT_NO_FATAL_FAILURE(openOutput());
        machine->stop();
        ASSERT_TRUE(capture->start([this, keep](const platform::InputEvent& event) {
            if (keep(event))
                captured.push_back(event);
        }));
        remote.emplace(testDisplay(), OneKeyboard::Device::CoreTest);
        ASSERT_TRUE(remote->ready());
        ASSERT_NO_FATAL_FAILURE(focusEmptyReceiver());
    }

    app_test::RecordingRuleServices services;
    Display* control = nullptr;
    platform::SystemClock clock;
    FakeRuleSource source;
    std::unique_ptr<platform::x11::KeyboardLayoutSourceX11> layouts;
    // Filled by the capture: outlives it.
    std::vector<platform::InputEvent> captured;
    std::unique_ptr<platform::x11::InputCaptureX11> capture;
    std::unique_ptr<keystroke::AbbreviationMatcher> matcher;
    std::unique_ptr<TypingBuffer> buffer;
    std::unique_ptr<keystroke::FrontApplicationTracker> front;
    RecordingSink sink;
    std::unique_ptr<keystroke::KeystrokeStateMachine> machine;
    QLineEdit receiver;
    QTemporaryDir outputDir;
    std::unique_ptr<platform::x11::KeyOutputX11> output;
    std::optional<OneKeyboard> remote;
};

}  // namespace

TEST_F(CaptureX11Test, ASecondUsersKeysAreSeenWithTheirKeyCodesUnderEveryLayout) {
    // The same five keys (evdev keycodes of Q W Y Z A on a PC keyboard) type
    // other letters in each layout; the virtual key codes stay those of the
    // places.
    const struct {
        const char* layout;
        const char* typed;
    } cases[] = {{"us", "qwyza"}, {"de", "qwzya"}, {"fr", "azywq"}};
    source.addSet(QStringLiteral("Words"),
                  {{"qwyza", "us"}, {"qwzya", "de"}, {"azywq", "fr"}}, false);
    SecondUser user(testDisplay());
    ASSERT_TRUE(user.ready());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        useLayout(c.layout);
        focusEmptyReceiver();
        machine->clearKeys({});
        matcher->setKeyHistory({});
        const std::size_t before = sink.decisions.size();
        user.type({24, 25, 29, 52});
        ASSERT_TRUE(waitFor([&] { return receiver.text().size() == 4 && buffer->string().size() == 4; }))
            << receiver.text().toStdString();
        EXPECT_EQ(buffer->string(), receiver.text());
        EXPECT_EQ(receiver.text(), QString::fromLatin1(c.typed).left(4));
        // Q, W, Y and Z by their places.
        for (const char* key : {"+12", "+13", "+16", "+6"})
            EXPECT_TRUE(matcher->keyHistory().contains(QLatin1String(key))) << key;
        user.type({38});
        ASSERT_TRUE(waitFor([&] { return sink.decisions.size() == before + 1; }))
            << buffer->string().toStdString() << " / " << matcher->keyHistory().toStdString();
        EXPECT_EQ(sink.decisions.back().rule->expansionString(), QString::fromLatin1(c.layout));
        EXPECT_EQ(sink.decisions.back().deleteCount, 5);
        EXPECT_FALSE(capture->isHoldingUserKeys());
    }
}

TEST_F(CaptureX11Test, OurOwnOutputIsNotTyping) {
    useLayout("us");
    source.addSet(QStringLiteral("Words"), {{"btw", "by the way"}}, false);
    ASSERT_NO_FATAL_FAILURE(openOutput());
    focusEmptyReceiver();
    ASSERT_TRUE(output->beginOutputRun());
    output->postText(QStringLiteral("say btw"));
    output->endOutputRun();
    ASSERT_TRUE(waitFor([&] { return receiver.text() == QStringLiteral("say btw"); }))
        << receiver.text().toStdString();
    QTest::qWait(100);
    EXPECT_TRUE(sink.decisions.empty());
    EXPECT_TRUE(buffer->string().isEmpty());

    // The same keys from the user do count.
    SecondUser user(testDisplay());
    ASSERT_TRUE(user.ready());
    user.type({65, 56, 28, 25});  // space b t w
    ASSERT_TRUE(waitFor([&] { return sink.decisions.size() == 1; }));
}

TEST_F(CaptureX11Test, AKeyboardGrabOfAnotherClientIsSecureInput) {
    useLayout("us");
    source.addSet(QStringLiteral("Places"), {{"addr", "1 Main Street"}}, true);
    focusEmptyReceiver();
    SecondUser user(testDisplay());
    ASSERT_TRUE(user.ready());
    user.type({38, 40, 40});  // a d d
    ASSERT_TRUE(waitFor([&] { return buffer->string() == QStringLiteral("add"); }));

    Display* prompt = XOpenDisplay(testDisplay().constData());
    ASSERT_TRUE(prompt);
    const Window window = XCreateSimpleWindow(prompt, DefaultRootWindow(prompt), 0, 0, 80, 30, 0, 0, 0);
    XMapWindow(prompt, window);
    XSync(prompt, False);
    ASSERT_EQ(XGrabKeyboard(prompt, window, False, GrabModeAsync, GrabModeAsync, CurrentTime),
              GrabSuccess);
    XSync(prompt, False);
    ASSERT_TRUE(waitFor([&] { return machine->isSecureInput(); }));
    EXPECT_TRUE(buffer->string().isEmpty());
    user.type({27, 65});  // r space: the password prompt's, not ours
    QTest::qWait(100);
    EXPECT_TRUE(sink.decisions.empty());
    EXPECT_TRUE(buffer->string().isEmpty());

    XUngrabKeyboard(prompt, CurrentTime);
    XDestroyWindow(prompt, window);
    XCloseDisplay(prompt);
    ASSERT_TRUE(waitFor([&] { return !machine->isSecureInput(); }));
    focusEmptyReceiver();
    user.type({38, 40, 40, 27, 65});
    ASSERT_TRUE(waitFor([&] { return sink.decisions.size() == 1; }));
    EXPECT_EQ(sink.decisions[0].terminator, u' ');
}

TEST_F(CaptureX11Test, TheReportNamesExtensionsAndDevices) {
    const QString report = capture->report();
    EXPECT_TRUE(report.startsWith(QStringLiteral("XInput 2."))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("Virtual core keyboard (master keyboard)")));
    EXPECT_EQ(platform::x11::InputCaptureX11::sessionProblem("x11", {}), QString());
    EXPECT_TRUE(platform::x11::InputCaptureX11::sessionProblem("wayland", {}).contains(
        QStringLiteral("Wayland")));
    EXPECT_FALSE(platform::x11::InputCaptureX11::sessionProblem({}, "wayland-0").isEmpty());
}

namespace {

// Plays a decision as the expansion output will: backspaces, the text, what
// was typed before the hold, then finishes it. Asked to wait, it plays only when the test says so.
class OutputSink final : public keystroke::ExpansionDecisionSink {
  public:
    explicit OutputSink(platform::x11::KeyOutputX11& output) : output_(output) {}
    void expand(const keystroke::ExpansionDecision& decision) override {
        decisions.push_back(decision);
        if (!waitForTest)
            play();
    }
    void cancel(std::uint64_t serial) override { cancelled.push_back(serial); }
    // While the test types the output's keys itself, its program plays:
    // keys landing among them go on the tape, and the mends are recorded.
    bool playing(std::uint64_t) const override { return keysByTest; }
    bool mend(std::uint64_t, int backspaces, const QString& text) override {
        mends.push_back({backspaces, text});
        return true;
    }
    void play() {
        const keystroke::ExpansionDecision& d = decisions.back();
        output_.beginOutputRun();
        for (int i = 0; i < d.deleteCount; ++i)
            output_.postKey(platform::keys::kKeyDelete, 0, platform::KeyDirection::DownUp);
        output_.postText(d.rule->expansionString());
        if (!d.typedAfter.isEmpty())
            output_.postText(d.typedAfter);
        output_.endOutputRun();
        machine->decisionFinished(d.serial, true);
    }
    keystroke::KeystrokeStateMachine* machine = nullptr;
    bool waitForTest = false;
    bool keysByTest = false;
    std::vector<keystroke::ExpansionDecision> decisions;
    std::vector<std::uint64_t> cancelled;
    std::vector<std::pair<int, QString>> mends;  // backspaces, text

  private:
    platform::x11::KeyOutputX11& output_;
};

}  // namespace

TEST_F(CaptureX11Test, KeysTypedDuringAnExpansionArriveAfterItAndKeysBeforeTheHoldGoWithItOrCancelIt) {
    useLayout("us");
    ASSERT_NO_FATAL_FAILURE(openOutput());
    // A road of its own whose decisions play through the output.
    machine->stop();
    OutputSink playing(*output);
    keystroke::KeystrokeStateMachine road(*capture, *buffer, *matcher, *front, playing, clock);
    playing.machine = &road;
    ASSERT_TRUE(road.start());
    source.addSet(QStringLiteral("Words"), {{"btw", "by the way"}}, false);
    SecondUser user(testDisplay());
    ASSERT_TRUE(user.ready());
    // The new keyboard must be known to the hold before it types.
    ASSERT_TRUE(waitFor([&] {
        capture->holdUserKeys();
        const std::size_t count = capture->grabbedDeviceCount();
        capture->releaseUserKeys();
        return count >= 2;
    }));
    focusEmptyReceiver();

    playing.waitForTest = true;
    user.type({56, 28, 25});  // b t w
    ASSERT_TRUE(waitFor([&] { return playing.decisions.size() == 1; }));
    user.type({65, 32, 45});  // space o k, held while the expansion waits
    QTest::qWait(100);
    EXPECT_EQ(receiver.text(), QStringLiteral("btw"));
    playing.play();
    EXPECT_TRUE(waitFor([&] { return receiver.text() == QStringLiteral("by the way ok"); }))
        << receiver.text().toStdString();
    EXPECT_TRUE(waitFor([&] { return buffer->string().endsWith(QStringLiteral(" ok")); }));

    // All at once: the keys after "w" reach the window before the hold.
    // Plain characters go with the expansion and are typed again after it.
    playing.waitForTest = false;
    focusEmptyReceiver();
    road.clearKeys({});
    user.type({65, 56, 28, 25, 65, 45});  // space b t w space k
    EXPECT_TRUE(waitFor([&] { return receiver.text() == QStringLiteral(" by the way k"); }))
        << receiver.text().toStdString();
    EXPECT_EQ(road.overtakenDecisions(), 0u);
    ASSERT_EQ(playing.decisions.size(), 2u);
    EXPECT_EQ(playing.decisions.back().typedAfter, QStringLiteral(" k"));

    // An arrow key may have moved the caret: the expansion gives way.
    focusEmptyReceiver();
    road.clearKeys({});
    user.type({65, 56, 28, 25, 113, 45});  // space b t w Left k
    EXPECT_TRUE(waitFor([&] { return receiver.text() == QStringLiteral(" btkw"); }))
        << receiver.text().toStdString();
    QTest::qWait(200);
    EXPECT_EQ(receiver.text(), QStringLiteral(" btkw"));
    EXPECT_EQ(road.overtakenDecisions(), 1u);
    EXPECT_EQ(playing.decisions.size(), 2u);
    road.stop();
}

// A remote desktop types through the core test keyboard our output types
// on, where no hold keeps its keys. Its press of a key the output holds
// down there is taken by the server for a repeat of ours: the window gets
// nothing from it. Step by step on the real server (each key in the
// server's order): the tape knows the key is missing, and once the
// output's keys are back it asks for the mend that types it.
TEST_F(CaptureX11Test, APressOfTheKeyTheOutputHoldsTypesNothingAndTheMendTypesIt) {
    useLayout("us");
    ASSERT_NO_FATAL_FAILURE(openOutput());
    machine->stop();
    OutputSink playing(*output);
    keystroke::KeystrokeStateMachine road(*capture, *buffer, *matcher, *front, playing, clock);
    playing.machine = &road;
    ASSERT_TRUE(road.start());
    source.addSet(QStringLiteral("Words"), {{"brb", "be"}}, false);
    OneKeyboard remote(testDisplay(), OneKeyboard::Device::CoreTest);
    ASSERT_TRUE(remote.ready());
    focusEmptyReceiver();
    // The output holds its "b" down while the test waits for the window:
    // on a busy machine that wait can pass the server's repeat delay, and
    // the server's own repeat then types a second "b". The delay is made
    // longer than any wait here, and given back afterwards.
    unsigned repeatDelay = 0;
    unsigned repeatInterval = 0;
    ASSERT_TRUE(XkbGetAutoRepeatRate(control, XkbUseCoreKbd, &repeatDelay, &repeatInterval));
    ASSERT_TRUE(XkbSetAutoRepeatRate(control, XkbUseCoreKbd, 60000, repeatInterval));
    XSync(control, False);
    const auto repeatGivenBack = qScopeGuard([&] {
        XkbSetAutoRepeatRate(control, XkbUseCoreKbd, repeatDelay, repeatInterval);
        XSync(control, False);
    });

    playing.waitForTest = true;
    ASSERT_TRUE(remote.type(QStringLiteral("brb"), 10ms));
    ASSERT_TRUE(waitFor([&] { return playing.decisions.size() == 1; }));
    const std::uint64_t serial = playing.decisions[0].serial;
    playing.keysByTest = true;
    const unsigned b = XKeysymToKeycode(control, XK_b);
    output->beginOutputRun();
    for (int i = 0; i < 3; ++i)
        output->postKey(platform::keys::kKeyDelete, 0, platform::KeyDirection::DownUp);
    output->postKey(platform::keys::kKeyB, 0, platform::KeyDirection::Down);
    ASSERT_TRUE(waitFor([&] { return receiver.text() == QStringLiteral("b"); }))
        << receiver.text().toStdString();
    // The server has the output's "b" down: the remote's press of it comes
    // next, then the output lets go of it.
    remote.key(b, true);
    remote.flush();
    output->postKey(platform::keys::kKeyB, 0, platform::KeyDirection::Up);
    remote.key(b, false);
    remote.flush();
    output->postKey(platform::keys::kKeyE, 0, platform::KeyDirection::DownUp);
    output->endOutputRun();
    ASSERT_TRUE(waitFor([&] { return receiver.text() == QStringLiteral("be"); }))
        << receiver.text().toStdString();
    road.decisionFinished(serial, true);
    ASSERT_TRUE(waitFor([&] { return !playing.mends.empty(); }));
    EXPECT_EQ(playing.mends[0], std::make_pair(0, QStringLiteral("b")));
    EXPECT_EQ(road.overtakenDecisions(), 0u);
    // The mend plays: the window reads the expansion, then the key.
    output->beginOutputRun();
    output->postText(playing.mends[0].second);
    output->endOutputRun();
    road.decisionFinished(serial, true);
    EXPECT_TRUE(waitFor([&] { return !road.hasOutstandingDecision(); }));
    // (The capture may read the mend's key before the window does.)
    EXPECT_TRUE(waitFor([&] { return receiver.text() == QStringLiteral("beb"); }))
        << receiver.text().toStdString();
    EXPECT_EQ(playing.mends.size(), 1u);
    // The person's key counts after the expansion's mark.
    EXPECT_TRUE(buffer->string().endsWith(u'b')) << buffer->string().toStdString();
    EXPECT_TRUE(remote.keysDown().empty());
    road.stop();
}

TEST_F(CaptureX11Test, TheActiveWindowsFactsWithoutAWindowManager) {
    focusEmptyReceiver();
    platform::x11::X11WindowSystem windows(testDisplay());
    ASSERT_TRUE(windows.available());
    const auto facts = windows.activeWindowFacts();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->pid, getpid());
    EXPECT_FALSE(facts->className.isEmpty());
    keystroke::FrontApplicationTracker tracker(&windows, getpid());
    tracker.refresh();
    EXPECT_TRUE(tracker.isOwnApplication());
    EXPECT_EQ(tracker.facts().focusedRole, QStringLiteral("unknown"));
}

TEST_F(CaptureX11Test, CapsLockIsPartOfWhatAKeyTypes) {
    useLayout("us");
    focusEmptyReceiver();
    Display* typist = XOpenDisplay(testDisplay().constData());
    ASSERT_TRUE(typist);
    const auto type = [typist](std::initializer_list<unsigned> keycodes) {
        for (const unsigned keycode : keycodes) {
            XTestFakeKeyEvent(typist, keycode, True, CurrentTime);
            XTestFakeKeyEvent(typist, keycode, False, CurrentTime);
        }
        XSync(typist, False);
    };
    XkbLockModifiers(control, XkbUseCoreKbd, LockMask, LockMask);
    XSync(control, False);
    type({56, 28});  // b t
    XkbLockModifiers(control, XkbUseCoreKbd, LockMask, 0);
    XSync(control, False);
    type({25});  // w
    EXPECT_TRUE(waitFor([&] { return receiver.text().size() == 3 && buffer->string().size() == 3; }))
        << receiver.text().toStdString();
    EXPECT_EQ(receiver.text(), QStringLiteral("BTw"));
    EXPECT_EQ(buffer->string(), receiver.text());
    XCloseDisplay(typist);
}

// A remote desktop types on the core test keyboard the output types on: its
// "b" reaches the server before the output's "a" and "b", and is read only
// after the output posted them. It is the person's key, and the output's own
// "b", when it comes, is the output's (taken for the person's, the tape
// read the window out of order and mended it wrong). Each key names the
// top-level window the server sent it to.
TEST_F(CaptureX11Test, AKeyOfTheOutputsKeyboardIsOursOnlyInTheOrderTheOutputPostedIt) {
    useLayout("us");
    ASSERT_NO_FATAL_FAILURE(startOnTheOutputsKeyboard([](const platform::InputEvent& event) {
        return event.kind == platform::InputEvent::Kind::KeyDown;
    }));
    Window topLevel = Window(receiver.winId());
    for (;;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        ASSERT_TRUE(XQueryTree(control, topLevel, &root, &parent, &children, &count));
        if (children)
            XFree(children);
        if (parent == root)
            break;
        topLevel = parent;
    }
    const unsigned b = XKeysymToKeycode(control, XK_b);
    // Nothing runs the capture's reading between these.
    remote->key(b, true);
    remote->key(b, false);
    remote->flush();
    output->postKey(platform::keys::kKeyA, 0, platform::KeyDirection::DownUp);
    output->postKey(platform::keys::kKeyB, 0, platform::KeyDirection::DownUp);
    ASSERT_TRUE(waitFor([&] { return captured.size() >= 3 && receiver.text() == "bab"; }))
        << receiver.text().toStdString() << ", " << captured.size() << " presses";
    ASSERT_EQ(captured.size(), 3u);
    const platform::InputEvent::Origin origins[] = {platform::InputEvent::Origin::User,
                                                    platform::InputEvent::Origin::OwnEcho,
                                                    platform::InputEvent::Origin::OwnEcho};
    for (std::size_t i = 0; i < captured.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(captured[i].origin, origins[i]);
        EXPECT_EQ(captured[i].focusTopLevel, std::optional<unsigned long>(topLevel));
    }
    EXPECT_FALSE(capture->ownOutputInFlight());
    capture->stop();
}

// On the output's own keyboard, the person's Shift and the output's are keys
// of their own: a capital the output types with its Shift, a key the person
// types with theirs meanwhile, each key read with the modifiers of whoever
// pressed it beside those the window applied. A Shift the person lets go of
// that they were never seen to press leaves what their keys meant unknown.
TEST_F(CaptureX11Test, ThePersonsShiftOnTheOutputsKeyboardIsToldApartFromTheOutputs) {
    useLayout("us");
    ASSERT_NO_FATAL_FAILURE(startOnTheOutputsKeyboard([](const platform::InputEvent& event) {
        return event.kind != platform::InputEvent::Kind::KeyUp;
    }));
    const unsigned leftShift = XKeysymToKeycode(control, XK_Shift_L);
    const unsigned b = XKeysymToKeycode(control, XK_b);
    // Nothing runs the capture's reading between these.
    remote->key(leftShift, true);
    remote->flush();
    output->postKey(platform::keys::kKeyA, platform::keys::kEventShift, platform::KeyDirection::DownUp);
    remote->key(b, true);
    remote->key(b, false);
    remote->key(leftShift, false);
    remote->flush();
    output->postKey(platform::keys::kKeyA, 0, platform::KeyDirection::DownUp);
    // The server takes the two clients' keys in either order.
    ASSERT_TRUE(waitFor([&] { return receiver.text() == "ABa" || receiver.text() == "BAa"; }))
        << receiver.text().toStdString();
    ASSERT_TRUE(waitFor([&] { return !capture->ownOutputInFlight(); }));
    std::vector<std::tuple<platform::InputEvent::Origin, int, std::uint64_t>> got;
    for (const platform::InputEvent& event : captured) {
        EXPECT_FALSE(event.modifiersUnknown);
        got.emplace_back(event.origin, event.keyCode,
                         event.originModifierFlags.value_or(0) & platform::keys::kEventShift);
    }
    using Origin = platform::InputEvent::Origin;
    const std::uint64_t shift = platform::keys::kEventShift;
    std::vector<std::tuple<Origin, int, std::uint64_t>> expected = {
        {Origin::User, platform::keys::kKeyShift, shift},
        {Origin::OwnEcho, platform::keys::kKeyRightShift, shift},
        {Origin::OwnEcho, platform::keys::kKeyA, shift},
        {Origin::OwnEcho, platform::keys::kKeyRightShift, 0},
        {Origin::User, platform::keys::kKeyB, shift},
        {Origin::User, platform::keys::kKeyShift, 0},
        {Origin::OwnEcho, platform::keys::kKeyA, 0}};
    std::ranges::sort(got);
    std::ranges::sort(expected);
    EXPECT_EQ(got, expected);
    // A release of the left Shift that was never seen pressed.
    captured.clear();
    remote->key(leftShift, false);
    remote->flush();
    ASSERT_TRUE(waitFor([&] { return !captured.empty(); }));
    EXPECT_TRUE(captured.front().modifiersUnknown);
    capture->stop();
}
