// The diagnostic report from fixture facts: its parts in order, the lines
// with fixed wording, the histories' limits, and no trace of what the user
// typed or what expanded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>

#include "foundation/system/LWUtilities.h"
#include "windows/editor/sheets/AboutSheet.h"
#include "windows/editor/sheets/DiagnosticReport.h"

namespace diagnostics = editor::sheets::diagnostics;

namespace {

const QString kSecret = QStringLiteral("hunter2-Sesame!");

diagnostics::Facts fixture() {
    diagnostics::Facts facts;
    facts.now = QDateTime(QDate(2026, 12, 14), QTime(9, 30));
    facts.version = "0.1.0";
    facts.updateInterval = 2;
    facts.language = "en";
    facts.qtVersion = "6.4.2";
    facts.osRelease = "Debian GNU/Linux 12 (bookworm)";
    facts.machine = "x86_64";
    facts.hardwareModel = "QEMU Standard PC";
    facts.rules = 12;
    facts.sets = 3;
    facts.applicationPath = "/usr/bin/quillmate";
    facts.launchDate = facts.now.addSecs(-(2 * 86400 + 3 * 3600 + 4 * 60 + 5));
    facts.machineIdHash = diagnostics::machineIdHash("0123456789abcdef0123456789abcdef\n");
    facts.assignments = {{"*", {"Mail", "code"}}, {"kate", {}}, {"", {"x"}}};
    facts.processResolution = "frontProcess (no app-specific set assignments)";
    facts.secureInputProcesses = QStringList{};
    // What the keystroke side recorded while the user typed the secret and
    // then an abbreviation that expanded.
    QDateTime when = facts.now.addSecs(-60);
    facts.keyHistory = {{when, kSecret, "clear", ""}, {when.addSecs(5), "sig ", "expand", "R-42"}};
    // Key events (held modifiers and key codes), character classes and marks.
    facts.rawKeyHistory = "+S38='a'-S38+49='_'(CLR-focus)(EXP3)+^C8-^C8+-5";
    facts.expansions = {{"R-42", 4, 27}};
    return facts;
}

}  // namespace

TEST(DiagnosticReport, PartsInOrderWithTheirWording) {
    const QString report = diagnostics::buildDiagnosticReport(fixture());
    const QStringList lines = report.split(u'\n');
    ASSERT_GT(lines.size(), 30);
    EXPECT_EQ(lines[0], "DiagFormat: 2");
    EXPECT_TRUE(lines[2].startsWith("V0.1.0-wb(en) Q6.4.2 SDebian")) << lines[2].toStdString();
    EXPECT_EQ(lines[3], "QEMU Standard PC // x86_64");
    EXPECT_EQ(lines[4], "/usr/bin/quillmate");
    EXPECT_TRUE(lines[5].startsWith("launched: ")) << lines[5].toStdString();
    EXPECT_TRUE(lines[5].endsWith("(for 2d03:04:05) / login=0")) << lines[5].toStdString();
    EXPECT_EQ(lines[6], "no crashes");
    EXPECT_EQ(lines[7], "no relaunches");
    EXPECT_TRUE(lines[8].startsWith("id: "));
    EXPECT_TRUE(report.contains("Set assignments:\n  *: code, Mail\n  kate: (none)\nProcess resolution:"));
    const QStringList headings = {"Includes folder:", "Set assignments:", "Taps:", "Status changes:",
                                  "Disabled summary:", "Keyboard changes:", "Script paths:",
                                  "Processes with secure input:", "Secure input summary:",
                                  "Related processes:", "Recent events:", "recent expansion:",
                                  "Core:", "Deleted objects:"};
    qsizetype at = 0;
    for (const QString& heading : headings) {
        const qsizetype found = report.indexOf(heading, at);
        EXPECT_GT(found, at) << heading.toStdString();
        at = qMax(at, found);
    }
    EXPECT_TRUE(report.endsWith("Deleted objects:\n\n"));

    diagnostics::Facts none = fixture();
    none.assignments.clear();
    none.secureInputProcesses.reset();
    none.crashRecords = {"2026-12-01_10-00.crash", "2026-12-10_08-00.crash"};
    const QString other = diagnostics::buildDiagnosticReport(none);
    EXPECT_TRUE(other.contains("Set assignments:\nnone\n"));
    EXPECT_TRUE(other.contains("(detection failed)"));
    EXPECT_TRUE(other.contains("2 crashes: 2026-12-01_10-00 - 2026-12-10_08-00"));

    // Every non-standard setting keeps its indent, the first one too.
    diagnostics::Facts settings = fixture();
    settings.nonStandardSettings = "  Start at Login: 0\n  tapTunnel: on\n";
    EXPECT_TRUE(diagnostics::buildDiagnosticReport(settings).contains(
        "\nNon-standard settings:\n  Start at Login: 0\n  tapTunnel: on\n\n"));
}

