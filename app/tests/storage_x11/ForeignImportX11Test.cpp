// Another process imports rules into the running program's own database
// through the core's interface (this test process, and the command-line
// expander as a user runs it): the program takes them in within its poll,
// without a restart, and they reach its typing road.
#include <gtest/gtest.h>

#include "common/ProgramUnderTest.h"
#include "quillmate/QuillmateCoreWrapper.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QPlainTextEdit>
#include <QProcess>

namespace {

TEST(ForeignImport, RulesImportedByAnotherProcessReachTheRunningProgram) {
    app_test::ProgramUnderTest program;
    ASSERT_NO_FATAL_FAILURE(program.prepareHome());
    ASSERT_NO_FATAL_FAILURE(program.start());
    const auto setCount = [&program] {
        const auto sets = program.ask({{"command", "ruleSets"}}, app_test::kProgramWaitMs);
        return sets ? sets->value("sets").toArray().size() : -1;
    };
    const qsizetype before = setCount();
    ASSERT_GE(before, 0);

    // This test process is the other program: it opens the same base folder.
    const QString base = program.filePath("data/Quillmate");
    ASSERT_EQ(quillmate::QuillmateCoreWrapper::setQuillmateBaseDir(base.toStdString()), 0);
    const QString csv = program.filePath("imported.csv");
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("zqimp,imported by another process\n");
    file.close();
    const auto imported = quillmate::QuillmateCoreWrapper::importCSVFileOptions(
        csv.toStdString(), R"({"has_header": false})");
    ASSERT_TRUE(imported.has_value());
    ASSERT_NE(imported->find("rule"), std::string::npos) << *imported;

    // The poll (5 s), the check's delay (2 s) and the wait for an idle user
    // (10 s since the test's server started) bound the time.
    EXPECT_TRUE(app_test::waitUntil([&] { return setCount() > before; }, 30000))
        << "the imported set never reached the program";
    program.end(app_test::ProgramUnderTest::Ending::QuitFirst);
}

TEST(ForeignImport, RuleImportedByTheCommandLineExpanderExpandsInTheRunningProgram) {
    app_test::ProgramUnderTest program;
    ASSERT_NO_FATAL_FAILURE(program.prepareHome());
    ASSERT_NO_FATAL_FAILURE(program.start());
    const QString csv = program.filePath("from-the-shell.csv");
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abbreviation,expansion\nzqcli,typed from the shell import\n");
    file.close();

    // The expander finds the program's base through the same XDG folders.
    QProcess expander;
    expander.setProcessEnvironment(program.environment());
    expander.start(QM_EXPANDER_PROGRAM, {"--import", csv});
    expander.closeWriteChannel();
    ASSERT_TRUE(expander.waitForFinished(60000));
    ASSERT_EQ(expander.exitCode(), 0) << expander.readAllStandardError().toStdString();
    ASSERT_TRUE(expander.readAllStandardOutput().contains(": 1 rule imported"));

    // The rule reaches the typing road: expanded by name, its text arrives in
    // the focused window. The poll, the check's delay and the wait for an
    // idle user bound the time.
    QPlainTextEdit receiver;
    receiver.resize(400, 100);
    receiver.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
    receiver.activateWindow();
    ASSERT_TRUE(app_test::waitUntil([&] { return receiver.hasFocus(); }, 5000));
    EXPECT_TRUE(app_test::waitUntil([&] {
        const auto expanded = program.ask({{"command", "expand"}, {"text", "zqcli"}});
        return expanded && expanded->value("ok").toBool();
    }, 30000, 500)) << "the imported rule never reached the program";
    EXPECT_TRUE(app_test::waitUntil([&] { return receiver.toPlainText().contains("typed from the shell import"); },
                                    10000))
        << receiver.toPlainText().toStdString();
    program.end(app_test::ProgramUnderTest::Ending::QuitFirst);
}

}  // namespace
