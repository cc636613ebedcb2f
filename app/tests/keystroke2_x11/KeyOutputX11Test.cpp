#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include "common/ConditionWait.h"
#include "common/LayoutSourceWait.h"
#include "foundation/LWAppSettings.h"
#include "foundation/LWDefaults.h"
#include "foundation/QMApplicationServices.h"
#include "keystroke/LWKeyGenerator.h"
#include "keystroke/LWOutputSink.h"
#include "keystroke/LWPostingQueue.h"
#include "keystroke/QtResumeScheduler.h"
#include "platform/Clock.h"
#include "platform/x11/InputCaptureX11.h"
#include "platform/x11/KeyOutputX11.h"
#include "platform/x11/KeyboardLayoutSourceX11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

// Xlib names come after the platform headers, whose names they would shadow.
#include "SecondUser.h"

using platform::InputEvent;
using platform::TextOutcome;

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

// A second connection that sets the layout, Caps Lock and focus as the user
// would.
struct Controller {
    Display* display = XOpenDisplay(testDisplay().constData());
    ~Controller() {
        if (display)
            XCloseDisplay(display);
    }
    static bool setLayout(const char* layout) {
        return QProcess::execute(QStringLiteral("setxkbmap"),
                                 {QStringLiteral("-display"), QString::fromLocal8Bit(testDisplay()),
                                  QString::fromLatin1(layout)}) == 0;
    }
    void setCapsLock(bool on) {
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
        XSync(display, False);
    }
    void setGroup(unsigned group) {
        XkbLockGroup(display, XkbUseCoreKbd, group);
        XSync(display, False);
    }
    bool capsLocked() {
        XkbStateRec state{};
        XkbGetState(display, XkbUseCoreKbd, &state);
        return state.locked_mods & LockMask;
    }
    void focus(WId window) {
        XSetInputFocus(display, Window(window), RevertToParent, CurrentTime);
        XSync(display, False);
    }
};

class KeyOutputX11Test : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(testDisplay().isEmpty());
        ASSERT_TRUE(controller.display);
        QString error;
        layouts = platform::x11::KeyboardLayoutSourceX11::open(testDisplay(), &error);
        ASSERT_TRUE(layouts) << error.toStdString();
        capture = platform::x11::InputCaptureX11::open(testDisplay(), clock, &error);
        ASSERT_TRUE(capture) << error.toStdString();
        ASSERT_TRUE(capture->start([this](const InputEvent& event) { seen.push_back(event); }));
        output = platform::x11::KeyOutputX11::open(testDisplay(), *layouts, capture.get(),
                                                   dir.filePath("spare-keycodes"), &error);
        ASSERT_TRUE(output) << error.toStdString();
        ASSERT_GT(output->spareKeycodeCount(), 0u);
        receiver.resize(600, 40);
        receiver.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
    }
    void TearDown() override {
        output.reset();
        if (capture)
            capture->stop();
        controller.setGroup(0);
        controller.setCapsLock(false);
        Controller::setLayout("us");
    }

    void useLayout(const char* layout, unsigned group = 0) {
        ASSERT_TRUE(Controller::setLayout(layout));
        controller.setGroup(group);
        // The output finds the keys in the layout its source has.
        ASSERT_TRUE(app_test::layoutSourceCaughtUp(*layouts, testDisplay()));
    }
    void focusEmptyReceiver() {
        receiver.clear();
        controller.focus(receiver.winId());
        ASSERT_TRUE(waitFor([&] { return receiver.hasFocus(); }));
    }
    TextOutcome typeRun(const QString& text) {
        if (!output->beginOutputRun())
            return TextOutcome::NeedsPaste;
        const TextOutcome outcome = output->postText(text);
        output->endOutputRun();
        return outcome;
    }
    std::size_t userEventCount() const {
        return std::size_t(std::ranges::count_if(seen, [](const InputEvent& event) {
            return event.origin == InputEvent::Origin::User;
        }));
    }

    Controller controller;
    platform::SystemClock clock;
    QTemporaryDir dir;
    std::unique_ptr<platform::x11::KeyboardLayoutSourceX11> layouts;
    std::unique_ptr<platform::x11::InputCaptureX11> capture;
    std::unique_ptr<platform::x11::KeyOutputX11> output;
    std::vector<InputEvent> seen;
    QLineEdit receiver;
};

