// The rule database damaged in the ways a disk or another program damages
// it, applied to the files of a private home while the program is not
// running, then the program started on them: every damage ends with the
// person told in a window, nothing undamaged is lost, and a change a script
// asks for is answered as refused while the store refuses it. A database
// the program cannot open is got back from the newest backup by the
// window's button, the damaged file kept aside.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <csignal>

#include <sys/types.h>

#include "common/ProgramOnScreen.h"

using app_test::waitUntil;

namespace {

constexpr int kRules = 50;

QString damageTool() {
    return QStringLiteral(QM_APP_TEST_DATA_DIR "/storage/mk_db_damage.py");
}

class DamagedDatabaseProgram : public app_test::ProgramOnScreen {
  protected:
    // The program's data folder with one set of 50 rules ("xa00" to "xa49",
    // none the start of another) whose expansions fill pages of their own,
    // kept once for every case of the table.
    static void SetUpTestSuite() {
        pristine_ = new QTemporaryDir();
        app_test::ProgramUnderTest maker;
        ASSERT_NO_FATAL_FAILURE(maker.prepareHome());
        ASSERT_NO_FATAL_FAILURE(maker.start());
        const QJsonObject set = maker.script({{"command", "addSet"}, {"name", "Damage"}});
        ASSERT_TRUE(set.value("ok").toBool()) << QJsonDocument(set).toJson().toStdString();
        for (int i = 0; i < kRules; ++i) {
            const QJsonObject added = maker.script({{"command", "addRule"},
                                                    {"set", set.value("id")},
                                                    {"abbreviation", QStringLiteral("xa%1").arg(i, 2, 10, QChar('0'))},
                                                    {"expansion", QStringLiteral("expansion %1 ").arg(i).repeated(30)}});
            ASSERT_TRUE(added.value("ok").toBool()) << QJsonDocument(added).toJson().toStdString();
        }
        maker.end(app_test::ProgramUnderTest::Ending::QuitFirst);
        ASSERT_EQ(QProcess::execute("cp", {"-a", maker.filePath("data"), pristine_->path()}), 0);
    }
    static void TearDownTestSuite() {
        delete pristine_;
        pristine_ = nullptr;
    }

