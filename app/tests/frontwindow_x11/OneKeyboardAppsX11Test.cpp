// A person at a desktop with one keyboard, typing into applications of other
// makers while the running program expands: an xterm (a line editor in it),
// a GTK editor (mousepad), a Qt editor (FeatherPad) and a Tk text widget,
// under openbox, in us, de and fr, 8 to 150 ms a key. The keys come from the
// server's own keyboard, whose Shift is the core keyboard's, which the
// program's output types through: abbreviations whose last key takes Shift
// (a capital, "!", a French digit) with Shift let go of late, a cursor rule,
// a form answered and typed on at once after its Return, an Alt+Tab switch
// (Alt held, or let go of at once by a quick hand) followed at once by an
// abbreviation, and a line selected right after an expansion. Every run
// ends with the application's text exact (read back from the application:
// the line editor's file, the file the Tk script writes, the editors' saved
// file), no key left down, and CLIPBOARD and PRIMARY as the person left them
// (or as they selected). Among them too: a form's abbreviation typed
// straight on for seconds, and a rule whose interpreter is missing, typed
// on at once (its alert comes up without taking the keys). Apart, in more
// ways: the form typed on, the alert, selections made after an expansion.
//
// A few runs here; the soak (scripts/soak-typing) runs many with
// QM_ONE_KEYBOARD_RUNS.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtTest/QTest>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/ProgramStore.h"
#include "common/ProgramTypingTrace.h"
#include "common/ProgramUnderTest.h"
#include "common/X11Pointer.h"

// Xlib names come after the Qt headers, whose names they would shadow.
#include "common/DesktopClients.h"
#include "common/OneKeyboard.h"

#include <X11/keysym.h>

