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

#include "common/TypingReceiver.h"
#include "foundation/QMURLServer.h"
#include "output_x11/Typist.h"

using app_test::waitUntil;

namespace {

using namespace std::chrono_literals;

class ExpansionInProgress : public app_test::TypingOnScreen {
  protected:
    ExpansionInProgress() {
        ending = app_test::ProgramUnderTest::Ending::QuitFirst;
    }

    Window coreFocus() const {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        return focus;
    }
    QString terminator() const {
        const auto reply = program.ask({{"command", "currentTerminator"}});
        return reply ? reply->value("terminator").toString() : QStringLiteral("(no answer)");
    }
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
    XSetInputFocus(display, receiverWindow, RevertToParent, CurrentTime);
    XSync(display, False);
    typist.focus(receiverWindow);
    ASSERT_TRUE(waitUntil([&] { return receiver.hasFocus(); }, app_test::kProgramWaitMs));

    for (const char* typed : {"xtf;", "xtf "}) {
        SCOPED_TRACE(typed);
        receiver.clear();
        ASSERT_TRUE(typist.type(QString::fromLatin1(typed), 20ms));
        ASSERT_TRUE(waitUntil([&] { return coreFocus() != receiverWindow && coreFocus() > 1; }, app_test::kProgramWaitMs))
            << "no form took the keyboard";
        EXPECT_EQ(terminator(), QString(QChar::fromLatin1(typed[3])));
        // The form is cancelled: the expansion ended.
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Escape), True, CurrentTime);
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Escape), False, CurrentTime);
        XSync(display, False);
        ASSERT_TRUE(waitUntil([&] { return coreFocus() == receiverWindow; }, app_test::kProgramWaitMs));
        EXPECT_TRUE(waitUntil([&] { return terminator().isEmpty(); }, app_test::kProgramWaitMs)) << terminator().toStdString();
        typist.focus(receiverWindow);
        QTest::qWait(300);
    }
}

}  // namespace
