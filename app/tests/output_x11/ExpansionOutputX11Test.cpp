// Typing an abbreviation's expansion into a real window on the X server the
// test script started: the typed abbreviation is removed, the expansion goes
// in typed or pasted, the caret lands on the cursor mark, keys typed during
// the output follow it, and the user's clipboard comes back. The decision
// (which rule matched) is given here as the capture will give it.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <future>
#include <thread>

#include "common/ConditionWait.h"
#include "common/LayoutSourceWait.h"
#include "common/LogCapture.h"
#include "expansion/ExpansionMarks.h"
#include "keystroke/ExpansionOutput.h"
#include "keystroke/LWOutputSink.h"
#include "keystroke/QtResumeScheduler.h"
#include "platform/Clock.h"
#include "platform/x11/ClipboardReaderX11.h"
#include "platform/x11/ClipboardX11.h"
#include "platform/x11/InputCaptureX11.h"
#include "platform/x11/KeyOutputX11.h"
#include "platform/x11/KeyboardLayoutSourceX11.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Xlib names come after the platform headers, whose names they would shadow.
#include "keystroke2_x11/SecondUser.h"

using namespace keystroke;

namespace {

QByteArray outputDisplay() {
    return qgetenv("QM_TEST_DISPLAY");
}

using app_test::waitFor;

const QString kOutputExtraType = QStringLiteral("application/x-quillmate-test-extra");

class ExpansionOutputX11Test : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(outputDisplay().isEmpty());
        controller = XOpenDisplay(outputDisplay().constData());
        ASSERT_TRUE(controller);
        QString error;
        layouts = platform::x11::KeyboardLayoutSourceX11::open(outputDisplay(), &error);
        ASSERT_TRUE(layouts) << error.toStdString();
        capture = platform::x11::InputCaptureX11::open(outputDisplay(), clock, &error);
        ASSERT_TRUE(capture) << error.toStdString();
        ASSERT_TRUE(capture->start([](const platform::InputEvent&) {}));
        keyOutput = platform::x11::KeyOutputX11::open(outputDisplay(), *layouts, capture.get(),
                                                      dir.filePath("spare-keycodes"), &error);
        ASSERT_TRUE(keyOutput) << error.toStdString();
        sink = std::make_unique<LWOutputSink>(*keyOutput, LWOutputSink::TextFallback{},
                                              LWOutputSink::UserReplay{});
        queue = std::make_unique<LWPostingQueue>(clock, *sink, scheduler);
        pasteboard = std::make_unique<LWPasteboardManager>(clipboard, clock, qtTimerFactory());
        LWKeyGenerator::setPacingSource([] { return KeyPacing{}; });
        settings.directString = 200;
        settings.restoreDelay = 0.3;
        ExpansionOutputEnvironment environment;
        environment.settings = [this] { return settings; };
        environment.canTypeText = [this](const QString& text) { return keyOutput->canTypeText(text); };
        environment.mayUse = [](OutputConsentKind, const ExpansionRule& rule) { return rule.trusted; };
        output = std::make_unique<ExpansionOutput>(*queue, *pasteboard, environment);
        receiver.resize(600, 200);
        receiver.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
    }
    void TearDown() override {
        output.reset();
        pasteboard.reset();
        queue.reset();
        sink.reset();
        keyOutput.reset();
        if (capture)
            capture->stop();
        LWKeyGenerator::setPacingSource({});
        if (controller) {
            XkbLockModifiers(controller, XkbUseCoreKbd, LockMask, 0);
            XkbLockGroup(controller, XkbUseCoreKbd, 0);
            XSync(controller, False);
        }
        setLayout("us");
        if (controller)
            XCloseDisplay(controller);
    }

    static void setLayout(const char* layout) {
        QProcess::execute(QStringLiteral("setxkbmap"),
                          {QStringLiteral("-display"), QString::fromLocal8Bit(outputDisplay()),
                           QString::fromLatin1(layout)});
    }
    void useLayout(const char* layout, bool capsLock) {
        setLayout(layout);
        XkbLockModifiers(controller, XkbUseCoreKbd, LockMask, capsLock ? LockMask : 0);
        XSync(controller, False);
        // The output finds the keys of the text in the layout its source has.
        ASSERT_TRUE(app_test::layoutSourceCaughtUp(*layouts, outputDisplay()));
    }
    void focusReceiver(const QString& before) {
        receiver.setPlainText(before);
        receiver.moveCursor(QTextCursor::End);
        XSetInputFocus(controller, Window(receiver.winId()), RevertToParent, CurrentTime);
        XSync(controller, False);
        ASSERT_TRUE(waitFor([&] { return receiver.hasFocus(); }));
    }
    // The user types the abbreviation (our own output types it, as a person
    // would), then the decision hands the rule to the output.
    std::optional<bool> expand(const ExpansionRule& rule, const QString& typed,
                               char16_t terminator = 0) {
        const QString start = receiver.toPlainText();
        keyOutput->beginOutputRun();
        keyOutput->postText(typed);
        keyOutput->endOutputRun();
        if (!waitFor([&] { return receiver.toPlainText() == start + typed; }))
            return std::nullopt;
        ExpansionOutputRequest request;
        request.rule = rule;
        request.matchedPattern = typed;
        request.terminator = terminator;
        request.retypeTerminator = terminator != 0;
        std::optional<bool> result;
        output->expandAbbreviation(request, [&](bool ok) { result = ok; });
        waitFor([&] { return result.has_value() && !queue->isPaused(); });
        return result;
    }
    static ExpansionRule rule(const QString& abbreviation, const QString& expansion) {
        ExpansionRule r;
        r.abbreviation = abbreviation;
        r.expansionString = expansion;
        return r;
    }
    // The user copies: another owner of the clipboard (through Qt, which
    // serves it to the output's reader over the X server).
    static void userCopies(const QByteArray& text) {
        auto* data = new QMimeData;
        data->setData(QStringLiteral("text/plain"), text);
        data->setData(kOutputExtraType, "extra \x01 data");
        QGuiApplication::clipboard()->setMimeData(data);
    }
    // What a reader on another connection finds on the clipboard.
    static std::optional<platform::ClipboardContents> clipboardSeenFromOutside() {
        // Limits of a patient reader: the owner (this process's event loop or
        // the output's) answers late on a busy machine.
        const platform::ClipboardSaveLimits patient{std::chrono::milliseconds(app_test::kConditionWaitMs / 2),
                                                    std::chrono::milliseconds(app_test::kConditionWaitMs)};
        auto future = std::async(std::launch::async, [patient] {
            return platform::x11::readClipboardSelection(outputDisplay(), patient);
        });
        waitFor([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        platform::ClipboardSaveResult read = future.get();
        if (!read.contents)
            ADD_FAILURE() << "the clipboard could not be read from outside: " << read.failure.toStdString();
        return read.contents;
    }

    Display* controller = nullptr;
    platform::SystemClock clock;
    QTemporaryDir dir;
    std::unique_ptr<platform::x11::KeyboardLayoutSourceX11> layouts;
    std::unique_ptr<platform::x11::InputCaptureX11> capture;
    std::unique_ptr<platform::x11::KeyOutputX11> keyOutput;
    std::unique_ptr<LWOutputSink> sink;
    QtResumeScheduler scheduler;
    std::unique_ptr<LWPostingQueue> queue;
    platform::x11::ClipboardX11 clipboard;
    std::unique_ptr<LWPasteboardManager> pasteboard;
    OutputSettings settings;
    std::unique_ptr<ExpansionOutput> output;
    QPlainTextEdit receiver;
};

}  // namespace

