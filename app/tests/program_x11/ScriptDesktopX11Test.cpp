// What the scripts of an expansion show the user in the running program: a
// script whose interpreter is missing shows the alert that says so and
// offers the installation instructions (without taking the keyboard: the
// typing test of the one keyboard shows the keys typed on stay in their
// window); under a window manager it comes up over the window typed in.
// QM_TEST_SCREENSHOTS: a folder that keeps a grab of the screen with it.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QtTest/QTest>

#include <chrono>

#include "common/TypingReceiver.h"
#include "common/ScopedEnv.h"
#include "foundation/QMURLServer.h"
#include "output_x11/Typist.h"

// Xlib names come after the Qt headers, whose names they would shadow.
#include "common/OneKeyboard.h"
#include "common/PlainXEditor.h"

using app_test::waitUntil;

namespace {

using namespace std::chrono_literals;

// The program's window whose texts include `text`, or an empty object.
QJsonObject programWindowSaying(const QJsonObject& state, const QString& text) {
    for (const QJsonValue& window : state.value("windows").toArray()) {
        if (window.toObject().value("texts").toArray().contains(text)) {
            return window.toObject();
        }
    }
    return {};
}

class ScriptDesktopOnScreen : public app_test::TypingOnScreen {
  protected:
    ScriptDesktopOnScreen() {
        ending = app_test::ProgramUnderTest::Ending::QuitFirst;
    }

    QJsonObject windowSaying(const QString& text) const {
        return programWindowSaying(state(), text);
    }
};

TEST_F(ScriptDesktopOnScreen, AMissingInterpreterIsToldInAnAlert) {
    {
        // No interpreter can be found where the program looks for one.
        ASSERT_TRUE(QDir().mkpath(program.filePath("no-programs")));
        const app_test::ScopedEnv path("PATH", program.filePath("no-programs").toLocal8Bit());
        ASSERT_NO_FATAL_FAILURE(program.start());
    }
    const QString setID = script({{"command", "addSet"}, {"name", "Scripts"}}).value("id").toString();
    ASSERT_FALSE(setID.isEmpty());
    ASSERT_TRUE(script({{"command", "addRule"},
                        {"set", setID},
                        {"abbreviation", "xphp"},
                        {"expansion", "{/PHP echo 1;}"},
                        {"wholeWord", true}})
                    .value("ok")
                    .toBool());

    ASSERT_NO_FATAL_FAILURE(app_test::showWithKeyboard(receiver, display, &typist));
    ASSERT_TRUE(typist.type(QStringLiteral("xphp "), 20ms));

    QJsonObject alert;
    EXPECT_TRUE(waitUntil([&] { return !(alert = windowSaying("PHP is not available.")).isEmpty(); }, app_test::kProgramWaitMs))
        << QJsonDocument(state()).toJson(QJsonDocument::Compact).toStdString();
    EXPECT_TRUE(alert.value("buttons").toObject().contains("More…"));
    EXPECT_TRUE(alert.value("buttons").toObject().contains("OK"));
}

// Under a window manager the alert comes up over the window the person
// types in (not in the middle of the screen), and the keys typed after it
// still go to that window. The window is another program's, away from the
// screen's middle; both are read from the server.
class AlertOverTheWindowTypedIn : public app_test::ProgramOnScreen {
  protected:
    AlertOverTheWindowTypedIn() : ProgramOnScreen(qgetenv("QM_TEST_WM_DISPLAY")) {}
    QJsonObject windowSaying(const QString& text) const {
        return programWindowSaying(state(), text);
    }
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QM_TEST_WM_DISPLAY")) {
            GTEST_SKIP() << "QM_TEST_WM_DISPLAY names no X server";
        }
        ASSERT_NO_FATAL_FAILURE(ProgramOnScreen::SetUp());
        program.setDisplay(qEnvironmentVariable("QM_TEST_WM_DISPLAY"));
        ending = app_test::ProgramUnderTest::Ending::QuitFirst;
    }
};

TEST_F(AlertOverTheWindowTypedIn, TheMissingInterpretersAlertComesUpOverTheWindowTypedIn) {
    ASSERT_NO_FATAL_FAILURE(program.writeSettings(R"({
"Open Window at Start": false,
"updateServerHost": "127.0.0.1:9"
}
)"));
    {
        ASSERT_TRUE(QDir().mkpath(program.filePath("no-programs")));
        const app_test::ScopedEnv path("PATH", program.filePath("no-programs").toLocal8Bit());
        ASSERT_NO_FATAL_FAILURE(program.start());
    }
    const QString setID =
        script({{"command", "addSet"}, {"name", "Scripts"}}).value("id").toString();
    ASSERT_FALSE(setID.isEmpty());
    ASSERT_TRUE(script({{"command", "addRule"},
                        {"set", setID},
                        {"abbreviation", "xphp"},
                        {"expansion", "{/PHP echo 1;}"},
                        {"wholeWord", true}})
                    .value("ok")
                    .toBool());

    const QByteArray server = qgetenv("QM_TEST_WM_DISPLAY");
    app_test::PlainXEditor editor(server.constData());
    ASSERT_TRUE(editor.ready());
    XMoveWindow(display, editor.window(), 90, 70);
    XSync(display, False);
    const auto editorArea = [&] {
        const app_test::ScreenRect rect = screenRect(editor.window());
        return QRect(rect.x, rect.y, rect.width, rect.height);
    };
    ASSERT_TRUE(waitUntil([&] { return isViewable(editor.window()) && editorArea().x() < 200; }));
    app_test::activateWithWindowManager(display, editor.window());
    ASSERT_TRUE(waitUntil([&] { return app_test::keysGoTo(display, editor.window()); }));

    OneKeyboard person(server);
    ASSERT_TRUE(person.ready());
    person.useLayout("us", 0, false);
    ASSERT_TRUE(person.type(QStringLiteral("xphp "), 20ms));
    Window alert = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QJsonObject shown = windowSaying("PHP is not available.");
            alert = Window(shown.value("id").toString().toULongLong());
            return alert != 0 && isViewable(alert);
        },
        app_test::kProgramWaitMs))
        << shown();
    // Read from the server until it stands centred over the window typed in
    // (a window manager may still move it once it is shown).
    QRect alertArea;
    QRect typedIn;
    const bool centred = waitUntil(
        [&] {
            const app_test::ScreenRect placed = screenRect(alert);
            alertArea = QRect(placed.x, placed.y, placed.width, placed.height);
            typedIn = editorArea();
            const QPoint off = alertArea.center() - typedIn.center();
            return qAbs(off.x()) <= 2 && qAbs(off.y()) <= 2;
        },
        app_test::kProgramWaitMs);
    keepScreen(wholeScreen(), "missing-interpreter-alert");
    EXPECT_TRUE(centred) << "alert " << alertArea.x() << "," << alertArea.y() << " "
                         << alertArea.width() << "x" << alertArea.height() << ", window typed in "
                         << typedIn.x() << "," << typedIn.y() << " " << typedIn.width() << "x"
                         << typedIn.height();

    // It took no keys: the next ones reach the window typed in.
    EXPECT_TRUE(app_test::keysGoTo(display, editor.window()));
    ASSERT_TRUE(person.type(QStringLiteral("ok"), 20ms));
    EXPECT_TRUE(waitUntil([&] { return editor.text() == "xphp ok"; }))
        << editor.text().toStdString();
}

}  // namespace
