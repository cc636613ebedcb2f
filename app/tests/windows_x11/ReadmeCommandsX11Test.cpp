// The commands as README.md shows them, run on the program itself: every
// "$ scripts/run --command ..." example of the README is sent to a running
// instance by the small quillmate-command that scripts/run uses and by the
// program's own command line, in the README's order (quit last, by the
// small one), and prints what the README shows ("…" standing for any
// text); `quillmate --help` names the options the README names and only
// commands the README lists; --version prints the README's line; the
// start checks print nothing when they pass; the first start opens no window.
#include <gtest/gtest.h>

#include "common/ProgramUnderTest.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest/QTest>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

using app_test::ProgramUnderTest;

namespace {

struct ReadmeExample {
    QStringList arguments;  // after "scripts/run"
    QString output;         // the line the README shows below it
};

QString readme() {
    QFile file(QStringLiteral(QM_APP_TEST_DATA_DIR "/../../../README.md"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The README's "    $ scripts/run ARGUMENTS" lines with the line below each.
QList<ReadmeExample> readmeExamples(const QString& text) {
    QList<ReadmeExample> examples;
    const QStringList lines = text.split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        static const QString prompt = QStringLiteral("    $ scripts/run ");
        if (lines[i].startsWith(prompt) && lines[i + 1].startsWith(QStringLiteral("    ")) &&
            !lines[i + 1].trimmed().startsWith('$')) {
            examples.append({lines[i].mid(prompt.size()).split(' ', Qt::SkipEmptyParts),
                             lines[i + 1].trimmed()});
        }
    }
    return examples;
}

// The README's output line as a pattern: "…" stands for any text.
bool matchesShown(const QString& shown, const QString& printed) {
    QStringList pieces = shown.split(QChar(0x2026));
    for (QString& piece : pieces) {
        piece = QRegularExpression::escape(piece);
    }
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(pieces.join(QStringLiteral(".*"))));
    return pattern.match(printed).hasMatch();
}

// The text between two markers of the README.
QString between(const QString& text, const QString& from, const QString& to) {
    const qsizetype start = text.indexOf(from);
    const qsizetype end = start < 0 ? -1 : text.indexOf(to, start);
    return start < 0 || end < 0 ? QString() : text.mid(start, end - start);
}

class ReadmeCommands : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(program.prepareHome()); }
    void TearDown() override { program.end(ProgramUnderTest::Ending::Kill); }

    // The program's command line (or `sender`'s) started with those
    // arguments.
    std::unique_ptr<QProcess> begin(const QStringList& arguments,
                                    const QString& sender = QStringLiteral(QM_APP_PROGRAM)) const {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(program.environment());
        process->start(sender, arguments);
        return process;
    }
    // What it printed (standard output) once it ended.
    static QString printed(QProcess& process, int* status = nullptr) {
        // One that ended already (while the instance started) is not waited for.
        EXPECT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(60000))
            << process.arguments().join(' ').toStdString();
        if (status != nullptr) {
            *status = process.exitCode();
        }
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    ProgramUnderTest program;
};

// Every help entry's command name in the README's list of control commands,
// and every URL command of the README in the help.
void expectHelpMatches(const QString& text, const QString& help) {
    for (const char* option :
         {"--version", "--launch-and-quit", "--check-hooks", "--command", "--help"}) {
        EXPECT_TRUE(text.contains(QLatin1String(option))) << option;
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
    }
    const QString listed = between(text, QStringLiteral("The commands, with their fields:"),
                                   QStringLiteral("When typing lags"));
    ASSERT_FALSE(listed.isEmpty());
    const QString names =
        between(help, QStringLiteral("NAME is one of:"), QStringLiteral("  --help"));
    ASSERT_FALSE(names.isEmpty()) << help.toStdString();
    int count = 0;
    for (const QString& entry : names.mid(names.indexOf(':') + 1).split(',', Qt::SkipEmptyParts)) {
        const QString name = entry.trimmed().section(' ', 0, 0);
        if (name.isEmpty() || name == name.toUpper()) {
            continue;  // the rest of a value such as MODIFIERS,KEYCODE
        }
        ++count;
        EXPECT_TRUE(listed.contains('`' + name + '`'))
            << name.toStdString() << " is not in the README's list";
    }
    EXPECT_GE(count, 20) << names.toStdString();
    const QString urls =
        between(text, QStringLiteral("them. The parameters are"), QStringLiteral("- Any other"));
    ASSERT_FALSE(urls.isEmpty());
    const QString urlHelp = help.section(QStringLiteral("quillmate://COMMAND"), 2);
    const QRegularExpression item(QStringLiteral("^- `([a-z]+)"),
                                  QRegularExpression::MultilineOption);
    int urlCount = 0;
    for (auto it = item.globalMatch(urls); it.hasNext();) {
        const QString name = it.next().captured(1);
        ++urlCount;
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("\\b%1\\b").arg(name)).match(urlHelp).hasMatch())
            << name.toStdString() << " is not in the help's URL commands";
    }
    EXPECT_GE(urlCount, 8);
}

}  // namespace

