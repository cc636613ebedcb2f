// Sheets opened by name from links and the control socket, one at a time;
// the controller's socket replies for pause and the windows not built yet;
// the statistics sheet's height and columns.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QUrl>

#include "foundation/QMURLCommands.h"
#include "keystroke/shell/AppController.h"
#include "keystroke/shell/ControlServer.h"
#include "platform/sim/FakeClock.h"
#include "windows/editor/sheets/SheetHost.h"
#include "windows/editor/sheets/StatisticsSheet.h"

using namespace editor::sheets;

TEST(SheetNames, OpenParametersChooseSheetAndTab) {
    struct Case {
        const char* name;
        QMap<QString, QString> parameters;
        SheetRequest request;
    };
    const Case cases[] = {
        {"no sheet", {}, {false, SheetKind::None, -1}},
        {"Preferences, update tab", {{"sheet", "Preferences"}, {"tab", "update"}},
         {true, SheetKind::Preferences, 2}},
        {"tab compared with its case", {{"sheet", "pref"}, {"tab", "Update"}},
         {true, SheetKind::Preferences, -1}},
        {"expansion tab", {{"sheet", "PREFS"}, {"tab", "exp"}}, {true, SheetKind::Preferences, 1}},
        {"information", {{"sheet", "Information"}}, {true, SheetKind::SetInfo, -1}},
        {"setinfo", {{"sheet", "setinfo"}}, {true, SheetKind::SetInfo, -1}},
        {"about", {{"sheet", "about"}}, {true, SheetKind::About, -1}},
        {"predefined", {{"sheet", "predefined"}}, {true, SheetKind::Predefined, -1}},
        {"applications", {{"sheet", "Apps"}}, {true, SheetKind::ApplicationAssignment, -1}},
        {"statistics", {{"sheet", "Statistics"}}, {true, SheetKind::Statistics, -1}},
        {"unknown", {{"sheet", "nonsense"}}, {true, SheetKind::None, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sheetForParameters(c.parameters), c.request);
    }
}

namespace {

struct HostFixture : ::testing::Test {
    HostFixture() : host([this] { return &window; }) {
        for (const SheetKind kind : {SheetKind::About, SheetKind::Preferences, SheetKind::SetInfo}) {
            host.setMaker(kind, [this, kind](QWidget* parent) {
                ++made[int(kind)];
                auto* dialog = new QDialog(parent);
                QObject::connect(dialog, &QDialog::rejected, [this, kind] { ++cancelled[int(kind)]; });
                return dialog;
            });
        }
        actions.orderFront = [this] { ++fronts; };
        actions.selectPreferencesTab = [this](int tab) { selectedTab = tab; };
        actions.search = [this](const QString& text) { searched << text; };
        actions.checkForUpdates = [this] { ++checks; };
    }
    QWidget window;
    SheetHost host;
    ListWindowCommands actions;
    QMap<int, int> made;
    QMap<int, int> cancelled;
    int fronts = 0;
    int selectedTab = -1;
    int checks = 0;
    QStringList searched;
};

}  // namespace

TEST_F(HostFixture, OneSheetAtATimeAndAnUnknownNameOnlyCloses) {
    QDialog* about = host.openSheet(SheetKind::About);
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(host.isSheetAttached());
    EXPECT_EQ(host.openSheet(SheetKind::About), about);  // the one shown stays
    EXPECT_EQ(made[int(SheetKind::About)], 1);
    host.openSheet(SheetKind::Preferences);
    EXPECT_EQ(cancelled[int(SheetKind::About)], 1);
    EXPECT_EQ(host.currentKind(), SheetKind::Preferences);
    EXPECT_EQ(host.openSheet(SheetKind::None), nullptr);
    EXPECT_EQ(cancelled[int(SheetKind::Preferences)], 1);
    EXPECT_FALSE(host.isSheetAttached());
    EXPECT_EQ(host.openSheet(SheetKind::Statistics), nullptr);  // nobody makes it here
}

TEST_F(HostFixture, LinksAndTheSocketOpenSheetsByName) {
    QMURLCommands commands;
    commands.setPageOpener([](const QString&) {});
    registerListWindowURLCommands(commands, host, actions);
    EXPECT_TRUE(commands.dispatch(QUrl("quillmate://open?sheet=Preferences&tab=update"),
                                  QMURLOrigin::Link));
    EXPECT_EQ(host.currentKind(), SheetKind::Preferences);
    EXPECT_EQ(selectedTab, 2);
    EXPECT_EQ(fronts, 1);
    commands.dispatch(QUrl("quillmate://search"), QMURLOrigin::Link);
    EXPECT_EQ(searched, QStringList{QString()});
    commands.dispatch(QUrl("quillmate://vcheck"), QMURLOrigin::Link);
    QCoreApplication::processEvents();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(host.currentKind(), SheetKind::Preferences);
    // A link that changes settings asks first; without anyone to ask it does
    // nothing, while this user's own command runs.
    int refreshes = 0;
    actions.updateAppSettings = [&refreshes] { ++refreshes; };
    registerListWindowURLCommands(commands, host, actions);
    commands.dispatch(QUrl("quillmate://updateplist"), QMURLOrigin::Link);
    EXPECT_EQ(refreshes, 0);
    commands.dispatch(QUrl("quillmate://updateplist"), QMURLOrigin::LocalSocket);
    EXPECT_EQ(refreshes, 1);

    keystroke::shell::ControlServer server;
    registerListWindowControlCommands(server, host, actions);
    QJsonObject reply = server.perform({{"command", "open"}, {"sheet", "about"}});
    EXPECT_TRUE(reply.value("ok").toBool());
    EXPECT_TRUE(reply.value("sheetOpen").toBool());
    EXPECT_EQ(host.currentKind(), SheetKind::About);
    reply = server.perform({{"command", "open"}, {"sheet", "nonsense"}});
    EXPECT_FALSE(reply.value("ok").toBool());
    EXPECT_EQ(reply.value("error").toString(), "no sheet of that name");
    EXPECT_FALSE(host.isSheetAttached());
    reply = server.perform({{"command", "no such command"}});
    EXPECT_FALSE(reply.value("ok").toBool());
    EXPECT_FALSE(reply.value("error").toString().isEmpty());
}

TEST(SheetPlace, CentredOnTheWindowsAreaAndKeptOnTheScreen) {
    struct Case {
        const char* name;
        QRect window;
        QSize sheet;
        QRect screen;
        QRect place;
    };
    const QRect screen(0, 0, 1920, 1080);
    const Case cases[] = {
        {"in the middle", {100, 50, 900, 700}, {780, 630}, screen, {160, 85, 780, 630}},
        {"an odd difference rounds down", {0, 0, 801, 401}, {200, 100}, screen, {300, 150, 200, 100}},
        {"wider than its window", {600, 300, 400, 300}, {780, 400}, screen, {410, 250, 780, 400}},
        {"kept off the left and top edges", {-300, -200, 500, 300}, {400, 400}, screen, {0, 0, 400, 400}},
        {"kept off the right and bottom edges", {1700, 900, 400, 300}, {500, 400}, screen,
         {1420, 680, 500, 400}},
        {"on a second screen", {2000, 100, 800, 600}, {400, 300}, {1920, 0, 1280, 1024},
         {2200, 250, 400, 300}},
        {"no screen known", {-300, -200, 500, 300}, {400, 400}, {}, {-250, -250, 400, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(centredSheetGeometry(c.window, c.sheet, c.screen), c.place);
    }
}

TEST_F(HostFixture, TheSheetStaysCentredWhenItsWindowMovesOrChangesSize) {
    // Inside the offscreen screen's 800 × 600.
    window.setGeometry(100, 50, 500, 400);
    window.show();
    host.setMaker(SheetKind::Statistics, [](QWidget* parent) {
        auto* dialog = new QDialog(parent);
        dialog->resize(300, 201);
        return dialog;
    });
    QDialog* sheet = host.openSheet(SheetKind::Statistics);
    ASSERT_NE(sheet, nullptr);
    const auto centred = [&] {
        return sheet->geometry().center() - window.geometry().center();
    };
    EXPECT_EQ(sheet->geometry(), QRect(200, 149, 300, 201));
    window.move(150, 80);
    EXPECT_EQ(centred(), QPoint(0, 0)) << sheet->geometry().x() << "," << sheet->geometry().y();
    window.resize(600, 450);
    EXPECT_EQ(centred(), QPoint(0, 0)) << sheet->geometry().x() << "," << sheet->geometry().y();
    // A sheet sized by its contents is centred at the size it shows with.
    host.openSheet(SheetKind::About);
    QDialog* about = host.currentSheet();
    ASSERT_NE(about, nullptr);
    EXPECT_LE((about->geometry().center() - window.geometry().center()).manhattanLength(), 1)
        << about->geometry().x() << "," << about->geometry().y();
}

namespace {

struct StubCapture final : keystroke::shell::CaptureControl {
    bool installed = false;
    bool install() override { return installed = true; }
    void remove() override { installed = false; }
    bool isInstalled() const override { return installed; }
    bool isHealthy() override { return installed; }
    bool repair() override { return true; }
    QString diagnosticStatus() const override { return "stub"; }
};

}  // namespace

TEST(ControllerReplies, PauseFollowsTheStateAndAnOpenSheetRefuses) {
    StubCapture capture;
    platform::sim::FakeClock clock;
    bool sheet = false;
    int beeps = 0;
    keystroke::shell::AppController::Services services;
    services.capture = &capture;
    services.sessionFacts = [] { return keystroke::shell::StatusFacts{}; };
    services.sheetAttached = [&sheet] { return sheet; };
    services.beep = [&beeps] { ++beeps; };
    services.currentTerminator = [] { return QStringLiteral(" "); };
    keystroke::shell::AppController controller(std::move(services), clock);
    keystroke::shell::ControlServer server;
    controller.registerControlCommands(server);

    EXPECT_TRUE(server.perform({{"command", "pause"}}).value("paused").toBool());
    EXPECT_TRUE(server.perform({{"command", "pause"}}).value("paused").toBool());  // stays
    EXPECT_TRUE(server.perform({{"command", "isPaused"}}).value("paused").toBool());
    EXPECT_FALSE(server.perform({{"command", "resume"}}).value("paused").toBool());
    EXPECT_FALSE(server.perform({{"command", "resume"}}).value("paused").toBool());
    controller.pauseTemporarily();
    EXPECT_TRUE(server.perform({{"command", "isPaused"}}).value("paused").toBool());
    EXPECT_FALSE(server.perform({{"command", "resume"}}).value("paused").toBool());
    EXPECT_FALSE(controller.isPausedTemporarily());

    sheet = true;
    const QJsonObject refused = server.perform({{"command", "pause"}});
    EXPECT_TRUE(refused.value("refused").toBool());
    EXPECT_FALSE(refused.value("ok").toBool());
    EXPECT_TRUE(refused.value("error").toString().contains("sheet")) << refused.value("error").toString().toStdString();
    EXPECT_FALSE(refused.value("paused").toBool());
    EXPECT_EQ(beeps, 1);
    // Expansion's own bracketing is never refused.
    EXPECT_TRUE(controller.togglePauseFrom(keystroke::shell::PauseSender::Processing));
    EXPECT_TRUE(controller.togglePauseFrom(keystroke::shell::PauseSender::Processing));
    EXPECT_FALSE(controller.isPausedManually());

    EXPECT_EQ(server.perform({{"command", "currentTerminator"}}).value("terminator").toString(), " ");
    EXPECT_TRUE(server.perform({{"command", "history"}}).value("history").toBool());
    for (const char* command : {"quickSearch", "quickDefineSelection", "quickDefineClipboard"}) {
        const QJsonObject reply = server.perform({{"command", command}});
        EXPECT_FALSE(reply.value("ok").toBool()) << command;
        EXPECT_TRUE(reply.value("error").toString().contains("not available yet")) << command;
    }
}

TEST(StatisticsSheet, HeightAndColumns) {
    EXPECT_EQ(statisticsSheetHeight(1100), 900);
    EXPECT_EQ(statisticsSheetHeight(600), 540);
    EXPECT_EQ(statisticsSheetHeight(1000), 900);
    EXPECT_EQ(statisticsSheetHeight(0), 0);
    StatisticsSheet sheet(600, [](std::function<void()> finish, QWidget* parent) {
        auto* view = new QWidget(parent);
        QObject::connect(view, &QObject::objectNameChanged, [finish] { finish(); });
        return view;
    }, nullptr);
    EXPECT_EQ(sheet.width(), 780);
    EXPECT_EQ(sheet.height(), 540);

    QStandardItemModel model(0, 4);
    QTableView table;
    table.setModel(&model);
    QHeaderView& header = *table.horizontalHeader();
    // Columns: 0 abbreviation, 1 options symbol, 2 use count, 3 last used.
    EXPECT_TRUE(setUpColumnsForStatisticsMode(header, true, 1, 3, 2));
    EXPECT_TRUE(header.isSectionHidden(1));
    EXPECT_FALSE(header.isSectionHidden(2));
    EXPECT_LT(header.visualIndex(3), header.visualIndex(2));
    EXPECT_FALSE(setUpColumnsForStatisticsMode(header, true, 1, 3, 2));  // once
    EXPECT_FALSE(setUpColumnsForStatisticsMode(header, false, 1, 3, 2));
    EXPECT_FALSE(header.isSectionHidden(1));
    EXPECT_TRUE(header.isSectionHidden(2));
    EXPECT_TRUE(header.isSectionHidden(3));
}
