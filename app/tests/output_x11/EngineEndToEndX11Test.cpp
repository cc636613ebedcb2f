// The keystroke road end to end on the test X server, as the running program
// has it: a person types into a text editor of this test (at a second
// keyboard, at the one keyboard of the server, or through the core test
// keyboard as a remote desktop does), the capture sees the keys, the state machine and the matcher find the
// rule in a set, the decision goes to the output, which removes what was
// typed and types or pastes the expansion, and the user's clipboard comes
// back. In us, de and fr and with Caps Lock on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QPointer>

#include <future>

#include "common/ConditionWait.h"
#include "common/LayoutSourceWait.h"
#include "common/LogCapture.h"
#include "expansion/ExpansionProcessor.h"
#include "foundation/LWAppSettings.h"
#include "foundation/LWDefaults.h"
#include "foundation/QMApplicationServices.h"
#include "keystroke/KeystrokeStateMachine.h"
#include "keystroke/LWKeyGenerator.h"
#include "keystroke/LWPasteboardManager.h"
#include "keystroke/LWPostingQueue.h"
#include "keystroke/RuleProcessing.h"
#include "model/RuleModelServices.h"
#include "keystroke/shell/KeyboardServicesX11.h"
#include "keystroke/shell/KeystrokeEngine.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "platform/x11/CapsLockStateX11.h"
#include "platform/x11/ClipboardReaderX11.h"
#include "platform/x11/FocusControlX11.h"
#include "platform/x11/InputCaptureX11.h"
#include "platform/x11/KeyOutputX11.h"
#include "platform/x11/KeyboardLayoutSourceX11.h"
#include "platform/x11/X11WindowSystem.h"
#include "windows/forms/FormController.h"
#include "windows/forms/FormPanel.h"

// Xlib names come after the platform headers, whose names they would shadow.
#include "output_x11/Typist.h"
#include "common/OneKeyboard.h"