const QString kMixedText = QString::fromUtf8("Grüße façon — 5 € λ→∞ Été");

// A window of plain Xlib, without a toolkit: it reads its key presses on a
// connection of its own and turns each into its character as the keysym
// names it (Return as a line break, Tab as a tab).
class XlibReceiver {
  public:
    XlibReceiver() : display_(XOpenDisplay(testDisplay().constData())) {
        if (!display_)
            return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 50, 0, 0,
                                      0);
        XSelectInput(display_, window_, KeyPressMask | ExposureMask);
        XMapWindow(display_, window_);
        XSync(display_, False);
    }
    ~XlibReceiver() {
        if (display_)
            XCloseDisplay(display_);
    }
    bool ready() const { return display_ != nullptr; }
    WId window() const { return WId(window_); }
    const QString& text() {
        while (display_ && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != KeyPress)
                continue;
            char buffer[16];
            KeySym keysym = NoSymbol;
            XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
            if (keysym == XK_Return)
                text_ += u'\n';
            else if (keysym == XK_Tab)
                text_ += u'\t';
            else if (const char32_t character = xkb_keysym_to_utf32(xkb_keysym_t(keysym)))
                text_ += QString::fromUcs4(&character, 1);
        }
        return text_;
    }

  private:
    Display* display_ = nullptr;
    Window window_ = 0;
    QString text_;
};

}  // namespace

TEST_F(KeyOutputX11Test, ReceiverGetsExactlyTheTextInEveryLayout) {
    struct Case {
        const char* layout;
        unsigned group;
        bool capsLock;
    } cases[] = {{"us", 0, false},    {"de", 0, false}, {"fr", 0, false},
                 {"us,de", 1, false}, {"us", 0, true},  {"de", 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.layout << " group " << c.group << " caps " << c.capsLock);
        useLayout(c.layout, c.group);
        controller.setCapsLock(c.capsLock);
        focusEmptyReceiver();
        seen.clear();

        EXPECT_EQ(typeRun(kMixedText), TextOutcome::Typed);
        EXPECT_TRUE(waitFor([&] { return receiver.text() == kMixedText; }))
            << receiver.text().toStdString();
        EXPECT_EQ(controller.capsLocked(), c.capsLock);
        // Every key we posted came back as our own echo, none as the user's.
        EXPECT_FALSE(seen.empty());
        EXPECT_EQ(userEventCount(), 0u);
    }
    // After the settle time the spare keycodes are empty again, and so is the
    // record a restart would clear.
    EXPECT_TRUE(waitFor([&] { return output->mappedSpareCount() == 0; }, 3000));
    EXPECT_FALSE(QFile::exists(dir.filePath("spare-keycodes")));
}

TEST_F(KeyOutputX11Test, RunsBackToBackWithinTheSettleTimeKeepEveryCharacter) {
    useLayout("de");
    focusEmptyReceiver();
    // The second run clears the first run's spare keycodes before the layout
    // has heard of it, and maps other characters on them.
    const QString first = QString::fromUtf8("é λ ∞ ");
    const QString second = QString::fromUtf8("ñ → λ ç");
    EXPECT_EQ(typeRun(first), TextOutcome::Typed);
    EXPECT_EQ(typeRun(second), TextOutcome::Typed);
    EXPECT_TRUE(waitFor([&] { return receiver.text() == first + second; }))
        << receiver.text().toStdString();
}

TEST_F(KeyOutputX11Test, TooManyMissingCharactersAskForAPasteAndPostNothing) {
    useLayout("us");
    focusEmptyReceiver();
    QString text;
    for (std::size_t i = 0; i <= output->spareKeycodeCount(); ++i)
        text += QChar(0x3b1 + int(i));  // Greek letters, none on the layout
    EXPECT_FALSE(output->canTypeText(text));
    EXPECT_TRUE(output->canTypeText(text.left(int(output->spareKeycodeCount()))));
    EXPECT_EQ(typeRun(text), TextOutcome::NeedsPaste);
    // Through the queue, without a paste to fall back on, the caller hears
    // of it at once and nothing is queued.
    keystroke::LWOutputSink sink(*output, {}, {});
    keystroke::QtResumeScheduler scheduler;
    keystroke::LWPostingQueue queue(clock, sink, scheduler);
    EXPECT_FALSE(queue.postKeyboardString(text, 0, keystroke::PostingDelays{}));
    EXPECT_EQ(queue.numberOfGeneratedEvents(), 0u);
    QTest::qWait(100);
    EXPECT_EQ(receiver.text(), QString());
    EXPECT_EQ(output->mappedSpareCount(), 0u);
}

