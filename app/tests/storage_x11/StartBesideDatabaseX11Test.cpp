// The program's start while its core reads the rule database: the reading
// runs beside the event loop, so that the program answers what it can
// (`windows`, `status`, a quit, an ending signal) while the core has not
// read the file, and takes the sets once it has. The core is held in its
// reading by a library preloaded into the program, which holds every
// opening of the database until the test lets it go: an answer that comes
// while it is held cannot have waited for the reading.
#include <gtest/gtest.h>

#include "common/ProgramUnderTest.h"
#include "foundation/QMURLServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <future>

namespace {

class StartBesideDatabase : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(program.prepareHome());
        QFile rules(program.filePath("Rules.csv"));
        ASSERT_TRUE(rules.open(QIODevice::WriteOnly));
        rules.write("brb,be right back\nomw,on my way\nty,thank you\n");
        rules.close();
        ASSERT_NO_FATAL_FAILURE(program.importWithExpander(rules.fileName()));
    }
    void TearDown() override {
        letTheCoreRead();
        program.end(app_test::ProgramUnderTest::Ending::Kill);
    }

    QString released() const { return program.filePath("database-released"); }
    QString reading() const { return program.filePath("database-reading"); }

    // Starts the program with the core's opening of the database held, and
    // waits until the core has begun to read (its opening waits).
    QProcess* launchWithTheCoreHeld() {
        QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
        // The preloaded library comes before the sanitizer's runtime.
        sanitizer += sanitizer.isEmpty() ? "verify_asan_link_order=0" : ":verify_asan_link_order=0";
        QProcess* running = program.launchWrapped(
            {"env", "LD_PRELOAD=" QM_HOLD_DATABASE_LIBRARY, "ASAN_OPTIONS=" + QString::fromLocal8Bit(sanitizer),
             "QM_TEST_HOLD_DATABASE_UNTIL=" + released(), "QM_TEST_HOLD_DATABASE_SEEN=" + reading()});
        app_test::waitUntil([&] { return QFile::exists(reading()) || running->state() == QProcess::NotRunning; },
                            app_test::kProgramWaitMs);
        EXPECT_TRUE(QFile::exists(reading())) << running->readAllStandardError().toStdString();
        return running;
    }

    void letTheCoreRead() const {
        QFile file(released());
        if (!file.exists()) {
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }

    // The `windows` answer, asked until one comes (the program needs a while
    // to listen and to reach its event loop) or the program ends.
    std::optional<QJsonObject> windowsAnswer(QProcess* running) const {
        // Counted on the clock: each unanswered request takes its own wait.
        QElapsedTimer waited;
        waited.start();
        std::optional<QJsonObject> answer;
        while (!(answer = program.ask({{"command", "windows"}}, 2000)) &&
               running->state() != QProcess::NotRunning && waited.elapsed() < app_test::kProgramWaitMs) {
            QTest::qWait(20);
        }
        return answer;
    }

    // Programs running now with this home (a start the crash rescue made
    // would be one), found by their environment.
    int programsWithThisHome() const {
        int count = 0;
        const QByteArray wanted = "HOME=" + QFile::encodeName(program.path());
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(wanted) &&
                command.open(QIODevice::ReadOnly) && command.readAll().contains("quillmate")) {
                ++count;
            }
        }
        return count;
    }

    app_test::ProgramUnderTest program;
};

TEST_F(StartBesideDatabase, TheStartAnswersWhileTheCoreReadsAndTakesTheSetsOnceItHasRead) {
    QProcess* running = launchWithTheCoreHeld();
    ASSERT_TRUE(QFile::exists(reading()));
    const std::optional<QJsonObject> windows = windowsAnswer(running);
    ASSERT_TRUE(windows) << "no answer while the core reads; standard error: "
                         << running->readAllStandardError().toStdString();
    EXPECT_TRUE(windows->value("windows").isArray());
    // Still no verdict on the file: the core has not read it.
    const QString state =
        program.answer({{"command", "status"}}).value("database").toObject().value("state").toString();
    EXPECT_TRUE(state == "none" || state == "unchecked") << state.toStdString();

    // Requests that need the sets, sent while the core reads, wait for them
    // (answered now, they would find none).
    auto scriptAnswer = std::async(std::launch::async, [this] {
        const auto reply = QMURLServer::sendScript(R"({"command":"listSets"})", app_test::kProgramWaitMs,
                                                   QDir(program.runtime()).filePath("Quillmate/commands"));
        return reply ? QJsonDocument::fromJson(*reply).object() : QJsonObject{};
    });
    auto controlAnswer = std::async(std::launch::async, [this] {
        return program.ask({{"command", "ruleSets"}}, app_test::kProgramWaitMs).value_or(QJsonObject{});
    });

    letTheCoreRead();
    ASSERT_TRUE(program.waitUntilExpanding());
    const QJsonArray sets = scriptAnswer.get().value("sets").toArray();
    int rules = 0;
    for (const QJsonValue& set : sets) {
        rules += set.toObject().value("ruleCount").toInt();
    }
    EXPECT_EQ(rules, 3) << QJsonDocument(sets).toJson().toStdString();
    const QJsonObject ruleSets = controlAnswer.get();
    EXPECT_FALSE(ruleSets.value("sets").toArray().isEmpty())
        << QJsonDocument(ruleSets).toJson().toStdString();
    EXPECT_FALSE(QFile::exists(program.filePath("state/Quillmate/Unsaved Changes/changes.json")));
}