namespace {

QByteArray testDisplay() {
    return qgetenv("QM_TEST_DISPLAY");
}

using app_test::waitFor;

std::string shown(QString text) {
    return text.replace(u'\n', QStringLiteral("\\n")).toStdString();
}

const QString kExtraType = QStringLiteral("application/x-quillmate-test-extra");
const QString kFancy = QString::fromUtf8("Grüße, λ & “quotes” — ✓");
const QString kLetter = QStringLiteral("Dear Sir,\nthank you.\nRegards");

// An editor that can be slow to paste, as a receiver on a busy machine is:
// it asks for the clipboard a while after the paste key came.
class SlowPasteEdit final : public QPlainTextEdit {
  public:
    int pasteLateMs = 0;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (pasteLateMs > 0 && event->matches(QKeySequence::Paste)) {
            QTimer::singleShot(pasteLateMs, this, [this] { paste(); });
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
};

AbbreviationPtr makeRule(const QString& abbreviation, const QString& expansion,
                         bool wholeWord = false) {
    AbbreviationPtr rule = Abbreviation::create();
    rule->setAbbreviation(abbreviation);
    rule->setExpansionWithSavingBlob(expansion, false);
    rule->setExpansionMimeType(QStringLiteral("text/plain"));
    rule->setWholeWord(wholeWord);
    return rule;
}

class EngineEndToEndX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(testDisplay().isEmpty());
        ASSERT_TRUE(typist.ready());
        ASSERT_TRUE(person.ready());
        ASSERT_TRUE(remote.ready());
        controller = XOpenDisplay(testDisplay().constData());
        ASSERT_TRUE(controller);
        LWAppSettings::Environment settingsEnvironment;
        settingsEnvironment.resourcePath = QMApplicationServices::appSettingsResourcePath();
        LWAppSettings::setEnvironment(settingsEnvironment);
        keyboard = std::make_unique<keystroke::shell::KeyboardServicesX11>(
            testDisplay(), clock, dir.filePath("spare-keycodes"));
        ASSERT_TRUE(keyboard->problem().isEmpty()) << keyboard->problem().toStdString();
        keystroke::shell::KeystrokeEngineOptions options;
        // The receiving editor is a window of this process, which the
        // running program never expands into: here it counts as another's.
        options.ownProcess = -1;
        options.outputSettings = [this] {
            const auto defaults = LWAppSettings::settingsForProcessInfo(LWAppSettingsProcessInfo{});
            keystroke::OutputSettings settings =
                keystroke::outputSettingsFrom(defaults.get(), LWDefaults::userDefaults());
            settings.restoreDelay = restoreDelay;
            return settings;
        };
        engine = std::make_unique<keystroke::shell::KeystrokeEngine>(*keyboard, clock, options);
        ASSERT_TRUE(engine->isReady());
        // The rule objects process their expansions as in the running
        // program: with Caps Lock as the capture sees it.
        keystroke::installRuleProcessing([this] { return capsLock.isLocked(); }, {});
        auto set = std::make_shared<AbbreviationSet>();
        set->setVisibleName(QStringLiteral("End to end"));
        set->setSetIsEnabled(true);
        set->addAbbreviation(makeRule(QStringLiteral("xyz"), kFancy));
        set->addAbbreviation(makeRule(QStringLiteral("teh"), QStringLiteral("the"), true));
        set->addAbbreviation(makeRule(QStringLiteral("mlx"), kLetter));
        set->addAbbreviation(makeRule(QStringLiteral("cmk"), QStringLiteral("Hello {^}world")));
        set->addAbbreviation(makeRule(QStringLiteral("frm"), QStringLiteral("Dear {{?Name}}, hi")));
        set->addAbbreviation(makeRule(QStringLiteral("xfP"), QStringLiteral("Dear {{?Name}}, hi")));
        // Abbreviations whose last key takes Shift (a capital, "!", a
        // French digit), with the program's own Shift in the expansion.
        set->addAbbreviation(makeRule(QStringLiteral("xuP"), QStringLiteral("one Two!")));
        set->addAbbreviation(makeRule(QStringLiteral("xu!"), QStringLiteral("one Two!")));
        set->addAbbreviation(makeRule(QStringLiteral("xa1"), QStringLiteral("one ")));
        set->addAbbreviation(makeRule(QStringLiteral("xc1"), QStringLiteral("pre-{^}-post")));
        set->addAbbreviation(makeRule(QStringLiteral("brb"), QStringLiteral("be right back")));
        engine->setSets({set});
        ASSERT_TRUE(keyboard->install());
        receiver.resize(600, 200);
        receiver.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
    }
    void TearDown() override {
        // The form's services point into this fixture.
        ExpansionProcessor::setServices({});
        RuleModelServices::install(rulesBefore);
        engine.reset();
        keyboard.reset();
        keystroke::LWKeyGenerator::setPacingSource({});
        if (controller) {
            XkbLockModifiers(controller, XkbUseCoreKbd, LockMask, 0);
            XkbLockGroup(controller, XkbUseCoreKbd, 0);
            XSync(controller, False);
            XCloseDisplay(controller);
        }
        setLayout("us");
    }

