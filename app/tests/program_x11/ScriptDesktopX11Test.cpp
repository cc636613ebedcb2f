// What the scripts of an expansion show the user in the running program: a
// script whose interpreter is missing shows the alert that says so and
// offers the installation instructions (without taking the keyboard: the
// typing test of the one keyboard shows the keys typed on stay in their
// window).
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

using app_test::waitUntil;

namespace {

using namespace std::chrono_literals;

class ScriptDesktopOnScreen : public app_test::TypingOnScreen {
  protected:
    ScriptDesktopOnScreen() {
        ending = app_test::ProgramUnderTest::Ending::QuitFirst;
    }

    // The window whose texts include `text`, or an empty object.
    QJsonObject windowSaying(const QString& text) const {
        for (const QJsonValue& window : state().value("windows").toArray()) {
            if (window.toObject().value("texts").toArray().contains(text)) {
                return window.toObject();
            }
        }
        return {};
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

}  // namespace
