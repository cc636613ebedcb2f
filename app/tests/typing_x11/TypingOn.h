#pragma once
// A person who types on while the running program expands: the program with
// a set of typed, pasted, nested and form rules, an editor of the test that
// receives the keys, and a keyboard that types into it as a person at a
// physical keyboard would: a second master keyboard, or the server's one
// keyboard, whose Shift is the one the program's output types with. Include it after the Qt headers.
#include <gtest/gtest.h>

#include "common/ConditionWait.h"
#include "common/ProgramStore.h"
#include "common/ProgramTypingTrace.h"
#include "common/ProgramUnderTest.h"
#include "common/X11Pointer.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "model/storage/QMCore.h"
#include "model/storage/StorageBridgeServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QtTest/QTest>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// Xlib names come after the Qt headers, whose names they would shadow.
#include "output_x11/Typist.h"
#include "common/OneKeyboard.h"

namespace typing_on {

using app_test::ProgramUnderTest;

struct TypedScene {
    const char* typed;
    const char* expected;
    const char* expectedWithCapsLock;  // Caps Lock turns expansions to capitals
};

// Typed, pasted (several lines) and nested expansions, and chains.
const TypedScene kScenes[] = {
    {"sig abc ", "Kind regards, Example Ltd. abc ", "KIND REGARDS, EXAMPLE LTD. abc "},
    {"xml1 ok ", "Dear Ann,\nSee you ok ", "DEAR ANN,\nSEE YOU ok "},
    {"xnest ok ", "Hi Ann! ok ", "HI ANN! ok "},
    {"sig sig sig ", "Kind regards, Example Ltd. Kind regards, Example Ltd. Kind regards, Example Ltd. ",
     "KIND REGARDS, EXAMPLE LTD. KIND REGARDS, EXAMPLE LTD. KIND REGARDS, EXAMPLE LTD. "},
    {"sig xna xww ", "Kind regards, Example Ltd. Ann www.example.com ",
     "KIND REGARDS, EXAMPLE LTD. ANN WWW.EXAMPLE.COM "},
    // After a pasted expansion of several lines: an immediate and a
    // whole-word rule, and the pasted rule twice more.
    {"xsig xna xwd ", "Best regards\n\nAlex Sample\nExample Ltd. Ann whole word ",
     "BEST REGARDS\n\nALEX SAMPLE\nEXAMPLE LTD. ANN WHOLE WORD "},
    {"xsig xsig xsig ",
     "Best regards\n\nAlex Sample\nExample Ltd. Best regards\n\nAlex Sample\nExample Ltd. "
     "Best regards\n\nAlex Sample\nExample Ltd. ",
     "BEST REGARDS\n\nALEX SAMPLE\nEXAMPLE LTD. BEST REGARDS\n\nALEX SAMPLE\nEXAMPLE LTD. "
     "BEST REGARDS\n\nALEX SAMPLE\nEXAMPLE LTD. "},
    // Abbreviations whose last key takes Shift (a capital, "!", a digit on
    // the French layout): the person's Shift shifts none of the expansion,
    // which has Shift keys of its own; and a cursor rule after one.
    {"xuP ok xu! ok ", "one Two! ok one Two! ok ", "ONE TWO! ok ONE TWO! ok "},
    {"xa1ok xc1ok ", "one ok pre-ok -post", "ONE ok PRE-ok -POST"},
};
constexpr int kSceneCount = int(std::size(kScenes));

// On the core test keyboard the output types on (as a remote desktop or an
// on-screen keyboard types), where no hold keeps the keys: typed on during
// a long expansion, the keys land among the output's and the window is
// mended to the expansion and then the keys.
inline constexpr const char* kTapeSentence =
    "The tape records what reached the window while an expansion plays and mends it at the end.";
const TypedScene kCoreTestScenes[] = {
    {"xtape ok ",
     "The tape records what reached the window while an expansion plays and mends it at the end. "
     "ok ",
     "THE TAPE RECORDS WHAT REACHED THE WINDOW WHILE AN EXPANSION PLAYS AND MENDS IT AT THE END. "
     "ok "},
    {"brb ok ", "be right back ok ", "BE RIGHT BACK ok "},
    // Capitals typed with Shift on that keyboard (with Caps Lock on, the
    // small letters are): the person's Shift among the output's keys.
    {"xtape Ok ",
     "The tape records what reached the window while an expansion plays and mends it at the end. "
     "Ok ",
     "THE TAPE RECORDS WHAT REACHED THE WINDOW WHILE AN EXPANSION PLAYS AND MENDS IT AT THE END. "
     "Ok "},
    {"brb OK ", "be right back OK ", "BE RIGHT BACK OK "},
};
const int kGaps[] = {10, 20, 40, 60, 100, 150};
constexpr int kGapCount = int(std::size(kGaps));

// The pauses between keys of a run: the table (or `byDefault`), or
// QM_TYPING_GAPS ("10,25").
inline std::vector<int> typingGaps(const std::vector<int>& byDefault = {}) {
    std::vector<int> gaps;
    for (const QString& gap : qEnvironmentVariable("QM_TYPING_GAPS").split(u',', Qt::SkipEmptyParts)) {
        if (gap.toInt() > 0)
            gaps.push_back(gap.toInt());
    }
    if (gaps.empty())
        gaps = byDefault;
    if (gaps.empty())
        gaps.assign(std::begin(kGaps), std::end(kGaps));
    return gaps;
}

// The scenes of a run: the table, or those QM_TYPING_SCENES names by their
// position in it ("5,6").
inline std::vector<int> typingScenes() {
    std::vector<int> scenes;
    for (const QString& scene : qEnvironmentVariable("QM_TYPING_SCENES").split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int index = scene.toInt(&ok);
        if (ok && index >= 0 && index < kSceneCount)
            scenes.push_back(index);
    }
    if (scenes.empty()) {
        for (int index = 0; index < kSceneCount; ++index)
            scenes.push_back(index);
    }
    return scenes;
}

struct Layout {
    const char* name;
    bool capsLock;
};
const Layout kLayouts[] = {{"us", false}, {"de", false}, {"us", true}, {"de", true}, {"fr", false}};
constexpr int kLayoutCount = int(std::size(kLayouts));

// The layouts of a run: the table, or those QM_TYPING_LAYOUTS names by their
// position in it ("2" for us with Caps Lock).
// `byDefault`: the layouts without QM_TYPING_LAYOUTS (all when empty).
inline std::vector<int> typingLayouts(const std::vector<int>& byDefault = {}) {
    std::vector<int> layouts;
    for (const QString& layout : qEnvironmentVariable("QM_TYPING_LAYOUTS").split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int index = layout.toInt(&ok);
        if (ok && index >= 0 && index < kLayoutCount)
            layouts.push_back(index);
    }
    if (layouts.empty())
        layouts = byDefault;
    if (layouts.empty()) {
        for (int index = 0; index < kLayoutCount; ++index)
            layouts.push_back(index);
    }
    return layouts;
}

inline QString visible(QString text) {
    return text.replace(u'\n', QStringLiteral("\\n"));
}

class TypingOnX11 : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(secondMaster.ready());
        ASSERT_TRUE(oneKeyboard.ready());
        ASSERT_TRUE(coreTestKeyboard.ready());
        ASSERT_NO_FATAL_FAILURE(program.prepareHome());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        program.writeSettings(QJsonDocument(QJsonObject{{"demoSetsInstalled", true}}).toJson());
        ASSERT_NO_FATAL_FAILURE(writeFixtureSet());
        // QM_TYPING_EXPANSION_LOG: the program keeps its expansion log (the
        // key history of each expansion), and a failed run shows its end.
        // It also keeps a trace of its typing road, whose lines of a failed
        // run are shown with it (the rest goes with the test's folder).
        if (qEnvironmentVariableIsSet("QM_TYPING_EXPANSION_LOG")) {
            ASSERT_TRUE(QDir().mkpath(expansionLogFolder()));
            trace.emplace(program.filePath("typing-trace.log"));
        }
        ASSERT_NO_FATAL_FAILURE(program.start());
        receiver.resize(600, 200);
        receiver.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
    }
    void TearDown() override {
        program.end(ProgramUnderTest::Ending::QuitFirst);
        if (display != nullptr) {
            XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
            XSync(display, False);
            XCloseDisplay(display);
        }
        setLayout("us");
    }

    void writeFixtureSet() {
        app_test::writePlainTextSet(program, "Typing on",
                                    {{"sig", "Kind regards, Example Ltd."},
                                     {"xna", "Ann"},
                                     {"xww", "www.example.com"},
                                     {"xml1", "Dear Ann,\nSee you"},
                                     {"xnest", "Hi {\"xna\"}!"},
                                     {"xform", "Name: {{?Your name}}!"},
                                     {"xsig", "Best regards\n\nAlex Sample\nExample Ltd."},
                                     {"xuP", "one Two!"},
                                     {"xu!", "one Two!"},
                                     {"xa1", "one "},
                                     {"xc1", "pre-{^}-post"},
                                     {"xtape", kTapeSentence},
                                     {"brb", "be right back"}});
        // A rule that waits for the end of the word.
        app_test::writeIntoProgramStore(program, [&] {
            StorageBridgeServices::installStorageBridge();
            auto set = std::make_shared<AbbreviationSet>();
            set->setVisibleName("Whole words");
            set->setSetIsEnabled(true);
            AbbreviationPtr rule = Abbreviation::create();
            rule->setAbbreviation("xwd");
            rule->setExpansionWithSavingBlob("whole word", true);
            rule->setExpansionMimeType("text/plain");
            rule->setWholeWord(true);
            set->addAbbreviation(rule);
            ASSERT_TRUE(QMCore::saveSet(*set).stored);
            ASSERT_TRUE(QMCore::saveRules(set->list()).stored);
        });
    }

    QString expansionLogFolder() const { return program.filePath("state/Quillmate/Quillmate Expansions"); }
    // The end of the program's expansion log, when it keeps one.
    std::string expansionLogTail() const {
        const QDir folder(expansionLogFolder());
        const QStringList logs = folder.entryList({"*.log"}, QDir::Files, QDir::Name);
        if (logs.isEmpty())
            return {};
        QFile file(folder.filePath(logs.last()));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray text = file.readAll();
        return "\n    expansion log: ..." + text.right(1500).replace('\n', "\n      ").toStdString();
    }

    static void setLayout(const char* layout) {
        QProcess::execute("setxkbmap", {"-display", QString::fromLocal8Bit(qgetenv("DISPLAY")), layout});
    }
    void useLayout(const Layout& layout) {
        setLayout(layout.name);
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask, layout.capsLock ? LockMask : 0);
        XSync(display, False);
        typist().useLayout(layout.name, 0, layout.capsLock);
        // The program reads the new layout when the server announces it.
        QTest::qWait(300);
    }
    void focusReceiver() {
        XSetInputFocus(display, Window(receiver.winId()), RevertToParent, CurrentTime);
        XSync(display, False);
        typist().focus(receiver.winId());
        ASSERT_TRUE(app_test::waitUntil([&] { return receiver.hasFocus(); }, app_test::kConditionWaitMs, 10));
        // The program hears of the new active window from the window
        // manager, in its own time.
        QTest::qWait(300);
    }
    Window coreFocus() {
        Window window = 0;
        int revert = 0;
        XGetInputFocus(display, &window, &revert);
        return window;
    }
    // A key on the server's first keyboard, which a window of the program
    // gets when it takes the keyboard.
    // `modifiers`: ShiftMask and ControlMask held around the key.
    void coreKey(KeySym symbol, unsigned modifiers = 0) {
        const unsigned shiftKey = XKeysymToKeycode(display, XK_Shift_L);
        const unsigned controlKey = XKeysymToKeycode(display, XK_Control_L);
        if (modifiers & ShiftMask)
            XTestFakeKeyEvent(display, shiftKey, True, CurrentTime);
        if (modifiers & ControlMask)
            XTestFakeKeyEvent(display, controlKey, True, CurrentTime);
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), True, CurrentTime);
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), False, CurrentTime);
        if (modifiers & ControlMask)
            XTestFakeKeyEvent(display, controlKey, False, CurrentTime);
        if (modifiers & ShiftMask)
            XTestFakeKeyEvent(display, shiftKey, False, CurrentTime);
        XSync(display, False);
        QTest::qWait(20);
    }
    std::vector<unsigned> coreKeysDown() { return app_test::coreKeysDown(display); }

    // One run; empty when right, otherwise what went wrong.
    std::string typeOn(const Layout& layout, int gap, bool overlap, const TypedScene& scene) {
        receiver.clear();
        // Each run starts a new sentence a moment after the last one ended
        // (QM_TYPING_PAUSE_MS: how long; a soak shortens it to catch what
        // an expansion leaves pending); within a run the keys go on through
        // the expansions.
        const int pause = qEnvironmentVariableIsSet("QM_TYPING_PAUSE_MS")
                              ? qEnvironmentVariableIntValue("QM_TYPING_PAUSE_MS")
                              : 250;
        QTest::qWait(pause);
        program.process()->readAllStandardError();  // what the program said before this run
        const qint64 traceStart = trace ? trace->size() : 0;
        const QString typed = QString::fromUtf8(scene.typed);
        const QString expected = QString::fromUtf8(layout.capsLock ? scene.expectedWithCapsLock : scene.expected);
        if (!typist().type(typed, std::chrono::milliseconds(gap), overlap))
            return "no key for a character";
        const auto right = [&] {
            return receiver.toPlainText() == expected && coreKeysDown().empty() && typist().keysDown().empty();
        };
        // A key left down would repeat: the text has to stay right a while.
        // The program under test answers late on a busy machine: the wait
        // ends as soon as the text is right.
        const bool ok = app_test::waitUntil(right, app_test::kConditionWaitMs, 10) && (QTest::qWait(60), right());
        if (ok)
            return {};
        std::string failure = std::string(layout.name) + (layout.capsLock ? " caps lock" : "") + ", " +
                              std::to_string(gap) + " ms" + (overlap ? " overlapping" : "") + ", \"" +
                              visible(typed).toStdString() + "\" gave \"" +
                              visible(receiver.toPlainText()).toStdString() + "\"; keys down:";
        for (const unsigned keycode : coreKeysDown())
            failure += " core " + std::to_string(keycode);
        for (const unsigned keycode : typist().keysDown())
            failure += " person " + std::to_string(keycode);
        // What the program said of the run's decisions.
        // (With QM_TYPING_EXPANSION_LOG all it said: a soak turns its
        // keystroke lines on.)
        const bool everything = qEnvironmentVariableIsSet("QM_TYPING_EXPANSION_LOG");
        for (const QByteArray& line : program.process()->readAllStandardError().split('\n')) {
            if ((everything && !line.isEmpty()) || line.contains("overtaken") ||
                line.contains("never finished") || line.contains("skipped"))
                failure += "\n    program: " + line.toStdString();
        }
        failure += expansionLogTail();
        if (trace)
            failure += trace->linesFrom(traceStart);
        // The next run starts from a keyboard at rest.
        typist().releaseAll();
        for (const unsigned keycode : coreKeysDown())
            XTestFakeKeyEvent(display, keycode, False, CurrentTime);
        XSync(display, False);
        QTest::qWait(300);
        return failure;
    }

    // `runs` runs spread over the layouts; within one, each pause is typed
    // with and without overlap, the scenes taking turns (a short table gives
    // the first layouts the short pauses and the others the long ones).
    // A wrong run in which the typist itself held a key past the server's
    // repeat delay (this process stalled, not the program) is counted apart
    // and typed again, up to three times; it counts as wrong when it never
    // goes through without such a stall.
    void typeOnFor(int runs) {
        std::vector<TypedScene> table;
        for (const int scene : typingScenes())
            table.push_back(kScenes[scene]);
        typeOnFor(runs, table);
    }
    void typeOnFor(int runs, const std::vector<TypedScene>& scenes,
                   const std::vector<int>& layoutsByDefault = {},
                   const std::vector<int>& gapsByDefault = {}) {
        std::vector<std::string> failures;
        const std::vector<int> gaps = typingGaps(gapsByDefault);
        const std::vector<int> layouts = typingLayouts(layoutsByDefault);
        const int gapCount = int(gaps.size());
        const int layoutCount = int(layouts.size());
        const int perLayout = (runs + layoutCount - 1) / layoutCount;
        constexpr int kTriesAfterAStall = 3;
        int done = 0;
        int stalledWrong = 0;
        int stalledRight = 0;
        for (int l = 0; l < layoutCount; ++l) {
            const Layout& layout = kLayouts[layouts[l]];
            useLayout(layout);
            ASSERT_NO_FATAL_FAILURE(focusReceiver());
            for (int k = 0; k < perLayout && done < runs; ++k, ++done) {
                const int gap = gaps[(k / 2 + (l % 2) * gapCount / 2) % gapCount];
                const bool overlap = k % 2 == 1;
                const TypedScene& scene = scenes[std::size_t(k + l) % scenes.size()];
                std::string failure;
                for (int attempt = 0; attempt <= kTriesAfterAStall; ++attempt) {
                    failure = typeOn(layout, gap, overlap, scene);
                    if (!typist().stalledPastRepeat())
                        break;
                    const std::string held = "the typist held a key " +
                                             std::to_string(typist().longestHold().count()) +
                                             " ms (repeat delay " +
                                             std::to_string(typist().repeatDelay().count()) + " ms)";
                    if (failure.empty()) {
                        ++stalledRight;
                        break;
                    }
                    ++stalledWrong;
                    std::printf("typed again, %s: %s\n", held.c_str(),
                                failure.substr(0, failure.find('\n')).c_str());
                    std::fflush(stdout);
                    failure += "\n    and " + held;
                }
                if (!failure.empty())
                    failures.push_back(failure);
            }
        }
        std::string all;
        for (const std::string& failure : failures)
            all += failure + "\n";
        // The soak counts from this line.
        std::printf(
            "typing on: %d of %d runs exact; typist stalls past the repeat delay: %d wrong runs "
            "typed again, %d right\n",
            done - int(failures.size()), done, stalledWrong, stalledRight);
        std::fflush(stdout);
        EXPECT_TRUE(failures.empty()) << failures.size() << " of " << done << " runs went wrong:\n" << all;
    }

    // The keyboard typed on: a second master, with `onOneKeyboard` the
    // server's one keyboard, with `onCoreTestKeyboard` the core test
    // keyboard the output types on.
    bool onOneKeyboard = false;
    bool onCoreTestKeyboard = false;
    Typist secondMaster{qgetenv("DISPLAY")};
    OneKeyboard oneKeyboard{qgetenv("DISPLAY")};
    OneKeyboard coreTestKeyboard{qgetenv("DISPLAY"), OneKeyboard::Device::CoreTest};
    KeyboardTypist& typist() {
        if (onCoreTestKeyboard)
            return coreTestKeyboard;
        return onOneKeyboard ? static_cast<KeyboardTypist&>(oneKeyboard)
                             : static_cast<KeyboardTypist&>(secondMaster);
    }
    ProgramUnderTest program;
    std::optional<app_test::ProgramTypingTrace> trace;
    Display* display = nullptr;
    QPlainTextEdit receiver;
};

}  // namespace typing_on