    // The pristine data in this home, with a dated backup of it, then the
    // damage applied to the database.
    void damageHome(const QString& damage, const QStringList& extra = {}) {
        ASSERT_EQ(QProcess::execute("cp", {"-a", pristine_->filePath("data"), program.path()}), 0);
        database = databaseFile();
        ASSERT_FALSE(database.isEmpty());
        const QString backup = program.filePath("data/Quillmate/AppData/backups/2026-01-01T00-00-00Z");
        ASSERT_TRUE(QDir().mkpath(backup));
        ASSERT_TRUE(QFile::copy(database, backup + "/sets.qmdb"));
        QProcess tool;
        tool.start("python3", QStringList{damageTool(), damage, database} + extra);
        ASSERT_TRUE(tool.waitForFinished(30000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }

    QString databaseFile() const {
        QDirIterator files(program.filePath("data/Quillmate/AppData/hosts"), {"sets.qmdb"}, QDir::Files,
                           QDirIterator::Subdirectories);
        return files.hasNext() ? files.next() : QString();
    }
    QStringList setAsideFiles() const {
        return QFileInfo(database).dir().entryList({"sets.qmdb.set-aside-*"}, QDir::Files);
    }

    // The text of the first of the program's windows that says `fragment`,
    // waited for; empty when none came.
    QString windowSaying(const QString& fragment, int milliseconds = app_test::kProgramWaitMs) {
        QString found;
        waitUntil(
            [&] {
                for (const QJsonValue& window : state().value("windows").toArray()) {
                    for (const QJsonValue& text : window.toObject().value("texts").toArray()) {
                        if (text.toString().contains(fragment)) {
                            found = text.toString();
                            return true;
                        }
                    }
                }
                return false;
            },
            milliseconds, 200);
        return found;
    }

    void clickButton(const QString& label) {
        for (const QJsonValue& window : state().value("windows").toArray()) {
            const QJsonArray r = window.toObject().value("buttons").toObject().value(label).toArray();
            if (r.size() == 4) {
                click(r[0].toInt() + r[2].toInt() / 2, r[1].toInt() + r[3].toInt() / 2);
                return;
            }
        }
        ADD_FAILURE() << "no button " << label.toStdString() << " in " << shown();
    }

    // The rules of the set "Damage" as the program lists them; -1 without it.
    int damageRules() const {
        for (const QJsonValue& set : program.script({{"command", "listSets"}}).value("sets").toArray()) {
            if (set.toObject().value("name").toString() == "Damage") {
                return set.toObject().value("ruleCount").toInt();
            }
        }
        return -1;
    }
    QJsonObject addRule() const {
        QString id;
        for (const QJsonValue& set : program.script({{"command", "listSets"}}).value("sets").toArray()) {
            id = set.toObject().value("id").toString();
        }
        if (id.isEmpty()) {
            // Without sets, a set is what a script asks for first.
            return program.script({{"command", "addSet"}, {"name", "After the damage"}});
        }
        return program.script({{"command", "addRule"}, {"set", id}, {"abbreviation", "zqnew"}, {"expansion", "new"}});
    }

    // The change asked again while the file's check after a start or a
    // restore has not given its verdict yet (refused for now meanwhile).
    QJsonObject addRuleOnceChecked() const {
        QJsonObject change = addRule();
        for (int tries = 0; change.value("error").toString().contains("still being checked") && tries < 600; ++tries) {
            QTest::qWait(50);
            change = addRule();
        }
        return change;
    }

    // A rule whose expansion cannot be read, asked for by name while
    // another program's window has the keyboard: refused with the reason,
    // and nothing of the window's text is deleted.
    void expectUnreadableExpansionsRefused() {
        QString id;
        for (const QJsonValue& set : program.script({{"command", "listSets"}}).value("sets").toArray()) {
            if (set.toObject().value("name").toString() == "Damage") {
                id = set.toObject().value("id").toString();
            }
        }
        QStringList unreadable;
        const QJsonObject set = program.script({{"command", "getSet"}, {"set", id}});
        for (const QJsonValue& rule : set.value("rules").toArray()) {
            if (rule.toObject().value("expansionUnreadable").toBool()) {
                unreadable << rule.toObject().value("abbreviation").toString();
            }
        }
        ASSERT_FALSE(unreadable.isEmpty()) << "getSet names no rule whose expansion cannot be read: "
                                           << QJsonDocument(set).toJson(QJsonDocument::Compact).left(3000).toStdString();
        QPlainTextEdit receiver;
        receiver.setPlainText("before ");
        receiver.resize(400, 200);
        receiver.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
        XSetInputFocus(display, Window(receiver.winId()), RevertToParent, CurrentTime);
        XSync(display, False);
        ASSERT_TRUE(waitUntil([&] { return receiver.hasFocus(); }, 5000));
        const QJsonObject answer = program.answer({{"command", "expand"}, {"text", unreadable.front()}});
        EXPECT_FALSE(answer.value("ok").toBool()) << QJsonDocument(answer).toJson().toStdString();
        EXPECT_TRUE(answer.value("error").toString().contains("cannot be read"))
            << QJsonDocument(answer).toJson().toStdString();
        QTest::qWait(300);
        EXPECT_EQ(receiver.toPlainText(), QStringLiteral("before "));
    }

    static QTemporaryDir* pristine_;
    QString database;
};

QTemporaryDir* DamagedDatabaseProgram::pristine_ = nullptr;

TEST_F(DamagedDatabaseProgram, EachDamageIsToldInAWindowAndNoChangeIsAnsweredAsSavedWhileTheStoreRefusesIt) {
    struct Case {
        const char* damage;
        QStringList extra;
        const char* window;     // what a window of the program says
        bool changesRefused;    // a script's change is answered as refused
        int rulesListed;        // the set's rules listed at the start (-1: no sets)
        // A file that cannot be read whole: the window offers the backup,
        // and the damaged file stays byte for byte as it is.
        bool backupOffered = false;
    };
    const Case cases[] = {
        {"zero_length", {}, "cannot open its rule database", true, -1},
        {"truncate_last_page", {}, "cannot open its rule database", true, -1},
        {"freelist_pointer_huge", {}, "rebuilt the database from them; nothing was lost", false, kRules},
        {"text_edited_in_place", {"xa17"}, "could not be read and are missing", true, kRules - 1},
        {"flip_blob_pages", {}, "cannot be read whole", true, kRules, true},
        {"rules_root_emptied", {}, "the table rules lacks", true, 0, true},
        {"truncate_unaligned", {}, "cannot be read whole", true, -2, true},
        {"rules_leaf_over_blobs", {}, "cannot be read whole", true, kRules, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        program.end(app_test::ProgramUnderTest::Ending::QuitFirst);
        ASSERT_TRUE(QDir(program.filePath("data")).removeRecursively());
        ASSERT_NO_FATAL_FAILURE(damageHome(c.damage, c.extra));
        const QByteArray damaged = [&] {
            QFile file(database);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        program.launch();
        ASSERT_TRUE(waitUntil([&] { return program.ask({{"command", "status"}}).has_value(); },
                              app_test::kProgramWaitMs));
        // A change asked for as soon as the program answers, while the
        // check beside the start may still run: refused for now while it
        // runs, then answered by what it found, never as made and then
        // refused by the store later.
        const QJsonObject change = addRuleOnceChecked();
        EXPECT_EQ(change.value("ok").toBool(), !c.changesRefused) << QJsonDocument(change).toJson().toStdString();
        if (c.changesRefused) {
            EXPECT_FALSE(change.value("error").toString().isEmpty());
        }
        if (c.rulesListed != -2) {
            // With the rule the change added, where it was made.
            EXPECT_EQ(damageRules(), c.rulesListed + (change.value("ok").toBool() ? 1 : 0));
        }
        // The window comes with the start, before any change meets the file.
        QString told;
        if (c.backupOffered) {
            told = windowSaying(QString::fromUtf8(c.window));
            EXPECT_FALSE(told.isEmpty()) << "no window says \"" << c.window << "\": " << shown();
            // With the count of what cannot be read.
            EXPECT_TRUE(told.contains(QRegularExpression("[1-9][0-9]* stored (record|expansion)\\(s\\) cannot be read")))
                << told.toStdString();
            EXPECT_FALSE(told.contains("nothing was lost")) << told.toStdString();
        }
        if (!c.backupOffered) {
            told = windowSaying(QString::fromUtf8(c.window));
            EXPECT_FALSE(told.isEmpty()) << "no window says \"" << c.window << "\": " << shown();
        }
        if (QString::fromUtf8(c.damage) == "flip_blob_pages") {
            ASSERT_NO_FATAL_FAILURE(expectUnreadableExpansionsRefused());
        }
        if (c.backupOffered) {
            EXPECT_TRUE(setAsideFiles().isEmpty());
            QFile file(database);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), damaged) << "the damaged file is kept as it is";
            // No later window says otherwise: a refused save adds nothing.
            QTest::qWait(500);
            EXPECT_TRUE(windowSaying("nothing was lost", 10).isEmpty()) << shown();
            EXPECT_TRUE(windowSaying("could not save", 10).isEmpty()) << shown();
        }
    }
    // The backup offered while the program runs takes the damaged file's
    // place, and the damaged file is kept aside as it was.
    const QByteArray lastDamaged = [&] {
        QFile file(database);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    clickButton("Restore Newest Backup");
    ASSERT_TRUE(waitUntil([&] { return setAsideFiles().size() == 1; }, app_test::kProgramWaitMs));
    QFile kept(QFileInfo(database).dir().filePath(setAsideFiles().front()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), lastDamaged);
    // The program goes on with the backup: its sets are read again and a
    // change is stored.
    EXPECT_FALSE(windowSaying("restored its rule database from the backup").isEmpty())
        << shown() << (program.process()->state() == QProcess::Running ? " (running) " : " (ended) ")
        << program.process()->readAllStandardError().right(4000).toStdString();
    EXPECT_TRUE(waitUntil([&] { return damageRules() == kRules; }, app_test::kProgramWaitMs));
    const QJsonObject change = addRuleOnceChecked();
    EXPECT_TRUE(change.value("ok").toBool()) << QJsonDocument(change).toJson().toStdString();
}

TEST_F(DamagedDatabaseProgram, TheWindowsButtonPutsTheNewestBackupInPlaceAndKeepsTheDamagedFile) {
    ASSERT_NO_FATAL_FAILURE(damageHome("wrong_magic"));
    const QByteArray damaged = [&] {
        QFile file(database);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    program.launch();
    const QString told = windowSaying("cannot open its rule database");
    ASSERT_FALSE(told.isEmpty()) << shown();
    EXPECT_TRUE(told.contains(QFileInfo(database).absolutePath().section('/', 0, -2))) << told.toStdString();
    EXPECT_TRUE(told.contains("AppData/backups")) << told.toStdString();
    EXPECT_EQ(damageRules(), -1);

    clickButton("Restore Newest Backup");
    EXPECT_FALSE(windowSaying("restored its rule database from the backup").isEmpty())
        << shown() << (program.process()->state() == QProcess::Running ? " (running) " : " (ended) ")
        << program.process()->readAllStandardError().right(4000).toStdString();
    EXPECT_TRUE(waitUntil([&] { return damageRules() == kRules; }, app_test::kProgramWaitMs));
    const QStringList aside = setAsideFiles();
    ASSERT_EQ(aside.size(), 1) << aside.join(", ").toStdString();
    QFile kept(QFileInfo(database).dir().filePath(aside.front()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged) << "the damaged file is kept as it was";
    const QJsonObject change = addRuleOnceChecked();
    EXPECT_TRUE(change.value("ok").toBool()) << QJsonDocument(change).toJson().toStdString();
}

// A large base damaged where its checks take seconds: the start's full
// check, and the check and the attempted rebuild before each save the
// start makes. A quit or an ending signal that comes while they run ends
// the program within moments (they stop and judge nothing), the damaged
// file kept as it is for the next start. The ending is waited for a few
// seconds: a base of this size held the end for longer than that.
TEST_F(DamagedDatabaseProgram, AnEndingWhileALargeDamagedFileIsCheckedComesWithinMoments) {
    constexpr int largeRules = 100000;
    constexpr int endingWaitMs = 3000;
    QTemporaryDir sources;
    ASSERT_TRUE(sources.isValid());
    const QString csv = sources.filePath("Large.csv");
    {
        QFile file(csv);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray text;
        for (int r = 0; r < largeRules; ++r) {
            text += "zl" + QByteArray::number(r) + "q,an expansion of about sixty bytes for rule " +
                    QByteArray::number(r) + "\n";
        }
        ASSERT_EQ(file.write(text), text.size());
    }
    ASSERT_NO_FATAL_FAILURE(program.importWithExpander(csv));
    ASSERT_TRUE(QDir().mkpath(sources.filePath("pristine")));
    ASSERT_EQ(QProcess::execute("cp", {"-a", program.filePath("data"), sources.filePath("pristine")}), 0);

    struct Case {
        const char* damage;
        bool bySignal;  // SIGTERM, else the control socket's quit
    };
    const Case cases[] = {
        {"rules_root_emptied", false},
        {"rules_root_emptied", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.damage) + (c.bySignal ? " SIGTERM" : " quit"));
        program.end(app_test::ProgramUnderTest::Ending::Kill);
        ASSERT_TRUE(QDir(program.filePath("data")).removeRecursively());
        ASSERT_EQ(QProcess::execute("cp", {"-a", sources.filePath("pristine/data"), program.path()}), 0);
        database = databaseFile();
        ASSERT_FALSE(database.isEmpty());
        QProcess tool;
        tool.start("python3", QStringList{damageTool(), c.damage, database});
        ASSERT_TRUE(tool.waitForFinished(60000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        const QByteArray damaged = [&] {
            QFile file(database);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();

        QProcess* running = program.launch();
        ASSERT_TRUE(waitUntil([&] { return program.ask({{"command", "status"}}).has_value(); },
                              app_test::kProgramWaitMs));
        QElapsedTimer ending;
        ending.start();
        if (c.bySignal) {
            ASSERT_EQ(::kill(pid_t(running->processId()), SIGTERM), 0);
        } else {
            program.ask({{"command", "quit"}});
        }
        const bool ended = running->waitForFinished(endingWaitMs);
        EXPECT_TRUE(ended) << "still running " << ending.elapsed() << " ms after the ending; standard error: "
                           << running->readAllStandardError().right(3000).toStdString();
        if (!ended) {
            running->waitForFinished(app_test::kProgramWaitMs);
        }
        EXPECT_EQ(running->exitStatus(), QProcess::NormalExit);
        QFile file(database);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), damaged) << "the damaged file is kept as it is";
        EXPECT_TRUE(setAsideFiles().isEmpty());
    }
}

}  // namespace
