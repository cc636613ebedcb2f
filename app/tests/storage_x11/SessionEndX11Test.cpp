// The program ended as a session ends it, within a second of an edit (long
// before the edit's debounced save): by SIGTERM or SIGHUP, by the X server
// going away, and with its database locked so that the store refuses. The
// edit is in the sets at the next start, or the next start offers it back.
// A user who quits while the store refuses is not held by a window (standard
// error says it, the next start offers the changes back), and a deletion the
// store refused is kept and offered back as an edit is.
#include <gtest/gtest.h>

#include "common/ProgramUnderTest.h"
#include "foundation/QMURLServer.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryFile>
#include <QUuid>

#include <sqlite3.h>

#include <csignal>

namespace {

class SessionEnd : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(program.prepareHome()); }
    void TearDown() override {
        program.end(app_test::ProgramUnderTest::Ending::Kill);
        stopPrivateServer();
    }

    // An answer gets the program's bound, which costs nothing when it comes:
    // at load 30 to 40 an addRule right after a start took over 5 s, and
    // an empty answer read as a refusal (or as "no such rule").
    QJsonObject script(const QJsonObject& request, int timeoutMs = app_test::kProgramWaitMs) const {
        const auto answer = QMURLServer::sendScript(QJsonDocument(request).toJson(QJsonDocument::Compact), timeoutMs,
                                                    program.runtime() + "/Quillmate/commands");
        return answer ? QJsonDocument::fromJson(*answer).object() : QJsonObject{};
    }

    // Adds a rule to the first set by script.
    void addRule(const QString& abbreviation) const {
        const QJsonArray sets = script({{"command", "listSets"}}).value("sets").toArray();
        if (sets.isEmpty()) {
            ADD_FAILURE() << "no set to add to";
            return;
        }
        const QString set = sets.first().toObject().value("id").toString();
        const QJsonObject added = script({{"command", "addRule"}, {"set", set},
                                          {"abbreviation", abbreviation}, {"expansion", "kept " + abbreviation}});
        EXPECT_TRUE(added.value("ok").toBool()) << QJsonDocument(added).toJson().toStdString();
    }

    // Deletes the first rule of the first set by script; its abbreviation.
    QString removeFirstRule() const {
        const QJsonArray sets = script({{"command", "listSets"}}).value("sets").toArray();
        const QString set = sets.isEmpty() ? QString() : sets.first().toObject().value("id").toString();
        const QJsonArray rules = script({{"command", "getSet"}, {"set", set}}).value("rules").toArray();
        if (rules.isEmpty()) {
            ADD_FAILURE() << "no rule to delete";
            return {};
        }
        const QJsonObject rule = rules.first().toObject();
        // A refused deletion answers only after the store's own retries.
        const QJsonObject removed =
            script({{"command", "removeRule"}, {"set", set}, {"rule", rule.value("id").toString()}}, 30000);
        EXPECT_TRUE(removed.value("ok").toBool()) << QJsonDocument(removed).toJson().toStdString();
        return rule.value("abbreviation").toString();
    }

    // In any set: a set whose save was refused may come back with another ID.
    bool hasRule(const QString& abbreviation) const {
        const QJsonArray sets = script({{"command", "listSets"}}).value("sets").toArray();
        for (const QJsonValue& set : sets) {
            const QJsonArray rules =
                script({{"command", "getSet"}, {"set", set.toObject().value("id").toString()}}).value("rules").toArray();
            for (const QJsonValue& rule : rules) {
                if (rule.toObject().value("abbreviation").toString() == abbreviation) {
                    return true;
                }
            }
        }
        return false;
    }

    // A rule added, then the program ended by SIGTERM while another program
    // holds the database, so that the store refuses the end's saves; where
    // the changes are kept for the next start.
    void addRuleAndEndRefused(const QString& abbreviation, QString* kept) {
        ASSERT_NO_FATAL_FAILURE(program.start());
        addRule(abbreviation);
        sqlite3* lock = nullptr;
        ASSERT_EQ(sqlite3_open(databasePath().toUtf8().constData(), &lock), SQLITE_OK);
        sqlite3_busy_timeout(lock, 5000);
        ASSERT_EQ(sqlite3_exec(lock, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        QProcess* first = program.process();
        ASSERT_EQ(::kill(pid_t(first->processId()), SIGTERM), 0);
        const bool ended = waitForEnd(first);
        sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(lock);
        ASSERT_TRUE(ended);
        *kept = program.filePath("state/Quillmate/Unsaved Changes/changes.json");
        ASSERT_TRUE(QFile::exists(*kept)) << first->readAllStandardError().toStdString();
    }

    bool waitForEnd(QProcess* process) const {
        return process->state() == QProcess::NotRunning || process->waitForFinished(60000);
    }

    // The live file only: the dated backup made a minute after the start
    // (AppData/backups/<time>/sets.qmdb) holds the same name, and a walk of
    // all the data came to it first on some runs, so a slow restore was read
    // from a copy that never changes.
    QString databasePath() const {
        QDirIterator it(program.filePath("data/Quillmate/AppData/hosts"), {"sets.qmdb"}, QDir::Files,
                        QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    }

    // A private X server that the test may end; its display name.
    QString startPrivateServer() {
        QTemporaryFile displayFile;
        if (!displayFile.open()) {
            return {};
        }
        server = std::make_unique<QProcess>();
        server->setStandardOutputFile(displayFile.fileName());
        server->start("Xvfb", {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
        if (!server->waitForStarted()) {
            server.reset();
            return {};
        }
        QString number;
        app_test::waitUntil([&] {
            QFile file(displayFile.fileName());
            number = file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
            return !number.isEmpty();
        }, 10000);
        return number.isEmpty() ? QString() : ":" + number;
    }
    void stopPrivateServer() {
        if (server) {
            server->kill();
            server->waitForFinished(5000);
            server.reset();
        }
    }

    // Puts a file of kept changes in place, as an end the store refused
    // leaves it: `rules` new rules ("zqkept<n>") of a set the store does not
    // have, and `refusedDeletions` rule deletions that name no set, which the
    // store refuses as they are.
    void keepChanges(int rules, int refusedDeletions) const {
        const QString setUuid = QStringLiteral("6f1d2c3b-4a5e-4f60-8172-93a4b5c6d7e8");
        QJsonArray ruleRecords;
        for (int i = 0; i < rules; ++i) {
            ruleRecords.append(QJsonObject{{"abbreviation", QStringLiteral("zqkept%1").arg(i)},
                                           {"abbreviation_type", "text/plain"},
                                           {"expansion", "a kept rule"},
                                           {"expansion_encoding", "binary"},
                                           {"expansion_type", "text/plain"},
                                           {"rank", i},
                                           {"timestamp", "2026-12-15T01:00:00.000Z"},
                                           {"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                           {"set_uuid", setUuid}});
        }
        QJsonArray deletions;
        for (int i = 0; i < refusedDeletions; ++i) {
            deletions.append(QJsonObject{
                {"array", "rules"},
                {"record", QJsonObject{{"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                       {"deleted", true},
                                       {"timestamp", "2027-01-01T00:00:00.000Z"}}}});
        }
        const QJsonObject set{{"uuid", setUuid},
                              {"name", "Kept"},
                              {"purpose", "shortcut_expansion"},
                              {"rule_type", "abbreviation_rules"},
                              {"timestamp", "2026-12-15T01:00:00.000Z"}};
        const QString folder = program.filePath("state/Quillmate/Unsaved Changes");
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile file(folder + "/changes.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray text = QJsonDocument(QJsonObject{{"kept_at", "2026-12-15T01:00:00.000Z"},
                                                          {"sets", QJsonArray{set}},
                                                          {"rules", ruleRecords},
                                                          {"deletions", deletions}})
                                    .toJson(QJsonDocument::Compact);
        ASSERT_EQ(file.write(text), text.size());
    }

    // The rules whose abbreviation matches the GLOB pattern that the store
    // holds now, read beside the program; -1 when it cannot be read.
    int storedRules(const char* pattern, bool liveOnly = false) const {
        sqlite3* db = nullptr;
        int count = -1;
        if (sqlite3_open_v2(databasePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* statement = nullptr;
            const char* sql = liveOnly ? "SELECT count(DISTINCT uuid) FROM rules WHERE abbreviation GLOB ?1 AND deleted = 0"
                                       : "SELECT count(DISTINCT uuid) FROM rules WHERE abbreviation GLOB ?1";
            if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_bind_text(statement, 1, pattern, -1, SQLITE_STATIC) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW) {
                count = sqlite3_column_int(statement, 0);
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return count;
    }
    // The kept rules the store holds now.
    int storedKeptRules() const { return storedRules("zqkept*"); }

    app_test::ProgramUnderTest program;
    std::unique_ptr<QProcess> server;
};

TEST_F(SessionEnd, EndingSignalsWithinASecondOfAnEditKeepTheEdit) {
    for (const int signalNumber : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        ASSERT_NO_FATAL_FAILURE(program.start());
        const QString abbreviation = QStringLiteral("zqsig%1").arg(signalNumber);
        addRule(abbreviation);
        QProcess* first = program.process();
        ASSERT_EQ(::kill(pid_t(first->processId()), signalNumber), 0);
        ASSERT_TRUE(waitForEnd(first));
        EXPECT_EQ(first->exitStatus(), QProcess::NormalExit) << first->readAllStandardError().toStdString();

        ASSERT_NO_FATAL_FAILURE(program.start());
        EXPECT_TRUE(hasRule(abbreviation));
        program.end(app_test::ProgramUnderTest::Ending::QuitFirst);
    }
}

TEST_F(SessionEnd, BrokenXConnectionKeepsTheEdit) {
    const QString display = startPrivateServer();
    if (display.isEmpty()) {
        GTEST_SKIP() << "no private X server could be started";
    }
    program.setDisplay(display);
    ASSERT_NO_FATAL_FAILURE(program.start());
    addRule(QStringLiteral("zqdisplay"));
    QProcess* first = program.process();
    // As a logout does: the server goes away under the program.
    server->terminate();
    ASSERT_TRUE(waitForEnd(first));

    program.setDisplay({});
    ASSERT_NO_FATAL_FAILURE(program.start());
    EXPECT_TRUE(hasRule(QStringLiteral("zqdisplay")));
}

TEST_F(SessionEnd, RefusedSaveAtTheEndIsOfferedBackAtTheNextStart) {
    QString kept;
    ASSERT_NO_FATAL_FAILURE(addRuleAndEndRefused(QStringLiteral("zqrefused"), &kept));
    EXPECT_EQ(QFile(kept).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    ASSERT_NO_FATAL_FAILURE(program.start());
    EXPECT_FALSE(hasRule(QStringLiteral("zqrefused")));
    const auto offer = program.ask({{"command", "unsavedChanges"}});
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->value("rules").toInt(), 1);
    EXPECT_TRUE(offer->value("offered").toBool());
    const auto restored = program.ask({{"command", "restoreUnsavedChanges"}}, 60000);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->value("ok").toBool()) << QJsonDocument(*restored).toJson().toStdString();
    EXPECT_TRUE(hasRule(QStringLiteral("zqrefused")));
    EXPECT_FALSE(QFile::exists(kept));
}

// Changes kept only because the end came before the check of the file
// could vouch for it (the store refused nothing: the kept file says so) go
// back at the next start without asking and without a window.
TEST_F(SessionEnd, ChangesKeptOnlyForTheEndsCheckGoBackInSilence) {
    QString kept;
    ASSERT_NO_FATAL_FAILURE(addRuleAndEndRefused(QStringLiteral("zqunchecked"), &kept));
    // As the end writes it when the store only had no verdict on the file.
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    ASSERT_TRUE(document.value("refused").toBool()) << "a lock is the store's own refusal";
    document.insert("refused", false);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(document).toJson());
    file.close();

    ASSERT_NO_FATAL_FAILURE(program.start());
    EXPECT_TRUE(app_test::waitUntil(
        [&] { return hasRule(QStringLiteral("zqunchecked")) && !QFile::exists(kept); }, 30000, 200));
    const auto offer = program.ask({{"command", "unsavedChanges"}});
    ASSERT_TRUE(offer);
    EXPECT_FALSE(offer->value("offered").toBool());
    const auto windows = program.ask({{"command", "windows"}});
    ASSERT_TRUE(windows);
    for (const QJsonValue& window : windows->value("windows").toArray()) {
        const QString texts = QJsonDocument(window.toObject().value("texts").toArray()).toJson();
        EXPECT_FALSE(texts.contains("ended last time")) << texts.toStdString();
    }
}

TEST_F(SessionEnd, QuitWhileTheStoreRefusesEndsWithoutAWindowAndKeepsTheChanges) {
    ASSERT_NO_FATAL_FAILURE(program.start());
    addRule(QStringLiteral("zqquit"));
    sqlite3* lock = nullptr;
    ASSERT_EQ(sqlite3_open(databasePath().toUtf8().constData(), &lock), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(lock, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const QString deleted = removeFirstRule();
    QProcess* first = program.process();

    // The program may still be retrying the refused save when the quit
    // comes: its answer can take longer than a status's.
    ASSERT_TRUE(keystroke::shell::ControlServer::send({{"command", "quit"}}, 30000, program.controlPath()));
    // Nobody presses a key: the program ends by itself once the saves still
    // due were tried once more, each waiting for the held database a few
    // seconds.
    EXPECT_TRUE(first->state() == QProcess::NotRunning || first->waitForFinished(60000))
        << first->readAllStandardError().toStdString();
    EXPECT_TRUE(
        first->readAllStandardError().contains("the last changes to the sets could not be saved"));
    const QString kept = program.filePath("state/Quillmate/Unsaved Changes/changes.json");
    EXPECT_TRUE(QFile::exists(kept));
    sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(lock);
    program.end(app_test::ProgramUnderTest::Ending::Kill);

    // The deletion the store refused is offered back with the new rule.
    ASSERT_NO_FATAL_FAILURE(program.start());
    EXPECT_TRUE(hasRule(deleted));
    const auto offer = program.ask({{"command", "unsavedChanges"}});
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->value("rules").toInt(), 1);
    EXPECT_EQ(offer->value("deletions").toInt(), 1);
    EXPECT_TRUE(offer->value("offered").toBool());
    const auto restored = program.ask({{"command", "restoreUnsavedChanges"}}, 60000);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->value("ok").toBool()) << QJsonDocument(*restored).toJson().toStdString();
    EXPECT_TRUE(hasRule(QStringLiteral("zqquit")));
    EXPECT_FALSE(hasRule(deleted));
}

// Another program holds the database locked for seconds: scripts are
// answered meanwhile and the main thread never waits for the lock (the
// program's own watch logs no stall of its own doing: the time its thread
// only waited for a processor is left out, and the threshold is above what
// a sanitizer build's window costs, and below the two waits for the lock a
// script's change took, let alone the retried save's dozen), the change
// asked for is kept, and it is stored once the lock is let go. An answer
// held by the lock would never come while the loop below holds it, so the
// waits for answers may be as long as a loaded machine needs.
TEST_F(SessionEnd, AnotherProgramsLockHoldsNeitherTheMainThreadNorTheAnswers) {
    constexpr qint64 kStallThresholdMs = 1500;
    constexpr int kAnswerWaitMs = 30000;
    qputenv("QM_DEBUG_STALLS_MS", QByteArray::number(kStallThresholdMs));
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    program.launch();
    qunsetenv("QM_DEBUG_STALLS_MS");
    ASSERT_TRUE(program.waitUntilExpanding());
    addRule(QStringLiteral("zqbefore"));
    QProcess* running = program.process();
    running->readAllStandardError();
    sqlite3* lock = nullptr;
    ASSERT_EQ(sqlite3_open(databasePath().toUtf8().constData(), &lock), SQLITE_OK);
    // The program may be saving this moment: the other program waits its turn.
    sqlite3_busy_timeout(lock, 10000);
    ASSERT_EQ(sqlite3_exec(lock, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const qint64 lockedAtMs = sinceLaunch.elapsed();
    QElapsedTimer held;
    held.start();
    const QJsonArray sets =
        script({{"command", "listSets"}}, kAnswerWaitMs).value("sets").toArray();
    ASSERT_FALSE(sets.isEmpty());
    const QString set = sets.first().toObject().value("id").toString();
    const QJsonObject added = script({{"command", "addRule"},
                                      {"set", set},
                                      {"abbreviation", "zqheld"},
                                      {"expansion", "kept while held"}},
                                     kAnswerWaitMs);
    EXPECT_TRUE(added.value("ok").toBool()) << QJsonDocument(added).toJson().toStdString();
    // Held across the change's save and its first tries again.
    while (held.elapsed() < 10000) {
        EXPECT_FALSE(script({{"command", "getSet"}, {"set", set}}, kAnswerWaitMs).isEmpty());
        EXPECT_TRUE(program.ask({{"command", "status"}}, kAnswerWaitMs).has_value());
        QTest::qWait(300);
    }
    // "main thread stalled N ms (until T ms after the start; W ms of it
    // waiting for a processor, R ms on one)": the start's own wait for its sets, told once
    // its event loop runs, ended before the lock was taken and is not the
    // lock's doing; nor is the time the thread only waited for a processor
    // that the machine's other work held.
    const QRegularExpression stall(
        QStringLiteral("main thread stalled (\\d+) ms \\(until (\\d+) ms after the start(?:; "
                       "(\\d+) ms of it waiting)?"));
    QByteArrayList stalls;
    for (const QByteArray& line : running->readAllStandardError().split('\n')) {
        const QRegularExpressionMatch found = stall.match(QString::fromUtf8(line));
        if (!found.hasMatch() || found.captured(2).toLongLong() < lockedAtMs) {
            continue;
        }
        const qint64 ownMs = found.captured(1).toLongLong() - found.captured(3).toLongLong();
        if (ownMs > kStallThresholdMs) {
            stalls << line;
        }
    }
    EXPECT_TRUE(stalls.isEmpty()) << stalls.join('\n').toStdString();
    sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(lock);

    const auto stored = [&] { return storedRules("zqheld", true) == 1; };
    EXPECT_TRUE(app_test::waitUntil(stored, 60000, 250)) << "the change is stored once the lock is let go";
}

// Deletions kept from an earlier end that the store refuses as they are
// (no set named) are checked together and dropped, while the kept rules
// beside them come back.
TEST_F(SessionEnd, KeptDeletionsTheStoreRefusesAreDroppedTogether) {
    ASSERT_NO_FATAL_FAILURE(program.start());
    ASSERT_NO_FATAL_FAILURE(keepChanges(20, 30'000));
    const auto restored = program.ask({{"command", "restoreUnsavedChanges"}}, 120000);
    ASSERT_TRUE(restored) << program.process()->readAllStandardError().right(3000).toStdString();
    EXPECT_TRUE(restored->value("ok").toBool()) << QJsonDocument(*restored).toJson().toStdString();
    EXPECT_EQ(restored->value("dropped").toInt(), 30'000);
    EXPECT_EQ(restored->value("rules").toInt(), 20);
    EXPECT_TRUE(hasRule(QStringLiteral("zqkept19")));
    EXPECT_FALSE(QFile::exists(program.filePath("state/Quillmate/Unsaved Changes/changes.json")));
}

// A quit while kept changes are being restored ends the program without
// waiting for the rest: what was written stays, the file stays, and the next
// start offers it and gives back what is missing.
TEST_F(SessionEnd, QuitDuringARestoreKeepsTheRestForTheNextStart) {
    // Three batches: the quit comes after the first.
    constexpr int kept = 15'000;
    ASSERT_NO_FATAL_FAILURE(program.start());
    ASSERT_NO_FATAL_FAILURE(keepChanges(kept, 0));
    // A script asks for the restore and waits for its answer.
    QProcess restoring;
    restoring.setProcessEnvironment(program.environment());
    restoring.start(QStringLiteral(QM_APP_PROGRAM), {"--command", "restoreUnsavedChanges"});
    ASSERT_TRUE(restoring.waitForStarted());
    // Under way: the first rules are in the store.
    QProcess* first = program.process();
    ASSERT_TRUE(app_test::waitUntil([&] { return storedKeptRules() > 0; }, 240000))
        << "the request " << (restoring.state() == QProcess::NotRunning ? "ended" : "still waits")
        << " (" << restoring.readAllStandardOutput().toStdString()
        << restoring.readAllStandardError().toStdString() << "); the program's last words: "
        << first->readAllStandardError().right(3000).toStdString();
    ASSERT_TRUE(keystroke::shell::ControlServer::send({{"command", "quit"}}, 30000, program.controlPath()));
    EXPECT_TRUE(first->state() == QProcess::NotRunning || first->waitForFinished(60000));
    restoring.waitForFinished(10000);
    const int storedFirst = storedKeptRules();
    EXPECT_GT(storedFirst, 0);
    EXPECT_LT(storedFirst, kept) << "the quit waited for the whole restore";
    const QString file = program.filePath("state/Quillmate/Unsaved Changes/changes.json");
    ASSERT_TRUE(QFile::exists(file));

    ASSERT_NO_FATAL_FAILURE(program.start());
    const auto offer = program.ask({{"command", "unsavedChanges"}}, 30000);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->value("rules").toInt(), kept);
    EXPECT_TRUE(offer->value("offered").toBool());
    const auto restored = program.ask({{"command", "restoreUnsavedChanges"}}, 300000);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->value("ok").toBool()) << QJsonDocument(*restored).toJson().toStdString();
    EXPECT_EQ(restored->value("leftNewer").toInt(), storedFirst);
    EXPECT_EQ(restored->value("rules").toInt(), kept - storedFirst);
    // The store writes the given-back rules in its own time after the answer.
    EXPECT_TRUE(app_test::waitUntil([&] { return storedKeptRules() == kept; }, 120000)) << storedKeptRules();
    EXPECT_FALSE(QFile::exists(file));
}

}  // namespace
