// A quit, or an ending signal, while the program counts what the damage of
// its rule database lost: the core tried to make the damaged file again from
// its records, could not copy it, and reads every table of it once more to
// count the loss (seconds on a large base, beside the running program). The
// program ends as soon as it ends on a sound base, with status 0, instead of
// waiting for that read; the damaged file stays as it is (the save the start
// began is refused, not written unjudged), nothing is started again, and the
// next start tells the damage again.
//
// A small base stands in for a large one: a library preloaded into the
// program makes each page the counting thread reads take as long as a slow
// disk would, and tells the test that the count has begun.
#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <csignal>
#include <functional>
#include <string>

#include <sys/types.h>

#include "common/ProgramOnScreen.h"

namespace {

// Enough rules for some hundreds of pages: at the slowed pace the count
// takes seconds (some five on a quiet machine), while a stopped read ends
// after a page or two.
constexpr int kRecoveryRules = 3000;
constexpr int kSlowPageMs = 60;
// An end during the count may take this much longer than the same
// program's end on a sound base, measured just before on the same machine,
// or as long again as that end where it took longer. A sanitizer build on a
// busy machine ends slowly of itself, and unevenly: after main returned,
// the sanitizers' own exit took 0.3 to 1.3 s in two ends of the same
// program at load 20, and the refused save at the end waits up to half a
// second for the stopped check; at load 38 an end during the count took
// 2.1 s more than the usual end. An end that waits for the count takes the
// count's whole read of slow pages, some five seconds more on a quiet
// machine and longer on a busy one.
constexpr qint64 kEndBeyondUsualMs = 3500;
// How long an end is waited for at most (an end that waited for the count
// would come well within it, and fail the comparison with the usual end).
constexpr int kEndWaitMs = 20000;

class RecoveryReadEnd : public app_test::ProgramOnScreen {
  protected:
    static void SetUpTestSuite() {
        pristine_ = new QTemporaryDir();
        app_test::ProgramUnderTest maker;
        ASSERT_NO_FATAL_FAILURE(maker.prepareHome());
        const QString csv = maker.filePath("Recovery.csv");
        QFile file(csv);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray text;
        for (int r = 0; r < kRecoveryRules; ++r) {
            text += "zr" + QByteArray::number(r) +
                    "q,an expansion of some length for rule number " + QByteArray::number(r) +
                    " of the recovery base\n";
        }
        ASSERT_EQ(file.write(text), text.size());
        file.close();
        ASSERT_NO_FATAL_FAILURE(maker.importWithExpander(csv));
        ASSERT_EQ(QProcess::execute("cp", {"-a", maker.filePath("data"), pristine_->path()}), 0);
    }
    static void TearDownTestSuite() {
        delete pristine_;
        pristine_ = nullptr;
    }

    // The pristine base in this home, its stored expansions damaged so that
    // the start reads the rules while a copy of the file fails.
    void damagedHome() {
        ASSERT_TRUE(QDir(program.filePath("data")).removeRecursively());
        ASSERT_EQ(QProcess::execute("cp", {"-a", pristine_->filePath("data"), program.path()}), 0);
        QDirIterator files(program.filePath("data/Quillmate/AppData/hosts"), {"sets.qmdb"},
                           QDir::Files, QDirIterator::Subdirectories);
        ASSERT_TRUE(files.hasNext());
        database_ = files.next();
        QProcess tool;
        tool.start("python3",
                   {QStringLiteral(QM_DB_DAMAGE_GENERATOR), "flip_blob_pages", database_});
        ASSERT_TRUE(tool.waitForFinished(60000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        QFile damaged(database_);
        ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
        damagedBytes_ = damaged.readAll();
    }

    QString countBegun() const { return program.filePath("count-begun"); }

    // The program with the slow pages, its start traced on standard error.
    QProcess* launchWithSlowPages() {
        QByteArray sanitizer = qgetenv("ASAN_OPTIONS");
        // The preloaded library comes before the sanitizer's runtime.
        sanitizer += sanitizer.isEmpty() ? "verify_asan_link_order=0" : ":verify_asan_link_order=0";
        return program.launchWrapped({"env", "LD_PRELOAD=" QM_SLOW_RECOVERY_READS_LIBRARY,
                                      "ASAN_OPTIONS=" + QString::fromLocal8Bit(sanitizer),
                                      "QM_TEST_SLOW_READS_MS=" + QString::number(kSlowPageMs),
                                      "QM_TEST_SLOW_READS_SEEN=" + countBegun(), "QM_DEBUG_START=1",
                                      "QM_DEBUG_QUIT=1"});
    }

    // Waits for the start to be done (from there on the end goes through
    // the event loop) and for `also`, collecting standard error.
    bool startDone(QProcess* running, QByteArray& errors, const std::function<bool()>& also) const {
        return app_test::waitUntil(
                   [&] {
                       errors += running->readAllStandardError();
                       return (errors.contains("start: start finished") && also()) ||
                              running->state() == QProcess::NotRunning;
                   },
                   app_test::kProgramWaitMs, 20) &&
               running->state() == QProcess::Running;
    }

    // Ends the program by a quit or SIGTERM: the milliseconds from the
    // request to the end of the process, or -1 when it did not end.
    qint64 endOf(QProcess* running, bool bySignal, QByteArray& errors) {
        QElapsedTimer ending;
        ending.start();
        if (bySignal) {
            EXPECT_EQ(::kill(pid_t(running->processId()), SIGTERM), 0);
        } else {
            EXPECT_TRUE(program.ask({{"command", "quit"}}, 10000).has_value());
        }
        const bool ended = running->waitForFinished(kEndWaitMs);
        const qint64 took = ending.elapsed();
        errors += running->readAllStandardError();
        if (!ended) {
            running->kill();
            running->waitForFinished(5000);
            return -1;
        }
        return took;
    }

    // Programs running now with this home, found by their environment.
    int programsInThisHome() const {
        int count = 0;
        const QByteArray wanted = "HOME=" + QFile::encodeName(program.path());
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (environ.open(QIODevice::ReadOnly) &&
                environ.readAll().split('\0').contains(wanted) &&
                command.open(QIODevice::ReadOnly) && command.readAll().contains("quillmate")) {
                ++count;
            }
        }
        return count;
    }

    // The text of a window of the program that tells of the damage of its
    // database, waited for; empty when none came.
    QString databaseWindowText() const {
        QString found;
        app_test::waitUntil(
            [&] {
                for (const QJsonValue& window : program.windowsState().value("windows").toArray()) {
                    for (const QJsonValue& text : window.toObject().value("texts").toArray()) {
                        if (text.toString().contains(QFileInfo(database_).fileName()) &&
                            text.toString().contains("is damaged")) {
                            found = text.toString();
                            return true;
                        }
                    }
                }
                return false;
            },
            app_test::kProgramWaitMs, 200);
        return found;
    }

    static QTemporaryDir* pristine_;
    QString database_;
    QByteArray damagedBytes_;
};

QTemporaryDir* RecoveryReadEnd::pristine_ = nullptr;

TEST_F(RecoveryReadEnd, AnEndWhileTheLossIsCountedComesWithinMomentsAndTheNextStartTellsTheDamage) {
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "quit");
        const char* const how = bySignal ? "SIGTERM" : "quit";

