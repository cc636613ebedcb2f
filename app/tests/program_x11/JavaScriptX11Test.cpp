// JavaScript in the running program, typed at a second keyboard into a
// window of another program: a marker's value replaces it, a preprocessing
// script replaces its keys, an endless loop ends at the time-out while the
// program still answers, a shell script stopped at its time-out gives what
// it wrote, the helper started ahead ends with the program, and a JavaScript snippet of an imported aText file
// runs only once the user switched its rule on and allowed its set.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QtTest/QTest>

#include <chrono>
#include <future>

#include "common/TypingReceiver.h"
#include "output_x11/Typist.h"

using app_test::waitUntil;

namespace {

using namespace std::chrono_literals;

class JavaScriptInTheProgram : public app_test::TypingOnScreen {
  protected:
    JavaScriptInTheProgram() {
        ending = app_test::ProgramUnderTest::Ending::QuitFirst;
        usLayoutAtStart = false;
    }

    void showReceiver() {
        receiver.resize(500, 200);
        receiver.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
        typist.useLayout("us", 0, false);
    }

    // Types the text into an empty receiver and waits until `wanted` arrives.
    QString typeIntoReceiver(const QString& text, const QString& wanted) {
        receiver.clear();
        XSetInputFocus(display, Window(receiver.winId()), RevertToParent, CurrentTime);
        XSync(display, False);
        typist.focus(receiver.winId());
        EXPECT_TRUE(waitUntil([&] { return receiver.hasFocus(); }, app_test::kProgramWaitMs));
        typist.key(9, true);  // Escape: the typing buffer starts afresh
        typist.key(9, false);
        typist.flush();
        QTest::qWait(50);
        EXPECT_TRUE(typist.type(text, 20ms));
        waitUntil([&] { return receiver.toPlainText() == wanted; }, app_test::kProgramWaitMs);
        QTest::qWait(300);
        return receiver.toPlainText();
    }

    // The live child processes of the program that run the named program.
    QList<qint64> childrenRunning(const QByteArray& name) const {
        QList<qint64> children;
        const qint64 parent = program.process()->processId();
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!stat.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QByteArray line = stat.readAll();
            const qsizetype open = line.indexOf('(');
            const qsizetype close = line.lastIndexOf(')');
            const QList<QByteArray> fields = line.mid(close + 2).split(' ');
            if (open > 0 && close > open && fields.size() > 1 && line.mid(open + 1, close - open - 1) == name &&
                fields.at(0) != "Z" && fields.at(1).toLongLong() == parent) {
                children.append(entry.toLongLong());
            }
        }
        return children;
    }

    // Whether the process is gone (a zombie left to its new parent counts).
    static bool processGone(qint64 pid) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            return true;
        }
        const QByteArray line = stat.readAll();
        return line.mid(line.lastIndexOf(')') + 2, 1) == "Z";
    }

    void addRule(const QString& setID, const QString& abbreviation, const QString& expansion) {
        ASSERT_TRUE(script({{"command", "addRule"},
                            {"set", setID},
                            {"abbreviation", abbreviation},
                            {"expansion", expansion}})
                        .value("ok")
                        .toBool());
    }
};

}  // namespace

