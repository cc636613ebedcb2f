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
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "common/ProgramOnScreen.h"

using app_test::waitUntil;

namespace {

constexpr int kRules = 50;

QString damageTool() {
    return QStringLiteral(QM_DB_DAMAGE_GENERATOR);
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
            const QJsonObject added =
                maker.script({{"command", "addRule"},
                              {"set", set.value("id")},
                              {"abbreviation", QStringLiteral("xa%1").arg(i, 2, 10, QChar('0'))},
                              {"expansion", QStringLiteral("expansion %1 ").arg(i).repeated(30)}});
            ASSERT_TRUE(added.value("ok").toBool()) << QJsonDocument(added).toJson().toStdString();
        }
        // Every set and rule as the program lists them, to compare with
        // what a start on a damaged copy lists.
        pristineRules_ = new QHash<QString, QString>(listedRules(maker));
        maker.end(app_test::ProgramUnderTest::Ending::QuitFirst);
        ASSERT_EQ(QProcess::execute("cp", {"-a", maker.filePath("data"), pristine_->path()}), 0);
    }
    static void TearDownTestSuite() {
        delete pristine_;
        pristine_ = nullptr;
        delete pristineRules_;
        pristineRules_ = nullptr;
    }

    // "set name/abbreviation" -> expansion of every rule the program lists,
    // with the expansion "(unreadable)" where it says it cannot be read; a
    // set listed twice shows as "set name#2/…".
    static QHash<QString, QString> listedRules(const app_test::ProgramUnderTest& running,
                                               QStringList* setNames = nullptr) {
        QHash<QString, QString> rules;
        for (const QJsonValue& value :
             running.script({{"command", "listSets"}}).value("sets").toArray()) {
            const QJsonObject set = value.toObject();
            QString name = set.value("name").toString();
            if (setNames != nullptr) {
                setNames->append(name);
            }
            const QJsonObject whole =
                running.script({{"command", "getSet"}, {"set", set.value("id")}});
            for (int copy = 2; rules.contains(name + "/"); ++copy) {
                name = set.value("name").toString() + "#" + QString::number(copy);
            }
            rules.insert(name + "/", QString());
            for (const QJsonValue& rule : whole.value("rules").toArray()) {
                const QJsonObject r = rule.toObject();
                rules.insert(name + "/" + r.value("abbreviation").toString(),
                             r.value("expansionUnreadable").toBool()
                                 ? QStringLiteral("(unreadable)")
                                 : r.value("expansion").toString());
            }
        }
        return rules;
    }

    // The pristine data in this home, with a dated backup of it, then the
    // damage applied to the database (none for an empty name).
    void damageHome(const QString& damage, const QStringList& extra = {}) {
        ASSERT_EQ(QProcess::execute("cp", {"-a", pristine_->filePath("data"), program.path()}), 0);
        database = databaseFile();
        ASSERT_FALSE(database.isEmpty());
        const QString backup =
            program.filePath("data/Quillmate/AppData/backups/2026-01-01T00-00-00Z");
        ASSERT_TRUE(QDir().mkpath(backup));
        ASSERT_TRUE(QFile::copy(database, backup + "/sets.qmdb"));
        if (damage.isEmpty()) {
            return;
        }
        QProcess tool;
        tool.start("python3", QStringList{damageTool(), damage, database} + extra);
        ASSERT_TRUE(tool.waitForFinished(app_test::kProgramWaitMs));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }

    QString databaseFile() const {
        QDirIterator files(program.filePath("data/Quillmate/AppData/hosts"), {"sets.qmdb"},
                           QDir::Files, QDirIterator::Subdirectories);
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
            const QJsonArray r =
                window.toObject().value("buttons").toObject().value(label).toArray();
            if (r.size() == 4) {
                click(r[0].toInt() + r[2].toInt() / 2, r[1].toInt() + r[3].toInt() / 2);
                return;
            }
        }
        ADD_FAILURE() << "no button " << label.toStdString() << " in " << shown();
    }

    // The rules of the set "Damage" as the program lists them; -1 without it.
    int damageRules() const {
        for (const QJsonValue& set :
             program.script({{"command", "listSets"}}).value("sets").toArray()) {
            if (set.toObject().value("name").toString() == "Damage") {
                return set.toObject().value("ruleCount").toInt();
            }
        }
        return -1;
    }
    QJsonObject addRule() const {
        QString id;
        for (const QJsonValue& set :
             program.script({{"command", "listSets"}}).value("sets").toArray()) {
            id = set.toObject().value("id").toString();
        }
        if (id.isEmpty()) {
            // Without sets, a set is what a script asks for first.
            return program.script({{"command", "addSet"}, {"name", "After the damage"}});
        }
        return program.script(
            {{"command", "addRule"}, {"set", id}, {"abbreviation", "zqnew"}, {"expansion", "new"}});
    }

    // The change asked once the file's check after a start or a restore
    // has given its verdict (a change before it is taken and its write held
    // until then).
    QJsonObject addRuleOnceChecked() const {
        EXPECT_TRUE(waitUntil(
            [&] {
                const QJsonObject database =
                    program.answer({{"command", "status"}}).value("database").toObject();
                return database.contains("changesHeld") && !database.value("changesHeld").toBool();
            },
            app_test::kProgramWaitMs));
        return addRule();
    }

    // Another program's window holding "before ", with the keyboard.
    void focusReceiver(QPlainTextEdit& receiver) {
        receiver.setPlainText("before ");
        // The caret after the text, where the person would type next.
        receiver.moveCursor(QTextCursor::End);
        receiver.resize(400, 200);
        receiver.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
        XSetInputFocus(display, Window(receiver.winId()), RevertToParent, CurrentTime);
        XSync(display, False);
        ASSERT_TRUE(waitUntil([&] { return receiver.hasFocus(); }, 5000));
    }

    // A rule whose expansion cannot be read, asked for by name while
    // another program's window has the keyboard: refused with the reason,
    // and nothing of the window's text is deleted.
    void expectUnreadableExpansionsRefused() {
        QString id;
        for (const QJsonValue& set :
             program.script({{"command", "listSets"}}).value("sets").toArray()) {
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
        ASSERT_FALSE(unreadable.isEmpty())
            << "getSet names no rule whose expansion cannot be read: "
            << QJsonDocument(set).toJson(QJsonDocument::Compact).left(3000).toStdString();
        QPlainTextEdit receiver;
        ASSERT_NO_FATAL_FAILURE(focusReceiver(receiver));
        const QJsonObject answer =
            program.answer({{"command", "expand"}, {"text", unreadable.front()}});
        EXPECT_FALSE(answer.value("ok").toBool()) << QJsonDocument(answer).toJson().toStdString();
        EXPECT_TRUE(answer.value("error").toString().contains("cannot be read"))
            << QJsonDocument(answer).toJson().toStdString();
        QTest::qWait(300);
        EXPECT_EQ(receiver.toPlainText(), QStringLiteral("before "));
    }

    // Ends a damaged start at this run's moments of the sweep that end it
    // by an ending signal (else by the control socket's quit): below, with
    // its tests.
    void endAtMomentsOfTheSweep(bool endBySignal);

    static QTemporaryDir* pristine_;
    static QHash<QString, QString>* pristineRules_;
    QString database;
};