TEST_F(ExpansionOutputX11Test, TypingAnAbbreviationReplacesItInEveryLayout) {
    app_test::LogCapture log(Logger::Trace);
    const QString mark = ExpansionMarks::cursorMoveUnicodeMark();
    const QString fancy = QString::fromUtf8("Grüße, λ & “quotes” — ✓");
    const QString letter = QStringLiteral("Dear Sir,\nthank you.\nRegards");
    struct Case {
        const char* layout;
        bool capsLock;
    } cases[] = {{"us", false}, {"de", false}, {"fr", false}, {"us", true}, {"de", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + (c.capsLock ? " caps lock" : ""));
        useLayout(c.layout, c.capsLock);

        focusReceiver(QStringLiteral("Hi "));
        EXPECT_EQ(expand(rule(QStringLiteral("xyz"), fancy), QStringLiteral("xyz")), true);
        EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == "Hi " + fancy; }))
            << receiver.toPlainText().toStdString();

        // Whole word, the terminator typed again after the expansion.
        focusReceiver(QStringLiteral("see "));
        ExpansionRule whole = rule(QStringLiteral("teh"), QStringLiteral("the"));
        whole.wholeWord = true;
        EXPECT_EQ(expand(whole, QStringLiteral("teh"), u' '), true);
        EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == QStringLiteral("see the "); }))
            << receiver.toPlainText().toStdString();

        // Several lines go through the clipboard; the user's comes back.
        userCopies("ORIGINAL");
        focusReceiver(QString());
        EXPECT_EQ(expand(rule(QStringLiteral("sig"), letter), QStringLiteral("sig")), true);
        EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == letter; }))
            << receiver.toPlainText().toStdString();
        EXPECT_TRUE(waitFor([&] { return !pasteboard->hasPendingDelayedRestore(); }));
        const auto restored = clipboardSeenFromOutside();
        ASSERT_TRUE(restored);
        EXPECT_EQ(restored->count(QStringLiteral("text/plain")) ? restored->at("text/plain") : "",
                  QByteArray("ORIGINAL"));
        EXPECT_EQ(restored->count(kOutputExtraType) ? restored->at(kOutputExtraType) : "",
                  QByteArray("extra \x01 data"));

        // The caret ends at the cursor mark.
        focusReceiver(QString());
        EXPECT_EQ(expand(rule(QStringLiteral("cm"), "Hello " + mark + "world"), QStringLiteral("cm")),
                  true);
        EXPECT_TRUE(waitFor([&] {
            return receiver.toPlainText() == QStringLiteral("Hello world") &&
                   receiver.textCursor().position() == 6;
        })) << receiver.textCursor().position();
    }
    // After the settle time the spare keycodes are empty again.
    EXPECT_TRUE(waitFor([&] { return keyOutput->mappedSpareCount() == 0; }))
        << keyOutput->mappedSpareCount() << " spare keycodes still mapped";
    for (const char* secret : {"xyz", "Grüße", "Regards", "ORIGINAL", "Hello"})
        EXPECT_FALSE(log.contains(QString::fromUtf8(secret))) << secret;
}