TEST_F(KeyOutputX11Test, SecondUsersKeysDuringOutputArriveAfterItInOrder) {
    useLayout("us");
    focusEmptyReceiver();
    const auto keyboardsHeld = [&] {
        capture->holdUserKeys();
        const std::size_t count = capture->grabbedDeviceCount();
        capture->releaseUserKeys();
        return count;
    };
    const std::size_t alone = keyboardsHeld();
    SecondUser user(testDisplay());
    ASSERT_TRUE(user.ready());
    user.focus(receiver.winId());
    ASSERT_TRUE(waitFor([&] { return keyboardsHeld() > alone; }));

    ASSERT_TRUE(output->beginOutputRun());
    EXPECT_EQ(output->postText(QStringLiteral("Hello ")), TextOutcome::Typed);
    user.type({38, 56, 54});  // a b c, typed while the output plays
    EXPECT_EQ(output->postText(QString::fromUtf8("wörld ")), TextOutcome::Typed);
    output->endOutputRun();

    const QString expected = QString::fromUtf8("Hello wörld abc");
    EXPECT_TRUE(waitFor([&] { return receiver.text() == expected; }))
        << receiver.text().toStdString();
    std::vector<std::pair<InputEvent::Origin, int>> userDowns;
    for (const InputEvent& event : seen)
        if (event.kind == InputEvent::Kind::KeyDown && event.origin != InputEvent::Origin::OwnEcho)
            userDowns.emplace_back(event.origin, int(event.nativeKeycode));
    using O = InputEvent::Origin;
    const std::vector<std::pair<O, int>> expectedDowns{{O::User, 38},   {O::User, 56},
                                                       {O::User, 54},   {O::Replay, 38},
                                                       {O::Replay, 56}, {O::Replay, 54}};
    EXPECT_EQ(userDowns, expectedDowns);
}

TEST_F(KeyOutputX11Test, AKeyboardAddedDuringAHoldIsHeldToo) {
    ASSERT_TRUE(capture->holdUserKeys());
    const std::size_t before = capture->grabbedDeviceCount();
    SecondUser user(testDisplay());
    ASSERT_TRUE(user.ready());
    ASSERT_TRUE(waitFor([&] { return capture->grabbedDeviceCount() > before; }));
    user.type({38, 56});
    EXPECT_TRUE(waitFor([&] { return capture->heldKeyCount() == 4; }));
    capture->releaseUserKeys();
}

TEST_F(KeyOutputX11Test, ARestartClearsOnlyTheKeycodesStillCarryingOurCharacters) {
    useLayout("us");
    // What a crashed run left behind: a spare keycode still mapped to é, and
    // a record that also names a key a new layout took over.
    XkbDescPtr xkb = XkbGetMap(controller.display, XkbKeySymsMask, XkbUseCoreKbd);
    ASSERT_TRUE(xkb);
    int spare = -1;
    for (int keycode = xkb->max_key_code; keycode >= xkb->min_key_code && spare < 0; --keycode)
        if (XkbKeyNumSyms(xkb, keycode) == 0)
            spare = keycode;
    XkbFreeKeyboard(xkb, 0, True);
    ASSERT_GE(spare, 0);
    KeySym syms[2] = {0xe9, 0xe9};
    XChangeKeyboardMapping(controller.display, spare, 2, syms, 1);
    XSync(controller.display, False);
    const QString record = dir.filePath("crashed-run");
    {
        QFile file(record);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::number(spare) + " e9\n38 e9\nnonsense\n");
    }
    const auto symbolOf = [&](int keycode) {
        XkbDescPtr map = XkbGetMap(controller.display, XkbKeySymsMask, XkbUseCoreKbd);
        const KeySym symbol =
            XkbKeyNumSyms(map, keycode) > 0 ? XkbKeySymEntry(map, keycode, 0, 0) : NoSymbol;
        XkbFreeKeyboard(map, 0, True);
        return symbol;
    };
    QString error;
    auto restarted =
        platform::x11::KeyOutputX11::open(testDisplay(), *layouts, nullptr, record, &error);
    ASSERT_TRUE(restarted) << error.toStdString();
    EXPECT_EQ(symbolOf(spare), KeySym(NoSymbol));
    EXPECT_EQ(symbolOf(38), KeySym(XK_a));
    EXPECT_FALSE(QFile::exists(record));
}