    static void setLayout(const char* layouts) {
        QProcess::execute(QStringLiteral("setxkbmap"),
                          {QStringLiteral("-display"), QString::fromLocal8Bit(testDisplay()),
                           QString::fromLatin1(layouts)});
    }
    void useLayout(const char* layouts, unsigned group, bool capsLock) {
        setLayout(layouts);
        XkbLockGroup(controller, XkbUseCoreKbd, group);
        XkbLockModifiers(controller, XkbUseCoreKbd, LockMask, capsLock ? LockMask : 0);
        XSync(controller, False);
        typist.useLayout(layouts, group, capsLock);
        person.takeLayout(group, capsLock);
        remote.takeLayout(group, capsLock);
        // A keyboard's first key after another keyboard typed switches the
        // core keyboard's map to its own, which the layout source reads
        // apart from the keys: a Shift tapped on each first, so that the
        // abbreviation's keys meet the map they are typed in.
        const unsigned shift = XKeysymToKeycode(controller, XK_Shift_L);
        for (KeyboardTypist* keys : {static_cast<KeyboardTypist*>(&person), static_cast<KeyboardTypist*>(&remote)}) {
            keys->key(shift, true);
            keys->key(shift, false);
            keys->flush();
        }
        // The capture takes the typist's keys in the layout its source has.
        ASSERT_TRUE(app_test::layoutSourceCaughtUp(*keyboard->layouts(), testDisplay()));
    }
    void focusReceiver(const QString& before) {
        receiver.setPlainText(before);
        receiver.moveCursor(QTextCursor::End);
        XSetInputFocus(controller, Window(receiver.winId()), RevertToParent, CurrentTime);
        XSync(controller, False);
        typist.focus(receiver.winId());
        ASSERT_TRUE(waitFor([&] { return receiver.hasFocus(); }));
        // What was typed before is gone from the machine's buffer.
        engine->clearKeys(QStringLiteral("(CLR-test)"));
    }
    // The expansion is over: the output played and the keys came back.
    bool settled() {
        return !engine->machine()->hasOutstandingDecision() && !engine->queue()->isPaused() &&
               !keyboard->capture()->isHoldingUserKeys();
    }
    // The user copies: another owner of the clipboard (Qt serves it to the
    // output's reader over the X server).
    static void userCopies(const QByteArray& text) {
        auto* data = new QMimeData;
        data->setData(QStringLiteral("text/plain"), text);
        data->setData(kExtraType, "extra \x01 data");
        QGuiApplication::clipboard()->setMimeData(data);
    }
    // What a reader on another connection finds on the clipboard.
    static std::optional<platform::ClipboardContents> clipboardSeenFromOutside() {
        // Limits of a patient reader: the owner (this process's event loop or
        // the output's) answers late on a busy machine.
        const platform::ClipboardSaveLimits patient{std::chrono::milliseconds(app_test::kConditionWaitMs / 2),
                                                    std::chrono::milliseconds(app_test::kConditionWaitMs)};
        auto future = std::async(std::launch::async, [patient] {
            return platform::x11::readClipboardSelection(testDisplay(), patient);
        });
        waitFor([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        platform::ClipboardSaveResult read = future.get();
        if (!read.contents)
            ADD_FAILURE() << "the clipboard could not be read from outside: " << read.failure.toStdString();
        return read.contents;
    }
    static QByteArray typeOf(const std::optional<platform::ClipboardContents>& contents,
                             const QString& type) {
        return contents && contents->count(type) ? contents->at(type) : QByteArray();
    }

    // Installs the input form as the running program has it.
    void useInputForm() {
        formWindows = std::make_unique<platform::x11::X11WindowSystem>(testDisplay());
        auto focus = std::make_shared<platform::x11::FocusControlX11>(*formWindows);
        InputFormHooks hooks = engine->inputFormHooks();
        hooks.triggeringKeyTime = [focus] { return focus->serverTime(); };
        // The editor is a window of this process: its last key must reach it
        // before the modal form blocks it, as it has in another program.
        hooks.wait = [](std::chrono::milliseconds duration) { QTest::qWait(int(duration.count())); };
        ExpansionServices services = ExpansionProcessor::services();
        services.inputForm = FormController::makeInputForm(focus, std::move(hooks));
        ExpansionProcessor::setServices(services);
    }
    // The form runs modally while the expansion waits for it: the person's
    // part is played from a timer of the event loop it runs in. `answer`
    // runs at each tick once the form's field has the keyboard, until it
    // says it is done; a form still open past the wait is cancelled (the
    // test would hang).
    void answerForm(std::function<bool(QLineEdit&)> answer) {
        formTimer.disconnect();
        formTimer.setInterval(20);
        auto since = std::make_shared<QElapsedTimer>();
        since->start();
        auto answered = std::make_shared<bool>(false);
        QObject::connect(&formTimer, &QTimer::timeout, [this, since, answered, answer = std::move(answer)] {
            QPointer<QLineEdit> field;
            bool open = false;
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->isVisible() && qobject_cast<FormPanel*>(window) != nullptr) {
                    open = true;
                    field = window->findChild<QLineEdit*>();
                }
            }
            if (since->elapsed() > app_test::kConditionWaitMs) {
                for (QWidget* window : QApplication::topLevelWidgets()) {
                    if (auto* panel = qobject_cast<FormPanel*>(window))
                        panel->reject();
                }
                formTimer.stop();
                return;
            }
            // Answered: the watch stays until the form has gone, so that a
            // form the answer did not close fails the test instead of
            // holding it.
            if (*answered) {
                if (!open)
                    formTimer.stop();
                return;
            }
            if (field && field->hasFocus() && answer(*field))
                *answered = true;
        });
        formTimer.start();
    }

