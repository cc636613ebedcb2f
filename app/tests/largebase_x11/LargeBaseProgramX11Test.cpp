// A large base in the running program: a private home whose store holds
// ten sets of many rules, the program started as a user starts it, and a
// person typing a rule of the last set on a second keyboard into a window,
// again each second as a person would, until it expands: it must expand,
// every start (a large base once never did). Typed on the person's one
// keyboard from before the launch, it expands as soon as the core has read
// the rules, before the set list and the windows over it are made.
#include <gtest/gtest.h>

#include "common/ProgramStore.h"
#include "common/ProgramUnderTest.h"
#include "common/TypingReceiver.h"
#include "model/storage/QMCore.h"
#include "output_x11/Typist.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QtTest/QTest>

#include "common/OneKeyboard.h"

#include <X11/Xlib.h>

using app_test::ProgramUnderTest;

namespace {

// Ten sets either way. A sanitizer build pays about five times over for the
// core's import of each rule and the program's load: 20,000 rules took 167 s
// to import and 58 s to start at the lowest priority on a loaded machine, so
// there the base is half as large. The test has an area of its own, so
// that its time does not count against the other program tests'.
constexpr int kLargeBaseSets = 10;
#if defined(__SANITIZE_ADDRESS__)
constexpr int kLargeBaseRulesPerSet = 1000;
#else
constexpr int kLargeBaseRulesPerSet = 2000;
#endif

class LargeBaseProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(program.prepareHome());
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        program.writeSettings(QJsonDocument(QJsonObject{{"demoSetsInstalled", true}}).toJson());
        ASSERT_NO_FATAL_FAILURE(writeLargeBase());
    }
    void TearDown() override {
        program.end(ProgramUnderTest::Ending::QuitFirst);
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }

    // Ten sets of distinct rules in the private home's store, each imported
    // by the core from a CSV file as an import of the user's would; the last
    // set ends with "brb".
    void writeLargeBase() {
        app_test::writeIntoProgramStore(program, [&] { writeLargeBaseSets(); });
    }
    void writeLargeBaseSets() {
        for (int s = 0; s < kLargeBaseSets; ++s) {
            QByteArray csv;
            for (int r = 0; r < kLargeBaseRulesPerSet; ++r) {
                csv += QStringLiteral("q%1x%2z,expansion %2 of set %1\n").arg(s).arg(r).toUtf8();
            }
            if (s == kLargeBaseSets - 1) {
                csv += "brb,be right back\n";
            }
            const QString path = program.filePath(QStringLiteral("Large %1.csv").arg(s));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(csv), csv.size());
            file.close();
            const QString answer =
                QMCore::importCSVFileOptions(path, QStringLiteral("{\"has_header\": false}"));
            ASSERT_TRUE(answer.contains("imported_sets")) << answer.toStdString();
        }
    }

    ProgramUnderTest program;
    Display* display = nullptr;
};

}  // namespace

TEST_F(LargeBaseProgram, ARuleOfTheLastSetExpandsSoonAfterTheStart) {
    // The second keyboard is there before the program starts, as a person's is.
    Typist typist(qgetenv("DISPLAY"));
    ASSERT_TRUE(typist.ready());
    ASSERT_NO_FATAL_FAILURE(program.start());
    // The sets are listed once the start made the set list: on a busy
    // machine a sanitizer build takes many seconds over it.
    const auto sets = program.ask({{"command", "ruleSets"}}, app_test::kProgramWaitMs);
    ASSERT_TRUE(sets);
    ASSERT_TRUE(QJsonDocument(*sets).toJson().contains("Large 9"))
        << QJsonDocument(*sets).toJson().toStdString();

    QPlainTextEdit receiver;
    // Both keyboards' focus: the program reads the window in front from the first.
    ASSERT_NO_FATAL_FAILURE(
        app_test::showWithKeyboard(receiver, display, &typist, QSize(600, 200)));

    // As the user would: "brb" and a space, again each second until it
    // expands; a line break between tries keeps each try a word of its own.
    bool expanded = false;
    for (int attempt = 0; attempt < 30 && !expanded; ++attempt) {
        ASSERT_TRUE(typist.type("brb ", std::chrono::milliseconds(20)));
        expanded = app_test::waitUntil(
            [&] { return receiver.toPlainText().endsWith("be right back "); }, 1000);
        if (!expanded) {
            ASSERT_TRUE(typist.type("\n"));
        }
    }
    EXPECT_TRUE(expanded) << receiver.toPlainText().replace('\n', "\\n").toStdString();
    // Every try ended with a line break or the expansion: one expansion, no stray text.
    EXPECT_TRUE(receiver.toPlainText().endsWith("\nbe right back ") ||
                receiver.toPlainText() == "be right back ")
        << receiver.toPlainText().replace('\n', "\\n").toStdString();
}