TEST_F(KeyOutputX11Test, TextThroughThePostingQueueArrivesWholeAfterItsParts) {
    useLayout("fr");
    focusEmptyReceiver();
    keystroke::LWOutputSink sink(*output, {}, {});
    keystroke::QtResumeScheduler scheduler;
    keystroke::LWPostingQueue queue(clock, sink, scheduler);
    // Five parts of twenty units; the spare keycodes are set up once for all.
    const QString text = kMixedText + kMixedText + kMixedText + kMixedText.left(22);
    queue.pauseEvents();
    ASSERT_TRUE(queue.postKeyboardString(text, 0, keystroke::PostingDelays{}));
    queue.resumeEvents();
    EXPECT_TRUE(waitFor([&] { return receiver.text() == text; })) << receiver.text().toStdString();
    EXPECT_TRUE(waitFor([&] { return !queue.isPaused(); }));
    EXPECT_FALSE(output->isInOutputRun());
    EXPECT_EQ(userEventCount(), 0u);
}

TEST_F(KeyOutputX11Test, LineBreaksAndTabsGoOutAsReturnAndTabInEveryLayout) {
    const QString text = QString::fromUtf8("Dear Sir,\nline two\tTab\r\n\nEnd ✓");
    const QString typed = QString::fromUtf8("Dear Sir,\nline two\tTab\n\nEnd ✓");
    QPlainTextEdit editor;
    editor.resize(400, 200);
    XlibReceiver plain;
    ASSERT_TRUE(plain.ready());
    keystroke::LWOutputSink sink(*output, {}, {});
    keystroke::QtResumeScheduler scheduler;
    keystroke::LWPostingQueue queue(clock, sink, scheduler);
    const auto typeThroughQueue = [&](const QString& what) {
        queue.pauseEvents();
        ASSERT_TRUE(queue.postKeyboardString(what, 0, keystroke::PostingDelays{}));
        queue.resumeEvents();
        EXPECT_TRUE(waitFor([&] { return !queue.isPaused(); }));
    };
    for (const char* layout : {"us", "de", "fr"}) {
        SCOPED_TRACE(layout);
        useLayout(layout);

        // A single-line field takes no line break: Return there is the
        // field's own action, once per line break, as when a person types.
        // Only the window being typed into is shown: without a window
        // manager the toolkit does not follow the focus from one of its
        // windows to another.
        receiver.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
        focusEmptyReceiver();
        int returns = 0;
        const auto connection =
            QObject::connect(&receiver, &QLineEdit::returnPressed, [&returns] { ++returns; });
        typeThroughQueue(QString::fromUtf8("Dear Sir,\nline two ✓\n"));
        EXPECT_TRUE(waitFor([&] {
            return receiver.text() == QString::fromUtf8("Dear Sir,line two ✓") && returns == 2;
        })) << receiver.text().toStdString()
            << " returns " << returns;
        QObject::disconnect(connection);

        // A multi-line editor gets every line break and the tab.
        receiver.hide();
        editor.clear();
        editor.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
        controller.focus(editor.winId());
        ASSERT_TRUE(waitFor([&] { return editor.hasFocus(); }));
        typeThroughQueue(text);
        EXPECT_TRUE(waitFor([&] { return editor.toPlainText() == typed; }))
            << editor.toPlainText().toStdString();
        editor.hide();

        // A window without a toolkit sees Return and Tab keys.
        const qsizetype before = plain.text().size();
        controller.focus(plain.window());
        typeThroughQueue(text);
        EXPECT_TRUE(waitFor([&] { return plain.text().mid(before) == typed; }))
            << plain.text().mid(before).toStdString();
    }
    EXPECT_EQ(userEventCount(), 0u);
}