TEST_F(JavaScriptInTheProgram, MarkersAndPreprocessingRunAndAnEndlessLoopEndsAtItsTimeOut) {
    ASSERT_NO_FATAL_FAILURE(program.writeSettings("{\n\"shellScriptTimeout\": 4\n}\n"));
    ASSERT_NO_FATAL_FAILURE(program.start());
    const QString setID = script({{"command", "addSet"}, {"name", "Scripts"}}).value("id").toString();
    ASSERT_FALSE(setID.isEmpty());
    ASSERT_NO_FATAL_FAILURE(addRule(setID, "xjs", "{/JavaScript 6*7}"));
    ASSERT_NO_FATAL_FAILURE(addRule(
        setID, "xpre", "{--JavaScript}\n[['NAME', environment.Quillmate_abbreviation + '!']]\n{--}\nHello NAME"));
    ASSERT_NO_FATAL_FAILURE(addRule(setID, "xloop", "{/JavaScript for (;;) {}}"));
    ASSERT_NO_FATAL_FAILURE(addRule(setID, "xpart", "[{/Shell echo partial; sleep 30}]"));
    ASSERT_NO_FATAL_FAILURE(showReceiver());

    // No helper runs before the first script; after it, the next one waits.
    EXPECT_TRUE(childrenRunning("quillmate-js").isEmpty());
    EXPECT_EQ(typeIntoReceiver("xjs ", "42 "), "42 ");
    EXPECT_EQ(typeIntoReceiver("xpre ", "Hello xpre! "), "Hello xpre! ");
    EXPECT_EQ(childrenRunning("quillmate-js").size(), 1);

    // A shell script stopped at its time-out gives what it wrote until then.
    EXPECT_EQ(typeIntoReceiver("xpart ", "[partial] "), "[partial] ");

    // While the loop runs, the program waits for it, yet a status request
    // is answered before the script ends; then the program goes on. The
    // loop runs in the helper that waited, and the next one waits beside.
    // Its time-out is long enough for a loaded machine to answer the status
    // before it (4 s were not: the answer is raced against the time-out).
    const auto longer = program.ask(
        {{"command", "pref"}, {"settings", QJsonObject{{"shellScriptTimeout", 30}}}}, 30000);
    ASSERT_TRUE(longer && longer->value("ok").toBool());
    receiver.clear();
    EXPECT_TRUE(typist.type("xloop ", 20ms));
    EXPECT_TRUE(waitUntil([&] { return childrenRunning("quillmate-js").size() == 2; }, app_test::kProgramWaitMs))
        << "the script did not start";
    std::future<std::optional<QJsonObject>> status =
        std::async(std::launch::async, [this] { return program.ask({{"command", "status"}}, 60000); });
    const std::optional<QJsonObject> answer = status.get();
    ASSERT_TRUE(answer.has_value()) << "status went unanswered";
    EXPECT_TRUE(answer->value("enabled").toBool());
    EXPECT_EQ(childrenRunning("quillmate-js").size(), 2) << "status was answered only after the script";
    // Stopped at its time-out, a JavaScript script gives the empty text.
    waitUntil([&] { return receiver.toPlainText() == QLatin1String(" "); }, app_test::kProgramWaitMs);
    EXPECT_EQ(receiver.toPlainText(), " ");
    EXPECT_EQ(typeIntoReceiver("xjs ", "42 "), "42 ") << "the program expands on";

    // The helper that waits ends with the program.
    const QList<qint64> waiting = childrenRunning("quillmate-js");
    EXPECT_EQ(waiting.size(), 1);
    program.end(app_test::ProgramUnderTest::Ending::QuitFirst);
    for (const qint64 pid : waiting) {
        EXPECT_TRUE(waitUntil([&] { return processGone(pid); }, 10000)) << "helper " << pid << " was left";
    }
}

TEST_F(JavaScriptInTheProgram, AnImportedATextSnippetRunsOnlyOnceSwitchedOnAndAllowed) {
    QFile document(program.filePath("snips.atext"));
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.write(R"({"4": [{"99": 1, "2": "Snips", "13": [
        {"1": ["xatjs"], "3": "s", "7": "js", "4": "'A' + 6*7\n"},
        {"1": ["xatok"], "3": "t", "4": "plain"}]}]})");
    document.close();
    ASSERT_NO_FATAL_FAILURE(program.importWithExpander(document.fileName()));
    ASSERT_NO_FATAL_FAILURE(program.writeSettings("{\n\"Open Window at Start\": true\n}\n"));
    ASSERT_NO_FATAL_FAILURE(program.start());
    ASSERT_NO_FATAL_FAILURE(showReceiver());

    EXPECT_EQ(typeIntoReceiver("xatok ", "plain "), "plain ");
    // A snippet that runs a script arrives switched off.
    EXPECT_EQ(typeIntoReceiver("xatjs ", "xatjs "), "xatjs ");

    // The user switches it on in the set editor: the rule picked by typing
    // its abbreviation in the rule table, then Enable / Disable.
    Window editor = 0;
    ASSERT_TRUE(waitUntil([&] { return (editor = windowOf(program.process()->processId(), "Quillmate")) != 0; }))
        << shown();
    const app_test::ScreenRect frame = screenRect(editor);
    XSetInputFocus(display, editor, RevertToParent, CurrentTime);
    XSync(display, False);
    QTest::qWait(300);
    click(frame.x + frame.width * 3 / 4, frame.y + frame.height / 4);
    for (const KeySym symbol : {XK_x, XK_a, XK_t, XK_j, XK_s}) {
        key(symbol);
    }
    QTest::qWait(300);
    key(XK_e, true);
    QTest::qWait(500);

    // Switched on, its set, imported from a file, still holds its script.
    EXPECT_EQ(typeIntoReceiver("xatjs ", " "), " ");

    QString setID;
    for (const QJsonValue& set : script({{"command", "listSets"}}).value("sets").toArray()) {
        if (set.toObject().value("name").toString() == QLatin1String("Snips")) {
            setID = set.toObject().value("id").toString();
            EXPECT_FALSE(set.toObject().value("scriptsAllowed").toBool());
        }
    }
    ASSERT_FALSE(setID.isEmpty());
    ASSERT_TRUE(script({{"command", "allowScripts"}, {"set", setID}}).value("scriptsAllowed").toBool());
    EXPECT_EQ(typeIntoReceiver("xatjs ", "A42 "), "A42 ");
}