TEST(DiagnosticReport, TheRunningProgramsLaunchLineNamesItsStart) {
    // What the running program gathers: its own process's start, which lies
    // before now, and the time since then.
    const QString report = diagnostics::currentDiagnosticReport();
    const QString line = report.section(u'\n', 5, 5);
    const QRegularExpression launched(
        QStringLiteral("^launched: (.+) \\(for 0d00:(\\d\\d):(\\d\\d)\\) / login=[01]$"));
    const QRegularExpressionMatch match = launched.match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    EXPECT_FALSE(match.captured(1).trimmed().isEmpty()) << line.toStdString();
}

TEST(DiagnosticReport, TheRunningProgramFillsWhatOnlyItKnows) {
    diagnostics::setLiveFacts([](diagnostics::Facts& facts) {
        facts.statisticsLine = "12 expansions, 340 characters saved";
        facts.tapStatus = "ENABLED(0): AMW - kate\nkeyboard capture: running";
    });
    const QString report = diagnostics::currentDiagnosticReport();
    diagnostics::setLiveFacts({});
    const QStringList lines = report.split(u'\n');
    // The statistics line follows the id line and its empty line.
    const qsizetype id = lines.indexOf(QRegularExpression("^id: .*"));
    ASSERT_GE(id, 0) << report.toStdString();
    EXPECT_EQ(lines.value(id + 2), "12 expansions, 340 characters saved");
    const QString includes = lines.filter(QRegularExpression("^Includes folder: ")).value(0);
    EXPECT_GT(includes.size(), QString("Includes folder: ").size()) << report.toStdString();
    EXPECT_TRUE(report.contains("\nTaps:\nENABLED(0): AMW - kate\nkeyboard capture: running\n"))
        << report.toStdString();
}