QTemporaryDir* DamagedDatabaseProgram::pristine_ = nullptr;
QHash<QString, QString>* DamagedDatabaseProgram::pristineRules_ = nullptr;

// Each damage of the rule database as the person meets it at a start: told
// in a window, and a change a script asks for answered by what the check
// beside the start found. Each damage is a case of its own, so that the
// damages, each a start of the program, run in different parts.
struct DatabaseDamage {
    // The case's name in the test's.
    const char* name;
    const char* damage;
    QStringList extra;
    const char* window;   // what a window of the program says
    bool changesRefused;  // a script's change is answered as refused
    int rulesListed;      // the set's rules listed at the start (-1: no sets)
    // A file that cannot be read whole: the window offers the backup,
    // and the damaged file stays byte for byte as it is.
    bool backupOffered = false;
    // The backup offered is then put in place by the window's button.
    bool backupRestored = false;
};

const DatabaseDamage kDatabaseDamages[] = {
    {"AFileOfNoBytes", "zero_length", {}, "cannot open its rule database", true, -1},
    {"ItsLastPageCutOff", "truncate_last_page", {}, "cannot open its rule database", true, -1},
    {"AHugeFreelistPointer",
     "freelist_pointer_huge",
     {},
     "rebuilt the database from them; nothing was lost",
     false,
     kRules},
    {"AnExpansionsTextEditedInPlace",
     "text_edited_in_place",
     {"xa17"},
     "cannot be read and are missing",
     true,
     kRules - 1},
    {"PagesOfStoredExpansionsSwapped",
     "flip_blob_pages",
     {},
     "cannot be read whole",
     true,
     kRules,
     true},
    {"TheRulesRootEmptied", "rules_root_emptied", {}, "the table rules lacks", true, 0, true},
    {"CutOffMidPage", "truncate_unaligned", {}, "cannot be read whole", true, -2, true},
    {"ARulesPageOverStoredExpansions",
     "rules_leaf_over_blobs",
     {},
     "cannot be read whole",
     true,
     kRules,
     true,
     true},
};

class DatabaseDamages : public DamagedDatabaseProgram,
                        public ::testing::WithParamInterface<DatabaseDamage> {};