    const RuleModelServices rulesBefore = RuleModelServices::current();
    Typist typist{testDisplay()};
    OneKeyboard person{testDisplay()};
    OneKeyboard remote{testDisplay(), OneKeyboard::Device::CoreTest};
    QTimer formTimer;
    // The form's focus control reads the windows through it.
    std::unique_ptr<platform::x11::X11WindowSystem> formWindows;
    platform::x11::CapsLockStateX11 capsLock{testDisplay()};
    Display* controller = nullptr;
    platform::SystemClock clock;
    QTemporaryDir dir;
    double restoreDelay = 0.3;
    std::unique_ptr<keystroke::shell::KeyboardServicesX11> keyboard;
    std::unique_ptr<keystroke::shell::KeystrokeEngine> engine;
    SlowPasteEdit receiver;
};

}  // namespace

TEST_F(EngineEndToEndX11, TypedAbbreviationsExpandInEveryLayout) {
    app_test::LogCapture log(Logger::Trace);
    struct Case {
        const char* name;
        const char* layouts;
        unsigned group;
        bool capsLock;
    } cases[] = {{"us", "us", 0, false},
                 {"de", "de", 0, false},
                 {"fr", "fr", 0, false},
                 {"us caps lock", "us", 0, true},
                 {"de caps lock", "de", 0, true},
                 {"us+de second group", "us,de", 1, false}};
    using namespace std::chrono_literals;
    for (KeyboardTypist* keys : {static_cast<KeyboardTypist*>(&typist), static_cast<KeyboardTypist*>(&person)})
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(keys == &person ? "the one keyboard" : "a second master keyboard");
        useLayout(c.layouts, c.group, c.capsLock);

        // With Caps Lock on, the expansions come in upper case.
        const auto cased = [&c](const QString& text) { return c.capsLock ? text.toUpper() : text; };

        // Expands as soon as the abbreviation is complete; "abq" typed right
        // after it comes after the expansion.
        focusReceiver(QStringLiteral("Hi "));
        ASSERT_TRUE(keys->type(QStringLiteral("xyz"), 20ms));
        ASSERT_TRUE(keys->type(QStringLiteral("abq"), 5ms));
        EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == "Hi " + cased(kFancy) + "abq"; }))
            << shown(receiver.toPlainText());
        EXPECT_TRUE(waitFor([&] { return settled(); }));

        // Whole word: the blank ends the abbreviation and comes back after.
        focusReceiver(QStringLiteral("see "));
        ASSERT_TRUE(keys->type(QStringLiteral("teh "), 20ms));
        EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == "see " + cased(QStringLiteral("the")) + " "; }))
            << shown(receiver.toPlainText());
        EXPECT_TRUE(waitFor([&] { return settled(); }));

        // Several lines go through the clipboard; the user's comes back
        // with every type it had.
        userCopies("ORIGINAL");
        focusReceiver(QString());
        ASSERT_TRUE(keys->type(QStringLiteral("mlx"), 20ms));
        EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == cased(kLetter); }))
            << shown(receiver.toPlainText());
        EXPECT_TRUE(waitFor([&] { return settled(); }));
        EXPECT_TRUE(waitFor([&] { return !engine->pasteboard()->hasPendingDelayedRestore(); }));
        const auto restored = clipboardSeenFromOutside();
        EXPECT_EQ(typeOf(restored, QStringLiteral("text/plain")), QByteArray("ORIGINAL"));
        EXPECT_EQ(typeOf(restored, kExtraType), QByteArray("extra \x01 data"));

        // The caret ends at the cursor mark.
        focusReceiver(QString());
        ASSERT_TRUE(keys->type(QStringLiteral("cmk"), 20ms));
        EXPECT_TRUE(waitFor([&] {
            return receiver.toPlainText() == cased(QStringLiteral("Hello world")) &&
                   receiver.textCursor().position() == 6;
        })) << shown(receiver.toPlainText()) << " caret " << receiver.textCursor().position();
        EXPECT_TRUE(waitFor([&] { return settled(); }));
    }
    EXPECT_EQ(engine->machine()->overtakenDecisions(), 0U);
    // After the settle time the spare keycodes are empty again.
    EXPECT_TRUE(waitFor([&] { return keyboard->output()->mappedSpareCount() == 0; }))
        << keyboard->output()->mappedSpareCount() << " spare keycodes still mapped";
    // (Not "abc": the log's random identifiers are hexadecimal.)
    for (const char* secret : {"xyz", "Grüße", "abq", "Regards", "ORIGINAL", "Hello", "teh"}) {
        for (const QString& line : log.lines)
            EXPECT_FALSE(line.contains(QString::fromUtf8(secret))) << secret << " in " << shown(line);
    }
}