TEST_F(KeyOutputX11Test, KeysTypedDuringAFiveSecondOutputArriveAfterIt) {
    useLayout("us");
    focusEmptyReceiver();
    SecondUser user(testDisplay());
    ASSERT_TRUE(user.ready());
    user.focus(receiver.winId());
    keystroke::LWOutputSink sink(*output, {}, {});
    keystroke::QtResumeScheduler scheduler;
    keystroke::LWPostingQueue queue(clock, sink, scheduler);
    // The new keyboard must be known before the run grabs the keyboards.
    QTest::qWait(200);

    queue.pauseEvents();
    ASSERT_TRUE(queue.postKeyboardString(QStringLiteral("AAAA"), 0, {}));
    queue.postDelay(2.5);
    ASSERT_TRUE(queue.postKeyboardString(QStringLiteral("BBBB"), 0, {}));
    queue.postDelay(2.5);
    ASSERT_TRUE(queue.postKeyboardString(QStringLiteral("CCCC"), 0, {}));
    queue.resumeEvents();
    QTest::qWait(500);
    user.type({53, 29, 52});  // x y z
    // Past the hold's former fixed limit of 3 s the user's keys are still held.
    QTest::qWait(3000);
    EXPECT_TRUE(capture->isHoldingUserKeys());
    EXPECT_EQ(receiver.text(), QStringLiteral("AAAABBBB"));

    EXPECT_TRUE(waitFor([&] { return !queue.isPaused(); }, 10000));
    EXPECT_TRUE(waitFor([&] { return receiver.text() == QStringLiteral("AAAABBBBCCCCxyz"); }))
        << receiver.text().toStdString();
    EXPECT_FALSE(capture->isHoldingUserKeys());
}

TEST_F(KeyOutputX11Test, DeletingAndTypingWithTheLinuxPacingArrivesExactlyAndFast) {
    QTemporaryDir settingsDir;
    LWDefaults defaults(
        LWDefaults::Options{settingsDir.path(), [] { return QVariantMap{}; }, {}});
    LWAppSettings::Environment environment;
    environment.resourcePath = QMApplicationServices::appSettingsResourcePath();
    environment.folder = settingsDir.filePath("Application Settings");
    environment.userDefault = [](const QString&) -> std::optional<QVariant> { return {}; };
    LWAppSettings::setEnvironment(environment);
    const keystroke::KeyPacing pacing =
        keystroke::keyPacingFromSettings(LWAppSettings(LWAppSettingsProcessInfo{}), defaults);
    QString text;
    while (text.size() < 100)
        text += kMixedText + u' ';
    text.truncate(100);

    keystroke::LWOutputSink sink(*output, {}, {});
    keystroke::QtResumeScheduler scheduler;
    keystroke::LWPostingQueue queue(clock, sink, scheduler);
    keystroke::LWKeyGenerator generator(queue);
    for (const char* layout : {"us", "de", "fr"}) {
        SCOPED_TRACE(layout);
        useLayout(layout);
        focusEmptyReceiver();
        receiver.setText(QStringLiteral("Hi xyz"));
        receiver.end(false);
        QElapsedTimer elapsed;
        elapsed.start();
        queue.pauseEvents();
        generator.sendBackspaces(3, pacing);
        ASSERT_TRUE(generator.sendString(text, pacing));
        queue.resumeEvents();
        EXPECT_TRUE(waitFor([&] { return receiver.text() == QStringLiteral("Hi ") + text; }))
            << receiver.text().toStdString();
        const qint64 visible = elapsed.elapsed();
        std::printf("[pacing] %s: delete 3 + type 100 visible after %lld ms\n", layout,
                    static_cast<long long>(visible));
        RecordProperty(std::string("visible_ms_") + layout, int(visible));
        EXPECT_TRUE(waitFor([&] { return !queue.isPaused(); }));
    }
    LWAppSettings::setEnvironment({});
}
