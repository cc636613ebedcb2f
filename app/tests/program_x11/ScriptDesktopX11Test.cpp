// What the scripts of an expansion show the user in the running program: a
// script whose interpreter is missing brings the set editor forward with the
// alert that says so and offers the installation instructions.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QtTest/QTest>

#include <chrono>

#include "common/ProgramUnderTest.h"
#include "common/ScopedEnv.h"
#include "foundation/QMURLServer.h"
#include "output_x11/Typist.h"

using app_test::waitUntil;

namespace {

using namespace std::chrono_literals;

class ScriptDesktopOnScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(program.prepareHome());
        controller = XOpenDisplay(qgetenv("QM_TEST_DISPLAY").constData());
        ASSERT_NE(controller, nullptr);
        ASSERT_TRUE(typist.ready());
        typist.useLayout("us", 0, false);
    }
    void TearDown() override {
        program.end(app_test::ProgramUnderTest::Ending::QuitFirst);
        if (controller != nullptr) {
            XCloseDisplay(controller);
        }
    }

    QJsonObject script(const QJsonObject& request) {
        const auto reply =
            QMURLServer::sendScript(QJsonDocument(request).toJson(QJsonDocument::Compact), 5000,
                                    QDir(program.runtime()).filePath("Quillmate/commands"));
        return reply ? QJsonDocument::fromJson(*reply).object() : QJsonObject{};
    }
    QJsonObject state() const { return program.ask({{"command", "windows"}}).value_or(QJsonObject{}); }
    // The window whose texts include `text`, or an empty object.
    QJsonObject windowSaying(const QString& text) const {
        for (const QJsonValue& window : state().value("windows").toArray()) {
            if (window.toObject().value("texts").toArray().contains(text)) {
                return window.toObject();
            }
        }
        return {};
    }

    app_test::ProgramUnderTest program;
    Typist typist{qgetenv("QM_TEST_DISPLAY")};
    Display* controller = nullptr;
    QPlainTextEdit receiver;
};

TEST_F(ScriptDesktopOnScreen, AMissingInterpreterIsToldInAnAlertOverTheSetEditor) {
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

    receiver.resize(400, 200);
    receiver.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
    XSetInputFocus(controller, Window(receiver.winId()), RevertToParent, CurrentTime);
    XSync(controller, False);
    typist.focus(receiver.winId());
    ASSERT_TRUE(waitUntil([&] { return receiver.hasFocus(); }, 5000));
    ASSERT_TRUE(typist.type(QStringLiteral("xphp "), 20ms));

    QJsonObject alert;
    EXPECT_TRUE(waitUntil([&] { return !(alert = windowSaying("PHP is not available.")).isEmpty(); }, 10000))
        << QJsonDocument(state()).toJson(QJsonDocument::Compact).toStdString();
    EXPECT_TRUE(alert.value("buttons").toObject().contains("More…"));
    EXPECT_TRUE(alert.value("buttons").toObject().contains("OK"));
}

}  // namespace