namespace {

using app_test::ProgramUnderTest;
using app_test::waitUntil;

// A line editor in the terminal: each line the person ends with Return is
// appended to the file (cursor keys move within the line, as in a shell).
const char* const kLineEditor =
    "while IFS= read -r -e line; do printf '%s\\n' \"$line\" >> \"$0\"; done";

std::string lineFeedsShown(QString text) {
    return text.replace(u'\n', QStringLiteral("\\n")).toStdString();
}

enum class Reading { EveryLine, WritesItself, SavedWithControlS };

struct OneKeyboardApp {
    QString label;
    Reading reading;
    QString file;
    QProcess process;
    Window window = 0;
    QString expected;
};

// What a run types and what it must leave.
enum class SceneKind {
    ShiftedLastKey,
    Cursor,
    Form,
    AltTab,
    QuickAltTab,
    AltTabAtOnce,
    OffLayout,
    SelectionAfter,
    RemoteKeys,
    FormTypedOn,
    MissingInterpreter
};
struct OneKeyboardScene {
    SceneKind kind;
    const char* typed;
    const char* expected;
    const char* onlyLayout;  // null: every layout
};
const OneKeyboardScene kOneKeyboardScenes[] = {
    {SceneKind::ShiftedLastKey, "xuP ok", "one Two! ok", nullptr},
    {SceneKind::ShiftedLastKey, "xu! ok", "one Two! ok", nullptr},
    {SceneKind::ShiftedLastKey, "xa1ok", "one ok", "fr"},
    {SceneKind::Cursor, "xc1ok", "pre-ok-post", nullptr},
    {SceneKind::Form, "xhi", "Hi eve! ok", nullptr},
    {SceneKind::AltTab, "brb", "be right back", nullptr},
    // Alt let go at once after Tab, as a quick hand does.
    {SceneKind::QuickAltTab, "brb", "be right back", nullptr},
    // The first key about 2 ms after Alt's release, before the focus has
    // moved: each window reads what reached it.
    {SceneKind::AltTabAtOnce, "brb", "be right back", nullptr},
    // A character no layout has, typed through a key given its symbol for
    // the expansion, and the person typing on at once: the key that types
    // on brings its keyboard's own keymap back, which an application that
    // looks the keys up late reads the symbol's key in.
    {SceneKind::OffLayout, "xsm ok", "smile \u263a ok", nullptr},
    // The line selected with Shift+Home 0.1 to 1.2 s after the expansion:
    // the person's selection (none in the terminal's line editor).
    {SceneKind::SelectionAfter, "brb", "be right back", nullptr},
    // Through the core test keyboard the output types on, each key held a
    // while, as a remote desktop or an on-screen keyboard types.
    {SceneKind::RemoteKeys, "brb ok brb", "be right back ok be right back", nullptr},
    // There too, during an expansion of 90 characters, a capital with Shift.
    {SceneKind::RemoteKeys, "xtape Ok",
     "The tape records what reached the window while an expansion plays and mends it at the end. "
     "Ok",
     nullptr},
    // Typed straight on, longer than any fixed wait (100 ms a key at the
    // least): the form comes once the person stops, and is answered "eve".
    {SceneKind::FormTypedOn, "xhi the quick brown fox jumps", "Hi eve! the quick brown fox jumps",
     nullptr},
    // PHP is not installed: the alert comes up, the words stay.
    {SceneKind::MissingInterpreter, "qphp and more", "qphp and more", nullptr},
};
const char* const kOneKeyboardLayouts[] = {"us", "de", "fr"};
const int kOneKeyboardGaps[] = {8, 20, 40, 80, 150};

const char* sceneName(SceneKind kind) {
    switch (kind) {
        case SceneKind::ShiftedLastKey:
            return "shifted last key";
        case SceneKind::Cursor:
            return "cursor";
        case SceneKind::Form:
            return "form";
        case SceneKind::AltTab:
            return "Alt+Tab";
        case SceneKind::QuickAltTab:
            return "quick Alt+Tab";
        case SceneKind::AltTabAtOnce:
            return "typed the moment Alt goes up";
        case SceneKind::OffLayout:
            return "a character off the layout";
        case SceneKind::SelectionAfter:
            return "selection after the expansion";
        case SceneKind::RemoteKeys:
            return "keys held on the output's keyboard";
        case SceneKind::FormTypedOn:
            return "form typed straight on";
        case SceneKind::MissingInterpreter:
            return "missing interpreter's alert";
    }
    return "";
}

class OneKeyboardAppsX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"xterm", "wish", "mousepad", "featherpad", "bash"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
        }
        ASSERT_TRUE(person.ready());
        ASSERT_TRUE(remote.ready());
        remote.setKeyHold(std::chrono::milliseconds(20));
        ASSERT_NO_FATAL_FAILURE(program.prepareHome());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        pointer.attach(display);
        // An unmapped window of the test's own: a grab asked for it tells
        // whether another client holds the keyboard, and never takes it.
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        probeWindow = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0,
                                    InputOnly, CopyFromParent, CWOverrideRedirect, &attributes);
        person.useLayout("us", 0, false);
        program.writeSettings(QJsonDocument(QJsonObject{{"demoSetsInstalled", true}}).toJson());
        ASSERT_NO_FATAL_FAILURE(app_test::writePlainTextSet(program, QStringLiteral("One keyboard"),
                                                            {{"xuP", "one Two!"},
                                                             {"xu!", "one Two!"},
                                                             {"xa1", "one "},
                                                             {"xc1", "pre-{^}-post"},
                                                             {"xhi", "Hi {{?Name}}!"},
                                                             {"brb", "be right back"},
                                                             {"xtape",
                                                              "The tape records what reached the "
                                                              "window while an expansion plays "
                                                              "and mends it at the end."},
                                                             {"xsm", "smile \u263a"},
                                                             {"xml2", "Dear Ann,"},
                                                             {"xb2", "Best, Zoe"},
                                                             {"xp2", "Dear Ann,\nBest, Zoe"},
                                                             {"qphp", "{/PHP echo 1;}"}}));
        trace.emplace(program.filePath(QStringLiteral("typing-trace.log")));
        ASSERT_NO_FATAL_FAILURE(program.start());
        // The person's own CLIPBOARD and PRIMARY, which no run may change.
        ownSelections();
    }
    void TearDown() override {
        const auto four = apps();
        std::vector<OneKeyboardApp*> launched(four.begin(), four.end());
        launched.push_back(&tk2);
        for (OneKeyboardApp* app : launched) {
            if (app->process.state() != QProcess::NotRunning) {
                app->process.kill();
                app->process.waitForFinished(5000);
            }
        }
        person.releaseAll();
        program.end(ProgramUnderTest::Ending::QuitFirst);
        if (display != nullptr) {
            if (probeWindow != 0)
                XDestroyWindow(display, probeWindow);
            XCloseDisplay(display);
            display = nullptr;
        }
        person.useLayout("us", 0, false);
    }

    std::array<OneKeyboardApp*, 4> apps() { return {&xterm, &mousepad, &featherpad, &tk}; }

    Window clientCalled(const QString& instance) const {
        return app_test::clientWithInstance(display, instance);
    }
    Window activeWindow() const { return app_test::activeClient(display); }

    // Under ASSERT_NO_FATAL_FAILURE.
    void launch(OneKeyboardApp& app, const QString& label, Reading reading, const QString& tool,
                QStringList arguments, const QString& instance) {
        app.label = label;
        app.reading = reading;
        app.file = program.filePath(label + QStringLiteral(".txt"));
        QFile(app.file).open(QIODevice::WriteOnly);
        arguments.replaceInStrings(QStringLiteral("@file"), app.file);
        QProcessEnvironment environment = program.environment();
        environment.insert("NO_AT_BRIDGE", "1");
        app.process.setProcessEnvironment(environment);
        app.process.start(tool, arguments);
        ASSERT_TRUE(app.process.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return (app.window = clientCalled(instance)) != 0; }, 30000))
            << label.toStdString() << " shows no window";
        ASSERT_TRUE(activate(app))
            << "the window manager did not give " << label.toStdString() << " the keyboard";
    }
    void launchXterm() {
        ASSERT_NO_FATAL_FAILURE(
            launch(xterm, QStringLiteral("xterm"), Reading::EveryLine, QStringLiteral("xterm"),
                   {"-name", "qmonekeyterm", "-geometry", "90x16", "-e", "bash", "--norc",
                    "--noprofile", "-c", QString::fromLatin1(kLineEditor), "@file"},
                   QStringLiteral("qmonekeyterm")));
    }
    void launchMousepad() {
        ASSERT_NO_FATAL_FAILURE(launch(mousepad, QStringLiteral("mousepad"),
                                       Reading::SavedWithControlS, QStringLiteral("mousepad"),
                                       {"@file"}, QStringLiteral("mousepad")));
    }
    // Under ASSERT_NO_FATAL_FAILURE. A Tk window's instance is its script's
    // name.
    void launchTk(OneKeyboardApp& app, const QString& label) {
        const QString name = QStringLiteral("%1.tcl").arg(label);
        const QString script = program.filePath(name);
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(app_test::kTkTextWriter);
        file.close();
        ASSERT_NO_FATAL_FAILURE(launch(app, label, Reading::WritesItself, QStringLiteral("wish"),
                                       {script, "@file"}, name));
    }
    void launchAll() {
        const QString script = program.filePath(QStringLiteral("onekeyboard.tcl"));
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(app_test::kTkTextWriter);
        file.close();
        ASSERT_NO_FATAL_FAILURE(launchXterm());
        ASSERT_NO_FATAL_FAILURE(launchMousepad());
        ASSERT_NO_FATAL_FAILURE(launch(featherpad, QStringLiteral("featherpad"),
                                       Reading::SavedWithControlS, QStringLiteral("featherpad"),
                                       {"@file"}, QStringLiteral("featherpad")));
        ASSERT_NO_FATAL_FAILURE(launch(tk, QStringLiteral("tk"), Reading::WritesItself,
                                       QStringLiteral("wish"), {script, "@file"},
                                       QStringLiteral("onekeyboard.tcl")));
    }

    // As a person clicks again on a window that did not come to the front,
    // the request is made again now and then. A window that has the keys
    // already is not asked for again, as a person does not click the
    // window they type in: openbox offers such a window the focus anew
    // (WM_TAKE_FOCUS), and mousepad, answering late on a busy machine,
    // took the keyboard back from the terminal activated right after it
    // (a third of the time at load 15, without the program running).
    bool activate(const OneKeyboardApp& app) {
        if (activeWindow() == app.window && app_test::keysGoTo(display, app.window))
            return true;
        for (int attempt = 0; attempt < 5; ++attempt) {
            app_test::activateWithWindowManager(display, app.window);
            if (waitUntil(
                    [&] {
                        return activeWindow() == app.window &&
                               app_test::keysGoTo(display, app.window);
                    },
                    2000, 10))
                return true;
        }
        return false;
    }

    void tap(KeySym symbol, bool control = false) {
        const unsigned controlKey = XKeysymToKeycode(display, XK_Control_L);
        if (control)
            person.key(controlKey, true);
        person.key(XKeysymToKeycode(display, symbol), true);
        person.key(XKeysymToKeycode(display, symbol), false);
        if (control)
            person.key(controlKey, false);
        person.flush();
        QTest::qWait(30);
    }
    // Shift+Home, as a person selects the line typed so far.
    void selectToLineStart() {
        const unsigned shift = XKeysymToKeycode(display, XK_Shift_L);
        person.key(shift, true);
        person.flush();
        tap(XK_Home);
        person.key(shift, false);
        person.flush();
    }
    bool keyboardGrabbedByAnotherClient() const {
        const int answer =
            XGrabKeyboard(display, probeWindow, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (answer == GrabSuccess)
            XUngrabKeyboard(display, CurrentTime);
        XSync(display, False);
        return answer == AlreadyGrabbed || answer == GrabFrozen;
    }

    // Alt+Tab on the person's keyboard: openbox goes back to the window
    // that had the keyboard before. Alt is down a while before Tab, and
    // stays down until openbox's switcher holds the keyboard, as a person's
    // does: the first key after keys of another keyboard (our output's, or
    // a keyboard given back after a hold) makes the server announce a new
    // keyboard, and openbox then takes back and sets again its key
    // bindings (a Tab some 20 ms after Alt reaches the window instead), and
    // a switcher that takes the keyboard only after Alt went up (openbox
    // busy with those announcements) waits for a release that never comes.
    //
    // A quick hand lets go of Alt right after Tab, whether or not openbox
    // holds the keyboard yet. (Openbox itself misses an Alt let go of within
    // a millisecond of Tab, faster than a hand: its switcher then waits for
    // a release that never comes, with or without the program running.)
    void altTab(int altBeforeTabMs = 120, bool quickHand = false) {
        const unsigned alt = XKeysymToKeycode(display, XK_Alt_L);
        person.key(alt, true);
        person.flush();
        QTest::qWait(altBeforeTabMs);
        if (quickHand) {
            const unsigned tab = XKeysymToKeycode(display, XK_Tab);
            person.key(tab, true);
            person.flush();
            QTest::qWait(30);
            person.key(tab, false);
            person.key(alt, false);
            person.flush();
            return;
        }
        tap(XK_Tab);
        waitUntil([&] { return keyboardGrabbedByAnotherClient(); }, 1000, 5);
        person.key(alt, false);
        person.flush();
    }

    // Alt+Tab to `target`, over once the keys go there and openbox holds
    // the keyboard no longer. On a busy machine openbox misses keys that
    // come faster than it takes the keyboard (without the program running
    // too): a quick hand's Alt let go before its switcher held the
    // keyboard (the switcher then waits for a release that already went),
    // or a Tab while it sets its key bindings again after keys of another
    // keyboard (the Tab reaches the window). The person sees no switch and
    // does it again: lets go of Alt once more, or takes the Tab back out
    // and switches with Alt held.
    bool altTabTo(Window target, Window source, int altBeforeTabMs, bool quickHand) {
        altTab(altBeforeTabMs, quickHand);
        const auto over = [&] {
            return app_test::keysGoTo(display, target) && !keyboardGrabbedByAnotherClient();
        };
        if (waitUntil(over, 1500, 1))
            return true;
        ++switchesMissedByOpenbox;
        if (keyboardGrabbedByAnotherClient()) {
            const unsigned alt = XKeysymToKeycode(display, XK_Alt_L);
            person.key(alt, true);
            person.key(alt, false);
            person.flush();
        } else {
            if (app_test::keysGoTo(display, source))
                tap(XK_BackSpace);
            altTab();
        }
        return waitUntil(over, 3000, 1);
    }
    int switchesMissedByOpenbox = 0;

    // The person ends the line wherever the caret is, in a window of their
    // choice (a switch to it first): what the line read, or nothing when the
    // application did not write it. The application's record takes it.
    std::optional<QString> finishLine(OneKeyboardApp& app) {
        if (!activate(app))
            return std::nullopt;
        tap(XK_End);
        tap(XK_Return);
        if (app.reading == Reading::SavedWithControlS)
            tap(XK_s, true);
        QString text;
        const auto written = [&] {
            text = fileText(app);
            return text.size() > app.expected.size() && text.endsWith(u'\n') &&
                   text.startsWith(app.expected);
        };
        if (!waitUntil(written, 10000, 20))
            return std::nullopt;
        // A moment for a late save (read while it writes, the file may be
        // short a moment).
        QTest::qWait(100);
        if (!waitUntil(written, 10000, 20))
            return std::nullopt;
        const QString line = text.mid(app.expected.size()).chopped(1);
        app.expected = text;
        return line;
    }

    // Alt down, Tab 60 ms later, Alt let go of right after Tab, and `typed`
    // at `gapMs` a key with its first key about 2 ms after Alt's release,
    // whether or not the switch is over. Then, once the program is done,
    // both windows' lines are ended: each must read exactly what reached it
    // (the keys that went to the window before the switch stay there as
    // typed, an abbreviation expands only where all of it went), and a key
    // that reached neither must be one the window manager's switcher took
    // (the program's trace says where the server sent each key). Empty when
    // so; otherwise what went wrong. `lost`: keys the switcher took.
    std::string typeTheMomentAltGoesUp(OneKeyboardApp& to, OneKeyboardApp& from,
                                       const QString& typed, const QString& expanded, int gapMs,
                                       int& lost) {
        lost = 0;
        if (!activate(to) || !activate(from))
            return "the window manager did not switch";
        if (to.reading == Reading::EveryLine || from.reading == Reading::EveryLine) {
            // Whatever an earlier wrong run left on the terminal's line goes.
            OneKeyboardApp& terminal = to.reading == Reading::EveryLine ? to : from;
            if (!activate(terminal))
                return "the window manager did not switch";
            tap(XK_u, true);
            if (&terminal == &to && !activate(from))
                return "the window manager did not switch";
        }
        if (!selectionsChanged().empty()) {
            ++selectionsTakenBySwitch;
            ownSelections();
        }
        const qint64 traceStart = trace->size();
        const double countBefore = expansionCount();
        const unsigned alt = XKeysymToKeycode(display, XK_Alt_L);
        const unsigned tab = XKeysymToKeycode(display, XK_Tab);
        person.key(alt, true);
        person.flush();
        QTest::qWait(60);
        person.key(tab, true);
        person.flush();
        QTest::qWait(30);
        person.key(tab, false);
        person.key(alt, false);
        person.flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!person.type(typed, std::chrono::milliseconds(gapMs)))
            return "no key for a character";
        // Done once the switch is over and an expansion (if any) played.
        waitUntil([&] { return !keyboardGrabbedByAnotherClient(); }, 3000, 5);
        waitUntil([&] { return expansionCount() > countBefore; }, 1500, 10);
        QTest::qWait(300);
        const std::optional<QString> there = finishLine(to);
        const std::optional<QString> before = finishLine(from);
        if (!there || !before)
            return "a window did not write its line (" + to.label.toStdString() + " " +
                   (there ? "wrote" : "did not") + ", " + from.label.toStdString() + " " +
                   (before ? "wrote" : "did not") + ")";
        const std::string reads = to.label.toStdString() + " reads \"" + lineFeedsShown(*there) +
                                  "\", " + from.label.toStdString() + " \"" +
                                  lineFeedsShown(*before) + "\"";
        // The keys typed that the server sent to no window: the switcher
        // still held the keyboard.
        std::set<std::string> typedPresses;
        for (const QChar c : typed)
            typedPresses.insert(
                " key d" + std::to_string(XKeysymToKeycode(display, KeySym(c.unicode()))) + " ");
        const std::string lines = trace->linesFrom(traceStart, 100000);
        for (std::size_t at = lines.find(" to ffffffffffffffff"); at != std::string::npos;
             at = lines.find(" to ffffffffffffffff", at + 1)) {
            const std::size_t start = lines.rfind("trace ", at);
            const std::string line = lines.substr(start, at - start);
            const bool press = std::any_of(
                typedPresses.begin(), typedPresses.end(),
                [&](const std::string& key) { return line.find(key) != std::string::npos; });
            if (press && line.find(" origin 0 ") != std::string::npos)
                ++lost;
        }
        // Where each key went, in order: the window before the switch (the
        // switcher lets go of the keyboard a moment before it moves the
        // focus, and may grab it again as Alt goes up), none while the
        // switcher held the keyboard, then the window switched to, never
        // back. Only a whole abbreviation in one window expands.
        const qsizetype count = typed.size();
        int ways = 1;
        for (qsizetype i = 0; i < count; ++i)
            ways *= 3;
        for (int way = 0; way < ways; ++way) {
            QString partBefore, rest;
            int none = 0;
            bool reachedThere = false, inOrder = true;
            for (qsizetype i = 0, w = way; i < count; ++i, w /= 3) {
                switch (w % 3) {
                    case 0:
                        inOrder = inOrder && !reachedThere;
                        partBefore += typed[i];
                        break;
                    case 1:
                        ++none;
                        break;
                    default:
                        reachedThere = true;
                        rest += typed[i];
                        break;
                }
            }
            if (!inOrder || none != lost)
                continue;
            const QString wantBefore = partBefore == typed ? expanded : partBefore;
            const QString wantThere = rest == typed ? expanded : rest;
            if (*before == wantBefore && *there == wantThere)
                return {};
            // All of it in the window before, whose focus left before the
            // expansion could begin there: the keys stay as typed.
            if (partBefore == typed && *before == typed && *there == wantThere)
                return {};
        }
        return reads + (lost > 0 ? "; keys the switcher took: " + std::to_string(lost) : "");
    }

    // The longest pause between two keys of the last run's typing.
    std::chrono::milliseconds lastTypistGap{0};

    // What a failed switch met: the active window, the keys down on the
    // core keyboard, and whether another client holds it grabbed (openbox
    // while it cycles through the windows).
    std::string desktopState() {
        const Window active = activeWindow();
        std::string state = " (active " + std::to_string(active);
        for (const OneKeyboardApp* app : apps()) {
            if (app->window == active && active != 0)
                state += ", the " + app->label.toStdString();
        }
        XClassHint hint{};
        if (active != 0 && XGetClassHint(display, active, &hint) != 0) {
            state += std::string(", class ") + hint.res_class;
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        state += "; keys down:";
        for (const unsigned keycode : person.keysDown())
            state += " " + std::to_string(keycode);
        return state +
               (keyboardGrabbedByAnotherClient() ? "; another client holds the keyboard)" : ")");
    }

    // Where a window's frame lies in the stacking order (higher: nearer the
    // person); -1 when it is not on the screen.
    int stackingPlace(Window window) const {
        Window top = window;
        for (;;) {
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display, top, &root, &parent, &children, &count))
                return -1;
            if (children != nullptr)
                XFree(children);
            if (parent == root || parent == 0)
                break;
            top = parent;
        }
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        int place = -1;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            for (unsigned int i = 0; i < count; ++i) {
                if (children[i] == top)
                    place = int(i);
            }
            if (children != nullptr)
                XFree(children);
        }
        return place;
    }

    static bool phpInstalled() {
        for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin", "/usr/sbin", "/sbin"}) {
            if (QFileInfo(QString::fromLatin1(folder) + "/php").isExecutable())
                return true;
        }
        return false;
    }
    // The program's alert that PHP is missing; empty while none is shown.
    QJsonObject phpAlert() const {
        for (const QJsonValue& window : program.windowsState().value("windows").toArray()) {
            if (window.toObject().value("texts").toArray().contains(
                    QStringLiteral("PHP is not available.")))
                return window.toObject();
        }
        return QJsonObject{};
    }
    // The person reads the alert and clicks its OK; true once it is gone.
    bool closeWithOk(const QJsonObject& alert) {
        const QJsonArray ok = alert.value("buttons").toObject().value("OK").toArray();
        if (ok.size() != 4)
            return false;
        pointer.click(ok[0].toInt() + ok[2].toInt() / 2, ok[1].toInt() + ok[3].toInt() / 2);
        return waitUntil([&] { return phpAlert().isEmpty(); }, 5000);
    }

    QString fileText(const OneKeyboardApp& app) const {
        QFile file(app.file);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // Empty when the application reads as expected, else what it reads.
    std::string readBack(OneKeyboardApp& app) {
        if (app.reading == Reading::SavedWithControlS)
            tap(XK_s, true);
        if (waitUntil([&] { return fileText(app) == app.expected; }, 10000, 20))
            return {};
        return app.label.toStdString() + " reads \"" + lineFeedsShown(fileText(app)) +
               "\", not \"" + lineFeedsShown(app.expected) + "\"";
    }
    // The person ends the line, wherever the caret is: the application
    // must read `line` there, and no key may be left down. Empty when so,
    // otherwise what went wrong.
    std::string endLine(OneKeyboardApp& app, const QString& line) {
        tap(XK_End);
        tap(XK_Return);
        app.expected += line + u'\n';
        if (std::string wrong = readBack(app); !wrong.empty()) {
            app.expected = fileText(app);
            return wrong;
        }
        if (!waitUntil([&] { return person.keysDown().empty(); }, 3000)) {
            std::string down = "keys left down:";
            for (const unsigned keycode : person.keysDown())
                down += " " + std::to_string(keycode);
            person.releaseAll();
            return down;
        }
        return {};
    }
    double expansionCount() const {
        return program.ask({{"command", "frontApplication"}})
            .value_or(QJsonObject{})
            .value("lastExpansion")
            .toObject()
            .value("count")
            .toDouble();
    }

    // One run; empty when right, otherwise what went wrong.
    std::string run(OneKeyboardApp& app, OneKeyboardApp& other, const OneKeyboardScene& scene,
                    const char* layout, int gapMs, int shiftLetGoMs) {
        using namespace std::chrono_literals;
        // A form typed straight on is typed for seconds, as in the issue's
        // own account: at 100 ms a key at the least.
        if (scene.kind == SceneKind::FormTypedOn)
            gapMs = std::max(gapMs, 100);
        const std::string where = app.label.toStdString() + ", " + layout + ", " +
                                  sceneName(scene.kind) + " \"" + scene.typed + "\" at " +
                                  std::to_string(gapMs) + " ms, Shift let go " +
                                  std::to_string(shiftLetGoMs) + " ms late";
        const qint64 traceStart = trace->size();
        const auto failed = [&](const std::string& what) {
            return where + ": " + what + trace->linesFrom(traceStart, 3000);
        };
        if (scene.kind == SceneKind::AltTabAtOnce) {
            int lost = 0;
            const std::string wrong =
                typeTheMomentAltGoesUp(app, other, QString::fromLatin1(scene.typed),
                                       QString::fromUtf8(scene.expected), gapMs, lost);
            keysTheSwitcherTook += lost;
            if (!wrong.empty())
                return failed(wrong);
            if (!waitUntil([] { return selectionsChanged().empty(); }, 4000, 50))
                return failed(selectionsChanged());
            return {};
        }
        if (scene.kind == SceneKind::AltTab || scene.kind == SceneKind::QuickAltTab) {
            if (!activate(app) || !activate(other))
                return failed("the window manager did not switch");
            // Typed as soon as the keys go to the window switched to.
            const bool quick = scene.kind == SceneKind::QuickAltTab;
            if (!altTabTo(app.window, other.window, quick ? 60 : 120, quick))
                return failed("Alt+Tab did not reach " + app.label.toStdString() + desktopState());
        } else if (!activate(app)) {
            return failed("the window manager did not switch");
        }
        // Whatever an earlier wrong run left in the terminal's line goes.
        if (app.reading == Reading::EveryLine)
            tap(XK_u, true);
        if (!selectionsChanged().empty()) {
            ++selectionsTakenBySwitch;
            ownSelections();
        }
        const double countBefore = expansionCount();
        KeyboardTypist& keys = scene.kind == SceneKind::RemoteKeys
                                   ? static_cast<KeyboardTypist&>(remote)
                                   : static_cast<KeyboardTypist&>(person);
        keys.setShiftLetGo(std::chrono::milliseconds(shiftLetGoMs));
        const bool typed =
            keys.type(QString::fromLatin1(scene.typed), std::chrono::milliseconds(gapMs));
        keys.setShiftLetGo(0ms);
        lastTypistGap = keys.longestGap();
        if (!typed)
            return failed("no key for a character");
        if (scene.kind == SceneKind::Form || scene.kind == SceneKind::FormTypedOn) {
            // The person answers the form as soon as it has the keyboard,
            // and types on at once after its Return (after the words typed
            // before it came, nothing more).
            const bool form = waitUntil(
                [&] {
                    const Window focus = activeWindow();
                    return focus != app.window && focus != 0 &&
                           !app_test::keysGoTo(display, app.window);
                },
                10000, 10);
            if (!form)
                return failed("no form took the keyboard");
            QTest::qWait(400);
            person.type(scene.kind == SceneKind::Form ? QStringLiteral("eve\n ok")
                                                      : QStringLiteral("eve\n"),
                        std::chrono::milliseconds(gapMs));
        }
        QJsonObject alert;
        if (scene.kind == SceneKind::MissingInterpreter) {
            if (!waitUntil([&] { return !(alert = phpAlert()).isEmpty(); }, 10000))
                return failed("no alert came up (" + program.windowsShown() + ")");
            std::string wrong;
            if (alert.value("active").toBool())
                wrong = "the alert took the keyboard";
            else if (!app_test::keysGoTo(display, app.window))
                wrong =
                    "the keys went elsewhere than the " + app.label.toStdString() + desktopState();
            if (!wrong.empty()) {
                closeWithOk(alert);
                return failed(wrong);
            }
        }
        std::string selectionFailure;
        if (scene.kind == SceneKind::SelectionAfter) {
            waitUntil([&] { return expansionCount() > countBefore; }, 5000, 5);
            QTest::qWait(int(QRandomGenerator::global()->bounded(100, 1201)));
            selectToLineStart();
            // Past the program's restore and its watch for late takes, the
            // line is still the selection (the terminal's line editor
            // selects nothing).
            QTest::qWait(3000);
            const QString selection = app.reading == Reading::EveryLine
                                          ? QStringLiteral("person's selection")
                                          : QString::fromUtf8(scene.expected);
            // (The line still ends below, so that the next run starts on a
            // line of its own.)
            if (const std::string changed = selectionsChanged(selection); !changed.empty())
                selectionFailure = changed + " after Shift+Home";
            // Moving the caret ends the selection: an editor may let go of
            // PRIMARY then.
            ownSelections();
        }
        // (Nothing expands when the interpreter is missing.)
        if (scene.kind != SceneKind::MissingInterpreter)
            waitUntil([&] { return expansionCount() > countBefore; }, 5000);
        QTest::qWait(200);
        std::string wrong = endLine(app, QString::fromUtf8(scene.expected));
        if (!alert.isEmpty() && !closeWithOk(alert) && wrong.empty())
            wrong = "a click on OK left the alert open";
        if (!wrong.empty())
            return failed(wrong);
        if (!selectionFailure.empty())
            return failed(selectionFailure);
        // The program puts the person's selection back a while after an
        // expansion that selected (and again after an application's late
        // take), not at once.
        if (!waitUntil([] { return selectionsChanged().empty(); }, 4000, 50))
            return failed(selectionsChanged());
        return {};
    }

    // The person's CLIPBOARD and PRIMARY, set again.
    static void ownSelections() {
        QGuiApplication::clipboard()->setText(QStringLiteral("person's clipboard"),
                                              QClipboard::Clipboard);
        QGuiApplication::clipboard()->setText(QStringLiteral("person's selection"),
                                              QClipboard::Selection);
    }
    // Empty while both hold what the person put there (PRIMARY: or what
    // they selected since).
    static std::string selectionsChanged(
        const QString& primary = QStringLiteral("person's selection")) {
        const QClipboard* clipboard = QGuiApplication::clipboard();
        for (const auto& [mode, kept] :
             {std::pair{QClipboard::Clipboard, QStringLiteral("person's clipboard")},
              std::pair{QClipboard::Selection, primary}}) {
            const QString now = clipboard->text(mode);
            if (now != kept)
                return std::string(mode == QClipboard::Clipboard ? "CLIPBOARD" : "PRIMARY") +
                       " holds \"" + lineFeedsShown(now) + "\"";
        }
        return {};
    }
    // Switching windows alone (an application taking PRIMARY as it gets
    // the keyboard) is no run's fault: counted apart, and set again.
    int selectionsTakenBySwitch = 0;
    // Keys typed the moment Alt went up that the window manager's switcher
    // took (the server sent them to no window): counted apart.
    int keysTheSwitcherTook = 0;

    OneKeyboard person{qgetenv("DISPLAY")};
    OneKeyboard remote{qgetenv("DISPLAY"), OneKeyboard::Device::CoreTest};
    ProgramUnderTest program;
    std::optional<app_test::ProgramTypingTrace> trace;
    Display* display = nullptr;
    app_test::X11Pointer pointer;
    Window probeWindow = 0;
    OneKeyboardApp xterm;
    OneKeyboardApp mousepad;
    OneKeyboardApp featherpad;
    OneKeyboardApp tk;
    // A second Tk text widget, for switches between two of a kind.
    OneKeyboardApp tk2;
};

}  // namespace

