// Another process imports rules into the running program's own database
// through the core's interface (as the command-line tools do): the program
// takes them in within its poll, without a restart, and they reach its
// typing road.
#include <gtest/gtest.h>

#include "common/ProgramUnderTest.h"
#include "quillmate/QuillmateCoreWrapper.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

namespace {

TEST(ForeignImport, RulesImportedByAnotherProcessReachTheRunningProgram) {
    app_test::ProgramUnderTest program;
    ASSERT_NO_FATAL_FAILURE(program.prepareHome());
    ASSERT_NO_FATAL_FAILURE(program.start());
    const auto setCount = [&program] {
        const auto sets = program.ask({{"command", "ruleSets"}});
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

}  // namespace
