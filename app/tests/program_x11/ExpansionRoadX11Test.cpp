// The running program's expansion road, typed by a person at a second
// keyboard into a receiver window: each row needs a service the composition
// installs (the expansion host for the clipboard, the includes folder, the
// typed text and the pause; the recorded options for backspaces and chained
// rules; the rule objects for case adaptation and Caps Lock; the demo set),
// so a piece left uninstalled fails its row. The program also passes its own
// --check-hooks, and a set file opened from the desktop reaches its importer.
#include <gtest/gtest.h>

#include "common/ProgramUnderTest.h"
#include "foundation/QMURLServer.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "model/setfiles/SetFiles.h"

#include <QClipboard>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include <chrono>
#include <functional>

#include "output_x11/Typist.h"

namespace {

using namespace std::chrono_literals;

QByteArray roadDisplay() {
    return qgetenv("QM_TEST_DISPLAY");
}

std::string shownText(QString text) {
    return text.replace(u'\n', QStringLiteral("\\n")).toStdString();
}

class ExpansionRoad : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(program.prepareHome());
        ASSERT_TRUE(QDir().mkpath(program.filePath("includes")));
        QFile item(program.filePath("includes/MyItem"));
        ASSERT_TRUE(item.open(QIODevice::WriteOnly));
        item.write("item text");
        item.close();
        // The expansion log writes once the user made its folder.
        ASSERT_TRUE(QDir().mkpath(logFolder()));
        ASSERT_NO_FATAL_FAILURE(
            program.writeSettings(QStringLiteral("{\n\"IncludesFolder\": \"%1\"\n}\n")
                                      .arg(program.filePath("includes"))
                                      .toUtf8()));
        controller = XOpenDisplay(roadDisplay().constData());
        ASSERT_NE(controller, nullptr);
        ASSERT_TRUE(typist.ready());
    }
    void TearDown() override {
        program.end(app_test::ProgramUnderTest::Ending::QuitFirst);
        if (controller != nullptr) {
            lockCaps(false);
            XCloseDisplay(controller);
        }
    }

    QString logFolder() const { return program.filePath("state/Quillmate/Quillmate Expansions"); }

    // A script command over the user's socket.
    QJsonObject script(const QJsonObject& request) {
        const auto reply =
            QMURLServer::sendScript(QJsonDocument(request).toJson(QJsonDocument::Compact), 5000,
                                    QDir(program.runtime()).filePath("Quillmate/commands"));
        return reply ? QJsonDocument::fromJson(*reply).object() : QJsonObject{};
    }

    void addRule(const QString& set, const QString& abbreviation, const QString& expansion,
                 const QString& caseOption = QStringLiteral("cIgn")) {
        const QJsonObject added = script({{"command", "addRule"},
                                          {"set", set},
                                          {"abbreviation", abbreviation},
                                          {"expansion", expansion},
                                          {"wholeWord", true},
                                          {"caseOption", caseOption}});
        ASSERT_TRUE(added.value("ok").toBool()) << abbreviation.toStdString();
    }

    // Caps Lock on both keyboards: the program reads the server's first.
    void lockCaps(bool on) {
        XkbLockModifiers(controller, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
        XSync(controller, False);
        typist.useLayout("us", 0, on);
    }

    // An empty receiver with the focus of both keyboards, and a typing
    // buffer that starts afresh (Escape clears it).
    void focusReceiver() {
        receiver.clear();
        XSetInputFocus(controller, Window(receiver.winId()), RevertToParent, CurrentTime);
        XSync(controller, False);
        typist.focus(receiver.winId());
        ASSERT_TRUE(app_test::waitUntil([&] { return receiver.hasFocus(); }, app_test::kProgramWaitMs));
        typist.key(9, true);
        typist.key(9, false);
        typist.flush();
        QTest::qWait(50);
    }

    app_test::ProgramUnderTest program;
    Typist typist{roadDisplay()};
    Display* controller = nullptr;
    QPlainTextEdit receiver;
};

}  // namespace