TEST_F(OneKeyboardAppsX11, EveryRunEndsExactInEveryApplication) {
    // The applications' soak runs when it is asked for a number of runs
    // (scripts/soak-typing): typing straight on around a form, Alt+Tab and
    // keys held on the output's own keyboard still go wrong in some runs of
    // these applications, and the test suite stays for what always holds.
    const int asked = qEnvironmentVariableIntValue("QM_ONE_KEYBOARD_RUNS");
    if (asked <= 0)
        GTEST_SKIP() << "set QM_ONE_KEYBOARD_RUNS to the number of runs";
    ASSERT_NO_FATAL_FAILURE(launchAll());
    const int runs = asked;
    // QM_ONE_KEYBOARD_SCENE=N types only the table's scene N (to look into
    // one scene's failures; the soak types them all).
    const int onlyScene = qEnvironmentVariableIsSet("QM_ONE_KEYBOARD_SCENE")
                              ? qEnvironmentVariableIntValue("QM_ONE_KEYBOARD_SCENE")
                              : -1;
    ASSERT_LT(onlyScene, int(std::size(kOneKeyboardScenes)));
    const int sceneCount = int(std::size(kOneKeyboardScenes));
    std::vector<std::string> failures;
    std::map<std::string, std::pair<int, int>> byKind;  // exact, runs
    const auto all = apps();
    const char* layout = nullptr;
    // The pause after which a form opens over typing straight on.
    constexpr std::chrono::milliseconds kFormPause{300};
    constexpr int kTriesAfterAPause = 3;
    int pausedWrong = 0;
    for (int n = 0; n < runs; ++n) {
        const char* wanted = kOneKeyboardLayouts[(n / sceneCount) % std::size(kOneKeyboardLayouts)];
        if (layout == nullptr || std::strcmp(layout, wanted) != 0) {
            layout = wanted;
            person.useLayout(layout, 0, false);
            remote.takeLayout(0, false);
            // The program reads the new layout when the server announces it.
            QTest::qWait(300);
        }
        const OneKeyboardScene* scene = &kOneKeyboardScenes[n % sceneCount];
        if (onlyScene >= 0)
            scene = &kOneKeyboardScenes[onlyScene];
        if ((scene->onlyLayout != nullptr && std::strcmp(scene->onlyLayout, layout) != 0) ||
            (scene->kind == SceneKind::MissingInterpreter && phpInstalled()))
            scene = &kOneKeyboardScenes[0];
        // Each scene goes round the applications, whatever the number of
        // scenes.
        OneKeyboardApp& app = *all[std::size_t(n + n / sceneCount) % all.size()];
        OneKeyboardApp& other = *all[std::size_t(n + n / sceneCount + 1) % all.size()];
        const int gap = kOneKeyboardGaps[n % std::size(kOneKeyboardGaps)];
        const int shiftLetGo = int(QRandomGenerator::global()->bounded(2, 121));
        std::string failure;
        for (int attempt = 0; attempt <= kTriesAfterAPause; ++attempt) {
            failure = run(app, other, *scene, layout, gap, shiftLetGo);
            // A form comes once the person pauses: a run typed straight on
            // in which this process stalled as long paused, whatever the
            // program did. It is typed again, counted apart.
            if (failure.empty() || scene->kind != SceneKind::FormTypedOn ||
                lastTypistGap < kFormPause)
                break;
            ++pausedWrong;
            const std::string paused = "the typist paused " +
                                       std::to_string(lastTypistGap.count()) +
                                       " ms between two keys";
            std::printf("typed again, %s: %s\n", paused.c_str(),
                        failure.substr(0, failure.find('\n')).c_str());
            std::fflush(stdout);
            failure += "\n    and " + paused;
        }
        auto& [exact, total] = byKind[sceneName(scene->kind)];
        ++total;
        if (failure.empty())
            ++exact;
        else
            failures.push_back(failure);
    }
    int exact = 0;
    for (const auto& [kind, counts] : byKind) {
        exact += counts.first;
        std::printf("one keyboard, %s: %d of %d exact\n", kind.c_str(), counts.first,
                    counts.second);
    }
    // The soak counts from this line.
    std::printf("one keyboard: %d of %d runs exact\n", exact, runs);
    std::printf("one keyboard, selections taken by a window switch before a key was typed: %d\n",
                selectionsTakenBySwitch);
    std::printf("one keyboard, Alt+Tabs openbox missed, done again: %d\n", switchesMissedByOpenbox);
    std::printf("one keyboard, keys typed as Alt went up that the switcher took: %d\n",
                keysTheSwitcherTook);
    std::printf("one keyboard, forms typed on again after the typist paused: %d\n", pausedWrong);
    std::fflush(stdout);
    std::string text;
    for (const std::string& failure : failures)
        text += failure + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << runs << " runs went wrong:\n"
                                  << text;
}

