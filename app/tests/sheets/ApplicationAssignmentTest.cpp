// The application assignment sheet offscreen: rows with the separator, new
// applications start with the sets of all other applications, drops of
// executables and .desktop files, removal refusals, OK/Cancel, and the +
// menu with one item per running application.
#include <gtest/gtest.h>

#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QTemporaryDir>
#include <QToolButton>

#include "windows/editor/sheets/ApplicationAssignment.h"

using editor::sheets::ApplicationAssignmentSheet;
using editor::sheets::AssignmentModel;

namespace {

QList<AssignmentModel::Set> threeSets() {
    return {{"A", "Mail"}, {"B", "Code"}, {"C", "Fixes"}};
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text,
                  bool executable) {
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(text);
    file.close();
    if (executable) {
        file.setPermissions(file.permissions() | QFile::ExeOwner);
    }
    return path;
}

}  // namespace

TEST(AssignmentModel, RowsEntriesAndStoredForm) {
    AssignmentModel alone(threeSets(), {});
    EXPECT_EQ(alone.rowCount(), 1);
    EXPECT_EQ(alone.rowTitle(0), "All applications");
    EXPECT_EQ(alone.entries().first().active.size(), 3);  // nothing stored: all sets

    AssignmentModel model(threeSets(), {{"*", {"A", "X"}}, {"zed", {"B"}}, {"Alpha", {}}});
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.rowTitle(0), "Alpha");
    EXPECT_EQ(model.rowTitle(1), "zed");
    EXPECT_TRUE(model.isSeparatorRow(2));
    EXPECT_EQ(model.entryForRow(2), -1);
    EXPECT_EQ(model.rowTitle(3), "All other applications");
    EXPECT_EQ(model.entries().last().active, QSet<QString>({"A"}));  // unknown IDs skipped

    const int row = model.addApplication("gedit");
    EXPECT_EQ(row, 1);
    EXPECT_EQ(model.entries()[1].active, QSet<QString>({"A"}));
    EXPECT_EQ(model.addApplication("gedit"), -1);
    EXPECT_FALSE(model.removeRow(model.rowCount() - 1));  // "*"
    EXPECT_FALSE(model.removeRow(3));                     // separator
    EXPECT_FALSE(model.removeRow(-1));
    model.setActive(1, "C", true);
    model.setActive(1, "A", true);
    const AssignmentModel::Dictionary stored = model.dictionary();
    EXPECT_EQ(stored.value("gedit"), QStringList({"A", "C"}));  // in list order
    EXPECT_EQ(stored.value("*"), QStringList({"A"}));
    EXPECT_TRUE(model.removeRow(0));
    EXPECT_FALSE(model.dictionary().contains("Alpha"));
}

TEST(AssignmentModel, DroppedFilesNameTheirProgram) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray text;
        bool executable;
        QString expected;
    };
    const Case cases[] = {
        {"editor", "#!/bin/sh\n", true, "editor"},
        {"notes.txt", "hello", false, ""},
        {"org.example.Writer.desktop",
         "[Desktop Entry]\nType=Application\nName=Writer\nExec=env LANG=C /usr/bin/writer %U\n",
         false, "writer"},
        {"link.desktop", "[Desktop Entry]\nType=Link\nURL=https://example.org\n", false, ""},
        // A quoted program path keeps its blanks and escaped characters.
        {"spaced.desktop",
         "[Desktop Entry]\nType=Application\nExec=\"/opt/My Tools/note\\\\\"s app\" --new %f\n", false,
         "note\"s app"},
        // Only the main group counts: an action's Exec comes later.
        {"actions.desktop",
         "# made by hand\n[Desktop Action New]\nExec=other\n[Desktop Entry]\nType = Application\n"
         "Exec=/usr/bin/editor-main %U\n[Desktop Action Open]\nExec=elsewhere\n",
         false, "editor-main"},
        {"open-quote.desktop", "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/broken\n", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeFile(dir, c.name, c.text, c.executable);
        EXPECT_EQ(editor::sheets::applicationNameForPath(path), c.expected);
    }
    EXPECT_EQ(editor::sheets::applicationNameForPath(dir.filePath("missing")), "");
}