TEST(DiagnosticReport, NeverShowsWhatWasTypedOrExpanded) {
    const QString report = diagnostics::buildDiagnosticReport(fixture());
    EXPECT_FALSE(report.contains(kSecret));
    EXPECT_FALSE(report.contains("hunter"));
    EXPECT_FALSE(report.contains("Sesame"));
    EXPECT_FALSE(report.contains("sig "));
    EXPECT_FALSE(report.contains("S38"));  // key codes name the keys
    EXPECT_FALSE(report.contains("+49"));
    EXPECT_FALSE(report.contains("C8"));
    // Classes, counts and rule ids stay.
    EXPECT_TRUE(report.contains("[L6 D1 P1 L6 P1] 15 chars")) << report.toStdString();
    EXPECT_TRUE(report.contains("rule R-42"));
    EXPECT_TRUE(report.contains("rule R-42: 4 typed, 27 expanded"));
    EXPECT_TRUE(report.contains("+S#='a'-S#+#='_'(CLR-focus)(EXP3)+^C#-^C#+-#"))
        << report.toStdString();
    // The machine is named by a keyed hash, not by anything readable.
    const QString id = diagnostics::machineIdHash("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(id.size(), 32);
    EXPECT_FALSE(report.contains("0123456789abcdef"));
    EXPECT_NE(id, diagnostics::machineIdHash("fedcba9876543210fedcba9876543210"));
}

TEST(DiagnosticReport, RelaunchLinesAndHistories) {
    EXPECT_EQ(diagnostics::relaunchLine({}), "no relaunches");
    EXPECT_EQ(diagnostics::relaunchLine({"2026-12-01T10:00:00Z"}), "one relaunch: 2026-12-01T10:00:00Z");
    EXPECT_EQ(diagnostics::relaunchLine({"2026-12-01T10:00:00Z", "2026-12-01T16:00:00Z"}),
              "2 relaunches, last: 2026-12-01T16:00:00Z, mtbr = 6.00h");
    EXPECT_EQ(diagnostics::relaunchLine({"2026-12-01T00:00:00Z", "2026-12-03T12:00:00Z"}),
              "2 relaunches, last: 2026-12-03T12:00:00Z, mtbr = 2.5d");
    EXPECT_EQ(diagnostics::relaunchLine({"2026-12-01T00:00:00Z", "2026-12-01T01:00:00Z",
                                         "2026-12-01T02:00:00Z", "2026-12-01T06:00:00Z"}),
              "4 relaunches, last: 2026-12-01T06:00:00Z, mtbr = 2.00h, mtb3 = 2.50h");

    diagnostics::Histories histories;
    const QDateTime start(QDate(2026, 12, 14), QTime(8, 0));
    for (int i = 0; i < 60; ++i) {
        histories.recordStatusChange(start.addSecs(i), QStringLiteral("change %1").arg(i));
    }
    ASSERT_EQ(histories.statusChanges().size(), 50);
    EXPECT_TRUE(histories.statusChanges().first().endsWith("change 59"));
    EXPECT_TRUE(histories.statusChanges().last().endsWith("change 10"));
    histories.recordKeyboard(start, "us");
    histories.recordKeyboard(start, "us");
    ASSERT_EQ(histories.keyboardChanges().size(), 1);
    EXPECT_TRUE(histories.keyboardChanges().first().endsWith("us -- startup"));
    for (int i = 0; i < 30; ++i) {
        histories.recordKeyboard(start, i % 2 ? "us" : "de");
    }
    EXPECT_EQ(histories.keyboardChanges().size(), 20);
    EXPECT_EQ(diagnostics::characterClasses("ab 12."), "L2 S1 D2 P1");
}

TEST(AboutSheet, AltCloseOrTheCopyButtonCopiesTheReportAndTheButtonsLeadOn) {
    int statistics = 0;
    int reports = 0;
    editor::sheets::AboutSheet::Services services;
    services.version = "0.1.0";
    services.buildNumber = 1234;
    services.buildReport = [] { return diagnostics::buildDiagnosticReport(fixture()); };
    services.openStatistics = [&statistics] { ++statistics; };
    services.reportIssue = [&reports] { ++reports; };
    {
        editor::sheets::AboutSheet sheet(services);
        EXPECT_EQ(sheet.versionField()->text(), "Version 0.1.0 (1234)");
        QApplication::clipboard()->setText("before");
        sheet.closeSheet(false);
        EXPECT_EQ(QApplication::clipboard()->text(), "before");
        sheet.closeSheet(true);
        EXPECT_TRUE(QApplication::clipboard()->text().startsWith("DiagFormat: 2\n"));
        EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasHtml());
    }
    {
        // The plain button copies without a modifier held.
        editor::sheets::AboutSheet sheet(services);
        QApplication::clipboard()->setText("before");
        sheet.copyReportButton()->click();
        EXPECT_TRUE(QApplication::clipboard()->text().startsWith("DiagFormat: 2\n"));
        EXPECT_EQ(sheet.result(), QDialog::Rejected);
    }
    editor::sheets::AboutSheet sheet(services);
    sheet.statisticsButton()->click();
    sheet.reportButton()->click();
    EXPECT_EQ(statistics, 1);
    EXPECT_EQ(reports, 1);
}

// The number the build wrote is the one the program shows: the resource is
// linked in and read, in the program as in its library.
TEST(AboutSheet, TheBuildNumberIsTheOneTheBuildWrote) {
    QFile written(QStringLiteral(QM_BUILD_NUMBER_FILE));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << QM_BUILD_NUMBER_FILE;
    const int expected = QString::fromUtf8(written.readAll()).trimmed().toInt();
    EXPECT_EQ(LWUtilities::buildNumber(), expected);
}