// Alt+Tab on the one keyboard, from a terminal to an editor, Alt held a
// while or let go of at once, and an abbreviation typed as soon as the keys
// go to the editor (or 10 ms later):
// the window manager holds the keyboard while Alt is down, the first key
// may reach the server before the program has seen the focus move, and the
// expansion must land exactly in the editor all the same.
TEST_F(OneKeyboardAppsX11, AnAbbreviationTypedAtOnceAfterAltTabExpandsInTheNewWindow) {
    ASSERT_NO_FATAL_FAILURE(launchMousepad());
    ASSERT_NO_FATAL_FAILURE(launchXterm());
    const struct {
        bool afterExpansion;  // the last keys before the switch were our output's
        int altBeforeTabMs;
        bool quickHand;  // Alt let go at once after Tab
        int delayMs;     // after the keys go to the editor
        int gapMs;       // between keys
        const char* typed;
        const char* expected;
    } cases[] = {{false, 20, false, 0, 150, "xml2xb2", "Dear Ann,Best, Zoe"},
                 {true, 120, false, 0, 20, "brb ok", "be right back ok"},
                 {true, 120, false, 10, 150, "brb", "be right back"},
                 {false, 20, false, 10, 8, "xml2 brb", "Dear Ann, be right back"},
                 {true, 120, false, 0, 8, "brb", "be right back"},
                 {true, 120, false, 10, 40, "xb2", "Best, Zoe"},
                 {false, 60, true, 0, 40, "brb", "be right back"},
                 {true, 60, true, 0, 20, "brb", "be right back"},
                 {false, 60, true, 0, 150, "brb", "be right back"},
                 {true, 60, true, 0, 8, "brb", "be right back"}};
    std::vector<std::string> failures;
    for (const auto& c : cases) {
        const std::string where = std::string("\"") + c.typed + "\" " + std::to_string(c.delayMs) +
                                  " ms after Alt+Tab (Alt " + std::to_string(c.altBeforeTabMs) +
                                  " ms before Tab" + (c.quickHand ? ", let go at once" : "") +
                                  (c.afterExpansion ? ", right after an expansion" : "") + "), " +
                                  std::to_string(c.gapMs) + " ms a key";
        const qint64 traceStart = trace->size();
        const auto fail = [&](const std::string& what) {
            failures.push_back(where + ": " + what + trace->linesFrom(traceStart, 400));
        };
        // Openbox's Alt+Tab goes back to the window that had the keyboard
        // before the one that has it.
        if (!activate(mousepad) || !activate(xterm)) {
            fail("the window manager did not switch" + desktopState());
            continue;
        }
        tap(XK_u, true);
        if (c.afterExpansion) {
            const double countBefore = expansionCount();
            person.type(QStringLiteral("brb"), std::chrono::milliseconds(20));
            if (!waitUntil([&] { return expansionCount() > countBefore; }, 5000)) {
                fail("brb did not expand in the terminal");
                continue;
            }
        }
        // The switch comes once the expansion's output is over.
        QTest::qWait(300);
        // Typed as soon as the switch is over: the keys go to the editor
        // and openbox no longer holds the keyboard.
        if (!altTabTo(mousepad.window, xterm.window, c.altBeforeTabMs, c.quickHand) ||
            !waitUntil([&] { return !keyboardGrabbedByAnotherClient(); }, 3000, 1)) {
            fail("Alt+Tab did not give the editor the keyboard" + desktopState());
            continue;
        }
        if (c.delayMs > 0)
            QTest::qWait(c.delayMs);
        const double countBefore = expansionCount();
        if (!person.type(QString::fromLatin1(c.typed), std::chrono::milliseconds(c.gapMs))) {
            fail("no key for a character");
            continue;
        }
        waitUntil([&] { return expansionCount() > countBefore; }, 5000);
        QTest::qWait(200);
        if (const std::string wrong = endLine(mousepad, QString::fromLatin1(c.expected));
            !wrong.empty()) {
            // Where the keys went meanwhile: the terminal's line editor
            // writes every line it is given.
            fail(wrong + "; keys go to " +
                 (app_test::keysGoTo(display, mousepad.window) ? "the editor"
                  : app_test::keysGoTo(display, xterm.window)  ? "the terminal"
                                                               : "neither") +
                 desktopState() + "; the terminal's file reads \"" +
                 lineFeedsShown(fileText(xterm)) + "\"");
        }
    }
    std::string all;
    for (const std::string& failure : failures)
        all += failure + "\n";
    std::printf("Alt+Tabs openbox missed, done again: %d\n", switchesMissedByOpenbox);
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << std::size(cases)
                                  << " switches went wrong:\n"
                                  << all;
}

