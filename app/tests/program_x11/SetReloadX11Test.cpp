// The running program's sets loaded anew while its windows show them: a
// first start over a fresh home keeps the sets it loaded (its own writes are
// no outside change), another writer's change reloads them under the open
// set editor while the control socket asks about the windows and opens the
// editor, and a reload waits while quick define is open and runs once it
// closes. The test build's sanitizer reports any use of a freed set on the
// program's standard error.
#include <gtest/gtest.h>

#include "common/ProgramStore.h"
#include "common/ProgramUnderTest.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest/QTest>

#include "common/X11Pointer.h"

#include <X11/Xlib.h>

#include "platform/x11/X11IdleTime.h"

using app_test::ProgramUnderTest;
using app_test::waitUntil;

namespace {

const char* const kEditorAtStart = R"({
"Open Window at Start": true,
"updateServerHost": "127.0.0.1:9"
}
)";

// The core's own line when its poll finds the database written by someone else.
const char* const kOutsideChangeSeen = "local quillmate database changed at";

class SetReload : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(program.prepareHome());
        ASSERT_NO_FATAL_FAILURE(program.writeSettings(kEditorAtStart));
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        program.end(ProgramUnderTest::Ending::Kill);
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }

    void launch() {
        QProcess* instance = program.launch();
        ASSERT_TRUE(program.waitUntilExpanding()) << instance->readAllStandardError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return state().value("shownRules").toInt() > 0; })) << shown();
    }
    QJsonObject state() const { return program.windowsState(); }
    std::string shown() const { return program.windowsShown(); }
    Window windowTitled(const QString& title) const { return Window(program.windowTitled(title)); }
    bool holdsSet(const QString& name) const {
        const auto reply = program.ask({{"command", "ruleSets"}}, app_test::kProgramWaitMs);
        for (const QJsonValue& set : reply.value_or(QJsonObject{}).value("sets").toArray()) {
            if (set.toObject().value("name").toString() == name) {
                return true;
            }
        }
        return false;
    }
    QByteArray coreLog() const {
        QFile log(program.filePath("data/Quillmate/AppData/logs/quillmate.log"));
        return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    }
    // What the program printed so far, kept for the checks at the end.
    QByteArray errors() {
        if (QProcess* process = program.process()) {
            errors_ += process->readAllStandardError();
        }
        return errors_;
    }
    void expectSound() {
        ASSERT_NE(program.process(), nullptr);
        EXPECT_EQ(program.process()->state(), QProcess::Running);
        const QByteArray text = errors();
        EXPECT_FALSE(text.contains("AddressSanitizer")) << text.right(6000).toStdString();
    }

    ProgramUnderTest program;
    Display* display = nullptr;
    QByteArray errors_;
};

}  // namespace

TEST_F(SetReload, AFirstStartKeepsItsSetsAndAnOutsideChangeReloadsUnderTheOpenEditor) {
    ASSERT_NO_FATAL_FAILURE(launch());
    const QString selected = state().value("selectedSet").toString();
    ASSERT_FALSE(selected.isEmpty()) << shown();
    // The core is polled every 5 s: the first start's own writes (the demo
    // sets, their IDs and origins) are not taken for another writer's.
    QTest::qWait(6000);
    EXPECT_FALSE(coreLog().contains(kOutsideChangeSeen));
    ASSERT_NO_FATAL_FAILURE(expectSound());

    ASSERT_NO_FATAL_FAILURE(
        app_test::writePlainTextSet(program, "Outside", {{"osx", "written by another program"}}));
    // The reload comes once the user has been idle a while; the editor is
    // asked about and opened all along.
    const bool reloaded = waitUntil([&] {
        program.ask({{"command", "open"}});
        return !state().isEmpty() && holdsSet("Outside");
    }, 60000, 200);
    ASSERT_TRUE(reloaded) << shown() << errors().right(4000).toStdString();
    for (int round = 0; round < 10; ++round) {
        program.ask({{"command", "open"}});
        state();
        QTest::qWait(50);
    }
    // The editor shows the new objects of the same set.
    const QJsonObject after = state();
    EXPECT_EQ(after.value("selectedSet").toString(), selected) << shown();
    EXPECT_GT(after.value("shownRules").toInt(), 0);
    ASSERT_NO_FATAL_FAILURE(expectSound());
}

TEST_F(SetReload, AReloadWaitsWhileQuickDefineIsOpenAndRunsOnceItCloses) {
    ASSERT_NO_FATAL_FAILURE(launch());
    QGuiApplication::clipboard()->setText("see you soon", QClipboard::Clipboard);
    ASSERT_TRUE(program.ask({{"command", "quickDefineClipboard"}}));
    Window define = 0;
    ASSERT_TRUE(waitUntil([&] { return (define = windowTitled("Define a Rule")) != 0; })) << shown();

    ASSERT_NO_FATAL_FAILURE(
        app_test::writePlainTextSet(program, "Outside", {{"osx", "written by another program"}}));
    QElapsedTimer sinceWrite;
    sinceWrite.start();
    // The poll (every 5 s) has had its chance to see the change and the
    // user has been idle long enough: only the open window holds the reload
    // back, over more than one check (2 s each).
    platform::x11::X11IdleTime idle{qgetenv("DISPLAY")};
    ASSERT_TRUE(waitUntil([&] { return sinceWrite.elapsed() > 6000 && idle.idleSeconds() > 11.0; }, 60000, 200))
        << idle.idleSeconds();
    QTest::qWait(4500);
    EXPECT_FALSE(holdsSet("Outside"));
    EXPECT_NE(windowTitled("Define a Rule"), Window(0)) << shown();

    app_test::closeWithWindowManager(display, define);
    EXPECT_TRUE(waitUntil([&] { return windowTitled("Define a Rule") == 0; }, app_test::kProgramWaitMs)) << shown();
    EXPECT_TRUE(waitUntil([&] { return holdsSet("Outside"); }, app_test::kProgramWaitMs)) << errors().right(4000).toStdString();
    ASSERT_NO_FATAL_FAILURE(expectSound());
}
