// A new user's first starts of the program itself: a check start before the
// first start leaves the profile as it found it, so the first start still
// puts both first sets there, whole; the rules the first version kept in
// the settings become the first set instead; the order of the sets stays
// through a quit and a restart; and a start whose output nobody reads keeps
// running.
#include <gtest/gtest.h>

#include "common/ProgramUnderTest.h"
#include "model/setlist/DoubleCapsSet.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QProcess>

namespace {

class FirstStart : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(program.prepareHome()); }
    void TearDown() override { program.end(app_test::ProgramUnderTest::Ending::QuitFirst); }

    // Every file and folder of the home, with each file's size.
    QStringList homeContents() const {
        QStringList entries;
        QDirIterator walk(program.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                          QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            walk.next();
            const QFileInfo info = walk.fileInfo();
            entries << QDir(program.path()).relativeFilePath(info.filePath()) +
                           (info.isFile() ? QStringLiteral(" %1").arg(info.size()) : QStringLiteral("/"));
        }
        entries.sort();
        return entries;
    }

    // The sets as the program lists them: name and rule count, in order.
    QStringList sets() const {
        QStringList listed;
        for (const QJsonValue& set : program.script({{"command", "listSets"}}).value("sets").toArray()) {
            listed << QStringLiteral("%1 (%2)")
                          .arg(set.toObject().value("name").toString())
                          .arg(set.toObject().value("ruleCount").toInt());
        }
        return listed;
    }

    void restart() {
        program.end(app_test::ProgramUnderTest::Ending::QuitFirst);
        ASSERT_NO_FATAL_FAILURE(program.start());
    }

    app_test::ProgramUnderTest program;
};

TEST_F(FirstStart, ACheckStartLeavesTheProfileAloneAndTheFirstStartInstallsBothSetsWhole) {
    const QStringList before = homeContents();
    QProcess check;
    check.setProcessEnvironment(program.environment());
    check.start(QM_APP_PROGRAM, {QStringLiteral("--check-hooks")});
    ASSERT_TRUE(check.waitForFinished(60000));
    EXPECT_EQ(check.exitCode(), 0) << "missing: " << check.readAllStandardOutput().toStdString();
    EXPECT_EQ(homeContents(), before) << "the check start changed the profile";

    ASSERT_NO_FATAL_FAILURE(program.start());
    const QString caps =
        QStringLiteral("%1 (%2)").arg(DoubleCapsSet::name).arg(DoubleCapsSet::make()->list().size());
    EXPECT_EQ(sets(), (QStringList{QStringLiteral("Demo Set (8)"), caps}));

    // The order stays through a quit and a restart, also of sets the user added.
    for (const char* name : {"Work", "Home"}) {
        EXPECT_TRUE(program.script({{"command", "addSet"}, {"name", name}}).value("ok").toBool()) << name;
    }
    const QStringList order = sets();
    ASSERT_EQ(order.size(), 4);
    for (int round = 0; round < 2; ++round) {
        ASSERT_NO_FATAL_FAILURE(restart());
        EXPECT_EQ(sets(), order) << "restart " << round;
    }
}

// A start whose standard output nobody reads any more (a launcher's pipe
// closed, the first copy of a migration that relaunched it and ended) keeps
// running past its first message, the one that names the first sets.
TEST_F(FirstStart, AStartWhoseOutputNobodyReadsKeepsRunning) {
    // The pipe's reader has ended long before the program has started.
    program.launchWrapped(
        {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("\"$0\" | true")});
    ASSERT_TRUE(program.waitUntilExpanding());
    EXPECT_EQ(sets().size(), 2);
}

TEST_F(FirstStart, TheFirstVersionsRulesInTheSettingsBecomeTheFirstSet) {
    ASSERT_NO_FATAL_FAILURE(program.writeSettings(R"({"Abbreviations": [
        {"Abbreviation": "zqfirst", "Expansion": "from the first version", "Case": "ignore"},
        {"Abbreviation": "zqsecond", "Expansion": "kept as well", "Case": "match", "WholeWord": true}
    ]})"));
    ASSERT_NO_FATAL_FAILURE(program.start());
    const QJsonArray listed = program.script({{"command", "listSets"}}).value("sets").toArray();
    ASSERT_EQ(listed.size(), 1) << sets().join(", ").toStdString();
    const QJsonObject set = program.script({{"command", "getSet"}, {"set", listed[0].toObject().value("id")}});
    QStringList abbreviations;
    for (const QJsonValue& rule : set.value("rules").toArray()) {
        abbreviations << rule.toObject().value("abbreviation").toString();
    }
    abbreviations.sort();
    EXPECT_EQ(abbreviations, (QStringList{"zqfirst", "zqsecond"}));
}

}  // namespace