TEST_F(ExpansionOutputX11Test, KeysTypedDuringTheExpansionFollowIt) {
    useLayout("us", false);
    SecondUser user(outputDisplay());
    ASSERT_TRUE(user.ready());
    focusReceiver(QString());
    user.focus(receiver.winId());
    const QString typed = QStringLiteral("xyz");
    keyOutput->beginOutputRun();
    keyOutput->postText(typed);
    keyOutput->endOutputRun();
    ASSERT_TRUE(waitFor([&] { return receiver.toPlainText() == typed; }));
    ExpansionOutputRequest request;
    request.rule = rule(typed, QStringLiteral("Hello") +
                                   ExpansionMarks::expansionSeparatorWithContent(
                                       QStringLiteral("delay:0.3")) +
                                   QStringLiteral(" world"));
    request.matchedPattern = typed;
    output->expandAbbreviation(request);
    ASSERT_TRUE(queue->isPaused());
    waitFor([] { return false; }, 50);
    user.type({38, 56, 54});  // a b c, right after the trigger
    EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == QStringLiteral("Hello worldabc"); }))
        << receiver.toPlainText().toStdString();
}

TEST_F(ExpansionOutputX11Test, ACopyDuringTheRestoreWindowIsKept) {
    useLayout("us", false);
    // The copy must come while the restore waits: a window of some seconds
    // is still open when a busy machine lets the test look (the restore then
    // ends by itself and keeps the copy).
    settings.restoreDelay = 5.0;
    userCopies("ORIGINAL");
    focusReceiver(QString());
    const QString text = QStringLiteral("line one\nline two");
    ASSERT_EQ(expand(rule(QStringLiteral("ll"), text), QStringLiteral("ll")), true);
    ASSERT_TRUE(waitFor([&] { return receiver.toPlainText() == text; }));
    ASSERT_TRUE(pasteboard->hasPendingDelayedRestore());
    userCopies("MINE");
    EXPECT_TRUE(waitFor([&] { return !pasteboard->hasPendingDelayedRestore(); }));
    const auto now = clipboardSeenFromOutside();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->count(QStringLiteral("text/plain")) ? now->at("text/plain") : "",
              QByteArray("MINE"));
}

namespace {

// An owner of the clipboard that never answers a request, as a hung
// application would.
class SilentOwner {
  public:
    SilentOwner() : display_(XOpenDisplay(outputDisplay().constData())) {
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window_, CurrentTime);
        XSync(display_, False);
    }
    ~SilentOwner() { XCloseDisplay(display_); }

  private:
    Display* display_;
    Window window_ = 0;
};

}  // namespace