TEST_F(ReadmeCommands, TheReadmesCommandsPrintWhatItShows) {
    const QString text = readme();
    ASSERT_FALSE(text.isEmpty());
    // The help and the version need no running instance: they run while it
    // starts.
    const auto help = begin({QStringLiteral("--help")});
    std::vector<std::pair<std::unique_ptr<QProcess>, QString>> versions;
    QList<ReadmeExample> commands;
    for (const ReadmeExample& example : readmeExamples(text)) {
        if (example.arguments.value(0) == QLatin1String("--version")) {
            versions.emplace_back(begin(example.arguments), example.output);
        } else if (example.arguments.value(0) == QLatin1String("--command")) {
            commands.append(example);
        }
    }
    ASSERT_GE(commands.size(), 4) << "the README shows no --command examples";
    ASSERT_FALSE(versions.empty()) << "the README shows no --version example";
    // Quit ends the instance: it goes last.
    std::stable_partition(commands.begin(), commands.end(), [](const ReadmeExample& e) {
        return e.arguments.value(1) != QLatin1String("quit");
    });
    ASSERT_NO_FATAL_FAILURE(program.start());
    expectHelpMatches(text, printed(*help));
    for (auto& [process, shown] : versions) {
        EXPECT_EQ(printed(*process), shown);
    }
    for (const ReadmeExample& example : commands) {
        SCOPED_TRACE(example.arguments.join(' ').toStdString());
        // As scripts/run sends it (the small quillmate-command), and, but for
        // the quit, as the program's own command line does.
        std::vector<QString> programs{QStringLiteral(QM_COMMAND_PROGRAM)};
        if (example.arguments.value(1) != QLatin1String("quit")) {
            programs.emplace_back(QStringLiteral(QM_APP_PROGRAM));
        }
        for (const QString& sender : programs) {
            SCOPED_TRACE(sender.toStdString());
            int status = -1;
            const auto process = begin(example.arguments, sender);
            const QString output = printed(*process, &status);
            EXPECT_EQ(status, 0);
            EXPECT_TRUE(matchesShown(example.output, output))
                << "the README shows " << example.output.toStdString() << "\nthe program printed "
                << output.toStdString();
        }
    }
    EXPECT_TRUE(program.process()->waitForFinished(20000)) << "quit did not end the program";
}

namespace {

// The command names of a help text's list after "NAME is one of:" up to
// the line that begins with `end`.
QStringList helpCommandNames(const QString& help, const QString& end) {
    QStringList names;
    const QString listed = between(help, QStringLiteral("NAME is one of:"), end);
    for (const QString& entry : listed.mid(listed.indexOf(':') + 1).split(',', Qt::SkipEmptyParts)) {
        const QString name = entry.trimmed().section(' ', 0, 0);
        if (!name.isEmpty() && name != name.toUpper()) {
            names << name;
        }
    }
    return names;
}

}  // namespace

