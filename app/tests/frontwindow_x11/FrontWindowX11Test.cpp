// The window the keys go to, as a person's desktop changes it: the running
// program under a window manager, applications of other makers (two xterms,
// a VTE terminal, a GTK editor and a Qt editor), each started right after
// typing in another one or brought back by the window manager, and a person
// typing on a second master keyboard. Every expansion must land in the window
// typed in, by that application's own way of deleting and pasting; nothing
// typed in one window may count in the next; the program names the window
// in front after every switch; each application's text, read back from the
// application itself (the terminal's `cat` file, the editor's saved file),
// is exact; no key is left down and the clipboard and the primary selection
// are the user's again.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest/QTest>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ProgramStore.h"
#include "common/ProgramTypingTrace.h"
#include "common/ProgramUnderTest.h"
#include "common/X11Pointer.h"

// Xlib names come after the Qt headers, whose names they would shadow.
#include "output_x11/Typist.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

using app_test::ProgramUnderTest;
using app_test::waitUntil;

const char* const kClipboardText = "the user's clipboard";
const char* const kPrimaryText = "the user's primary selection";

// One application window that takes the person's keys, and what its text
// must read.
struct ForeignWindow {
    QString label;      // for the failure messages
    QString className;  // its WM_CLASS class: what its settings are keyed by
    bool terminal = false;
    QString file;  // the terminal's `cat` output, the editor's document
    QProcess process;
    Window window = 0;
    QString expected;  // everything typed into it, as it must read

    // What the file holds once read back: a terminal's `cat` writes whole
    // lines only.
    QString expectedInFile() const {
        if (!terminal)
            return expected;
        return expected.left(expected.lastIndexOf(u'\n') + 1);
    }
};

// One step of the person: the window (started now, or brought to the
// front by the window manager), what is typed there and how.
struct Step {
    int window;  // index into the windows
    bool start;  // started now; otherwise switched to
    const char* typed;
    const char* expected;
    const char* layout;
    int gap;  // ms between keys
    bool overlap;
};

// The rules: typed (plain), non-ASCII, multi-line (pasted) and whole-word.
// "abc" left at the end of each step is typed on in no other window: the
// whole-word rule typed first in the next window expands only when the
// typing buffer was emptied by the move.
constexpr int kMousepad = 0, kXterm1 = 1, kFeatherPad = 2, kLxterminal = 3, kXterm2 = 4;
// Everything is typed straight on, as a person types: keys of the next
// abbreviation follow an expansion at once, also while a paste plays. A
// whole-word rule ends at a space: Return completes none by default.
const Step kSteps[] = {
    {kMousepad, true, "brb xqz1\nxml1 ok\nabc", "be right back Grüße aus Köln — ok\nDear Ann,\nSee you ok\nabc",
     "us", 40, false},
    {kXterm1, true, "xthx brb\nxqz1\nabc", "Thank you! be right back\nGrüße aus Köln — ok\nabc", "de", 10,
     true},
    {kFeatherPad, true, "xthx xml1 ok\nabc", "Thank you! Dear Ann,\nSee you ok\nabc", "us", 150, false},
    {kLxterminal, true, "xthx xqz1\nbrb\nabc", "Thank you! Grüße aus Köln — ok\nbe right back\nabc", "de", 60,
     true},
    {kXterm2, true, "xthx xml1 brb\nabc", "Thank you! Dear Ann,\nSee you be right back\nabc", "us", 20, true},
    {kXterm1, false, "\nxthx xml1\nabc", "\nThank you! Dear Ann,\nSee you\nabc", "us", 100, false},
    {kXterm2, false, "\nxthx xqz1\nabc", "\nThank you! Grüße aus Köln — ok\nabc", "de", 30, false},
    {kXterm1, false, "\nbrb xthx ok\nabc", "\nbe right back Thank you! ok\nabc", "de", 150, true},
    {kXterm2, false, "\nxml1 xthx ok\nabc", "\nDear Ann,\nSee you Thank you! ok\nabc", "us", 10, false},
    {kMousepad, false, "\nxthx xqz1 ok\n", "\nThank you! Grüße aus Köln — ok ok\n", "de", 80, true},
};

QString visible(QString text) {
    return text.replace(u'\n', QStringLiteral("\\n"));
}