// Alt+Tab with Alt let go of right after Tab, and an abbreviation typed at
// once, its first key about 2 ms after Alt's release, before the focus has
// moved: between two Tk text widgets, and between a Tk widget and a
// terminal or an editor. Each window must read what reached it: "be right
// back" where all of "brb" went (or "brb" as typed in the window before,
// when the focus left it before the expansion could begin: the program
// never types into the window switched to for it), the keys as typed where
// only a part went
// (the first key to the window before the switch), and no key lost but one
// the window manager's switcher took (it held the keyboard still; the
// program's trace says where the server sent each key). QM_ONE_KEYBOARD_RUNS
// sets the number of runs (the soak's).
TEST_F(OneKeyboardAppsX11, KeysTypedTheMomentAltGoesUpCountForTheWindowTheyReached) {
    ASSERT_NO_FATAL_FAILURE(launchAll());
    ASSERT_NO_FATAL_FAILURE(launchTk(tk2, QStringLiteral("tk2")));
    const int asked = qEnvironmentVariableIntValue("QM_ONE_KEYBOARD_RUNS");
    const int runs = asked > 0 ? asked : 12;
    const struct {
        OneKeyboardApp* to;
        OneKeyboardApp* from;
    } switches[] = {{&tk, &tk2},      {&tk2, &tk},         {&tk, &xterm},
                    {&mousepad, &tk}, {&featherpad, &tk2}, {&xterm, &tk}};
    const int gaps[] = {40, 20, 60, 8, 40, 150, 40};
    std::vector<std::string> failures;
    int lostInAll = 0;
    for (int n = 0; n < runs; ++n) {
        const auto& s = switches[std::size_t(n) % std::size(switches)];
        const int gap = gaps[std::size_t(n / int(std::size(switches))) % std::size(gaps)];
        const qint64 traceStart = trace->size();
        int lost = 0;
        const std::string wrong = typeTheMomentAltGoesUp(
            *s.to, *s.from, QStringLiteral("brb"), QStringLiteral("be right back"), gap, lost);
        lostInAll += lost;
        if (!wrong.empty())
            failures.push_back(s.from->label.toStdString() + " to " + s.to->label.toStdString() +
                               ", " + std::to_string(gap) + " ms a key: " + wrong +
                               trace->linesFrom(traceStart, 400));
    }
    // The soak counts from this line.
    std::printf("one keyboard, typed as Alt went up: %d of %d exact; keys the switcher took: %d\n",
                runs - int(failures.size()), runs, lostInAll);
    std::fflush(stdout);
    std::string all;
    for (const std::string& failure : failures)
        all += failure + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << runs << " runs went wrong:\n"
                                  << all;
}