TEST_F(LargeBaseProgram, KeysTypedFromBeforeTheLaunchExpandOnceTheRulesAreInBeforeTheSetList) {
    // The person's one keyboard types into a window that has its focus
    // before the program starts.
    OneKeyboard keyboard(qgetenv("DISPLAY"));
    ASSERT_TRUE(keyboard.ready());
    QPlainTextEdit receiver;
    ASSERT_NO_FATAL_FAILURE(
        app_test::showWithKeyboard(receiver, display, nullptr, QSize(600, 200)));
    keyboard.useLayout("us", 0, false);

    // The program's step that makes the set list (and the windows over it)
    // waits until this file is there.
    const QString setListGoes = program.filePath("set-list-goes");
    QProcess* running =
        program.launchWrapped({"env", "QM_TEST_HOLD_SET_LIST_UNTIL=" + setListGoes});
    const auto expanded = [&] { return receiver.toPlainText().contains("be right back"); };
    QElapsedTimer typing;
    typing.start();
    while (!expanded() && running->state() != QProcess::NotRunning &&
           typing.elapsed() < app_test::kProgramWaitMs) {
        // A word of its own each time: a space before it.
        ASSERT_TRUE(keyboard.type(" brb "));
        app_test::waitUntil(expanded, 100, 20);
    }
    EXPECT_TRUE(expanded()) << receiver.toPlainText().right(300).toStdString()
                            << "; standard error: "
                            << running->readAllStandardError().right(3000).toStdString();
    // Expanding, while the set list is still held back: what needs the sets
    // waits for it.
    const auto status = program.ask({{"command", "status"}}, 30000);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->value("enabled").toBool()) << QJsonDocument(*status).toJson().toStdString();
    EXPECT_FALSE(program.ask({{"command", "ruleSets"}}, 300))
        << "the set list was made before it was let go";

    // Let go, the rest of the start comes, and the sets are listed.
    QFile go(setListGoes);
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    go.close();
    const auto sets = program.ask({{"command", "ruleSets"}}, app_test::kProgramWaitMs);
    ASSERT_TRUE(sets);
    EXPECT_TRUE(QJsonDocument(*sets).toJson().contains("Large 9"))
        << QJsonDocument(*sets).toJson().toStdString();
}

TEST_F(LargeBaseProgram, WhileThePersonTypesFromTheLaunchTheSetListWaitsForTheFirstExpansion) {
    OneKeyboard keyboard(qgetenv("DISPLAY"));
    ASSERT_TRUE(keyboard.ready());
    QPlainTextEdit receiver;
    ASSERT_NO_FATAL_FAILURE(
        app_test::showWithKeyboard(receiver, display, nullptr, QSize(600, 200)));
    keyboard.useLayout("us", 0, false);

    // The start's steps on standard error, to tell which came first.
    QProcess* running = program.launchWrapped({"env", "QM_DEBUG_START=1"});
    const auto expanded = [&] { return receiver.toPlainText().contains("be right back"); };
    QElapsedTimer typing;
    typing.start();
    while (!expanded() && running->state() != QProcess::NotRunning &&
           typing.elapsed() < app_test::kProgramWaitMs) {
        ASSERT_TRUE(keyboard.type(" brb "));
        app_test::waitUntil(expanded, 100, 20);
    }
    ASSERT_TRUE(expanded()) << receiver.toPlainText().right(300).toStdString();
    QByteArray trace;
    ASSERT_TRUE(app_test::waitUntil(
        [&] {
            trace += running->readAllStandardError();
            return trace.contains("start: start finished");
        },
        app_test::kProgramWaitMs))
        << trace.right(3000).toStdString();
    // Making the set list and the set editor holds the main thread, and the
    // keys with it: they come after the first expansion, not before.
    const qsizetype firstExpansion = trace.indexOf("start: first expansion recorded");
    const qsizetype setList = trace.indexOf("start: set list start");
    ASSERT_GE(firstExpansion, 0) << trace.toStdString();
    ASSERT_GE(setList, 0) << trace.toStdString();
    EXPECT_LT(firstExpansion, setList) << trace.toStdString();
    // And the sets are listed afterwards all the same.
    const auto sets = program.ask({{"command", "ruleSets"}}, app_test::kProgramWaitMs);
    ASSERT_TRUE(sets);
    EXPECT_TRUE(QJsonDocument(*sets).toJson().contains("Large 9"));
}