TEST_F(ReadmeCommands, TheSmallCommandProgramHasItsOwnHelpAndVersion) {
    // No Quillmate runs: the help and the version answer all the same, and
    // the help says that a command would find no one.
    int status = -1;
    const auto help = begin({QStringLiteral("--help")}, QStringLiteral(QM_COMMAND_PROGRAM));
    const QString text = printed(*help, &status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(text.startsWith("Usage: quillmate-command NAME")) << text.toStdString();
    EXPECT_FALSE(text.contains("unknown command")) << text.toStdString();
    EXPECT_TRUE(text.contains("No Quillmate runs for this user now")) << text.toStdString();
    // Both helps list the same commands, the window ones among them.
    const QStringList own = helpCommandNames(text, QStringLiteral("  --help"));
    const auto programHelp = begin({QStringLiteral("--help")});
    const QStringList program = helpCommandNames(printed(*programHelp), QStringLiteral("  --help"));
    EXPECT_EQ(own, program);
    for (const char* name : {"windows", "frontApplication", "history", "pauseHotKey", "quit"}) {
        EXPECT_TRUE(own.contains(QLatin1String(name))) << name;
    }
    const auto version = begin({QStringLiteral("--version")}, QStringLiteral(QM_COMMAND_PROGRAM));
    EXPECT_TRUE(printed(*version, &status).startsWith("quillmate-command "));
    EXPECT_EQ(status, 0);
    // A name that is no command is told as such, running Quillmate or not.
    const auto typo = begin({QStringLiteral("stauts")}, QStringLiteral(QM_COMMAND_PROGRAM));
    EXPECT_TRUE(printed(*typo, &status).contains("unknown command \\\"stauts\\\": --command --help"));
    EXPECT_EQ(status, 1);
}

// "--help" after --command lists the commands on both command lines and
// sends nothing; a command the running program does not know, by name or
// in a written-out request, is answered with its name and the way to the
// list.
TEST_F(ReadmeCommands, TheCommandLineListsTheCommandsAndNamesAnUnknownOne) {
    ASSERT_NO_FATAL_FAILURE(program.start());
    const QString unknown = QStringLiteral("unknown command \\\"%1\\\": --command --help lists the commands");
    const struct {
        const char* sender;
        QStringList arguments;
        int status;
        QString printedStart;
    } cases[] = {
        {QM_APP_PROGRAM, {"--command", "--help"}, 0, "Usage: quillmate --command NAME"},
        {QM_APP_PROGRAM, {"--command", "-h"}, 0, "Usage: quillmate --command NAME"},
        {QM_COMMAND_PROGRAM, {"--command", "--help"}, 0, "Usage: quillmate --command NAME"},
        {QM_APP_PROGRAM, {"--command", "frobnicate"}, 1, "{\"error\":\"" + unknown.arg("frobnicate")},
        {QM_COMMAND_PROGRAM, {"frobnicate", "text=x"}, 1, "{\"error\":\"" + unknown.arg("frobnicate")},
        {QM_COMMAND_PROGRAM, {"{\"command\": \"frobnicate\"}"}, 1, "{\"error\":\"" + unknown.arg("frobnicate")},
        {QM_COMMAND_PROGRAM, {"--command", "--verbose"}, 1, "{\"error\":\"" + unknown.arg("--verbose")},
    };
    const QStringList listed = helpCommandNames(printed(*begin({QStringLiteral("--help")})), QStringLiteral("  --help"));
    ASSERT_GE(listed.size(), 20);
    for (const auto& c : cases) {
        SCOPED_TRACE((QString::fromLatin1(c.sender) + ' ' + c.arguments.join(' ')).toStdString());
        int status = -1;
        const auto process = begin(c.arguments, QString::fromLatin1(c.sender));
        const QString output = printed(*process, &status);
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(output.startsWith(c.printedStart)) << output.toStdString();
        if (c.status == 0) {
            EXPECT_EQ(helpCommandNames(output + "\n  --help", QStringLiteral("  --help")), listed);
        }
    }
    // Nothing of it reached the program as a command: it still runs.
    EXPECT_TRUE(program.ask({{"command", "status"}}).has_value());
}

TEST_F(ReadmeCommands, TheStartChecksPrintNothingWhenTheyPass) {
    // The README says that they print nothing on success: a person reads
    // an empty output and status 0 as "all is well".
    for (const char* option : {"--launch-and-quit", "--check-hooks"}) {
        SCOPED_TRACE(option);
        int status = -1;
        const auto process = begin({QLatin1String(option)});
        EXPECT_EQ(printed(*process, &status), QString());
        EXPECT_EQ(status, 0);
    }
}

TEST_F(ReadmeCommands, TheFirstStartKeepsTheEditorClosedAndASecondStartOpensIt) {
    // As the README says: without "Open Window at Start" the first start,
    // which adds the first sets, opens no window; starting again does.
    const auto editorShown = [this] {
        for (const QJsonValue& window : program.windowsState().value("windows").toArray()) {
            if (window.toObject().value("title").toString() == QLatin1String("Quillmate")) {
                return true;
            }
        }
        return false;
    };
    QProcess* first = program.launch();
    ASSERT_TRUE(program.waitUntilExpanding()) << first->readAllStandardError().toStdString();
    // The line may reach the pipe after the first expansion is possible.
    QString printedByFirst;
    EXPECT_TRUE(app_test::waitUntil(
        [&] {
            first->waitForReadyRead(100);
            printedByFirst += QString::fromUtf8(first->readAllStandardOutput());
            return printedByFirst.contains("added its first sets");
        },
        app_test::kProgramWaitMs))
        << printedByFirst.toStdString();
    QTest::qWait(1000);
    EXPECT_FALSE(editorShown()) << program.windowsShown();
    QProcess* second = program.launch();
    EXPECT_TRUE(second->waitForFinished(app_test::kProgramWaitMs));
    EXPECT_TRUE(app_test::waitUntil(editorShown, app_test::kProgramWaitMs)) << program.windowsShown();
}