// An end while the core still reads, once the event loop turns: by the
// control socket's quit and by an ending signal (as a logout sends it). The
// program ends with status 0 without waiting for the reading, and nothing
// starts again.
TEST_F(StartBesideDatabase, AnEndWhileTheCoreReadsEndsTheProgramAndStartsNothingAgain) {
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "quit");
        program.end(app_test::ProgramUnderTest::Ending::Kill);
        QFile::remove(reading());
        QProcess* running = launchWithTheCoreHeld();
        ASSERT_TRUE(windowsAnswer(running)) << running->readAllStandardError().toStdString();
        if (bySignal) {
            ASSERT_EQ(::kill(pid_t(running->processId()), SIGTERM), 0);
        } else {
            EXPECT_TRUE(program.ask({{"command", "quit"}}, 30000));
        }
        ASSERT_TRUE(running->state() == QProcess::NotRunning || running->waitForFinished(app_test::kProgramWaitMs))
            << "the program waited for the core's reading";
        const QByteArray errors = running->readAllStandardError();
        EXPECT_EQ(running->exitStatus(), QProcess::NormalExit) << errors.right(3000).toStdString();
        EXPECT_EQ(running->exitCode(), 0) << errors.right(3000).toStdString();
        QTest::qWait(300);
        EXPECT_EQ(programsWithThisHome(), 0) << "a program was started again";
        QFile settings(program.filePath("config/Quillmate/settings.json"));
        EXPECT_FALSE(settings.open(QIODevice::ReadOnly) && settings.readAll().contains("RelaunchDates"));
    }
}

