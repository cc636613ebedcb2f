// Typing in the running program's own windows never expands, on a bare X
// server (where the root's active window may name a window of someone else,
// left there long ago) as under a window manager; typing in a window of
// another program right after still does.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QtTest/QTest>

#include <chrono>

#include <unistd.h>

#include "common/ProgramOnScreen.h"
#include "common/TypingReceiver.h"
#include "foundation/QMURLServer.h"
#include "output_x11/Typist.h"

using app_test::waitUntil;

namespace {

using namespace std::chrono_literals;

class OwnWindows : public app_test::ProgramOnScreen, public ::testing::WithParamInterface<const char*> {
  protected:
    OwnWindows() : ProgramOnScreen(qgetenv(GetParam())) {}

    void SetUp() override {
        if (qgetenv(GetParam()).isEmpty()) {
            GTEST_SKIP() << GetParam() << " names no X server";
        }
        ASSERT_NO_FATAL_FAILURE(ProgramOnScreen::SetUp());
        program.setDisplay(QString::fromLocal8Bit(qgetenv(GetParam())));
        ASSERT_NO_FATAL_FAILURE(program.writeSettings(R"({
"Open Window at Start": true,
"updateServerHost": "127.0.0.1:9"
}
)"));
    }
    void TearDown() override {
        if (stale != 0) {
            // The tests after this one find the server as it was.
            XDeleteProperty(display, DefaultRootWindow(display),
                            XInternAtom(display, "_NET_ACTIVE_WINDOW", False));
            XDestroyWindow(display, stale);
            XSync(display, False);
        }
        ProgramOnScreen::TearDown();
    }

    bool bare() const { return qgetenv(GetParam()) == qgetenv("DISPLAY"); }


    // What earlier clients leave on a server without a window manager: the
    // root names a window of another process as the active one.
    void leaveStaleActiveWindow() {
        stale = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
        const long pid = ::getpid();
        XChangeProperty(display, stale, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
        const long window = long(stale);
        XChangeProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False),
                        XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&window), 1);
        XSync(display, False);
    }

    Window stale = 0;
};

TEST_P(OwnWindows, TypingInTheSearchFieldIsNeverExpanded) {
    if (bare()) {
        leaveStaleActiveWindow();
    }
    QProcess* instance = program.launch();
    ASSERT_TRUE(program.waitUntilExpanding()) << instance->readAllStandardError().toStdString();
    const QString setID = script({{"command", "addSet"}, {"name", "Own"}}).value("id").toString();
    ASSERT_FALSE(setID.isEmpty());
    ASSERT_TRUE(script({{"command", "addRule"},
                        {"set", setID},
                        {"abbreviation", "xwa"},
                        {"expansion", "watch"},
                        {"wholeWord", true}})
                    .value("ok")
                    .toBool());

    Window editor = 0;
    ASSERT_TRUE(waitUntil([&] { return (editor = windowTitled("Quillmate")) != 0; })) << shown();
    XRaiseWindow(display, editor);
    XSetInputFocus(display, editor, RevertToParent, CurrentTime);
    XSync(display, False);
    QTest::qWait(300);
    const QJsonArray search = state().value("toolbar").toObject().value("Search").toArray();
    ASSERT_EQ(search.size(), 4) << shown();
    click(search[0].toInt() + search[2].toInt() / 2, search[1].toInt() + search[3].toInt() / 2);
    ASSERT_TRUE(waitUntil([&] { return state().value("focus").toString() == "searchField"; }, app_test::kProgramWaitMs)) << shown();

    // A person types at a keyboard of their own.
    Typist typist{qgetenv(GetParam())};
    ASSERT_TRUE(typist.ready());
    typist.useLayout("us", 0, false);
    typist.focus(editor);
    ASSERT_TRUE(typist.type(QStringLiteral("xwa "), 20ms));
    ASSERT_TRUE(waitUntil([&] { return state().value("search").toString().size() >= 3; }, app_test::kProgramWaitMs)) << shown();
    // Long enough for an expansion to have replaced it.
    QTest::qWait(1000);
    EXPECT_EQ(state().value("search").toString().trimmed(), "xwa") << shown();

    if (!bare()) {
        return;  // the receiver below lives on the tests' own server
    }
    // The keyboard goes to a window of another program: there it expands.
    QPlainTextEdit receiver;
    ASSERT_NO_FATAL_FAILURE(app_test::showWithKeyboard(receiver, display, &typist));
    ASSERT_TRUE(typist.type(QStringLiteral("xwa "), 20ms));
    EXPECT_TRUE(waitUntil([&] { return receiver.toPlainText() == "watch "; }, app_test::kProgramWaitMs))
        << receiver.toPlainText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Servers, OwnWindows, ::testing::Values("QM_TEST_DISPLAY", "QM_TEST_WM_DISPLAY"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "Bare" : "WindowManager");
                         });

}  // namespace