        // The usual end: the same program, started the same way on the
        // sound base.
        program.end(app_test::ProgramUnderTest::Ending::Kill);
        ASSERT_TRUE(QDir(program.filePath("data")).removeRecursively());
        ASSERT_EQ(QProcess::execute("cp", {"-a", pristine_->filePath("data"), program.path()}), 0);
        QByteArray errors;
        QProcess* running = launchWithSlowPages();
        ASSERT_TRUE(startDone(running, errors, [] { return true; }))
            << "the start on the sound base did not finish; standard error: "
            << errors.right(3000).toStdString();
        const qint64 usual = endOf(running, bySignal, errors);
        ASSERT_GE(usual, 0) << "the program on the sound base did not end; standard error: "
                            << errors.right(3000).toStdString();

        program.end(app_test::ProgramUnderTest::Ending::Kill);
        QFile::remove(countBegun());
        ASSERT_NO_FATAL_FAILURE(damagedHome());
        errors.clear();
        running = launchWithSlowPages();
        ASSERT_TRUE(startDone(running, errors, [this] { return QFile::exists(countBegun()); }))
            << "the count did not begin after the start; standard error: "
            << errors.right(3000).toStdString();
        const qint64 took = endOf(running, bySignal, errors);
        ASSERT_GE(took, 0) << "still running " << kEndWaitMs
                           << " ms after the end was asked for; standard error: "
                           << errors.right(3000).toStdString();
        std::printf("%s: the usual end %lld ms, during the count %lld ms after it was asked\n", how,
                    static_cast<long long>(usual), static_cast<long long>(took));
        EXPECT_LE(took, usual + std::max(kEndBeyondUsualMs, usual))
            << how << " during the count took " << took << " ms, the usual end " << usual
            << " ms; standard error: " << errors.right(3000).toStdString();
        EXPECT_EQ(running->exitStatus(), QProcess::NormalExit) << errors.right(3000).toStdString();
        EXPECT_EQ(running->exitCode(), 0) << errors.right(3000).toStdString();
        EXPECT_TRUE(errors.contains("was stopped: the program is ending"))
            << "the end did not stop the count; standard error: "
            << errors.right(3000).toStdString();
        QTest::qWait(300);
        EXPECT_EQ(programsInThisHome(), 0) << "a program was started again";
        QFile settings(program.filePath("config/Quillmate/settings.json"));
        EXPECT_FALSE(settings.open(QIODevice::ReadOnly) &&
                     settings.readAll().contains("RelaunchDates"));
        QFile file(database_);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), damagedBytes_) << "the damaged file is kept as it is";
        EXPECT_TRUE(QFileInfo(database_).dir().entryList({"sets.qmdb.*"}, QDir::Files).isEmpty());
    }

    // The next start, on a disk of usual speed, counts again and tells it.
    program.end(app_test::ProgramUnderTest::Ending::Kill);
    program.launch();
    const QString told = databaseWindowText();
    EXPECT_FALSE(told.isEmpty()) << "no window tells of the damage: " << shown();
}

}  // namespace
