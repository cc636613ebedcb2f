// What the running program tells scripts about the expansion in progress:
// the whole-word terminator typed after its abbreviation while an input form
// of the expansion is open, and nothing once it ended.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QtTest/QTest>

#include <chrono>

#include "common/ProgramUnderTest.h"
#include "foundation/QMURLServer.h"
#include "output_x11/Typist.h"

using app_test::waitUntil;

namespace {

using namespace std::chrono_literals;

class ExpansionInProgress : public ::testing::Test {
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
    Window coreFocus() const {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(controller, &focus, &revert);
        return focus;
    }
    QString terminator() const {
        const auto reply = program.ask({{"command", "currentTerminator"}});
        return reply ? reply->value("terminator").toString() : QStringLiteral("(no answer)");
    }

    app_test::ProgramUnderTest program;
    Typist typist{qgetenv("QM_TEST_DISPLAY")};
    Display* controller = nullptr;
    QPlainTextEdit receiver;
};

TEST_F(ExpansionInProgress, ScriptsReadTheTerminatorWhileTheFormIsOpen) {
    ASSERT_NO_FATAL_FAILURE(program.start());
    const QString setID = script({{"command", "addSet"}, {"name", "Forms"}}).value("id").toString();
    ASSERT_FALSE(setID.isEmpty());
    ASSERT_TRUE(script({{"command", "addRule"},
                        {"set", setID},
                        {"abbreviation", "xtf"},
                        {"expansion", "Name: {{?Your name}}!"},
                        {"wholeWord", true}})
                    .value("ok")
                    .toBool());
    EXPECT_EQ(terminator(), "");

    receiver.resize(400, 200);
    receiver.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
    const Window receiverWindow = Window(receiver.winId());
    XSetInputFocus(controller, receiverWindow, RevertToParent, CurrentTime);
    XSync(controller, False);
    typist.focus(receiverWindow);
    ASSERT_TRUE(waitUntil([&] { return receiver.hasFocus(); }, 5000));

    for (const char* typed : {"xtf;", "xtf "}) {
        SCOPED_TRACE(typed);
        receiver.clear();
        ASSERT_TRUE(typist.type(QString::fromLatin1(typed), 20ms));
        ASSERT_TRUE(waitUntil([&] { return coreFocus() != receiverWindow && coreFocus() > 1; }, 10000))
            << "no form took the keyboard";
        EXPECT_EQ(terminator(), QString(QChar::fromLatin1(typed[3])));
        // The form is cancelled: the expansion ended.
        XTestFakeKeyEvent(controller, XKeysymToKeycode(controller, XK_Escape), True, CurrentTime);
        XTestFakeKeyEvent(controller, XKeysymToKeycode(controller, XK_Escape), False, CurrentTime);
        XSync(controller, False);
        ASSERT_TRUE(waitUntil([&] { return coreFocus() == receiverWindow; }, 10000));
        EXPECT_TRUE(waitUntil([&] { return terminator().isEmpty(); }, 5000)) << terminator().toStdString();
        typist.focus(receiverWindow);
        QTest::qWait(300);
    }
}

}  // namespace