TEST_F(EngineEndToEndX11, ACopyDuringTheRestoreWindowIsKept) {
    using namespace std::chrono_literals;
    useLayout("us", 0, false);
    // The copy must come while the restore waits: a window of some seconds
    // is still open when a busy machine lets the test look (the restore then
    // ends by itself and keeps the copy).
    restoreDelay = 5.0;
    userCopies("ORIGINAL");
    focusReceiver(QString());
    ASSERT_TRUE(typist.type(QStringLiteral("mlx"), 20ms));
    ASSERT_TRUE(waitFor([&] { return receiver.toPlainText() == kLetter; }))
        << shown(receiver.toPlainText());
    ASSERT_TRUE(waitFor([&] { return settled(); }));
    ASSERT_TRUE(engine->pasteboard()->hasPendingDelayedRestore());
    userCopies("MINE");
    EXPECT_TRUE(waitFor([&] { return !engine->pasteboard()->hasPendingDelayedRestore(); }));
    app_test::turnEventLoopFor(200);
    EXPECT_EQ(typeOf(clipboardSeenFromOutside(), QStringLiteral("text/plain")), QByteArray("MINE"));
}

TEST_F(EngineEndToEndX11, AReceiverThatPastesLateStillGetsTheExpansion) {
    // The receiver asks for the clipboard 4 s after the paste key, well after
    // the output stopped waiting for it and the restore's own delay: the
    // user's copy comes back only after that read.
    using namespace std::chrono_literals;
    useLayout("us", 0, false);
    userCopies("ORIGINAL");
    receiver.pasteLateMs = 4000;
    focusReceiver(QString());
    ASSERT_TRUE(typist.type(QStringLiteral("mlx"), 20ms));
    EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == kLetter; }))
        << shown(receiver.toPlainText());
    EXPECT_TRUE(waitFor([&] { return settled() && !engine->pasteboard()->hasPendingDelayedRestore(); }));
    EXPECT_EQ(typeOf(clipboardSeenFromOutside(), QStringLiteral("text/plain")), QByteArray("ORIGINAL"));
}

TEST_F(EngineEndToEndX11, WithASaveIntervalTheClipboardIsSavedBeforeAnyExpansion) {
    // The interval is read when the keystroke road starts.
    const QString key = QStringLiteral("pasteboardSaveInterval");
    LWDefaults::userDefaults().setDoubleForKey(0.3, key);
    const auto forget = qScopeGuard([&key] { LWDefaults::userDefaults().setObjectForKey({}, key); });
    engine.reset();
    keystroke::shell::KeystrokeEngineOptions options;
    options.ownProcess = -1;
    engine = std::make_unique<keystroke::shell::KeystrokeEngine>(*keyboard, clock, options);
    ASSERT_TRUE(engine->isReady());
    EXPECT_EQ(engine->pasteboard()->periodicSaveInterval(), 0.3);

    const auto savedText = [this] {
        const auto saved = engine->pasteboard()->savedContents();
        return saved ? typeOf(saved, QStringLiteral("text/plain")) : QByteArray();
    };
    userCopies("ORIGINAL");
    EXPECT_TRUE(waitFor([&] { return savedText() == "ORIGINAL"; }))
        << "saved: " << savedText().toStdString();
    EXPECT_EQ(typeOf(engine->pasteboard()->savedContents(), kExtraType), "extra \x01 data");
    userCopies("LATER");
    EXPECT_TRUE(waitFor([&] { return savedText() == "LATER"; }))
        << "saved: " << savedText().toStdString();
    EXPECT_TRUE(engine->pasteboard()->savedContentsValid());
}