TEST(ApplicationAssignmentSheet, AddsDropsRemovesAndStoresOnlyOnOk) {
    QTemporaryDir dir;
    int beeps = 0;
    std::optional<AssignmentModel::Dictionary> saved;
    ApplicationAssignmentSheet::Services services;
    services.beep = [&beeps] { ++beeps; };
    services.save = [&saved](const AssignmentModel::Dictionary& d) { saved = d; };
    services.runningApplications = [] {
        return QList<ApplicationAssignmentSheet::RunningApplication>{{"firefox"}, {"kate"}};
    };
    {
        ApplicationAssignmentSheet sheet(AssignmentModel(threeSets(), {{"*", {"A", "B"}}}), services);
        EXPECT_TRUE(sheet.addApplication("kate"));
        sheet.reject();
    }
    EXPECT_FALSE(saved);

    ApplicationAssignmentSheet sheet(AssignmentModel(threeSets(), {{"*", {"A", "B"}}}), services);
    EXPECT_EQ(sheet.applicationList()->count(), 1);
    sheet.removeSelected();  // "*" selected
    EXPECT_EQ(beeps, 1);

    EXPECT_TRUE(sheet.addApplication("kate"));
    EXPECT_EQ(sheet.offeredApplications(), QStringList{"firefox"});
    EXPECT_EQ(sheet.applicationList()->count(), 3);
    EXPECT_EQ(sheet.applicationList()->item(0)->text(), "kate");
    // The set list shows the new entry's sets; a click changes them.
    ASSERT_EQ(sheet.setList()->count(), 3);
    EXPECT_EQ(sheet.setList()->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(sheet.setList()->item(2)->checkState(), Qt::Unchecked);
    sheet.setList()->item(2)->setCheckState(Qt::Checked);
    EXPECT_TRUE(sheet.setList()->selectedItems().isEmpty());

    const QString editor = writeFile(dir, "zeditor", "#!/bin/sh\n", true);
    const QString writer = writeFile(
        dir, "w.desktop", "[Desktop Entry]\nType=Application\nExec=abiword %f\n", false);
    const QString text = writeFile(dir, "readme", "x", false);
    EXPECT_TRUE(sheet.dropPaths({editor, text, writer}));
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(sheet.model().entries()[sheet.selectedEntry()].name, "abiword");
    EXPECT_FALSE(sheet.dropPaths({editor}));  // listed already

    sheet.accept();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->value("kate"), QStringList({"A", "B", "C"}));
    EXPECT_EQ(saved->value("abiword"), QStringList({"A", "B"}));
    EXPECT_EQ(saved->value("zeditor"), QStringList({"A", "B"}));
    EXPECT_EQ(saved->value("*"), QStringList({"A", "B"}));
}

TEST(ApplicationAssignmentSheet, TheAddMenuOffersEachRunningApplicationOnceByTheNameItsRowShows) {
    ApplicationAssignmentSheet::Services services;
    // Two xterm windows and one firefox: the desktop lists each process.
    services.runningApplications = [] {
        return QList<ApplicationAssignmentSheet::RunningApplication>{{"xterm"}, {"firefox"}, {"xterm"}};
    };
    ApplicationAssignmentSheet sheet(AssignmentModel(threeSets(), {{"*", {"A"}}}), services);
    auto* add = sheet.findChild<QToolButton*>("addApplicationButton");
    ASSERT_NE(add, nullptr);
    QMenu* menu = add->menu();
    ASSERT_NE(menu, nullptr);
    menu->aboutToShow();
    QStringList titles;
    for (const QAction* action : menu->actions()) {
        titles << action->text();
    }
    EXPECT_EQ(titles, (QStringList{"xterm", "firefox"}));
    menu->actions().first()->trigger();
    ASSERT_GE(sheet.applicationList()->count(), 1);
    EXPECT_EQ(sheet.applicationList()->item(0)->text(), titles.first()) << "the row reads as the menu did";
    // Once listed, its item is offered no more.
    menu->aboutToShow();
    EXPECT_FALSE(menu->actions().first()->isEnabled());
    EXPECT_EQ(sheet.offeredApplications(), QStringList{"firefox"});
}