// A session's end (SIGTERM) that races a start on a large, healthy base: a
// rule added the moment the program takes changes (it refuses them while
// the check of the file that follows the start runs), and the signal at
// once. Whether the end saved it or kept it for the next start, the rule is
// there at the next start without asking, and that start raises no window.
TEST_F(StartBesideDatabase, ASessionEndRacingTheStartKeepsTheLastChangeAndTheNextStartRaisesNoWindow) {
    // A base the check takes a while over (a sanitizer build pays about five
    // times over for each rule's import).
    QFile rules(program.filePath("Large.csv"));
    ASSERT_TRUE(rules.open(QIODevice::WriteOnly));
    for (int rule = 0; rule < 20000; ++rule) {
        rules.write(QStringLiteral("w0x%1q,an expansion of some sixty bytes for rule number %1\n")
                        .arg(rule)
                        .toUtf8());
    }
    rules.close();
    ASSERT_NO_FATAL_FAILURE(program.importWithExpander(rules.fileName()));
    letTheCoreRead();

    // The set's ID from a start before; the program ends in order.
    QProcess* earlier = program.launch();
    ASSERT_TRUE(program.waitUntilExpanding()) << earlier->readAllStandardError().toStdString();
    const QJsonArray sets = program.script({{"command", "listSets"}}).value("sets").toArray();
    ASSERT_FALSE(sets.isEmpty());
    const QString set = sets.first().toObject().value("id").toString();
    program.end(app_test::ProgramUnderTest::Ending::QuitFirst);

    // The rule is sent as soon as the scripts' socket listens: it waits for
    // the sets, and is sent again while the program refuses changes because
    // the check of the file that follows the start still runs (as a script
    // is told to); the signal follows the first answer that took it, at once.
    QProcess* first = program.launch();
    const QByteArray request = QJsonDocument(QJsonObject{{"command", "addRule"},
                                                         {"set", set},
                                                         {"abbreviation", "zqracing"},
                                                         {"expansion", "kept at the end"}})
                                   .toJson(QJsonDocument::Compact);
    std::optional<QByteArray> added;
    QElapsedTimer waited;
    waited.start();
    while (first->state() != QProcess::NotRunning && waited.elapsed() < app_test::kProgramWaitMs) {
        added = QMURLServer::sendScript(request, app_test::kProgramWaitMs,
                                        QDir(program.runtime()).filePath("Quillmate/commands"));
        if (added && QJsonDocument::fromJson(*added).object().value("ok").toBool()) {
            break;
        }
        QTest::qWait(20);
    }
    ASSERT_TRUE(added) << first->readAllStandardError().toStdString();
    ASSERT_TRUE(QJsonDocument::fromJson(*added).object().value("ok").toBool()) << added->toStdString();
    ASSERT_EQ(::kill(pid_t(first->processId()), SIGTERM), 0);
    ASSERT_TRUE(first->state() == QProcess::NotRunning || first->waitForFinished(app_test::kProgramWaitMs));
    const QByteArray errors = first->readAllStandardError();
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit) << errors.right(3000).toStdString();
    EXPECT_EQ(first->exitCode(), 0) << errors.right(3000).toStdString();

    // Said, not asserted: which way the race went this time.
    const QString kept = program.filePath("state/Quillmate/Unsaved Changes/changes.json");
    std::printf("the end %s\n", QFile::exists(kept) ? "kept the change for the next start" : "saved the change");

    QProcess* next = program.launch();
    ASSERT_TRUE(program.waitUntilExpanding()) << next->readAllStandardError().toStdString();
    const auto hasTheRule = [&] {
        for (const QJsonValue& each : program.script({{"command", "listSets"}}).value("sets").toArray()) {
            const QJsonArray listed =
                program.script({{"command", "getSet"}, {"set", each.toObject().value("id").toString()}})
                    .value("rules")
                    .toArray();
            for (const QJsonValue& rule : listed) {
                if (rule.toObject().value("abbreviation").toString() == "zqracing") {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(app_test::waitUntil([&] { return !QFile::exists(kept) && hasTheRule(); }, app_test::kProgramWaitMs,
                                    500))
        << "the change made before the end is lost";
    const QJsonObject shown = program.answer({{"command", "windows"}});
    EXPECT_TRUE(shown.value("windows").toArray().isEmpty()) << QJsonDocument(shown).toJson().toStdString();
    const auto offer = program.ask({{"command", "unsavedChanges"}}, 30000);
    ASSERT_TRUE(offer);
    EXPECT_FALSE(offer->value("offered").toBool());
}

// A change that comes while the check of the file that follows the start
// has given no verdict (held here by the program's test seam, as a large
// base's check holds it for seconds on a busy machine): the script is told
// it is made, the program lists it at once, a quit right after ends the
// program without waiting for the check, and the next start has the rule.
TEST_F(StartBesideDatabase,
       AChangeWhileTheStartsCheckRunsIsTakenAndIsThereAfterAQuitAndTheNextStart) {
    const QString checkGoes = program.filePath("check-goes");
    QProcess* first = program.launchWrapped({"env", "QM_TEST_HOLD_CHECK_UNTIL=" + checkGoes});
    ASSERT_TRUE(program.waitUntilExpanding()) << first->readAllStandardError().toStdString();
    const auto changesHeld = [&] {
        return program.answer({{"command", "status"}})
            .value("database")
            .toObject()
            .value("changesHeld")
            .toBool();
    };
    ASSERT_TRUE(app_test::waitUntil(changesHeld, app_test::kProgramWaitMs))
        << QJsonDocument(program.answer({{"command", "status"}})).toJson().toStdString();
    const QJsonArray sets = program.script({{"command", "listSets"}}).value("sets").toArray();
    ASSERT_FALSE(sets.isEmpty());
    const QString set = sets.first().toObject().value("id").toString();
    const QJsonObject added = program.script({{"command", "addRule"},
                                              {"set", set},
                                              {"abbreviation", "zqheld"},
                                              {"expansion", "taken while checked"}});
    EXPECT_TRUE(added.value("ok").toBool()) << QJsonDocument(added).toJson().toStdString();
    const auto listed = [&](const QString& abbreviation) {
        for (const QJsonValue& each :
             program.script({{"command", "listSets"}}).value("sets").toArray()) {
            const QJsonArray rules = program
                                         .script({{"command", "getSet"},
                                                  {"set", each.toObject().value("id").toString()}})
                                         .value("rules")
                                         .toArray();
            for (const QJsonValue& rule : rules) {
                if (rule.toObject().value("abbreviation").toString() == abbreviation) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(listed("zqheld"));
    // Still no verdict: the write waits for it, and nothing refused the change.
    EXPECT_TRUE(changesHeld());

    // The quit waits for no check: some seconds at most on a loaded
    // machine, where a wait for the check would never end.
    QElapsedTimer quitting;
    quitting.start();
    ASSERT_TRUE(program.ask({{"command", "quit"}}, 30000));
    ASSERT_TRUE(first->state() == QProcess::NotRunning ||
                first->waitForFinished(app_test::kProgramWaitMs));
    EXPECT_LT(quitting.elapsed(), 15000);
    const QByteArray errors = first->readAllStandardError();
    EXPECT_EQ(first->exitCode(), 0) << errors.right(3000).toStdString();

    QProcess* next = program.launch();
    ASSERT_TRUE(program.waitUntilExpanding()) << next->readAllStandardError().toStdString();
    const QString kept = program.filePath("state/Quillmate/Unsaved Changes/changes.json");
    EXPECT_TRUE(app_test::waitUntil([&] { return !QFile::exists(kept) && listed("zqheld"); },
                                    app_test::kProgramWaitMs, 500))
        << "the change taken while the check ran is lost; standard error of its start: "
        << errors.right(3000).toStdString();
}

}  // namespace