TEST_F(EngineEndToEndX11, ARuleTypedRightAfterAPastedExpansionExpands) {
    // The pasted program still plays (and the restore is pending) when the
    // next abbreviation is typed: its keys wait for the program and then
    // expand, in order.
    using namespace std::chrono_literals;
    useLayout("us", 0, false);
    userCopies("ORIGINAL");
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        focusReceiver(QString());
        ASSERT_TRUE(typist.type(QStringLiteral("mlx"), 20ms));
        ASSERT_TRUE(waitFor([&] { return receiver.toPlainText().endsWith(QStringLiteral("Regards")); }))
            << shown(receiver.toPlainText());
        ASSERT_TRUE(typist.type(QStringLiteral(" teh "), 10ms));
        EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == kLetter + QStringLiteral(" the "); }))
            << shown(receiver.toPlainText());
        EXPECT_TRUE(waitFor([&] { return settled() && !engine->pasteboard()->hasPendingDelayedRestore(); }));
    }
    EXPECT_EQ(typeOf(clipboardSeenFromOutside(), QStringLiteral("text/plain")), QByteArray("ORIGINAL"));
    EXPECT_EQ(engine->machine()->overtakenDecisions(), 0U);
}

TEST_F(EngineEndToEndX11, ARuleWithAFieldAsksInTheFormAndOkInsertsTheText) {
    using namespace std::chrono_literals;
    useLayout("us", 0, false);
    useInputForm();

    focusReceiver(QStringLiteral("Note: "));
    const auto tapCore = [this](KeySym symbol) {
        XTestFakeKeyEvent(controller, XKeysymToKeycode(controller, symbol), True, CurrentTime);
        XTestFakeKeyEvent(controller, XKeysymToKeycode(controller, symbol), False, CurrentTime);
        XSync(controller, False);
    };
    enum class Step { WaitForForm, WaitForKey, Done } step = Step::WaitForForm;
    QString textWhileOpen;
    bool formOpenInMachine = false;
    answerForm([&](QLineEdit& field) {
        if (step == Step::WaitForForm) {
            textWhileOpen = receiver.toPlainText();
            formOpenInMachine = engine->machine()->isInputFormOpen();
            // A key typed into the form is the form's: it neither expands
            // nor ends the decision.
            tapCore(XK_a);
            step = Step::WaitForKey;
        } else if (step == Step::WaitForKey && field.text() == QStringLiteral("a")) {
            field.setText(QStringLiteral("Alice"));
            tapCore(XK_Return);
            step = Step::Done;
        }
        return step == Step::Done;
    });
    ASSERT_TRUE(typist.type(QStringLiteral("frm"), 20ms));
    EXPECT_TRUE(waitFor([&] { return step == Step::Done; })) << "no form with the keyboard";
    EXPECT_EQ(textWhileOpen, QStringLiteral("Note: frm"));
    EXPECT_TRUE(formOpenInMachine);

    // The keyboard is back in the editor, and the filled text replaced the
    // abbreviation.
    EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == QStringLiteral("Note: Dear Alice, hi"); }))
        << shown(receiver.toPlainText());
    EXPECT_TRUE(waitFor([&] { return settled(); }));
    // The decision is over and the user's keys are free again.
    EXPECT_FALSE(engine->machine()->isInputFormOpen());
    EXPECT_EQ(engine->machine()->overtakenDecisions(), 0U);
    ExpansionProcessor::setServices({});
}