class FrontWindowX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* program : {"xterm", "lxterminal", "mousepad", "featherpad"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                GTEST_SKIP() << program << " is not installed (scripts/install-deps installs it)";
        }
        ASSERT_TRUE(typist.ready());
        ASSERT_NO_FATAL_FAILURE(program.prepareHome());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        program.writeSettings(QJsonDocument(QJsonObject{{"demoSetsInstalled", true}}).toJson());
        ASSERT_NO_FATAL_FAILURE(app_test::writeIntoProgramStore(program, [] {
            StorageBridgeServices::installStorageBridge();
            auto set = std::make_shared<AbbreviationSet>();
            set->setVisibleName(QStringLiteral("Front windows"));
            set->setSetIsEnabled(true);
            const struct {
                const char* abbreviation;
                const char* expansion;
                bool wholeWord;
            } rules[] = {{"brb", "be right back", false},
                         {"xqz1", "Grüße aus Köln — ok", false},
                         {"xml1", "Dear Ann,\nSee you", false},
                         {"xthx", "Thank you!", true},
                         {"xfm1", "Name: {{?Your name}}!", false}};
            for (const auto& r : rules) {
                AbbreviationPtr rule = Abbreviation::create();
                rule->setAbbreviation(QString::fromUtf8(r.abbreviation));
                rule->setExpansionWithSavingBlob(QString::fromUtf8(r.expansion), true);
                rule->setExpansionMimeType("text/plain");
                rule->setWholeWord(r.wholeWord);
                set->addAbbreviation(rule);
            }
            ASSERT_TRUE(QMCore::saveSet(*set).stored);
            ASSERT_TRUE(QMCore::saveRules(set->list()).stored);
        }));
        // A step that goes wrong shows the program's trace of its keys.
        trace.emplace(program.filePath(QStringLiteral("typing-trace.log")));
        ASSERT_NO_FATAL_FAILURE(program.start());
        // The user's clipboard and primary selection, which every paste and
        // every deletion by selection must give back.
        QGuiApplication::clipboard()->setText(QString::fromLatin1(kClipboardText));
        QGuiApplication::clipboard()->setText(QString::fromLatin1(kPrimaryText), QClipboard::Selection);

        const auto add = [this](const char* label, const char* className, bool terminal) {
            auto window = std::make_unique<ForeignWindow>();
            window->label = QString::fromLatin1(label);
            window->className = QString::fromLatin1(className);
            window->terminal = terminal;
            window->file = program.filePath(QStringLiteral("%1.txt").arg(windows.size()));
            windows.push_back(std::move(window));
        };
        add("mousepad", "Mousepad", false);
        add("first xterm", "XTerm", true);
        add("featherpad", "FeatherPad", false);
        add("lxterminal", "Lxterminal", true);
        add("second xterm", "XTerm", true);
    }
    void TearDown() override {
        for (const auto& window : windows) {
            if (window->process.state() != QProcess::NotRunning) {
                window->process.kill();
                window->process.waitForFinished(5000);
            }
        }
        program.end(ProgramUnderTest::Ending::QuitFirst);
        if (display != nullptr) {
            XCloseDisplay(display);
            display = nullptr;
        }
        QProcess::execute("setxkbmap", {"-display", QString::fromLocal8Bit(qgetenv("DISPLAY")), "us"});
    }

    // The client window of a process, as the window manager lists it.
    Window clientOf(qint64 pid) const {
        const Atom list = XInternAtom(display, "_NET_CLIENT_LIST", False);
        const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
        Window found = 0;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, DefaultRootWindow(display), list, 0, 4096, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) == Success &&
            data != nullptr) {
            const auto* clients = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count && found == 0; ++i) {
                unsigned char* pidData = nullptr;
                unsigned long pidCount = 0;
                if (XGetWindowProperty(display, Window(clients[i]), pidAtom, 0, 1, False, XA_CARDINAL, &type,
                                       &format, &pidCount, &after, &pidData) == Success &&
                    pidData != nullptr && pidCount == 1 &&
                    qint64(*reinterpret_cast<const unsigned long*>(pidData)) == pid) {
                    found = Window(clients[i]);
                }
                if (pidData != nullptr)
                    XFree(pidData);
            }
        }
        if (data != nullptr)
            XFree(data);
        return found;
    }

    // The top-level client window holding the server's keyboard focus.
    Window focusedClient() const {
        Window window = 0;
        int revert = 0;
        XGetInputFocus(display, &window, &revert);
        while (window != 0 && window != PointerRoot && window != DefaultRootWindow(display)) {
            XClassHint hint{};
            if (XGetClassHint(display, window, &hint) != 0) {
                XFree(hint.res_name);
                XFree(hint.res_class);
                return window;
            }
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
                return 0;
            if (children != nullptr)
                XFree(children);
            window = parent;
        }
        return 0;
    }

    // Starts the application of the window; under ASSERT_NO_FATAL_FAILURE.
    void start(ForeignWindow& w) {
        QFile(w.file).open(QIODevice::WriteOnly);  // the editors open it, the terminals fill it
        QProcessEnvironment environment = program.environment();
        environment.insert("GSETTINGS_BACKEND", "memory");
        environment.insert("NO_AT_BRIDGE", "1");
        w.process.setProcessEnvironment(environment);
        const QString cat = QStringLiteral("cat > \"$0\"");
        if (w.label.endsWith(QLatin1String("xterm"))) {
            w.process.start("xterm", {"-geometry", "90x16", "-e", "sh", "-c", cat, w.file});
        } else if (w.label == QLatin1String("lxterminal")) {
            w.process.start("lxterminal", {"--no-remote", "--geometry=90x16", "-e", "sh", "-c", cat, w.file});
        } else if (w.label == QLatin1String("mousepad")) {
            w.process.start("mousepad", {"--disable-server", w.file});
        } else {
            w.process.start("featherpad", {"--standalone", w.file});
        }
        ASSERT_TRUE(w.process.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return (w.window = clientOf(w.process.processId())) != 0; }, 30000))
            << w.label.toStdString() << " shows no window";
        // The window manager gives a new window the keyboard.
        if (!waitUntil([&] { return focusedClient() == w.window; }, 5000)) {
            ASSERT_NO_FATAL_FAILURE(switchTo(w));
        }
    }

    // Brings the window to the front through the window manager, as a
    // person's click or Alt+Tab does; under ASSERT_NO_FATAL_FAILURE.
    void switchTo(ForeignWindow& w) {
        app_test::activateWithWindowManager(display, w.window);
        ASSERT_TRUE(waitUntil([&] { return focusedClient() == w.window; }, 10000))
            << "the window manager did not give " << w.label.toStdString() << " the keyboard";
    }

    // Types letters, spaces and Return on the server's first keyboard, whose keys go where
    // the window manager put the keyboard (the person's second keyboard
    // types into the window it was focused on, whoever has the keyboard).
    void coreType(const QString& text, unsigned modifier = 0) {
        const unsigned shift = XKeysymToKeycode(display, XK_Shift_L);
        for (const QChar c : text) {
            const KeySym symbol = c == u'\n' ? XK_Return : KeySym(c.unicode());
            const unsigned keycode = XKeysymToKeycode(display, symbol);
            const bool shifted = c.isUpper();
            if (modifier != 0)
                XTestFakeKeyEvent(display, modifier, True, CurrentTime);
            if (shifted)
                XTestFakeKeyEvent(display, shift, True, CurrentTime);
            XTestFakeKeyEvent(display, keycode, True, CurrentTime);
            XTestFakeKeyEvent(display, keycode, False, CurrentTime);
            if (shifted)
                XTestFakeKeyEvent(display, shift, False, CurrentTime);
            if (modifier != 0)
                XTestFakeKeyEvent(display, modifier, False, CurrentTime);
            XSync(display, False);
            QTest::qWait(15);
        }
    }

    QJsonObject frontApplication() const {
        return program.ask({{"command", "frontApplication"}}).value_or(QJsonObject{});
    }

    void useLayout(const char* layout) {
        QProcess::execute("setxkbmap", {"-display", QString::fromLocal8Bit(qgetenv("DISPLAY")), layout});
        typist.useLayout(layout, 0, false);
        // The program reads the new layout when the server announces it.
        QTest::qWait(300);
    }

    std::vector<unsigned> coreKeysDown() const { return app_test::coreKeysDown(display); }

    // The editor saves its document with Ctrl+S, typed by the person.
    void save() {
        const unsigned control = XKeysymToKeycode(display, XK_Control_L);
        const unsigned s = XKeysymToKeycode(display, XK_s);
        typist.key(control, true);
        typist.key(s, true);
        typist.key(s, false);
        typist.key(control, false);
        typist.flush();
    }

    QString fileText(const ForeignWindow& w) const {
        QFile file(w.file);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    Typist typist{qgetenv("DISPLAY")};
    ProgramUnderTest program;
    std::optional<app_test::ProgramTypingTrace> trace;
    Display* display = nullptr;
    std::vector<std::unique_ptr<ForeignWindow>> windows;
};

}  // namespace