// A selection the person makes right after an expansion is theirs: the
// program puts back the selection it changed itself (its removal by
// selecting, its paste through the selection), never one made after it.
// In mousepad, Shift+Home selects the expanded line 0.2 to 1.2 s after
// `brb`; in the terminal, after a pasted rule, a word is double-clicked 0.7
// to 2.5 s later, or another program takes the selection 0.5 to 1.5 s
// later. Long after the program's restore and its watch for late takes,
// PRIMARY still holds what the person (or that program) selected.
// Each way of selecting is a case of its own (a start of the program
// each), so that the three run in different parts.
namespace {
enum class Selecting { ShiftHome, DoubleClick, OtherProgram };
struct SelectionAfterAnExpansion {
    // The case's name in the test's.
    const char* name;
    Selecting how;
    // From the moment the expansion is counted.
    std::array<int, 3> afterMs;
};
const SelectionAfterAnExpansion kSelectionsAfterAnExpansion[] = {
    {"ShiftHomeInMousepad", Selecting::ShiftHome, {200, 600, 1200}},
    {"ADoubleClickInXterm", Selecting::DoubleClick, {700, 1500, 2500}},
    {"AnotherProgramsTake", Selecting::OtherProgram, {500, 1000, 1500}},
};

class OneKeyboardSelections : public OneKeyboardAppsX11,
                              public ::testing::WithParamInterface<SelectionAfterAnExpansion> {};
}  // namespace