TEST_F(EngineEndToEndX11, ShiftHeldForTheLastKeyLeavesTheExpansionAsWritten) {
    // The person's Shift, held for the abbreviation's last key and let go
    // of at some moment of the expansion, shifts nothing of it; the
    // program's own Shift still does; and the next key has the Shift the
    // person really holds. On the one keyboard the person's Shift is the
    // core keyboard's, which the output types through.
    using namespace std::chrono_literals;
    struct Case {
        const char* layout;
        const char* typed;
        int shiftLetGoMs;
        const char* expected;
        int caret;  // -1: at the end
    } const cases[] = {{"us", "xuP", 2, "one Two!", -1},   {"us", "xuP", 10, "one Two!", -1},
                       {"us", "xuP", 30, "one Two!", -1},  {"us", "xuP", 60, "one Two!", -1},
                       {"us", "xuP", 120, "one Two!", -1}, {"us", "xu!", 30, "one Two!", -1},
                       {"de", "xuP", 60, "one Two!", -1},  {"fr", "xa1", 10, "one ", -1},
                       {"fr", "xa1", 120, "one ", -1},     {"fr", "xc1", 60, "pre--post", 4}};
    for (KeyboardTypist* keys : {static_cast<KeyboardTypist*>(&person), static_cast<KeyboardTypist*>(&typist)}) {
        SCOPED_TRACE(keys == &person ? "the one keyboard" : "a second master keyboard");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.layout) + " " + c.typed + ", Shift let go of " +
                         std::to_string(c.shiftLetGoMs) + " ms late");
            useLayout(c.layout, 0, false);
            focusReceiver(QString());
            keys->setShiftLetGo(std::chrono::milliseconds(c.shiftLetGoMs));
            ASSERT_TRUE(keys->type(QString::fromLatin1(c.typed), 20ms));
            keys->setShiftLetGo(0ms);
            const QString expected = QString::fromUtf8(c.expected);
            // The caret's keys come after the text: the window may still
            // have them to read once the program is done.
            const auto caretPlaced = [&] {
                return c.caret < 0 || receiver.textCursor().position() == c.caret;
            };
            EXPECT_TRUE(waitFor([&] {
                return receiver.toPlainText() == expected && settled() && caretPlaced();
            })) << shown(receiver.toPlainText());
            if (c.caret >= 0) {
                EXPECT_EQ(receiver.textCursor().position(), c.caret);
            }
            EXPECT_TRUE(keys->keysDown().empty());
            // The key after it is the person's lower-case key.
            receiver.moveCursor(QTextCursor::End);
            ASSERT_TRUE(keys->type(QStringLiteral("k"), 20ms));
            EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == expected + u'k'; }))
                << shown(receiver.toPlainText());
        }

        // Shift still held after the expansion shifts the person's next key,
        // and only that one.
        useLayout("us", 0, false);
        focusReceiver(QString());
        ASSERT_TRUE(keys->type(QStringLiteral("xu"), 20ms));
        keys->key(KeyboardTypist::kShiftKeycode, true);
        ASSERT_TRUE(keys->type(QStringLiteral("p"), 20ms));
        EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == QStringLiteral("one Two!") && settled(); }))
            << shown(receiver.toPlainText());
        ASSERT_TRUE(keys->type(QStringLiteral("k"), 20ms));
        keys->key(KeyboardTypist::kShiftKeycode, false);
        ASSERT_TRUE(keys->type(QStringLiteral("m"), 20ms));
        EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == QStringLiteral("one Two!Km"); }))
            << shown(receiver.toPlainText());
        EXPECT_TRUE(keys->keysDown().empty());
    }
    EXPECT_EQ(engine->machine()->overtakenDecisions(), 0U);
}

TEST_F(EngineEndToEndX11, AFormOpenedByAShiftedLastKeyTakesTheAnswerAsTyped) {
    // Shift let go of while the form opens: the answer typed into the form
    // on the same keyboard is not in capitals.
    using namespace std::chrono_literals;
    useLayout("us", 0, false);
    useInputForm();
    focusReceiver(QStringLiteral("Note: "));
    bool answered = false;
    answerForm([&](QLineEdit&) {
        person.type(QStringLiteral("eve\n"));
        answered = true;
        return true;
    });
    person.setShiftLetGo(60ms);
    ASSERT_TRUE(person.type(QStringLiteral("xfP"), 20ms));
    person.setShiftLetGo(0ms);
    EXPECT_TRUE(waitFor([&] { return answered; })) << "no form with the keyboard";
    EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == QStringLiteral("Note: Dear eve, hi") && settled(); }))
        << shown(receiver.toPlainText());
    EXPECT_TRUE(person.keysDown().empty());
    ExpansionProcessor::setServices({});
}

TEST_F(EngineEndToEndX11, KeysHeldOnTheOutputsOwnKeyboardLoseNoLetterOfTheExpansion) {
    // A remote desktop or an on-screen keyboard types through the core test
    // keyboard the output types on, each key held a while: the
    // abbreviation's last key is still down there when the output starts.
    using namespace std::chrono_literals;
    useLayout("us", 0, false);
    remote.setKeyHold(20ms);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        focusReceiver(QStringLiteral("ok "));
        ASSERT_TRUE(remote.type(QStringLiteral("brb"), 10ms));
        EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == QStringLiteral("ok be right back") && settled(); }))
            << shown(receiver.toPlainText());
        EXPECT_TRUE(remote.keysDown().empty());
        // The key typed next is a key like any other.
        ASSERT_TRUE(remote.type(QStringLiteral(" b"), 10ms));
        EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == QStringLiteral("ok be right back b"); }))
            << shown(receiver.toPlainText());
    }
    EXPECT_EQ(engine->machine()->overtakenDecisions(), 0U);
}