TEST_F(FrontWindowX11, EveryExpansionLandsInTheWindowTypedIn) {
    std::vector<std::string> failures;
    int stepNumber = 0;
    for (const Step& step : kSteps) {
        ++stepNumber;
        ForeignWindow& w = *windows[std::size_t(step.window)];
        const std::string where = "step " + std::to_string(stepNumber) + " (" + w.label.toStdString() + ", " +
                                  step.layout + ", " + std::to_string(step.gap) + " ms" +
                                  (step.overlap ? " overlapping" : "") + ")";
        useLayout(step.layout);
        // Right after typing in the last window: start this one, or bring
        // it back with the window manager.
        if (step.start) {
            ASSERT_NO_FATAL_FAILURE(start(w)) << where;
        } else {
            ASSERT_NO_FATAL_FAILURE(switchTo(w)) << where;
        }
        // The person's keyboard types where the person looks.
        typist.focus(w.window);

        // The program names the window now in front.
        const bool named = waitUntil(
            [&] { return Window(frontApplication().value("window").toDouble()) == w.window; }, 10000);
        if (!named) {
            failures.push_back(where + ": the program names " +
                               QJsonDocument(frontApplication()).toJson(QJsonDocument::Compact).toStdString() +
                               " in front, not window " + std::to_string(w.window));
        }
        // So does the status, which is made up once a second.
        const QString statusEnd = QStringLiteral(" - ") + w.className;
        const auto statusLine = [&] {
            return program.ask({{"command", "status"}}).value_or(QJsonObject{}).value("statusLine").toString();
        };
        if (!waitUntil([&] { return statusLine().endsWith(statusEnd); }, 10000))
            failures.push_back(where + ": the status line is \"" + statusLine().toStdString() + "\"");
        const double expansionsBefore =
            frontApplication().value("lastExpansion").toObject().value("count").toDouble();

        // Typed straight on, from the first key to the last. A step that
        // goes wrong because a Return typed right after an abbreviation
        // reached the window before the program could hold the keys back (a
        // loaded machine did not run it: the terminal sent the line, and the
        // expansion gives way by design), or because this process stalled
        // while it held a key, is typed again after what is there, up to
        // twice, and said so.
        bool exact = false;
        for (int attempt = 0;; ++attempt) {
            // The application's text before this step: each step is judged
            // by what it added, whatever an earlier step left.
            const QString expectedBefore = w.expectedInFile();
            const qint64 traceStart = trace->size();
            if (attempt > 0 && !w.expected.endsWith(u'\n') && step.typed[0] != '\n') {
                // Typed again on a line of its own, as the first time.
                ASSERT_TRUE(typist.type(QStringLiteral("\n"), std::chrono::milliseconds(step.gap)));
                w.expected += u'\n';
            }
            ASSERT_TRUE(typist.type(QString::fromUtf8(step.typed),
                                    std::chrono::milliseconds(step.gap), step.overlap))
                << where << ": no key for a character";
            w.expected += QString::fromUtf8(step.expected);

            // The text, read back from the application itself.
            // An editor may end the saved file with a line feed of its own
            // (FeatherPad does).
            const auto readsRight = [&] {
                const QString text = fileText(w);
                return text == w.expectedInFile() ||
                       (!w.terminal && !w.expected.endsWith(u'\n') && text == w.expected + u'\n');
            };
            if (!w.terminal) {
                // Saved once the expansions have played (an early save is
                // followed by another).
                QElapsedTimer saving;
                saving.start();
                do {
                    save();
                } while (!waitUntil(readsRight, 1500) && saving.elapsed() < 15000);
            }
            exact = waitUntil(readsRight, 15000);
            if (exact)
                break;
            const QString text = fileText(w);
            const QString added = text.startsWith(expectedBefore) ? text.mid(expectedBefore.size()) : text;
            std::string failure =
                where + ": \"" + visible(added).toStdString() + "\", not \"" +
                visible(w.expectedInFile().mid(expectedBefore.size())).toStdString() +
                "\" (keys: " +
                frontApplication().value("keyHistory").toString().right(600).toStdString() + ")";
            // The next try or step in this window goes on from what is there.
            const QString unfinished = w.terminal ? w.expected.mid(w.expected.lastIndexOf(u'\n') + 1) : QString();
            w.expected = text + unfinished;
            std::string stall = trace->returnBeforeTheHold(traceStart).value_or(std::string());
            if (typist.stalledPastRepeat()) {
                stall += (stall.empty() ? "" : "; ") + std::string("the typist held a key ") +
                         std::to_string(typist.longestHold().count()) + " ms (repeat delay " +
                         std::to_string(typist.repeatDelay().count()) + " ms)";
            }
            if (!stall.empty() && attempt < 2) {
                std::printf("%s: typed again, %s: %s\n", where.c_str(), stall.c_str(),
                            failure.substr(0, failure.find(" (keys:")).c_str());
                std::fflush(stdout);
                continue;
            }
            if (!stall.empty())
                failure += "\n    " + stall;
            failures.push_back(failure + trace->linesFrom(traceStart));
            break;
        }
        std::printf("%s: %s\n", where.c_str(), exact ? "exact" : "wrong");
        std::fflush(stdout);

        // Each expansion went by this window and its application's settings.
        const QJsonObject last = frontApplication().value("lastExpansion").toObject();
        if (last.value("count").toDouble() <= expansionsBefore ||
            Window(last.value("window").toDouble()) != w.window ||
            last.value("settings").toString() != w.className) {
            failures.push_back(where + ": the last expansion was made for " +
                               QJsonDocument(last).toJson(QJsonDocument::Compact).toStdString());
        }

        // No key left down; the user's clipboard back.
        const bool keysUp = waitUntil([&] { return coreKeysDown().empty() && typist.keysDown().empty(); }, 5000);
        if (!keysUp) {
            std::string down;
            for (const unsigned keycode : coreKeysDown())
                down += " " + std::to_string(keycode);
            down += " (second keyboard:";
            for (const unsigned keycode : typist.keysDown())
                down += " " + std::to_string(keycode);
            failures.push_back(where + ": a key was left down: server keycodes" + down + "); keys: " +
                               frontApplication().value("keyHistory").toString().right(300).toStdString());
        }
        typist.releaseAll();
        const bool clipboardBack = waitUntil(
            [&] { return QGuiApplication::clipboard()->text() == QLatin1String(kClipboardText); }, 10000);
        if (!clipboardBack) {
            failures.push_back(where + ": the clipboard holds \"" +
                               visible(QGuiApplication::clipboard()->text()).toStdString() + "\"");
        }
        const bool primaryBack = waitUntil(
            [&] {
                return QGuiApplication::clipboard()->text(QClipboard::Selection) ==
                       QLatin1String(kPrimaryText);
            },
            10000);
        if (!primaryBack) {
            failures.push_back(where + ": the primary selection holds \"" +
                               visible(QGuiApplication::clipboard()->text(QClipboard::Selection)).toStdString() +
                               "\"");
        }
    }
    std::string all;
    for (const std::string& failure : failures)
        all += failure + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << std::size(kSteps) << " steps went wrong:\n"
                                  << all;
}