TEST_P(OneKeyboardSelections, ASelectionMadeRightAfterAnExpansionStaysThePersons) {
    ASSERT_NO_FATAL_FAILURE(launchXterm());
    ASSERT_NO_FATAL_FAILURE(launchMousepad());
    const Selecting how = GetParam().how;
    QClipboard* clipboard = QGuiApplication::clipboard();
    std::vector<std::string> failures;
    for (const int afterMs : GetParam().afterMs) {
        const bool inEditor = how == Selecting::ShiftHome;
        OneKeyboardApp& app = inEditor ? mousepad : xterm;
        const std::string where =
            std::string(how == Selecting::ShiftHome     ? "Shift+Home in mousepad"
                        : how == Selecting::DoubleClick ? "a double-click in xterm"
                                                        : "another program's take") +
            " " + std::to_string(afterMs) + " ms after the expansion";
        const qint64 traceStart = trace->size();
        const auto fail = [&](const std::string& what) {
            failures.push_back(where + ": " + what + trace->linesFrom(traceStart, 120));
        };
        if (!activate(app)) {
            fail("the window manager did not switch");
            continue;
        }
        // The terminal's line editor starts on a cleared screen: the
        // expansion's first line is the top row.
        if (!inEditor) {
            tap(XK_u, true);
            tap(XK_l, true);
        }
        ownSelections();
        QTest::qWait(300);
        const double countBefore = expansionCount();
        person.type(QString::fromLatin1(inEditor ? "brb" : "xp2"), std::chrono::milliseconds(20));
        if (!waitUntil([&] { return expansionCount() > countBefore; }, 5000, 5)) {
            fail("no expansion");
            continue;
        }
        QTest::qWait(afterMs);
        QString selected;
        switch (how) {
            case Selecting::ShiftHome: {
                selectToLineStart();
                selected = QStringLiteral("be right back");
                break;
            }
            case Selecting::DoubleClick: {
                // "Dear" at the top left of the terminal's text.
                const auto rect = pointer.screenRect(xterm.window);
                pointer.doubleClick(rect.x + 12, rect.y + 8);
                selected = clipboard->text(QClipboard::Selection);
                if (selected.isEmpty() || selected == QLatin1String("person's selection")) {
                    fail("the double-click selected nothing (PRIMARY holds \"" +
                         lineFeedsShown(selected) + "\")");
                    continue;
                }
                break;
            }
            case Selecting::OtherProgram:
                selected = QStringLiteral("another program's selection");
                clipboard->setText(selected, QClipboard::Selection);
                break;
        }
        // Past the program's restore (1.5 s after a paste) and its watch
        // for late takes (2 s after that).
        QTest::qWait(4000);
        const QString now = clipboard->text(QClipboard::Selection);
        if (now != selected)
            fail("PRIMARY holds \"" + lineFeedsShown(now) + "\", not \"" +
                 lineFeedsShown(selected) + "\"");
        tap(XK_End);
        tap(XK_Return);
    }
    std::string all;
    for (const std::string& failure : failures)
        all += failure + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << GetParam().afterMs.size()
                                  << " selections were taken back:\n"
                                  << all;
    ownSelections();
}