TEST_F(ExpansionOutputX11Test, SavingHasATimeLimitAndReadsLargeContentsWhole) {
    // A large copy arrives in increments and comes back whole.
    QByteArray big(700 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i)
        big[i] = char(i * 7 % 251);
    auto* data = new QMimeData;
    data->setData(QStringLiteral("application/x-big"), big);
    data->setData(QStringLiteral("text/plain"), "small");
    QGuiApplication::clipboard()->setMimeData(data);
    std::optional<platform::ClipboardSaveResult> result;
    clipboard.saveInBackground({std::chrono::milliseconds(2000), std::chrono::milliseconds(4000)},
                               [&](platform::ClipboardSaveResult r) { result = std::move(r); });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    ASSERT_TRUE(result->contents) << result->failure.toStdString();
    EXPECT_EQ(result->contents->at(QStringLiteral("application/x-big")), big);
    EXPECT_EQ(result->contents->at(QStringLiteral("text/plain")), QByteArray("small"));
    EXPECT_FALSE(result->contents->contains(QStringLiteral("TARGETS")));

    // An owner that never answers fails the save within the limit, and an
    // expansion that needs the clipboard types instead.
    SilentOwner silent;
    result.reset();
    QElapsedTimer timer;
    timer.start();
    clipboard.saveInBackground({std::chrono::milliseconds(150), std::chrono::milliseconds(400)},
                               [&](platform::ClipboardSaveResult r) { result = std::move(r); });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_FALSE(result->contents);
    EXPECT_TRUE(result->failure.contains(QStringLiteral("in time"))) << result->failure.toStdString();
    EXPECT_LT(timer.elapsed(), 1000);

    useLayout("us", false);
    focusReceiver(QString());
    const QString text = QStringLiteral("two\nlines");
    settings.directEOL = std::nullopt;
    EXPECT_EQ(expand(rule(QStringLiteral("tl"), text), QStringLiteral("tl")), true);
    EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == text; }))
        << receiver.toPlainText().toStdString();
}

namespace {

// A plain Xlib owner that offers its text only as UTF8_STRING, as many
// older programs do, answering requests on a thread of its own.
class Utf8StringOwner {
  public:
    explicit Utf8StringOwner(QByteArray text) : text_(std::move(text)) {
        display_ = XOpenDisplay(outputDisplay().constData());
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        targets_ = XInternAtom(display_, "TARGETS", False);
        utf8_ = XInternAtom(display_, "UTF8_STRING", False);
        XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
        XSync(display_, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~Utf8StringOwner() {
        stop_ = true;
        thread_.join();
        XCloseDisplay(display_);
    }

  private:
    void serve() {
        while (!stop_) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type != SelectionRequest)
                    continue;
                const XSelectionRequestEvent& request = event.xselectionrequest;
                XSelectionEvent reply{};
                reply.type = SelectionNotify;
                reply.requestor = request.requestor;
                reply.selection = request.selection;
                reply.target = request.target;
                reply.time = request.time;
                reply.property = request.property;
                if (request.target == targets_) {
                    const long atoms[] = {long(targets_), long(utf8_)};
                    XChangeProperty(display_, request.requestor, request.property, XA_ATOM, 32,
                                    PropModeReplace, reinterpret_cast<const unsigned char*>(atoms), 2);
                } else if (request.target == utf8_) {
                    XChangeProperty(display_, request.requestor, request.property, utf8_, 8,
                                    PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(text_.constData()),
                                    int(text_.size()));
                } else {
                    reply.property = None;
                }
                XSendEvent(display_, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
                XFlush(display_);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    QByteArray text_;
    Display* display_ = nullptr;
    Window window_ = 0;
    Atom clipboard_ = None, targets_ = None, utf8_ = None;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

TEST_F(ExpansionOutputX11Test, TextOfferedOnlyAsUtf8StringComesBack) {
    useLayout("us", false);
    const QByteArray original = QString::fromUtf8("Original — ünïcode").toUtf8();
    {
        Utf8StringOwner owner(original);
        focusReceiver(QString());
        const QString text = QStringLiteral("pasted\ntext");
        ASSERT_EQ(expand(rule(QStringLiteral("pt"), text), QStringLiteral("pt")), true);
        EXPECT_TRUE(waitFor([&] { return receiver.toPlainText() == text; }));
        EXPECT_TRUE(waitFor([&] { return !pasteboard->hasPendingDelayedRestore(); }));
    }
    const auto restored = clipboardSeenFromOutside();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->count(QStringLiteral("UTF8_STRING")) ? restored->at("UTF8_STRING") : "",
              original);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toUtf8(), original);
}