// Input forms in a row, in a terminal and a GTK editor in turn, under the
// window manager: each form takes the keyboard, and after it the keyboard is
// back in the window the person typed in, whatever window manager's active
// window the last form left behind. The expansion lands there, and so does
// what is typed on the same keyboard afterwards.
TEST_F(FrontWindowX11, EveryInputFormGivesTheKeyboardBackToTheWindowTypedIn) {
    useLayout("us");
    ForeignWindow& xterm = *windows[kXterm1];
    ForeignWindow& mousepad = *windows[kMousepad];
    ASSERT_NO_FATAL_FAILURE(start(xterm));
    ASSERT_NO_FATAL_FAILURE(start(mousepad));
    const unsigned control = XKeysymToKeycode(display, XK_Control_L);
    const struct {
        ForeignWindow* window;
        const char* name;
    } forms[] = {{&xterm, "Ann"}, {&xterm, "Bob"}, {&mousepad, "Cy"},  {&mousepad, "Di"},
                 {&xterm, "Ed"},  {&mousepad, "Flo"}, {&xterm, "Gus"}, {&mousepad, "Hal"}};
    std::vector<std::string> failures;
    int number = 0;
    for (const auto& form : forms) {
        ForeignWindow& w = *form.window;
        const std::string where = "form " + std::to_string(++number) + " (" + w.label.toStdString() + ")";
        if (focusedClient() != w.window) {
            ASSERT_NO_FATAL_FAILURE(switchTo(w)) << where;
        }
        typist.focus(w.window);
        QTest::qWait(300);
        const double countBefore = frontApplication().value("lastExpansion").toObject().value("count").toDouble();
        ASSERT_TRUE(typist.type(QStringLiteral("xfm1"), std::chrono::milliseconds(40)));
        if (!waitUntil([&] { return focusedClient() != w.window && focusedClient() != 0; }, 10000)) {
            failures.push_back(where + ": no form took the keyboard");
            continue;
        }
        QTest::qWait(300);
        // Over what the form remembers from the last time.
        coreType(QStringLiteral("a"), control);
        coreType(QString::fromLatin1(form.name) + u'\n');
        if (!waitUntil([&] { return focusedClient() == w.window; }, 10000)) {
            failures.push_back(where + ": the keyboard went to window " + std::to_string(focusedClient()) +
                               ", not " + std::to_string(w.window));
            // The next form starts from the window with the keyboard.
            ASSERT_NO_FATAL_FAILURE(switchTo(w));
        }
        // Typed on the same keyboard once the expansion is in (keys of that
        // keyboard are not held back while it plays: the program types
        // through it).
        waitUntil(
            [&] {
                return frontApplication().value("lastExpansion").toObject().value("count").toDouble() >
                       countBefore;
            },
            10000);
        // The editor takes a paste in its own time (it asks for the
        // clipboard, and a loaded machine answers late): what is typed next
        // waits until the expansion is in the editor's text.
        const QString expanded =
            w.expected + QStringLiteral("Name: %1!").arg(QString::fromLatin1(form.name));
        if (&w == &mousepad) {
            QElapsedTimer landing;
            landing.start();
            do {
                save();
            } while (!waitUntil([&] { return fileText(w) == expanded; }, 1500) &&
                     landing.elapsed() < 30000);
        }
        QTest::qWait(500);
        coreType(QStringLiteral(" ok\n"));
        w.expected = expanded + QStringLiteral(" ok\n");
        const QJsonObject last = frontApplication().value("lastExpansion").toObject();
        if (Window(last.value("window").toDouble()) != w.window)
            failures.push_back(where + ": the expansion was made for " +
                               QJsonDocument(last).toJson(QJsonDocument::Compact).toStdString());
    }
    for (ForeignWindow* w : {&xterm, &mousepad}) {
        if (w == &mousepad) {
            ASSERT_NO_FATAL_FAILURE(switchTo(*w));
            typist.focus(w->window);
            QElapsedTimer saving;
            saving.start();
            do {
                save();
            } while (!waitUntil([&] { return fileText(*w) == w->expected; }, 1500) && saving.elapsed() < 15000);
        }
        if (!waitUntil([&] { return fileText(*w) == w->expected; }, 15000)) {
            failures.push_back(w->label.toStdString() + ": \"" + visible(fileText(*w)).toStdString() +
                               "\", not \"" + visible(w->expected).toStdString() + "\"");
        }
    }
    EXPECT_TRUE(waitUntil([&] { return coreKeysDown().empty() && typist.keysDown().empty(); }, 5000))
        << "a key was left down";
    std::string all;
    for (const std::string& failure : failures)
        all += failure + "\n";
    EXPECT_TRUE(failures.empty()) << all;
}