TEST_P(DatabaseDamages, IsToldInAWindowAndNoChangeIsAnsweredAsSavedWhileTheStoreRefusesIt) {
    const DatabaseDamage& c = GetParam();
    SCOPED_TRACE(c.damage);
    ASSERT_TRUE(QDir(program.filePath("data")).removeRecursively());
    ASSERT_NO_FATAL_FAILURE(damageHome(c.damage, c.extra));
    const QByteArray damaged = [&] {
        QFile file(database);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    program.launch();
    ASSERT_TRUE(waitUntil(
        [&] {
            return program.ask({{"command", "status"}}).has_value();
        },
        app_test::kProgramWaitMs));
    // A change asked for once the check beside the start has given its
    // verdict is answered by what it found.
    const QJsonObject change = addRuleOnceChecked();
    EXPECT_EQ(change.value("ok").toBool(), !c.changesRefused)
        << QJsonDocument(change).toJson().toStdString();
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
        EXPECT_TRUE(told.contains(QRegularExpression(
            "[1-9][0-9]* stored (record|rule|set|expansion)\\(s\\) cannot be read")))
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
    if (!c.backupRestored) {
        return;
    }
    // The backup offered while the program runs takes the damaged file's
    // place, and the damaged file is kept aside as it was.
    clickButton("Restore Newest Backup");
    ASSERT_TRUE(waitUntil([&] { return setAsideFiles().size() == 1; }, app_test::kProgramWaitMs));
    QFile kept(QFileInfo(database).dir().filePath(setAsideFiles().front()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    // The program goes on with the backup: its sets are read again and a
    // change is stored.
    EXPECT_FALSE(windowSaying("restored its rule database from the backup").isEmpty())
        << shown()
        << (program.process()->state() == QProcess::Running ? " (running) " : " (ended) ")
        << program.process()->readAllStandardError().right(4000).toStdString();
    EXPECT_TRUE(waitUntil([&] { return damageRules() == kRules; }, app_test::kProgramWaitMs));
    const QJsonObject stored = addRuleOnceChecked();
    EXPECT_TRUE(stored.value("ok").toBool()) << QJsonDocument(stored).toJson().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Each, DatabaseDamages, ::testing::ValuesIn(kDatabaseDamages),
                         [](const ::testing::TestParamInfo<DatabaseDamage>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(DamagedDatabaseProgram, TheWindowsButtonPutsTheNewestBackupInPlaceAndKeepsTheDamagedFile) {
    ASSERT_NO_FATAL_FAILURE(damageHome("wrong_magic"));
    const QByteArray damaged = [&] {
        QFile file(database);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    program.launch();
    const QString told = windowSaying("cannot open its rule database");
    ASSERT_FALSE(told.isEmpty()) << shown();
    EXPECT_TRUE(told.contains(QFileInfo(database).absolutePath().section('/', 0, -2)))
        << told.toStdString();
    EXPECT_TRUE(told.contains("AppData/backups")) << told.toStdString();
    EXPECT_EQ(damageRules(), -1);

    clickButton("Restore Newest Backup");
    EXPECT_FALSE(windowSaying("restored its rule database from the backup").isEmpty())
        << shown()
        << (program.process()->state() == QProcess::Running ? " (running) " : " (ended) ")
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

// The window's button puts the backup in place without losing a rule the
// damaged file still reads: the rules written after the backup are carried
// into the restored file, those stored past the damaged page too.
TEST_F(DamagedDatabaseProgram, ARestoredBackupKeepsEveryRuleTheDamagedFileStillReads) {
    constexpr int added = 40;
    ASSERT_NO_FATAL_FAILURE(damageHome(QString()));
    program.launch();
    ASSERT_TRUE(waitUntil([&] { return damageRules() == kRules; }, app_test::kProgramWaitMs));
    const auto damageSetId = [&] {
        for (const QJsonValue& set : script({{"command", "listSets"}}).value("sets").toArray()) {
            if (set.toObject().value("name").toString() == "Damage") {
                return set.toObject().value("id").toString();
            }
        }
        return QString();
    };
    const auto listed = [&] {
        QSet<QString> abbreviations;
        const QJsonObject set = script({{"command", "getSet"}, {"set", damageSetId()}});
        for (const QJsonValue& rule : set.value("rules").toArray()) {
            abbreviations.insert(rule.toObject().value("abbreviation").toString());
        }
        return abbreviations;
    };
    // Written after the backup, in the order they are stored: the last of
    // them lie on the table's last pages.
    ASSERT_TRUE(addRuleOnceChecked().value("ok").toBool());
    for (int i = 0; i < added; ++i) {
        const QJsonObject answer = script({{"command", "addRule"},
                                           {"set", damageSetId()},
                                           {"abbreviation", QString("zqafter%1").arg(i)},
                                           {"expansion", QString("after %1").arg(i)}});
        ASSERT_TRUE(answer.value("ok").toBool()) << QJsonDocument(answer).toJson().toStdString();
    }
    program.end(app_test::ProgramUnderTest::Ending::QuitFirst);
    {
        QProcess tool;
        tool.start("python3", QStringList{damageTool(), "rules_leaf_zeroed", database});
        ASSERT_TRUE(tool.waitForFinished(app_test::kProgramWaitMs));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }

    program.launch();
    bool offered = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QJsonValue& window : state().value("windows").toArray()) {
                offered = offered || window.toObject().value("buttons").toObject().contains(
                                         "Restore Newest Backup");
            }
            return offered;
        },
        app_test::kProgramWaitMs))
        << shown();
    const QSet<QString> before = listed();
    // The zeroed page took some rules; the rules stored after it still read.
    EXPECT_LT(before.size(), kRules + 1 + added);
    EXPECT_TRUE(before.contains(QString("zqafter%1").arg(added - 1)))
        << QStringList(before.values()).join(' ').toStdString();

    clickButton("Restore Newest Backup");
    EXPECT_FALSE(windowSaying("restored its rule database from the backup").isEmpty()) << shown();
    QSet<QString> after;
    EXPECT_TRUE(waitUntil(
        [&] {
            after = listed();
            return after.contains(before);
        },
        app_test::kProgramWaitMs))
        << "lost by the restore: "
        << QStringList((before - after).values()).join(' ').toStdString();
    // The backup's own rules are all back, those of the zeroed page among them.
    EXPECT_GE(after.size(), kRules);
}

// A test that makes a large base of its own with the command-line expander
// needs none of the shared set of 50 rules: its suite makes none, and can
// run in another part than the tests that share that set.
class LargeDamagedDatabase : public DamagedDatabaseProgram {
  protected:
    static void SetUpTestSuite() {}
    static void TearDownTestSuite() {}
};

// A large base damaged where its checks take seconds: the start's full
// check, and the check and the attempted rebuild before each save the
// start makes. A quit or an ending signal that comes while they run ends
// the program within moments (they stop and judge nothing), the damaged
// file kept as it is for the next start. The ending is waited for a few
// seconds: a base of this size held the end for longer than that.
TEST_F(LargeDamagedDatabase, AnEndingWhileALargeDamagedFileIsCheckedComesWithinMoments) {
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
    ASSERT_EQ(
        QProcess::execute("cp", {"-a", program.filePath("data"), sources.filePath("pristine")}), 0);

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
        ASSERT_EQ(
            QProcess::execute("cp", {"-a", sources.filePath("pristine/data"), program.path()}), 0);
        database = databaseFile();
        ASSERT_FALSE(database.isEmpty());
        QProcess tool;
        tool.start("python3", QStringList{damageTool(), c.damage, database});
        ASSERT_TRUE(tool.waitForFinished(app_test::kProgramWaitMs));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        const QByteArray damaged = [&] {
            QFile file(database);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();

        QProcess* running = program.launch();
        ASSERT_TRUE(waitUntil(
            [&] {
                return program.ask({{"command", "status"}}).has_value();
            },
            app_test::kProgramWaitMs));
        QElapsedTimer ending;
        ending.start();
        if (c.bySignal) {
            ASSERT_EQ(::kill(pid_t(running->processId()), SIGTERM), 0);
        } else {
            program.ask({{"command", "quit"}});
        }
        const bool ended = running->waitForFinished(endingWaitMs);
        EXPECT_TRUE(ended) << "still running " << ending.elapsed()
                           << " ms after the ending; standard error: "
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

namespace {

// The classes of file a start meets, each as the person meets it: one to
// three 4 KB pages of the small base overwritten (zeros, noise, or another
// page of the file: a misdirected write), each table and its index
// overwritten by empty pages of their kind and each index alone (well-formed
// files that SQLite's own check may pass), a named pipe in the file's place,
// a file this user may not read, and one another program holds locked. Each
// ends with every rule listed as it was stored, or the ones missing named
// with a count no smaller than what is missing; a rule listed empty is
// counted in the window as such; no set is made; at most one window tells
// of the database; a backup is offered only for a damaged file. A file that
// is only not usable now is said to be so, kept as it is, and loaded once
// it can be used. Each class is a case of its own (a table of tests), so
// that the classes, each a start of the program, run in different parts.
struct DatabaseClass {
    enum class Kind { PagePatches, Named, Fifo, Unreadable, Locked, ValuesPageZeroed };
    // The case's name in the test's.
    const char* name;
    Kind kind;
    // The patches' seed (Kind::PagePatches); which page of stored
    // expansions is zeroed (Kind::ValuesPageZeroed: the first, a middle
    // one or the last: 1, 2, 3).
    quint32 seed = 0;
    // A damage of the generator, with its argument (Kind::Named).
    const char* damage = nullptr;
    const char* argument = nullptr;
};

std::vector<DatabaseClass> databaseClasses() {
    using Kind = DatabaseClass::Kind;
    // The patches come from a fixed seed, so that a run that fails fails
    // again; QM_DB_CLASSES_SEED=<n> runs another six, =random draws them
    // anew (the seed is printed), for a longer search of the class
    // (--gtest_filter='*DatabaseClasses*/PagesPatched*' runs only those).
    const QString askedSeed = qEnvironmentVariable("QM_DB_CLASSES_SEED");
    const quint32 runSeed = askedSeed == QLatin1String("random")
                                ? QRandomGenerator::global()->bounded(1U << 30)
                            : askedSeed.isEmpty() ? 20261217U
                                                  : askedSeed.toUInt();
    std::printf("database classes seed %u\n", runSeed);
    static const char* const patchNames[] = {"PagesPatched1", "PagesPatched2", "PagesPatched3",
                                             "PagesPatched4", "PagesPatched5", "PagesPatched6"};
    std::vector<DatabaseClass> cases;
    for (quint32 i = 0; i < 6; ++i) {
        cases.push_back({patchNames[i], Kind::PagePatches, runSeed + i});
    }
    const DatabaseClass others[] = {
        // Found by a drawn run: a rules page over the sets table's page;
        // the file opened and no set could be read, and nothing was told.
        {"ARulesPageOverTheSetsPage", Kind::PagePatches, 552268269U},
        // Each table with its index, and each index alone, overwritten by
        // empty pages of their kind: every row of every table is held
        // against the witness kept outside its own pages.
        {"RulesEmptiedWithTheirIndex", Kind::Named, 0, "table_and_index_emptied", "rules"},
        {"SetsEmptiedWithTheirIndex", Kind::Named, 0, "table_and_index_emptied", "sets"},
        {"HostsEmptiedWithTheirIndex", Kind::Named, 0, "table_and_index_emptied", "hosts"},
        {"SettingsEmptiedWithTheirIndex", Kind::Named, 0, "table_and_index_emptied", "settings"},
        {"StoredExpansionsEmptiedWithTheirIndex", Kind::Named, 0, "table_and_index_emptied",
         "expansion_blobs"},
        {"ExpansionStatisticsEmptiedWithTheirIndex", Kind::Named, 0, "table_and_index_emptied",
         "expansion_stats"},
        {"SubscriptionsEmptiedWithTheirIndex", Kind::Named, 0, "table_and_index_emptied",
         "subscriptions"},
        {"ExtensionsEmptiedWithTheirIndex", Kind::Named, 0, "table_and_index_emptied",
         "extensions"},
        {"VariablesEmptiedWithTheirIndex", Kind::Named, 0, "table_and_index_emptied", "variables"},
        {"RulesIndexAloneEmptied", Kind::Named, 0, "sets_index_emptied", "rules_idx"},
        {"SetsIndexAloneEmptied", Kind::Named, 0, "sets_index_emptied", "sets_idx"},
        {"HostsIndexAloneEmptied", Kind::Named, 0, "sets_index_emptied", "hosts_idx"},
        {"SettingsIndexAloneEmptied", Kind::Named, 0, "sets_index_emptied", "settings_idx"},
        // Pages of the rules that SQLite cannot read: the rules on the
        // others are listed, and what is lost is counted.
        {"TheSchemaWrittenOverTheLastRulesPage", Kind::Named, 0, "schema_over_last_rules_leaf"},
        {"ARulesPageOverTheRulesRootAndTheSchemaOverItsIndex", Kind::Named, 0,
         "rules_root_and_index"},
        {"ANamedPipeInTheFilesPlace", Kind::Fifo},
        {"AFileThisUserMayNotRead", Kind::Unreadable},
        {"AFileAnotherProgramHoldsLocked", Kind::Locked},
        // One page of stored expansions zeroed among intact ones.
        {"TheFirstPageOfStoredExpansionsZeroed", Kind::ValuesPageZeroed, 1},
        {"AMiddlePageOfStoredExpansionsZeroed", Kind::ValuesPageZeroed, 2},
        {"TheLastPageOfStoredExpansionsZeroed", Kind::ValuesPageZeroed, 3},
    };
    cases.insert(cases.end(), std::begin(others), std::end(others));
    return cases;
}

class DatabaseClasses : public DamagedDatabaseProgram,
                        public ::testing::WithParamInterface<DatabaseClass> {
  protected:
    using Kind = DatabaseClass::Kind;

    // The pages of the copy overwritten as the seed says; what was done.
    QString patchPages(quint32 seed) {
        QFile file(database);
        if (!file.open(QIODevice::ReadWrite)) {
            ADD_FAILURE() << "cannot open " << database.toStdString();
            return {};
        }
        const QByteArray whole = file.readAll();
        const qint64 pages = whole.size() / 4096;
        QRandomGenerator random(seed);
        const int count = 1 + int(seed % 3);
        QStringList done;
        for (int i = 0; i < count; ++i) {
            const qint64 page = qint64(random.bounded(quint32(pages)));
            QByteArray bytes(4096, '\0');
            const quint32 kind = random.bounded(3U);
            if (kind == 1) {
                for (char& byte : bytes) {
                    byte = char(random.bounded(256U));
                }
            } else if (kind == 2) {
                bytes = whole.mid(qint64(random.bounded(quint32(pages))) * 4096, 4096);
            }
            file.seek(page * 4096);
            file.write(bytes);
            done << QStringLiteral("page %1 %2")
                        .arg(page + 1)
                        .arg(kind == 0   ? "zeros"
                             : kind == 1 ? "noise"
                                         : "copied");
        }
        return done.join(", ");
    }

    // Runs the program as another user (the tests may run as root, whom no
    // file permission stops): its home becomes that user's.
    void runAsNobody() {
        asNobody_ = true;
        ASSERT_EQ(QProcess::execute("chown", {"-R", "nobody:nogroup", program.path()}), 0);
    }
    QProcess* launchProgram() {
        if (!asNobody_) {
            return program.launch();
        }
        return program.launchWrapped(
            {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"});
    }
    // A control command, asked as the user the program runs as.
    std::optional<QJsonObject> ask(const QString& command) const {
        if (!asNobody_) {
            return program.ask({{"command", command}}, 10000);
        }
        QProcess client;
        client.setProcessEnvironment(program.environment());
        client.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                                 QM_APP_PROGRAM, "--command", command});
        if (!client.waitForFinished(30000)) {
            client.kill();
            return std::nullopt;
        }
        const QJsonDocument answer = QJsonDocument::fromJson(client.readAllStandardOutput());
        return answer.isObject() ? std::optional<QJsonObject>(answer.object()) : std::nullopt;
    }
    QString databaseState(bool* rebuilt = nullptr) const {
        const auto status = ask("status");
        const QJsonObject database = status ? status->value("database").toObject() : QJsonObject{};
        if (rebuilt != nullptr) {
            *rebuilt = database.value("rebuilt").toBool();
        }
        return database.value("state").toString();
    }
    // The windows that tell of the rule database: their texts, and whether
    // one offers the backup.
    QStringList databaseWindows(bool* backupOffered) const {
        QStringList texts;
        *backupOffered = false;
        const auto windows = ask("windows");
        for (const QJsonValue& value :
             windows ? windows->value("windows").toArray() : QJsonArray{}) {
            const QJsonObject window = value.toObject();
            const QString text = window.value("texts").toArray().isEmpty()
                                     ? QString()
                                     : window.value("texts").toArray().first().toString();
            if (text.contains("rule database") || text.contains("Quillmate database")) {
                texts << text;
                *backupOffered = *backupOffered || window.value("buttons").toObject().contains(
                                                       "Restore Newest Backup");
            }
        }
        return texts;
    }
    // The sets as the control socket lists them: name -> rule count.
    QMap<QString, int> ruleSets() const {
        QMap<QString, int> sets;
        const auto answer = ask("ruleSets");
        for (const QJsonValue& value : answer ? answer->value("sets").toArray() : QJsonArray{}) {
            const QString name = value.toObject().value("name").toString();
            sets.insert(sets.contains(name) ? name + "#2" : name,
                        value.toObject().value("rules").toInt());
        }
        return sets;
    }
    QMap<QString, int> pristineSets() const {
        QMap<QString, int> sets;
        for (auto it = pristineRules_->cbegin(); it != pristineRules_->cend(); ++it) {
            const QString set = it.key().section('/', 0, 0);
            sets[set] += it.key().endsWith('/') ? 0 : 1;
        }
        return sets;
    }

    // The rows a table of the copy holds, read through the table itself
    // before it is damaged.
    qint64 rowsIn(const char* table) const {
        sqlite3* db = nullptr;
        qint64 rows = -1;
        const QString uri = QStringLiteral("file:%1?mode=ro").arg(database);
        if (sqlite3_open_v2(uri.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                            nullptr) == SQLITE_OK) {
            sqlite3_stmt* count = nullptr;
            const QByteArray sql =
                QByteArray("SELECT count(*) FROM \"") + table + "\" NOT INDEXED;";
            if (sqlite3_prepare_v2(db, sql.constData(), -1, &count, nullptr) == SQLITE_OK &&
                sqlite3_step(count) == SQLITE_ROW) {
                rows = sqlite3_column_int64(count, 0);
            }
            sqlite3_finalize(count);
        }
        sqlite3_close(db);
        return rows;
    }

    // A set of rules whose expansions do not compress, imported beside the
    // pristine sets, so that the stored expansions fill several pages; the
    // rules as the program lists them ("set/abbreviation" -> expansion).
    QHash<QString, QString> importValues() {
        QHash<QString, QString> rules;
        QTemporaryDir sources;
        const QString csv = sources.filePath("Values.csv");
        QFile file(csv);
        if (!file.open(QIODevice::WriteOnly)) {
            ADD_FAILURE() << "cannot write " << csv.toStdString();
            return rules;
        }
        QRandomGenerator random(7);
        for (int r = 0; r < 60; ++r) {
            QString text;
            for (int i = 0; i < 300; ++i) {
                text += QChar(u'a' + char16_t(random.bounded(26U)));
            }
            const QString abbreviation = QStringLiteral("zv%1").arg(r, 2, 10, QChar('0'));
            file.write((abbreviation + ',' + text + '\n').toUtf8());
            rules.insert("Values/" + abbreviation, text);
        }
        file.close();
        program.importWithExpander(csv);
        return rules;
    }
    // The leaves of stored expansions in the file, and the digests whose
    // stored row still reads alone: what the file holds, read without the
    // program.
    int valueLeaves() const {
        sqlite3* db = nullptr;
        int leaves = 0;
        if (sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt* count = nullptr;
            if (sqlite3_prepare_v2(db,
                                   "SELECT count(*) FROM dbstat WHERE name = 'expansion_blobs' "
                                   "AND pagetype = 'leaf';",
                                   -1, &count, nullptr) == SQLITE_OK &&
                sqlite3_step(count) == SQLITE_ROW) {
                leaves = sqlite3_column_int(count, 0);
            }
            sqlite3_finalize(count);
        }
        sqlite3_close(db);
        return leaves;
    }
    // Abbreviation -> whether the stored expansion its current version names
    // reads alone (by its digest); the rules table is left whole.
    QHash<QString, bool> expansionsReadAlone() const {
        QHash<QString, bool> readable;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK) {
            sqlite3_close(db);
            return readable;
        }
        sqlite3_stmt* rules = nullptr;
        sqlite3_stmt* alone = nullptr;
        sqlite3_prepare_v2(
            db,
            "SELECT abbreviation, expansion_sha FROM rules AS r WHERE deleted = 0 "
            "AND timestamp = (SELECT max(timestamp) FROM rules WHERE uuid = r.uuid);",
            -1, &rules, nullptr);
        sqlite3_prepare_v2(db, "SELECT data FROM expansion_blobs WHERE sha = ?1;", -1, &alone,
                           nullptr);
        while (sqlite3_step(rules) == SQLITE_ROW) {
            const QString abbreviation =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(rules, 0)));
            sqlite3_reset(alone);
            sqlite3_bind_blob(alone, 1, sqlite3_column_blob(rules, 1),
                              sqlite3_column_bytes(rules, 1), SQLITE_TRANSIENT);
            readable.insert(abbreviation, sqlite3_step(alone) == SQLITE_ROW);
        }
        sqlite3_finalize(rules);
        sqlite3_finalize(alone);
        sqlite3_close(db);
        return readable;
    }
    // The rule typed by name into another program's window expands there.
    void expectExpands(const QString& abbreviation, const QString& expansion) {
        QPlainTextEdit receiver;
        ASSERT_NO_FATAL_FAILURE(focusReceiver(receiver));
        const QJsonObject answer = program.answer({{"command", "expand"}, {"text", abbreviation}});
        EXPECT_TRUE(answer.value("ok").toBool()) << QJsonDocument(answer).toJson().toStdString();
        EXPECT_TRUE(waitUntil([&] { return receiver.toPlainText() == "before " + expansion; },
                              app_test::kProgramWaitMs))
            << abbreviation.toStdString() << " typed "
            << receiver.toPlainText().left(80).toStdString();
    }

    bool asNobody_ = false;
};

TEST_P(DatabaseClasses, EndsWithEveryRuleListedOrNamedAndNoSetMade) {
    const DatabaseClass& c = GetParam();
    // "N stored rule(s) …" (or "… or set(s)", "N stored record(s)") and the
    // rules of a missing set ("their N rule(s) are not listed") name the
    // missing, each its own; "N of your rules use them" the listed empty.
    const QRegularExpression countNamed(
        "([0-9]+) (stored record\\(s\\)|stored rule\\(s\\)|rule\\(s\\) are not listed|of your "
        "rules)");
    ASSERT_TRUE(QDir(program.filePath("data")).removeRecursively());
    ASSERT_NO_FATAL_FAILURE(damageHome(QString()));
    // The rules the file holds before the damage.
    QHash<QString, QString> expected = *pristineRules_;
    if (c.kind == Kind::ValuesPageZeroed) {
        const QHash<QString, QString> values = importValues();
        ASSERT_FALSE(values.isEmpty());
        expected.insert(values);
        expected.insert("Values/", QString());
    }
    QString done;
    // The rows of the table a named damage emptied with its index.
    qint64 emptiedRows = 0;
    sqlite3* lock = nullptr;
    const QString aside = database + ".test-aside";
    // Read before the lock is taken: closing any descriptor of the file
    // in this process would let go of this process's lock on it.
    const QByteArray before = [&] {
        QFile file(database);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    switch (c.kind) {
        case Kind::PagePatches:
            done = patchPages(c.seed);
            break;
        case Kind::Named: {
            done = QStringLiteral("%1 %2").arg(c.damage, c.argument);
            emptiedRows =
                std::string_view{c.damage} == "table_and_index_emptied" ? rowsIn(c.argument) : 0;
            QStringList arguments{damageTool(), c.damage, database};
            if (c.argument != nullptr) {
                arguments << c.argument;
            }
            QProcess tool;
            tool.start("python3", arguments);
            ASSERT_TRUE(tool.waitForFinished(app_test::kProgramWaitMs));
            ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
            break;
        }
        case Kind::Fifo:
            done = "a named pipe in the file's place";
            ASSERT_TRUE(QFile::rename(database, aside));
            ASSERT_EQ(::mkfifo(QFile::encodeName(database).constData(), 0600), 0);
            break;
        case Kind::Unreadable:
            done = "a file this user may not read";
            if (::geteuid() == 0) {
                ASSERT_NO_FATAL_FAILURE(runAsNobody());
            }
            ASSERT_EQ(::chmod(QFile::encodeName(database).constData(), 0), 0);
            break;
        case Kind::ValuesPageZeroed: {
            const int leaves = valueLeaves();
            ASSERT_GE(leaves, 3) << "the stored expansions fill " << leaves << " page(s)";
            const int leaf = c.seed == 1 ? 1 : c.seed == 2 ? (leaves + 1) / 2 : leaves;
            done =
                QStringLiteral("page %1 of %2 of stored expansions zeroed").arg(leaf).arg(leaves);
            QProcess tool;
            tool.start("python3",
                       {damageTool(), "expansion_leaf_zeroed", database, QString::number(leaf)});
            ASSERT_TRUE(tool.waitForFinished(app_test::kProgramWaitMs));
            ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
            break;
        }
        case Kind::Locked:
            done = "a file another program holds locked";
            ASSERT_EQ(sqlite3_open(database.toUtf8().constData(), &lock), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(lock, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
            break;
    }
    SCOPED_TRACE(done.toStdString() + ", seed " + std::to_string(c.seed));
    QProcess* running = launchProgram();
    // The start has its verdict: the check beside it is done, or the
    // file was found damaged or not usable.
    QString state;
    ASSERT_TRUE(waitUntil(
        [&] {
            state = databaseState();
            return state == "sound" || state == "damaged" || state == "not_usable" ||
                   running->state() == QProcess::NotRunning;
        },
        app_test::kProgramWaitMs, 200))
        << "last state " << state.toStdString();
    ASSERT_EQ(running->state(), QProcess::Running)
        << running->readAllStandardError().right(3000).toStdString();
    // What the verdict brings to the screen comes on the event loop: a
    // file that is not sound as it was, or was rebuilt, is told in a
    // window; the windows are read once that came and they stay as they
    // are for a second.
    bool backupOffered = false;
    bool rebuilt = false;
    state = databaseState(&rebuilt);
    QStringList told = databaseWindows(&backupOffered);
    if (state != "sound" || rebuilt) {
        waitUntil(
            [&] {
                told = databaseWindows(&backupOffered);
                return !told.isEmpty();
            },
            app_test::kProgramWaitMs, 200);
    }
    for (int settled = 0; settled < 10; ++settled) {
        QTest::qWait(1000);
        const QStringList again = databaseWindows(&backupOffered);
        if (again == told) {
            break;
        }
        told = again;
    }
    // The account may have had no verdict yet when first asked ("none"):
    // it is read again once the windows settled.
    state = databaseState(&rebuilt);
    const QString all = told.join("\n");
    SCOPED_TRACE(all.toStdString());
    EXPECT_LE(told.size(), 1) << "one window tells of the database";
    EXPECT_TRUE(!backupOffered || state == "damaged")
        << "a backup offered over a file that is " << state.toStdString();
    if (c.kind != Kind::PagePatches && c.kind != Kind::Named && c.kind != Kind::ValuesPageZeroed) {
        EXPECT_EQ(state, "not_usable") << running->readAllStandardError().right(4000).toStdString();
        EXPECT_TRUE(all.contains("cannot use its rule database now")) << all.toStdString();
        EXPECT_FALSE(all.contains("is damaged")) << all.toStdString();
        EXPECT_TRUE(ruleSets().isEmpty()) << "nothing is listed over a file not read";
        // The cause goes, and the sets come without a restart.
        if (c.kind == Kind::Fifo) {
            ASSERT_TRUE(QFile::remove(database));
            ASSERT_TRUE(QFile::rename(aside, database));
        } else if (c.kind == Kind::Unreadable) {
            ASSERT_EQ(::chmod(QFile::encodeName(database).constData(), 0600), 0);
        } else {
            sqlite3_exec(lock, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(lock);
        }
        QMap<QString, int> sets;
        EXPECT_TRUE(waitUntil(
            [&] {
                sets = ruleSets();
                return sets == pristineSets();
            },
            app_test::kProgramWaitMs, 500))
            << "listed " << QStringList(sets.keys()).join(", ").toStdString() << " of "
            << QStringList(pristineSets().keys()).join(", ").toStdString();
        if (!before.isEmpty()) {
            QFile file(database);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll().size(), before.size()) << "the file is kept as it was";
        }
        EXPECT_TRUE(setAsideFiles().isEmpty());
        if (asNobody_) {
            program.end(app_test::ProgramUnderTest::Ending::Kill);
            ASSERT_EQ(QProcess::execute(
                          "chown", {"-R", QStringLiteral("%1:%2").arg(::geteuid()).arg(::getegid()),
                                    program.path()}),
                      0);
        }
        return;
    }
    // Page patches: every rule listed as stored, or the missing named.
    const auto expectedSets = [&expected] {
        QMap<QString, int> sets;
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            sets[it.key().section('/', 0, 0)] += it.key().endsWith('/') ? 0 : 1;
        }
        return sets;
    }();
    QStringList setNames;
    QHash<QString, QString> listed = listedRules(program, &setNames);
    if (all.contains("rebuilt the database")) {
        // The sets are read again from the rebuilt file once the window
        // says so: the listing is taken once that is done.
        waitUntil(
            [&] {
                setNames.clear();
                listed = listedRules(program, &setNames);
                return listed.size() >= expected.size();
            },
            app_test::kProgramWaitMs, 500);
    }
    for (const QString& name : setNames) {
        EXPECT_TRUE(expectedSets.contains(name)) << "a set was made: " << name.toStdString();
    }
    EXPECT_EQ(QSet<QString>(setNames.cbegin(), setNames.cend()).size(), setNames.size())
        << "a set was made twice: " << setNames.join(", ").toStdString();
    qsizetype served = 0;
    qsizetype unreadable = 0;
    for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
        if (it.key().endsWith('/')) {
            continue;
        }
        EXPECT_TRUE(expected.contains(it.key()))
            << "a rule not stored is listed: " << it.key().toStdString();
        if (it.value() == "(unreadable)") {
            ++unreadable;
        } else if (expected.value(it.key()) == it.value()) {
            ++served;
        } else {
            ADD_FAILURE() << "served other than stored: " << it.key().toStdString();
        }
    }
    const qsizetype stored = expected.size() - expectedSets.size();
    const qsizetype missing = stored - served - unreadable;
    qsizetype named = 0;
    for (const QRegularExpressionMatch& match : countNamed.globalMatch(all)) {
        if (!match.captured(2).startsWith("of your")) {
            named += match.captured(1).toLongLong();
        }
    }
    if (missing > 0 && !all.contains("cannot open its rule database") &&
        !all.contains("may be missing")) {
        EXPECT_GE(named, missing) << missing << " rule(s) lost, " << named << " named";
    }
    if (unreadable > 0) {
        EXPECT_TRUE(all.contains(QStringLiteral("%1 of your rules").arg(unreadable)))
            << unreadable << " rule(s) listed without their expansion";
    }
    if (all.contains("nothing was lost")) {
        EXPECT_EQ(served, stored);
    }
    // Sound only when every row matches the witness of its table.
    if (state == "sound") {
        EXPECT_EQ(served, stored) << "a file called sound lacks rules";
    }
    if (c.kind == Kind::ValuesPageZeroed) {
        // Only the rules whose expansion lay on the zeroed page are
        // withheld: each rule is listed, and expands exactly when what
        // the file holds still reads alone.
        EXPECT_EQ(missing, 0);
        const QHash<QString, bool> readable = expansionsReadAlone();
        qsizetype lost = 0;
        QString after;
        for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
            const QString abbreviation = it.key().section('/', 1);
            if (abbreviation.isEmpty()) {
                continue;
            }
            ASSERT_TRUE(readable.contains(abbreviation)) << abbreviation.toStdString();
            lost += readable.value(abbreviation) ? 0 : 1;
            EXPECT_EQ(it.value() == "(unreadable)", !readable.value(abbreviation))
                << abbreviation.toStdString() << " listed as " << it.value().left(40).toStdString();
            if (readable.value(abbreviation) && it.key().startsWith("Values/") &&
                abbreviation > after) {
                after = abbreviation;
            }
        }
        EXPECT_GT(lost, 0) << "the zeroed page held no stored expansion of a rule";
        EXPECT_EQ(unreadable, lost);
        // No rule or set is missing, and the window says so.
        EXPECT_TRUE(all.contains("None of your rules or sets is missing")) << all.toStdString();
        // The last rule imported (its value stored last) is typed.
        ASSERT_FALSE(after.isEmpty());
        ASSERT_NO_FATAL_FAILURE(expectExpands(after, expected.value("Values/" + after)));
    }
    if (c.kind != Kind::Named) {
        return;
    }
    if (emptiedRows > 0) {
        // A table that lost its rows with its index falls short of its
        // witness, whatever SQLite's own check finds: told, never sound.
        EXPECT_EQ(state, "damaged") << emptiedRows << " row(s) emptied";
        EXPECT_FALSE(all.contains("nothing was lost")) << all.toStdString();
    } else if (std::string_view{c.damage} == "sets_index_emptied") {
        // An index alone: every row still reads and matches its
        // witness, so everything is served, nothing is offered that
        // would drop it, and changes are taken.
        EXPECT_EQ(served, stored) << "rules of a file whose every row reads are missing";
        EXPECT_FALSE(backupOffered) << all.toStdString();
        EXPECT_NE(state, "damaged") << all.toStdString();
        const QJsonObject change = addRuleOnceChecked();
        EXPECT_TRUE(change.value("ok").toBool()) << QJsonDocument(change).toJson().toStdString();
    } else if (c.argument == nullptr) {
        // Pages of rules that cannot be read: the rules the file still
        // gives are listed, and the window counts what is lost.
        EXPECT_EQ(state, "damaged");
        EXPECT_TRUE(backupOffered) << all.toStdString();
        EXPECT_GT(missing, 0);
        EXPECT_GT(served, 0) << "nothing listed";
        EXPECT_GE(named, missing) << missing << " rule(s) lost, " << named << " named";
        if (std::string_view{c.damage} == "schema_over_last_rules_leaf") {
            // The rules index is whole and names the rules on the lost
            // page: they are counted as the person misses them, no more
            // and no fewer.
            EXPECT_EQ(named, missing) << missing << " rule(s) lost, " << named << " named";
            EXPECT_FALSE(all.contains("may be missing")) << all.toStdString();
            // Only the last page is lost: most rules are listed, and
            // they expand (one of the set made for these cases).
            EXPECT_GT(served, stored / 2);
            QString shortest;
            for (auto it = listed.cbegin(); it != listed.cend(); ++it) {
                const QString abbreviation = it.key().section('/', 1);
                if (it.key().startsWith("Damage/") && !abbreviation.isEmpty() &&
                    it.value() != "(unreadable)" &&
                    (shortest.isEmpty() || it.value().size() < listed.value(shortest).size())) {
                    shortest = it.key();
                }
            }
            ASSERT_FALSE(shortest.isEmpty());
            ASSERT_NO_FATAL_FAILURE(
                expectExpands(shortest.section('/', 1), listed.value(shortest)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Each, DatabaseClasses, ::testing::ValuesIn(databaseClasses()),
                         [](const ::testing::TestParamInfo<DatabaseClass>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

namespace {

// Programs running now with this home (a start the crash rescue made would
// be one), found by their environment.
int programsInHome(const QString& home) {
    int count = 0;
    const QByteArray wanted = "HOME=" + QFile::encodeName(home);
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        pid.toInt(&number);
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!number || !environ.open(QIODevice::ReadOnly)) {
            continue;
        }
        if (environ.readAll().split('\0').contains(wanted)) {
            QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (command.open(QIODevice::ReadOnly) && command.readAll().contains("quillmate")) {
                ++count;
            }
        }
    }
    return count;
}

// Whether the process has a handler of its own for SIGTERM now.
bool catchesSigterm(pid_t pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            const qulonglong caught = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (caught & (1ULL << (SIGTERM - 1))) != 0;
        }
    }
    return false;
}

}  // namespace

// An end at a sweep of moments of a damaged start, by the control socket's
// quit and by an ending signal alike (as a logout sends it), from before
// the program answers anything to after the check of its file gave its
// verdict: each ends the program with status 0, keeps the damaged file as
// it is and starts nothing again (no crash, no rescue). The quits and the
// signals are tests of their own, each three starts of the program, so
// that they may run in different parts.
void DamagedDatabaseProgram::endAtMomentsOfTheSweep(bool endBySignal) {
    // A handful of moments, drawn anew on every run (the seed is printed so
    // that a failing run can be repeated with QM_QUIT_SWEEP_SEED): one
    // before the program answers, the others over the start and its check;
    // every other one an ending signal.
    const quint32 seed = qEnvironmentVariableIsSet("QM_QUIT_SWEEP_SEED")
                             ? qEnvironmentVariable("QM_QUIT_SWEEP_SEED").toUInt()
                             : QRandomGenerator::global()->generate();
    std::printf("quit sweep seed %u\n", seed);
    QRandomGenerator random(seed);
    std::vector<int> moments{int(random.bounded(60U))};
    for (int i = 0; i < 5; ++i) {
        moments.push_back(int(random.bounded(60U, 2500U)));
    }
    for (std::size_t i = 0; i < moments.size(); ++i) {
        const bool bySignal = i % 2 == 1;
        if (bySignal != endBySignal) {
            continue;
        }
        SCOPED_TRACE(std::to_string(moments[i]) + " ms, " + (bySignal ? "SIGTERM" : "quit") +
                     ", seed " + std::to_string(seed));
        program.end(app_test::ProgramUnderTest::Ending::Kill);
        ASSERT_TRUE(QDir(program.filePath("data")).removeRecursively());
        ASSERT_NO_FATAL_FAILURE(damageHome("truncate_unaligned"));
        const QByteArray damaged = [&] {
            QFile file(database);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        QElapsedTimer since;
        QProcess* running = program.launch();
        if (bySignal) {
            // No program catches a signal before its first own instruction
            // runs (the loader maps its libraries first): the moments of a
            // signal count from when the process catches SIGTERM at all.
            waitUntil(
                [&] {
                    return catchesSigterm(pid_t(running->processId())) ||
                           running->state() == QProcess::NotRunning;
                },
                app_test::kProgramWaitMs, 1);
        }
        since.start();
        while (since.elapsed() < moments[i]) {
            QTest::qWait(5);
        }
        if (bySignal) {
            ASSERT_EQ(::kill(pid_t(running->processId()), SIGTERM), 0);
        } else {
            // Sent as soon as the socket takes it: before the event loop
            // runs, the start answers it from its waits.
            waitUntil(
                [&] {
                    return program.ask({{"command", "quit"}}, 2000).has_value() ||
                           running->state() == QProcess::NotRunning;
                },
                app_test::kProgramWaitMs, 20);
        }
        QElapsedTimer ending;
        ending.start();
        ASSERT_TRUE(running->state() == QProcess::NotRunning ||
                    running->waitForFinished(app_test::kProgramWaitMs));
        // Said, not asserted: how long an end takes is the machine's (a
        // loaded one, a sanitizer build); the program is measured elsewhere.
        std::printf("%s at %d ms: ended %lld ms after it was asked\n",
                    bySignal ? "SIGTERM" : "quit", moments[i],
                    static_cast<long long>(ending.elapsed()));
        const QByteArray errors = running->readAllStandardError();
        EXPECT_EQ(running->exitStatus(), QProcess::NormalExit) << errors.right(3000).toStdString();
        EXPECT_EQ(running->exitCode(), 0) << errors.right(3000).toStdString();
        EXPECT_FALSE(errors.contains("QWidget")) << errors.right(3000).toStdString();
        QTest::qWait(300);
        EXPECT_EQ(programsInHome(program.path()), 0) << "a program was started again";
        QFile settings(program.filePath("config/Quillmate/settings.json"));
        EXPECT_FALSE(settings.open(QIODevice::ReadOnly) &&
                     settings.readAll().contains("RelaunchDates"));
        QFile file(database);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), damaged) << "the damaged file is kept as it is";
        EXPECT_TRUE(setAsideFiles().isEmpty());
    }
}

TEST_F(DamagedDatabaseProgram, AQuitAtAnyMomentOfADamagedStartEndsItAndStartsNothingAgain) {
    endAtMomentsOfTheSweep(false);
}

TEST_F(DamagedDatabaseProgram,
       AnEndingSignalAtAnyMomentOfADamagedStartEndsItAndStartsNothingAgain) {
    endAtMomentsOfTheSweep(true);
}