TEST_F(ExpansionRoad, EveryRowArrivesAsItShould) {
    ASSERT_NO_FATAL_FAILURE(program.start());
    const QJsonObject set = script({{"command", "addSet"}, {"name", "Road"}});
    const QString setID = set.value("id").toString();
    ASSERT_FALSE(setID.isEmpty()) << QJsonDocument(set).toJson().toStdString();
    ASSERT_NO_FATAL_FAILURE(addRule(setID, "xclip", "[{clip}]"));
    ASSERT_NO_FATAL_FAILURE(addRule(setID, "xinc", "[{MyItem}]"));
    ASSERT_NO_FATAL_FAILURE(addRule(setID, "xbs", "{{bs=3}}Z"));
    ASSERT_NO_FATAL_FAILURE(addRule(setID, "xnext", "N{{exp_next=\"xna\"}}"));
    ASSERT_NO_FATAL_FAILURE(addRule(setID, "xna", "NEXT"));
    ASSERT_NO_FATAL_FAILURE(addRule(setID, "xctx",
                                    "app={{Quillmate_application}}|pre={{Quillmate_precedingText}}|"
                                    "abbr={{Quillmate_abbreviation}}"));
    ASSERT_NO_FATAL_FAILURE(addRule(setID, "xpause", "P{X>}"));
    ASSERT_NO_FATAL_FAILURE(addRule(setID, "xcancel", "never{X}"));
    // Pauses, then cancels itself: the cancellation ends the pause.
    ASSERT_NO_FATAL_FAILURE(addRule(setID, "xpcan", "P{X>}{X}"));
    ASSERT_NO_FATAL_FAILURE(addRule(setID, "xcase", "adapted text", "cAff"));
    ASSERT_NO_FATAL_FAILURE(addRule(setID, "xcl", "caps [{tab}] on"));
    const QString unitsID = script({{"command", "addSet"}, {"name", "Units"}, {"ruleType", "tRex"}})
                                .value("id")
                                .toString();
    ASSERT_FALSE(unitsID.isEmpty());
    ASSERT_NO_FATAL_FAILURE(addRule(unitsID, "(\\d+)kg", "$1 kilograms"));

    receiver.resize(700, 300);
    receiver.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
    typist.useLayout("us", 0, false);

    const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    struct Row {
        const char* name;
        QString typed;
        std::function<bool(const QString&)> arrived;
        std::function<void()> before = {};
        bool capsLock = false;
    };
    const auto is = [](const QString& wanted) {
        return [wanted](const QString& text) { return text == wanted; };
    };
    const Row rows[] = {
        {"clipboard of another client", "xclip ", is("[FRESHCLIP] "),
         [] { QGuiApplication::clipboard()->setText(QStringLiteral("FRESHCLIP")); }},
        {"include item", "xinc ", is("[item text] ")},
        {"backspaces of the expansion", "abcdef xbs ", is("abcdZ ")},
        {"chained rule", "xnext ", is("N NEXT")},
        {"context", "hello xctx ",
         [](const QString& text) {
             static const QRegularExpression context(
                 QStringLiteral("^hello app=[^|]+\\|pre=hello \\|abbr=xctx $"));
             return context.match(text).hasMatch();
         }},
        {"case adapted upper", "XCASE ", is("ADAPTED TEXT ")},
        {"case adapted capital", "Xcase ", is("Adapted text ")},
        {"caps lock", "XCL ", is("CAPS [\t] ON "), {}, true},
        {"demo now", "now ",
         [](const QString& text) {
             static const QRegularExpression now(
                 QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{1,2}:\\d{2} $"));
             return now.match(text).hasMatch();
         }},
        {"demo tomorrow", "tmrw ", is(tomorrow + " ")},
        {"groups of a regular expression", "12kg ", is("12 kilograms ")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.before) {
            row.before();
        }
        if (row.capsLock) {
            lockCaps(true);
        }
        ASSERT_NO_FATAL_FAILURE(focusReceiver());
        ASSERT_TRUE(typist.type(row.typed, 20ms));
        EXPECT_TRUE(app_test::waitUntil([&] { return row.arrived(receiver.toPlainText()); }, app_test::kProgramWaitMs))
            << shownText(receiver.toPlainText());
        if (row.capsLock) {
            lockCaps(false);
        }
        // The output has played and its keys came back before the next row.
        QTest::qWait(300);
    }

    // The demo greeting: the space that ended "hi" stands where the caret
    // returns, at the cursor mark.
    ASSERT_NO_FATAL_FAILURE(focusReceiver());
    ASSERT_TRUE(typist.type(QStringLiteral("hi "), 20ms));
    EXPECT_TRUE(app_test::waitUntil(
        [&] {
            return receiver.toPlainText() ==
                       QStringLiteral("Hello ,\n\nthank you for your message.") &&
                   receiver.textCursor().position() == 6;
        },
        10000))
        << shownText(receiver.toPlainText()) << " caret " << receiver.textCursor().position();
    QTest::qWait(300);

    // The pause marker pauses expansion for the next abbreviation.
    ASSERT_NO_FATAL_FAILURE(focusReceiver());
    ASSERT_TRUE(typist.type(QStringLiteral("xpause "), 20ms));
    EXPECT_TRUE(
        app_test::waitUntil([&] { return receiver.toPlainText() == QStringLiteral("P "); }, app_test::kProgramWaitMs))
        << shownText(receiver.toPlainText());
    const auto paused = program.ask({{"command", "isPaused"}});
    ASSERT_TRUE(paused);
    EXPECT_TRUE(paused->value("paused").toBool());
    const auto pausedStatus = program.ask({{"command", "status"}});
    ASSERT_TRUE(pausedStatus);
    EXPECT_TRUE(pausedStatus->value("paused").toBool());
    EXPECT_TRUE(pausedStatus->value("pausedUntilNextAbbreviation").toBool());
    // The next abbreviation stays as typed and ends the pause; the one after
    // it expands again.
    ASSERT_TRUE(typist.type(QStringLiteral("xinc "), 20ms));
    EXPECT_TRUE(app_test::waitUntil(
        [&] {
            const auto now = program.ask({{"command", "status"}});
            return now && !now->value("paused").toBool() &&
                   !now->value("pausedUntilNextAbbreviation").toBool();
        },
        10000));
    QTest::qWait(300);
    EXPECT_EQ(receiver.toPlainText(), QStringLiteral("P xinc "));
    ASSERT_TRUE(typist.type(QStringLiteral("xinc "), 20ms));
    EXPECT_TRUE(app_test::waitUntil(
        [&] { return receiver.toPlainText() == QStringLiteral("P xinc [item text] "); }, 10000))
        << shownText(receiver.toPlainText());
    QTest::qWait(300);

    // A cancelled expansion leaves the abbreviation as typed.
    ASSERT_NO_FATAL_FAILURE(focusReceiver());
    ASSERT_TRUE(typist.type(QStringLiteral("xcancel "), 20ms));
    QTest::qWait(1000);
    EXPECT_EQ(receiver.toPlainText(), QStringLiteral("xcancel "));

    // A cancellation ends a temporary pause, even one its own expansion
    // started: the next abbreviation expands.
    ASSERT_TRUE(typist.type(QStringLiteral("xpcan "), 20ms));
    // Done once the history lists the cancelled attempt.
    EXPECT_TRUE(app_test::waitUntil(
        [&] {
            const auto listed = program.ask({{"command", "expansionHistory"}});
            return listed &&
                   listed->value("expansionHistory").toString().split(u'\n').contains(QStringLiteral("xpcan"));
        },
        10000));
    QTest::qWait(300);
    EXPECT_EQ(receiver.toPlainText(), QStringLiteral("xcancel xpcan "));
    const auto afterCancel = program.ask({{"command", "status"}});
    ASSERT_TRUE(afterCancel);
    EXPECT_FALSE(afterCancel->value("paused").toBool());
    EXPECT_FALSE(afterCancel->value("pausedUntilNextAbbreviation").toBool());
    ASSERT_TRUE(typist.type(QStringLiteral("xinc "), 20ms));
    EXPECT_TRUE(app_test::waitUntil(
        [&] { return receiver.toPlainText() == QStringLiteral("xcancel xpcan [item text] "); }, 10000))
        << shownText(receiver.toPlainText());

    // The real road filled the recent expansions and the expansion log.
    const auto history = program.ask({{"command", "expansionHistory"}});
    ASSERT_TRUE(history);
    const QStringList recent = history->value("expansionHistory").toString().split(u'\n');
    for (const char* typed :
         {"xclip", "xinc", "xbs", "XCASE", "Xcase", "XCL", "now", "tmrw", "hi", "xpause", "xcancel"}) {
        EXPECT_TRUE(recent.contains(QString::fromLatin1(typed)))
            << typed << " not in " << recent.join(',').toStdString();
    }
    const QStringList logs = QDir(logFolder()).entryList({QStringLiteral("*.log")}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    QFile log(QDir(logFolder()).filePath(logs.first()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    EXPECT_TRUE(logged.contains("typing speed")) << logged.left(400).toStdString();
    EXPECT_GE(logged.count("EXP"), 10);
}

TEST_F(ExpansionRoad, TheProgramFindsEverySeamInstalled) {
    QProcess check;
    check.setProcessEnvironment(program.environment());
    check.start(QM_APP_PROGRAM, {QStringLiteral("--check-hooks")});
    ASSERT_TRUE(check.waitForFinished(app_test::kProgramWaitMs));
    EXPECT_EQ(check.exitCode(), 0) << "missing: " << check.readAllStandardOutput().toStdString();
    EXPECT_EQ(check.exitStatus(), QProcess::NormalExit);
}

TEST_F(ExpansionRoad, ACheckBesideTheRunningProgramLeavesItsSocketsAlone) {
    ASSERT_NO_FATAL_FAILURE(program.start());
    QProcess check;
    check.setProcessEnvironment(program.environment());
    check.start(QM_APP_PROGRAM, {QStringLiteral("--check-hooks")});
    ASSERT_TRUE(check.waitForFinished(app_test::kProgramWaitMs));
    // The running program keeps its sockets; the check has no use for them
    // and says nothing about them.
    const QByteArray errors = check.readAllStandardError();
    EXPECT_FALSE(errors.contains("URL socket")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("URL hand-over")) << errors.toStdString();
}

TEST_F(ExpansionRoad, ASetFileOpenedFromTheDesktopIsImported) {
    ASSERT_NO_FATAL_FAILURE(program.start());
    AbbreviationSet set;
    set.setVisibleName(QStringLiteral("Opened From Desktop"));
    set.addAbbreviation(
        Abbreviation::abbreviationWithExpansion(QStringLiteral("xdesk"), QStringLiteral("desk")));
    const QString path = program.filePath("Opened.qmimport");
    QString error;
    ASSERT_TRUE(SetFiles::exportCompact(set, path, QDateTime::currentDateTimeUtc(), &error))
        << error.toStdString();

    // The desktop starts the program with the file: the running instance
    // takes it and imports it.
    QProcess opener;
    opener.setProcessEnvironment(program.environment());
    opener.start(QM_APP_PROGRAM, {path});
    ASSERT_TRUE(opener.waitForFinished(app_test::kProgramWaitMs));
    EXPECT_EQ(opener.exitCode(), 0);
    EXPECT_TRUE(app_test::waitUntil(
        [&] {
            const QJsonArray sets = script({{"command", "listSets"}}).value("sets").toArray();
            for (const QJsonValue& known : sets) {
                if (known.toObject().value("name").toString() ==
                    QLatin1String("Opened From Desktop")) {
                    return true;
                }
            }
            return false;
        },
        10000));
}