// A window that names no process (no _NET_WM_PID) is named by its class,
// in the command's answer, in the settings it would go by and in the
// status; it is never taken for this program.
TEST_F(FrontWindowX11, AWindowThatNamesNoProcessIsNamedByItsClass) {
    const Window plain = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
    XClassHint hint{};
    char name[] = "plainwindow";
    char className[] = "PlainWindow";
    hint.res_name = name;
    hint.res_class = className;
    XSetClassHint(display, plain, &hint);
    XStoreName(display, plain, "no process named");
    XMapRaised(display, plain);
    XSync(display, False);
    ForeignWindow w;
    w.label = QStringLiteral("plain window");
    w.window = plain;
    ASSERT_NO_FATAL_FAILURE(switchTo(w));
    EXPECT_TRUE(waitUntil(
        [&] {
            const QJsonObject front = frontApplication();
            return Window(front.value("window").toDouble()) == plain &&
                   front.value("application").toString() == QLatin1String("PlainWindow") &&
                   front.value("settings").toString() == QLatin1String("PlainWindow") &&
                   front.value("pid").toInt() == -1;
        },
        10000))
        << QJsonDocument(frontApplication()).toJson(QJsonDocument::Compact).toStdString();
    const auto statusLine = [&] {
        return program.ask({{"command", "status"}}).value_or(QJsonObject{}).value("statusLine").toString();
    };
    EXPECT_TRUE(waitUntil([&] { return statusLine().endsWith(QStringLiteral(" - PlainWindow")); }, 10000))
        << statusLine().toStdString();
    XDestroyWindow(display, plain);
    XSync(display, False);
}