INSTANTIATE_TEST_SUITE_P(Each, OneKeyboardSelections,
                         ::testing::ValuesIn(kSelectionsAfterAnExpansion),
                         [](const ::testing::TestParamInfo<SelectionAfterAnExpansion>& info) {
                             return std::string(info.param.name);
                         });

// A rule whose script needs an interpreter that is not installed, typed in
// a terminal by a person who writes on at once: the alert that says so
// comes up where it can be read (over the terminal, the set editor left
// alone) without taking the keyboard, so every key typed after the
// abbreviation stays in the terminal, and a click on OK closes it.
TEST_F(OneKeyboardAppsX11, AMissingInterpretersAlertLeavesTheKeysTypedOnInTheirWindow) {
    if (phpInstalled())
        GTEST_SKIP() << "PHP is installed here";
    ASSERT_NO_FATAL_FAILURE(launchXterm());
    for (const int gap : {30, 80}) {
        SCOPED_TRACE(gap);
        const qint64 traceStart = trace->size();
        ASSERT_TRUE(activate(xterm));
        tap(XK_u, true);
        ASSERT_TRUE(person.type(QStringLiteral("qphp and more"), std::chrono::milliseconds(gap)));
        QJsonObject alert;
        ASSERT_TRUE(waitUntil([&] { return !(alert = phpAlert()).isEmpty(); }, 10000))
            << program.windowsShown() << trace->linesFrom(traceStart, 120);
        EXPECT_FALSE(alert.value("active").toBool()) << "the alert took the keyboard";
        EXPECT_EQ(alert.value("title").toString(), "Quillmate");
        EXPECT_TRUE(alert.value("buttons").toObject().contains("More…"));
        // Nothing else of the program came forward: the alert is its only
        // window on the screen.
        EXPECT_EQ(program.windowsState().value("windows").toArray().size(), 1)
            << program.windowsShown();
        EXPECT_TRUE(app_test::keysGoTo(display, xterm.window)) << desktopState();
        // It is over the terminal, where the person looks.
        const Window alertId = Window(alert.value("id").toString().toULongLong());
        EXPECT_TRUE(pointer.isViewable(alertId));
        EXPECT_GT(stackingPlace(alertId), stackingPlace(xterm.window));
        tap(XK_Return);
        xterm.expected += QStringLiteral("qphp and more\n");
        EXPECT_EQ(readBack(xterm), "") << trace->linesFrom(traceStart, 200);
        // A click on OK closes it.
        EXPECT_TRUE(closeWithOk(alert)) << program.windowsShown();
    }
}

// A form's abbreviation typed straight on, longer than any fixed wait,
// without a pause: the form takes the keyboard only once the person stops,
// and everything typed before it has the keyboard stays in the window,
// after the answer. Typed on for longer than the form waits, no form comes:
// the abbreviation stays and the words follow it as typed.
TEST_F(OneKeyboardAppsX11, AFormWaitsUntilThePersonStopsTyping) {
    ASSERT_NO_FATAL_FAILURE(launchAll());
    const struct {
        OneKeyboardApp* app;
        int gapMs;
        const char* typed;
        const char* expected;  // null: the form opens and is answered "eve"
    } cases[] = {
        {&xterm, 100, "xhi the quick brown fox jumps", nullptr},
        {&mousepad, 100, "xhi the quick brown fox jumps", nullptr},
        {&tk, 100, "xhi the quick brown fox jumps", nullptr},
        {&xterm, 150, "xhi the quick brown fox jumps over the dog", nullptr},
        {&tk, 80,
         "xhi the quick brown fox jumps over the lazy dog and runs far away into the "
         "woods where nobody can see it any longer than this, on and on without end",
         "xhi the quick brown fox jumps over the lazy dog and runs far away into the woods where "
         "nobody can see it any longer than this, on and on without end"}};
    std::vector<std::string> failures;
    // The form opens once the person pauses this long: a wrong run in which
    // this process stalled as long between two keys (the person paused,
    // whatever the program did) is typed again, up to three times.
    constexpr std::chrono::milliseconds kFormPause{300};
    constexpr int kTriesAfterAPause = 3;
    // One run of a case: what went wrong, and the typist's longest pause.
    const auto once = [&](const auto& c, std::chrono::milliseconds& longestGap) {
        std::vector<std::string> wrong;
        OneKeyboardApp& app = *c.app;
        const std::string where =
            app.label.toStdString() + ", \"" + c.typed + "\" at " + std::to_string(c.gapMs) + " ms";
        const qint64 traceStart = trace->size();
        const auto fail = [&](const std::string& what) {
            wrong.push_back(where + ": " + what + trace->linesFrom(traceStart, 300));
        };
        if (!activate(app)) {
            fail("the window manager did not switch");
            return wrong;
        }
        if (app.reading == Reading::EveryLine)
            tap(XK_u, true);
        const double countBefore = expansionCount();
        // Whether a window other than the application had the keyboard
        // while the person typed.
        bool tookKeys = false;
        const QString typed = QString::fromLatin1(c.typed);
        std::optional<std::chrono::steady_clock::time_point> lastKey;
        longestGap = std::chrono::milliseconds(0);
        for (const QChar character : typed) {
            if (!person.type(QString(character), std::chrono::milliseconds(0))) {
                fail("no key for a character");
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (lastKey)
                longestGap =
                    std::max(longestGap,
                             std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastKey));
            lastKey = now;
            QTest::qWait(c.gapMs);
            if (!app_test::keysGoTo(display, app.window))
                tookKeys = true;
        }
        if (tookKeys)
            fail("a window took the keyboard while the person typed on");
        QString expected;
        if (c.expected == nullptr) {
            if (!waitUntil([&] { return !app_test::keysGoTo(display, app.window); }, 10000, 10)) {
                fail("no form took the keyboard");
                return wrong;
            }
            QTest::qWait(400);
            person.type(QStringLiteral("eve\n"), std::chrono::milliseconds(60));
            waitUntil([&] { return expansionCount() > countBefore; }, 10000);
            expected = QStringLiteral("Hi eve!") + typed.mid(3);
        } else {
            QTest::qWait(1000);
            if (!app_test::keysGoTo(display, app.window))
                fail("a form took the keyboard after the typing");
            expected = QString::fromLatin1(c.expected);
        }
        QTest::qWait(300);
        if (const std::string line = endLine(app, expected); !line.empty())
            fail(line);
        return wrong;
    };
    for (const auto& c : cases) {
        std::vector<std::string> wrong;
        for (int attempt = 0; attempt <= kTriesAfterAPause; ++attempt) {
            std::chrono::milliseconds longestGap{0};
            wrong = once(c, longestGap);
            if (wrong.empty() || longestGap < kFormPause)
                break;
            const std::string paused =
                "the typist paused " + std::to_string(longestGap.count()) + " ms between two keys";
            std::printf("typed again, %s: %s\n", paused.c_str(),
                        wrong.front().substr(0, wrong.front().find('\n')).c_str());
            std::fflush(stdout);
            wrong.back() += "\n    and " + paused;
            // A form the person did not answer goes.
            if (!app_test::keysGoTo(display, c.app->window))
                tap(XK_Escape);
        }
        failures.insert(failures.end(), wrong.begin(), wrong.end());
    }
    std::string all;
    for (const std::string& failure : failures)
        all += failure + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " things went wrong in " << std::size(cases)
                                  << " runs:\n"
                                  << all;
}
