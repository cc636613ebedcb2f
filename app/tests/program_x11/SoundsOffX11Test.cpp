// The running program with an expansion sound on a machine whose sound
// device does not answer (the test machines have none): each expansion
// tries its sound, the sound library's own complaints stay off standard
// error, and the program says once, in its own words, that sounds are off.
// With a device that answers nothing is said at all.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QtTest/QTest>

#include "common/ProgramStore.h"
#include "common/ProgramUnderTest.h"

TEST(SoundsOff, StandardErrorSaysOnceThatSoundsAreOffAndNothingOfTheSoundLibrary) {
    app_test::ProgramUnderTest program;
    ASSERT_NO_FATAL_FAILURE(program.prepareHome());
    ASSERT_NO_FATAL_FAILURE(app_test::writePlainTextSet(program, "Work", {{"zqs", "sounded"}}));
    // "bell" is a sound of the desktop's sound theme, which the installed
    // packages bring along.
    ASSERT_NO_FATAL_FAILURE(program.writeSettings(R"({
"Expansion Sound": "bell",
"updateServerHost": "127.0.0.1:9"
}
)"));
    QProcess* instance = program.launch();
    ASSERT_TRUE(program.waitUntilExpanding()) << instance->readAllStandardError().toStdString();
    ASSERT_EQ(program.answer({{"command", "pref"}}).value("settings").toObject().value("Expansion Sound").toString(),
              "bell");

    // Three expansions, each with the set's sound (the setting, as the set
    // names none of its own).
    for (int expansion = 0; expansion < 3; ++expansion) {
        EXPECT_TRUE(program.answer({{"command", "expand"}, {"text", "zqs"}}).value("ok").toBool());
        QTest::qWait(500);
    }

    EXPECT_TRUE(program.ask({{"command", "quit"}}).has_value());
    ASSERT_TRUE(instance->waitForFinished(app_test::kProgramWaitMs));
    const QString errors = QString::fromUtf8(instance->readAllStandardError());
    EXPECT_FALSE(errors.contains("ALSA lib")) << errors.toStdString();
    const qsizetype said = errors.count("Sounds are off: no sound device answers.");
    if (!QFileInfo::exists("/dev/snd")) {
        EXPECT_EQ(said, 1) << errors.toStdString();
    } else {
        EXPECT_LE(said, 1) << errors.toStdString();
    }
    program.end(app_test::ProgramUnderTest::Ending::Kill);
}
