// The running program and a set imported by the command-line expander into
// the same data folder: typed at a second keyboard, the set's rule expands
// without running its script, until the user allows the set's scripts.
#include <gtest/gtest.h>

#include "common/TypingReceiver.h"
#include "foundation/QMURLServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>

#include <chrono>

#include "output_x11/Typist.h"

namespace {

using namespace std::chrono_literals;

class ForeignScripts : public app_test::TypingOnScreen {
  protected:
    ForeignScripts() {
        ending = app_test::ProgramUnderTest::Ending::QuitFirst;
        usLayoutAtStart = false;
    }

    // Types the text into an empty receiver and waits for what arrives.
    QString typeIntoReceiver(const QString& text, const QString& wanted) {
        receiver.clear();
        XSetInputFocus(display, Window(receiver.winId()), RevertToParent, CurrentTime);
        XSync(display, False);
        typist.focus(receiver.winId());
        EXPECT_TRUE(app_test::waitUntil([&] { return receiver.hasFocus(); }, app_test::kProgramWaitMs));
        typist.key(9, true);  // Escape: the typing buffer starts afresh
        typist.key(9, false);
        typist.flush();
        QTest::qWait(50);
        EXPECT_TRUE(typist.type(text, 20ms));
        app_test::waitUntil([&] { return receiver.toPlainText() == wanted; }, app_test::kProgramWaitMs);
        QTest::qWait(300);
        return receiver.toPlainText();
    }
};

}  // namespace

TEST_F(ForeignScripts, ASetImportedOnTheCommandLineRunsNoScriptUntilAllowed) {
    const QString marker = program.filePath("PWNED");
    QFile rules(program.filePath("cli.csv"));
    ASSERT_TRUE(rules.open(QIODevice::WriteOnly));
    rules.write(QStringLiteral("xclish,\"{/Shell touch %1}CLI\"\n").arg(marker).toUtf8());
    rules.close();
    ASSERT_NO_FATAL_FAILURE(program.importWithExpander(rules.fileName()));

    ASSERT_NO_FATAL_FAILURE(program.start());
    receiver.resize(500, 200);
    receiver.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
    typist.useLayout("us", 0, false);

    EXPECT_EQ(typeIntoReceiver(QStringLiteral("xclish "), QStringLiteral("CLI ")), QStringLiteral("CLI "));
    EXPECT_FALSE(QFile::exists(marker)) << "the imported set's script ran";

    QString setID;
    for (const QJsonValue& set : script({{"command", "listSets"}}).value("sets").toArray()) {
        if (set.toObject().value("name").toString() == QLatin1String("cli")) {
            setID = set.toObject().value("id").toString();
            EXPECT_FALSE(set.toObject().value("scriptsAllowed").toBool());
        }
    }
    ASSERT_FALSE(setID.isEmpty());
    ASSERT_TRUE(script({{"command", "allowScripts"}, {"set", setID}}).value("scriptsAllowed").toBool());

    EXPECT_EQ(typeIntoReceiver(QStringLiteral("xclish "), QStringLiteral("CLI ")), QStringLiteral("CLI "));
    EXPECT_TRUE(app_test::waitUntil([&] { return QFile::exists(marker); }, app_test::kProgramWaitMs)) << "the allowed script did not run";
}
