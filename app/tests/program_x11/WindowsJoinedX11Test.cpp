// The running program's windows as a user reaches them: every toolbar item,
// the set editor's menu commands and buttons, the tray's action menu, each
// link of the program's scheme, the global hot keys and the control
// socket's window commands, each checked for the window or change it makes.
// A new user makes a set and a rule with the keys alone and with the
// pointer alone. The program answers "windows" with what it shows. What a
// new user meets in the first hour: the Extensions sheet adds the chosen
// catalogue sets below the selected set in the catalogue's order, trusted
// as the program's own; the menus write their ellipses one way; Help's
// About item opens the about sheet, wide enough for its title, with the
// version and build number, and its Copy Report button puts the report on
// the clipboard with its launch line, its settings indented alike and what
// the program knows filled in; a link that names no command says that it
// is not supported.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest/QTest>

#include <functional>
#include <initializer_list>

#include "common/ProgramOnScreen.h"

using app_test::ProgramUnderTest;
using app_test::waitUntil;

namespace {

// Hot keys as the settings store them: Control+Option and a key of the
// stored (Mac) key codes: J 38, K 40, L 37, D 2.
const char* const kSettings = R"({
"Open Window at Start": true,
"showWindowHotkey": "786432,38",
"quickSearchHotkey": "786432,40",
"pauseHotkey": "786432,37",
"defineClipboardHotkey": "786432,2",
"updateServerHost": "127.0.0.1:9"
}
)";

class WindowsJoined : public app_test::ProgramOnScreen {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramOnScreen::SetUp());
        ASSERT_NO_FATAL_FAILURE(program.writeSettings(kSettings));
        QProcess* instance = program.launch();
        ASSERT_TRUE(program.waitUntilExpanding()) << instance->readAllStandardError().toStdString();
        // The editor's own X window (a window manager may have framed it).
        ASSERT_TRUE(waitUntil([&] { return (editor = windowTitled("Quillmate")) != 0; }))
            << shown();
        focusEditor();
        // The demo set is selected and holds rules.
        ASSERT_TRUE(waitUntil([&] { return state().value("shownRules").toInt() > 0; })) << shown();
    }

    QString sheet() const { return state().value("sheet").toString(); }
    // The report the program put on the clipboard, as the wait for it read
    // it: each read asks the program again, and on a loaded machine a later
    // read could come back empty (the program too slow to answer in time).
    static QString copiedReport() {
        QString report;
        waitUntil(
            [&] {
                report = QGuiApplication::clipboard()->text();
                return report.startsWith("DiagFormat: 2");
            },
            app_test::kProgramWaitMs);
        return report;
    }
    bool windowShown(const QString& title) const {
        for (const QJsonValue& window : state().value("windows").toArray()) {
            if (window.toObject().value("title").toString() == title) {
                return true;
            }
        }
        return false;
    }
    QString activeWindowTitle() const {
        for (const QJsonValue& window : state().value("windows").toArray()) {
            if (window.toObject().value("active").toBool()) {
                return window.toObject().value("title").toString();
            }
        }
        return {};
    }
    QJsonArray setsNamed(const QString& name) const {
        QJsonArray found;
        const auto reply = program.ask({{"command", "ruleSets"}}, app_test::kProgramWaitMs);
        for (const QJsonValue& set : reply.value_or(QJsonObject{}).value("sets").toArray()) {
            if (set.toObject().value("name").toString() == name) {
                found.append(set);
            }
        }
        return found;
    }

    void focusEditor() {
        XRaiseWindow(display, editor);
        XSetInputFocus(display, editor, RevertToParent, CurrentTime);
        XSync(display, False);
        QTest::qWait(300);
    }
    void clickRect(const QJsonValue& rect) {
        const QJsonArray r = rect.toArray();
        ASSERT_EQ(r.size(), 4) << shown();
        click(r[0].toInt() + r[2].toInt() / 2, r[1].toInt() + r[3].toInt() / 2);
    }
    // A key with modifiers held around it.
    void chord(std::initializer_list<KeySym> modifiers, KeySym symbol) {
        for (KeySym modifier : modifiers) {
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, modifier), True, CurrentTime);
        }
        const unsigned int code = XKeysymToKeycode(display, symbol);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        for (KeySym modifier : modifiers) {
            XTestFakeKeyEvent(display, XKeysymToKeycode(display, modifier), False, CurrentTime);
        }
        XSync(display, False);
        QTest::qWait(150);
    }
    void type(const QString& text) {
        for (const QChar c : text) {
            key(c == u' ' ? XK_space : XStringToKeysym(QString(c).toLatin1().constData()));
        }
    }
    // Escape closes the sheet on top; the editor gets the keys again. The
    // key goes where the keyboard is: it waits until the sheet has it.
    void closeSheet() {
        EXPECT_TRUE(
            waitUntil([&] { return activeWindowTitle() == sheet(); }, app_test::kProgramWaitMs))
            << shown();
        key(XK_Escape);
        EXPECT_TRUE(waitUntil([&] { return sheet().isEmpty(); }, app_test::kProgramWaitMs))
            << shown();
        focusEditor();
    }

    // The window of that title as the program reports it.
    QJsonObject shownWindow(const QString& title) const {
        for (const QJsonValue& window : state().value("windows").toArray()) {
            if (window.toObject().value("title").toString() == title) {
                return window.toObject();
            }
        }
        return {};
    }
    // The sets as the set table lists them.
    QStringList setNames() const {
        QStringList names;
        for (const QJsonValue& name : state().value("setRows").toArray()) {
            names << name.toString();
        }
        return names;
    }
    void clickButton(const QString& title, const QString& button) {
        ASSERT_NO_FATAL_FAILURE(
            clickRect(shownWindow(title).value("buttons").toObject().value(button)));
    }
    void focusWindowTitled(const QString& title) {
        const Window window = windowTitled(title);
        ASSERT_NE(window, 0u) << shown();
        XRaiseWindow(display, window);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        QTest::qWait(300);
    }
    // Whether any window of the program shows a text with that part.
    bool anyWindowShows(const QString& part) const {
        const QJsonObject all = program.answer({{"command", "windows"}, {"shownTexts", true}});
        for (const QJsonValue& window : all.value("windows").toArray()) {
            for (const char* kind : {"shownTexts", "texts"}) {
                for (const QJsonValue& text : window.toObject().value(kind).toArray()) {
                    if (text.toString().contains(part)) {
                        return true;
                    }
                }
            }
        }
        return false;
    }
    // Opens a menu of the editor's menu bar by its Alt key; its items.
    QJsonArray openMenuBarMenu(KeySym mnemonic) {
        focusEditor();
        chord({XK_Alt_L}, mnemonic);
        EXPECT_TRUE(waitUntil([&] { return state().contains("popup"); }, app_test::kProgramWaitMs))
            << shown();
        return state().value("popup").toArray();
    }
    Window editor = 0;
};

TEST_F(WindowsJoined, EveryToolbarItemOpensWhatItNames) {
    // The list window: its version corner, and every toolbar item and
    // button inside the window.
    const QJsonObject first = state();
    EXPECT_TRUE(first.value("version").toString().startsWith("V")) << shown();
    QJsonArray frame;
    for (const QJsonValue& window : first.value("windows").toArray()) {
        if (window.toObject().value("title").toString() == "Quillmate") {
            frame = window.toObject().value("rect").toArray();
        }
    }
    ASSERT_EQ(frame.size(), 4) << shown();
    QJsonObject parts = first.value("toolbar").toObject();
    const QJsonObject buttons = first.value("buttons").toObject();
    for (auto it = buttons.begin(); it != buttons.end(); ++it) {
        parts.insert(it.key(), it.value());
    }
    EXPECT_EQ(parts.size(), 9) << shown();
    for (auto it = parts.begin(); it != parts.end(); ++it) {
        const QJsonArray r = it.value().toArray();
        EXPECT_GE(r[0].toInt(), frame[0].toInt()) << it.key().toStdString();
        EXPECT_LE(r[0].toInt() + r[2].toInt(), frame[0].toInt() + frame[2].toInt())
            << it.key().toStdString();
        EXPECT_LE(r[1].toInt() + r[3].toInt(), frame[1].toInt() + frame[3].toInt())
            << it.key().toStdString();
    }
    const struct {
        const char* item;
        const char* sheet;
    } sheets[] = {
        {"Predefined", "Extensions"},
        {"Statistics", "Statistics"},
        {"AppSettings", "Sets per Application"},
        {"Preferences", "Preferences"},
    };
    for (const auto& row : sheets) {
        SCOPED_TRACE(row.item);
        clickRect(state().value("toolbar").toObject().value(row.item));
        EXPECT_TRUE(waitUntil([&] { return sheet() == row.sheet; }, app_test::kProgramWaitMs))
            << shown();
        closeSheet();
    }

    // Help: the problem report, at its content size.
    clickRect(state().value("toolbar").toObject().value("Help"));
    ASSERT_TRUE(
        waitUntil([&] { return windowShown("Report a Problem"); }, app_test::kProgramWaitMs))
        << shown();
    for (const QJsonValue& window : state().value("windows").toArray()) {
        if (window.toObject().value("title").toString() == "Report a Problem") {
            const QJsonArray rect = window.toObject().value("rect").toArray();
            EXPECT_EQ(rect[2].toInt(), 520) << shown();
            EXPECT_EQ(rect[3].toInt(), 660) << shown();
        }
    }
    key(XK_Escape);
    EXPECT_TRUE(
        waitUntil([&] { return !windowShown("Report a Problem"); }, app_test::kProgramWaitMs))
        << shown();
    focusEditor();

    // Action: the tray's commands without the window's own.
    clickRect(state().value("toolbar").toObject().value("Action"));
    ASSERT_TRUE(waitUntil([&] { return state().contains("popup"); }, app_test::kProgramWaitMs))
        << shown();
    const QJsonArray items = state().value("popup").toArray();
    EXPECT_TRUE(items.contains(QJsonValue("Pause Expansions"))) << shown();
    EXPECT_TRUE(items.contains(QJsonValue("Quick Search…"))) << shown();
    EXPECT_TRUE(items.contains(QJsonValue("Preferences…"))) << shown();
    EXPECT_FALSE(items.contains(QJsonValue("Open Quillmate…"))) << shown();
    // Its first item pauses expansion.
    key(XK_Down);
    key(XK_Return);
    EXPECT_TRUE(waitUntil(
        [&] {
            return program.answer({{"command", "isPaused"}}).value("paused").toBool();
        },
        app_test::kProgramWaitMs));
    program.ask({{"command", "setPaused"}, {"paused", false}});
    focusEditor();

    // Search: typing filters the rules at once, and the set's count on the
    // screen follows.
    const int all = state().value("shownRules").toInt();
    const QJsonArray countCell = state().value("selectedSetCountRect").toArray();
    ASSERT_EQ(countCell.size(), 4) << shown();
    const QByteArray allPixels = screenPixels(countCell);
    clickRect(state().value("toolbar").toObject().value("Search"));
    type("smile");
    EXPECT_TRUE(waitUntil([&] { return state().value("search").toString() == "smile"; },
                          app_test::kProgramWaitMs))
        << shown();
    EXPECT_TRUE(waitUntil([&] { return state().value("shownRules").toInt() < all; },
                          app_test::kProgramWaitMs))
        << shown();
    // The selected set's count follows the search.
    const QJsonObject searched = state();
    EXPECT_EQ(searched.value("selectedSetCount").toString(),
              QString::number(searched.value("shownRules").toInt()))
        << shown();
    EXPECT_TRUE(
        waitUntil([&] { return screenPixels(countCell) != allPixels; }, app_test::kProgramWaitMs))
        << "the set's count on the screen still shows all rules";
}

TEST_F(WindowsJoined, ANewUserMakesASetAndARuleWithTheKeysAlone) {
    // The window's menu commands by their keys.
    chord({XK_Control_L, XK_Shift_L}, XK_n);
    ASSERT_TRUE(waitUntil([&] { return state().value("selectedSet").toString() == "New Set"; },
                          app_test::kProgramWaitMs))
        << shown();
    // The new set's name is being edited: typing names it.
    type("work");
    key(XK_Return);
    EXPECT_TRUE(waitUntil([&] { return setsNamed("work").size() == 1; }, app_test::kProgramWaitMs))
        << shown();
    EXPECT_EQ(state().value("shownRules").toInt(), 0);

    chord({XK_Control_L}, XK_n);
    ASSERT_TRUE(waitUntil([&] { return state().value("shownRules").toInt() == 1; },
                          app_test::kProgramWaitMs))
        << shown();
    EXPECT_EQ(state().value("focus").toString(), "abbrField") << shown();
    type("wk");
    key(XK_Tab);
    EXPECT_TRUE(waitUntil([&] { return setsNamed("work").at(0)["rules"].toInt() == 1; },
                          app_test::kProgramWaitMs))
        << shown();

    // Find puts the focus into the toolbar's search field.
    chord({XK_Control_L}, XK_f);
    EXPECT_TRUE(waitUntil([&] { return state().value("focus").toString() == "searchField"; },
                          app_test::kProgramWaitMs))
        << shown();

    // A regular-expression set.
    focusEditor();
    chord({XK_Control_L, XK_Alt_L}, XK_n);
    EXPECT_TRUE(
        waitUntil([&] { return setsNamed("New Set").size() == 1; }, app_test::kProgramWaitMs))
        << shown();

    // The sheets' keys.
    const struct {
        KeySym key;
        bool shift;
        const char* sheet;
    } keys[] = {{XK_i, false, "Set Info"}, {XK_comma, false, "Preferences"}};
    for (const auto& row : keys) {
        SCOPED_TRACE(row.sheet);
        focusEditor();
        key(row.key, true, row.shift);
        EXPECT_TRUE(waitUntil([&] { return sheet() == row.sheet; }, app_test::kProgramWaitMs))
            << shown();
        closeSheet();
    }
    // Files… with a CSV file whose first row names the columns: its three
    // rules arrive, and the header row is none of them.
    const QString csv = program.filePath("team.csv");
    {
        QFile file(csv);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("abbreviation,expansion\nzqa,Alpha\nzqb,Beta\nzqc,Gamma\n");
    }
    const auto importFile = [&] {
        chord({XK_Control_L, XK_Shift_L}, XK_i);
        ASSERT_TRUE(waitUntil([&] { return windowShown("Import"); }, app_test::kProgramWaitMs))
            << shown();
        QTest::qWait(300);
        ASSERT_NO_FATAL_FAILURE(clickRect(state({QJsonValue("importDropZone")})
                                              .value("located")
                                              .toObject()
                                              .value("importDropZone")));
        ASSERT_TRUE(
            waitUntil([&] { return state().value("popupItems").toObject().contains("Files…"); },
                      app_test::kProgramWaitMs))
            << shown();
        QTest::qWait(300);
        ASSERT_NO_FATAL_FAILURE(clickRect(state().value("popupItems").toObject().value("Files…")));
        ASSERT_TRUE(
            waitUntil([&] { return windowShown("Import Files"); }, app_test::kProgramWaitMs))
            << shown();
        ASSERT_NO_FATAL_FAILURE(focusWindowTitled("Import Files"));
        QGuiApplication::clipboard()->setText(csv);
        chord({XK_Control_L}, XK_a);
        chord({XK_Control_L}, XK_v);
        key(XK_Return);
    };
    const auto summarySays = [&](const QString& text) {
        return waitUntil(
            [&] { return shownWindow("Import").value("texts").toArray().contains(text); },
            app_test::kProgramWaitMs);
    };
    ASSERT_NO_FATAL_FAILURE(importFile());
    EXPECT_TRUE(summarySays(QStringLiteral("3 abbreviations added to the set “team”."))) << shown();
    keepScreen(wholeScreen(), "import-csv-with-header");
    const QJsonArray team = setsNamed("team");
    ASSERT_EQ(team.size(), 1) << shown();
    EXPECT_EQ(team.at(0)["rules"].toInt(), 3);
    EXPECT_FALSE(
        program.answer({{"command", "expand"}, {"text", "abbreviation"}}).value("ok").toBool());

    // The same file again adds nothing, and the summary names what it left.
    ASSERT_NO_FATAL_FAILURE(clickButton("Import", "Done"));
    ASSERT_TRUE(waitUntil([&] { return !windowShown("Import"); }, app_test::kProgramWaitMs))
        << shown();
    focusEditor();
    ASSERT_NO_FATAL_FAILURE(importFile());
    EXPECT_TRUE(summarySays(QStringLiteral("0 abbreviations added to the set “team”."))) << shown();
    EXPECT_TRUE(summarySays(
        QStringLiteral("3 abbreviations skipped (the set holds this abbreviation already): "
                       "“zqa”, “zqb” and “zqc”.")))
        << shown();
    keepScreen(wholeScreen(), "import-csv-again");
    EXPECT_EQ(setsNamed("team").at(0)["rules"].toInt(), 3);
}

TEST_F(WindowsJoined, ANewUserMakesASetAndARuleWithThePointer) {
    const int setsBefore =
        int(program.answer({{"command", "ruleSets"}}).value("sets").toArray().size());
    // The left part of the set button makes a set.
    const QJsonArray setButton =
        state().value("buttons").toObject().value("addSetButton").toArray();
    ASSERT_EQ(setButton.size(), 4) << shown();
    click(setButton[0].toInt() + 10, setButton[1].toInt() + setButton[3].toInt() / 2);
    ASSERT_TRUE(waitUntil([&] { return state().value("selectedSet").toString() == "New Set"; },
                          app_test::kProgramWaitMs))
        << shown();
    EXPECT_TRUE(waitUntil(
        [&] {
            return program.answer({{"command", "ruleSets"}}).value("sets").toArray().size() ==
                   setsBefore + 1;
        },
        app_test::kProgramWaitMs));
    key(XK_Return);

    clickRect(state().value("buttons").toObject().value("addAbbreviationButton"));
    ASSERT_TRUE(waitUntil([&] { return state().value("shownRules").toInt() == 1; },
                          app_test::kProgramWaitMs))
        << shown();
    type("pt");
    key(XK_Tab);
    EXPECT_TRUE(waitUntil([&] { return setsNamed("New Set").at(0)["rules"].toInt() == 1; },
                          app_test::kProgramWaitMs))
        << shown();
}

TEST_F(WindowsJoined, LinksSocketCommandsAndHotKeysReachTheirWindows) {
    // Links of the program's scheme, handed over by a second start.
    const struct {
        const char* url;
        const char* sheet;   // the sheet on the editor, or
        const char* window;  // a window of its own
    } links[] = {
        {"quillmate://open?sheet=about", "About Quillmate", nullptr},
        {"quillmate://open?sheet=Preferences&tab=update", "Preferences", nullptr},
        {"quillmate://open?sheet=predef", "Extensions", nullptr},
        {"quillmate://open?sheet=information", "Set Info", nullptr},
        {"quillmate://open?sheet=app", "Sets per Application", nullptr},
        {"quillmate://statistics", "Statistics", nullptr},
        {"quillmate://vcheck", "Preferences", nullptr},
        {"quillmate://127.0.0.1:8743/team.qmpubset", nullptr, "Subscribe to Set"},
    };
    for (const auto& row : links) {
        SCOPED_TRACE(row.url);
        QProcess* second = program.launch({QString::fromLatin1(row.url)});
        ASSERT_TRUE(second->waitForFinished(app_test::kProgramWaitMs));
        if (row.sheet != nullptr) {
            EXPECT_TRUE(waitUntil([&] { return sheet() == row.sheet; }, app_test::kProgramWaitMs))
                << shown();
            closeSheet();
        } else {
            EXPECT_TRUE(
                waitUntil([&] { return windowShown(row.window); }, app_test::kProgramWaitMs))
                << shown();
            key(XK_Escape);
            EXPECT_TRUE(
                waitUntil([&] { return !windowShown(row.window); }, app_test::kProgramWaitMs))
                << shown();
            focusEditor();
        }
    }
    // The settings' expansion tab names the includes folder.
    ASSERT_TRUE(program.launch({"quillmate://open?sheet=pref&tab=exp"})
                    ->waitForFinished(app_test::kProgramWaitMs));
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const QJsonValue& window : state().value("windows").toArray()) {
                for (const QJsonValue& text : window.toObject().value("texts").toArray()) {
                    if (text.toString().startsWith("~/") && text.toString().endsWith("Assets")) {
                        return true;
                    }
                }
            }
            return false;
        },
        app_test::kProgramWaitMs))
        << shown();
    closeSheet();

    // A search link runs the search; one without text shows every rule.
    const int all = state().value("shownRules").toInt();
    ASSERT_TRUE(program.launch({"quillmate://search?text=smile"})
                    ->waitForFinished(app_test::kProgramWaitMs));
    EXPECT_TRUE(waitUntil([&] { return state().value("search").toString() == "smile"; },
                          app_test::kProgramWaitMs))
        << shown();
    EXPECT_TRUE(waitUntil([&] { return state().value("shownRules").toInt() < all; },
                          app_test::kProgramWaitMs))
        << shown();
    ASSERT_TRUE(program.launch({"quillmate://search"})->waitForFinished(app_test::kProgramWaitMs));
    EXPECT_TRUE(waitUntil([&] { return state().value("shownRules").toInt() == all; },
                          app_test::kProgramWaitMs))
        << shown();

    // The socket's window commands.
    const auto opened = program.ask({{"command", "open"}, {"sheet", "about"}});
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->value("sheetOpen").toBool());
    EXPECT_EQ(sheet(), "About Quillmate");
    closeSheet();
    ASSERT_TRUE(program.ask({{"command", "quickSearch"}}));
    EXPECT_TRUE(waitUntil([&] { return state().value("focus").toString() == "quickSearchField"; },
                          app_test::kProgramWaitMs))
        << shown();
    type("smi");
    EXPECT_TRUE(waitUntil([&] { return state().value("focusText").toString() == "smi"; },
                          app_test::kProgramWaitMs))
        << shown();
    key(XK_Escape);
    key(XK_Escape);
    EXPECT_TRUE(waitUntil([&] { return !windowShown("Quick Search"); }, app_test::kProgramWaitMs))
        << shown();

    // The global hot keys, pressed wherever the focus is.
    QGuiApplication::clipboard()->setText(QStringLiteral("from the clipboard"));
    const struct {
        KeySym key;
        std::function<bool()> done;
        std::function<void()> undo;
    } hotKeys[] = {
        {XK_k, [&] { return windowShown("Quick Search"); }, [&] { key(XK_Escape); }},
        {XK_l,
         [&] {
             return program.answer({{"command", "isPaused"}}).value("paused").toBool();
         },
         [&] {
             program.ask({{"command", "setPaused"}, {"paused", false}});
         }},
        {XK_d, [&] { return windowShown("Define a Rule"); }, [&] { key(XK_Escape); }},
    };
    for (const auto& row : hotKeys) {
        SCOPED_TRACE(XKeysymToString(row.key));
        chord({XK_Control_L, XK_Alt_L}, row.key);
        EXPECT_TRUE(waitUntil(row.done, app_test::kProgramWaitMs)) << shown();
        row.undo();
        QTest::qWait(300);
    }
    // The show-window hot key brings the closed editor back.
    key(XK_w, true);
    ASSERT_TRUE(waitUntil([&] { return !isViewable(editor); }, app_test::kProgramWaitMs))
        << shown();
    chord({XK_Control_L, XK_Alt_L}, XK_j);
    EXPECT_TRUE(waitUntil([&] { return isViewable(editor); }, app_test::kProgramWaitMs)) << shown();
}

TEST_F(WindowsJoined, ExtensionsTheReportAndALinkOfNoCommandAsANewUserMeetsThem) {
    // Extensions: the catalogue sets the profile lacks ticked with the keys,
    // then Add. They follow the selected set in the catalogue's order, the
    // first of them selected.
    const QString selected = state().value("selectedSet").toString();
    ASSERT_FALSE(selected.isEmpty()) << shown();
    const QStringList before = setNames();
    ASSERT_TRUE(program.ask({{"command", "open"}, {"sheet", "predefined"}}));
    ASSERT_TRUE(waitUntil([&] { return sheet() == "Extensions"; }, app_test::kProgramWaitMs))
        << shown();
    QStringList chosen;
    QList<bool> ticks;
    QStringList held;
    for (const QJsonValue& row :
         shownWindow("Extensions").value("lists").toObject().value("extensionsList").toArray()) {
        const QString name = row.toObject().value("text").toString();
        // A set the profile holds (the first start installed DOuble CAps)
        // is listed as added, without a check box.
        if (!row.toObject().contains("checked")) {
            held << name;
        }
        ticks << (row.toObject().contains("checked") && !before.contains(name));
        if (ticks.last()) {
            chosen << name;
        }
    }
    EXPECT_EQ(held, QStringList{"DOuble CAps (among your sets)"}) << shown();
    ASSERT_GE(chosen.size(), 2) << shown();
    focusWindowTitled("Extensions");
    // The list takes the keys: a click on it (away from the check boxes),
    // then from the first row down.
    const QJsonObject placed = state({QJsonValue("extensionsList")}).value("located").toObject();
    ASSERT_NO_FATAL_FAILURE(clickRect(placed.value("extensionsList")));
    key(XK_Home);
    for (const bool tick : ticks) {
        if (tick) {
            key(XK_space);
        }
        key(XK_Down);
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            QStringList checked;
            for (const QJsonValue& row : shownWindow("Extensions")
                                             .value("lists")
                                             .toObject()
                                             .value("extensionsList")
                                             .toArray()) {
                if (row.toObject().value("checked").toBool()) {
                    checked << row.toObject().value("text").toString();
                }
            }
            return checked == chosen;
        },
        app_test::kProgramWaitMs))
        << shown();
    ASSERT_NO_FATAL_FAILURE(clickButton("Extensions", "Add"));
    ASSERT_TRUE(waitUntil([&] { return setNames().size() == before.size() + chosen.size(); },
                          app_test::kProgramWaitMs))
        << shown();
    const QStringList after = setNames();
    const qsizetype below = after.indexOf(selected) + 1;
    ASSERT_GT(below, 0);
    EXPECT_EQ(after.mid(below, chosen.size()), chosen) << after.join(", ").toStdString();
    EXPECT_TRUE(waitUntil([&] { return state().value("selectedSet").toString() == chosen.first(); },
                          app_test::kProgramWaitMs))
        << shown();
    // The catalogue is the program's own: its sets hold nothing back.
    QTest::qWait(500);
    EXPECT_FALSE(anyWindowShows("came from an imported file")) << shown();

    // The menus, each opened by its key: one ellipsis, the character.
    const struct {
        KeySym key;
        const char* name;
        const char* item;  // an item it must hold
    } menus[] = {{XK_e, "edit", "Delete Set…"},
                 {XK_s, "sets", "Export Set…"},
                 {XK_h, "help", "About Quillmate"}};
    for (const auto& menu : menus) {
        SCOPED_TRACE(menu.name);
        const QJsonArray items = openMenuBarMenu(menu.key);
        keepScreen(wholeScreen(), QStringLiteral("menu-%1").arg(QLatin1String(menu.name)));
        EXPECT_TRUE(items.contains(QJsonValue(menu.item))) << shown();
        for (const QJsonValue& item : items) {
            EXPECT_FALSE(item.toString().contains("...")) << item.toString().toStdString();
        }
        key(XK_Escape);
        EXPECT_TRUE(waitUntil([&] { return !state().contains("popup"); }, app_test::kProgramWaitMs))
            << shown();
    }

    // About, from the Help menu: the plain button copies the report, no
    // modifier held. Start at Login off is a setting the report lists as
    // not standard; the Return, Enter and Tab keys' settings, off as the
    // program starts, are not.
    EXPECT_TRUE(
        program.answer({{"command", "pref"}, {"settings", QJsonObject{{"Start at Login", "0"}}}})
            .value("ok")
            .toBool());
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    openMenuBarMenu(XK_h);
    const QJsonArray aboutItem =
        state().value("popupItems").toObject().value("About Quillmate").toArray();
    ASSERT_EQ(aboutItem.size(), 4) << shown();
    ASSERT_NO_FATAL_FAILURE(clickRect(aboutItem));
    ASSERT_TRUE(waitUntil([&] { return sheet() == "About Quillmate"; }, app_test::kProgramWaitMs))
        << shown();
    QTest::qWait(300);
    keepScreen(wholeScreen(), "about-sheet");
    const QJsonObject about = shownWindow("About Quillmate");
    // A title bar of this width shows the whole title.
    EXPECT_GE(about.value("rect").toArray().at(2).toInt(), 360) << shown();
    // The build number is the one the build wrote, not a stand-in.
    QFile buildNumber(QStringLiteral(QM_BUILD_NUMBER_FILE));
    ASSERT_TRUE(buildNumber.open(QIODevice::ReadOnly));
    const QString number = QString::fromUtf8(buildNumber.readAll()).trimmed();
    bool versionShown = false;
    for (const QJsonValue& text : about.value("texts").toArray()) {
        versionShown =
            versionShown ||
            QRegularExpression(QStringLiteral("^Version \\d+\\.\\d+\\.\\d+ \\(%1\\)$").arg(number))
                .match(text.toString())
                .hasMatch();
    }
    EXPECT_TRUE(versionShown) << number.toStdString() << " " << shown();
    ASSERT_NO_FATAL_FAILURE(clickButton("About Quillmate", "Copy Report"));
    const QString report = copiedReport();
    ASSERT_TRUE(report.startsWith("DiagFormat: 2")) << report.left(200).toStdString();
    EXPECT_TRUE(sheet().isEmpty()) << shown();
    const QString launch = report.section(u'\n', 5, 5);
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^launched: \\S.* \\(for 0d\\d\\d:\\d\\d:\\d\\d\\) / login=0$"))
                    .match(launch)
                    .hasMatch())
        << launch.toStdString();
    const QString settings = report.section(QStringLiteral("Non-standard settings:\n"), 1)
                                 .section(QStringLiteral("\n\n"), 0, 0);
    ASSERT_FALSE(settings.isEmpty()) << report.toStdString();
    EXPECT_TRUE(settings.contains(QStringLiteral("  Start at Login: "))) << settings.toStdString();
    for (const QString& line : settings.split(u'\n')) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("  ")) &&
                    !line.startsWith(QStringLiteral("   ")))
            << "\"" << line.toStdString() << "\"";
    }
    EXPECT_FALSE(settings.contains(QStringLiteral("ExpandsWholeWord"))) << settings.toStdString();
    // What the program knows: the includes folder, the usage figures (the
    // line after the id and its empty line), the keyboard's status.
    const QStringList lines = report.split(u'\n');
    const qsizetype id = lines.indexOf(QRegularExpression(QStringLiteral("^id: .*")));
    ASSERT_GT(id, 0) << report.toStdString();
    EXPECT_FALSE(lines.value(id + 2).trimmed().isEmpty()) << report.toStdString();
    EXPECT_EQ(lines.value(id + 2),
              program.answer({{"command", "statistics"}}).value("statistics").toString());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("\nIncludes folder: /\\S+\n")).match(report).hasMatch())
        << report.toStdString();
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral(
                        "\nTaps:\n(ENABLED|DISABLED)\\(\\d+\\): .*\nkeyboard capture: running\n"))
                    .match(report)
                    .hasMatch())
        << report.toStdString();

    // A link that names no command, such as pause (a command of the control
    // socket only), says that it is not supported.
    QProcess* link = program.launch({QStringLiteral("quillmate://pause")});
    ASSERT_TRUE(link->waitForFinished(app_test::kProgramWaitMs));
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const QJsonValue& shownWindow : state().value("windows").toArray()) {
                for (const QJsonValue& text : shownWindow.toObject().value("texts").toArray()) {
                    if (text.toString().contains("does not support this kind of resource")) {
                        return true;
                    }
                }
            }
            return false;
        },
        app_test::kProgramWaitMs))
        << shown();
    EXPECT_FALSE(program.answer({{"command", "isPaused"}}).value("paused").toBool());
}

// A set a script makes shows in the open set editor at once, before the
// regular expressions' sets, and stays listed when the editor is closed
// and opened again.
TEST_F(WindowsJoined, ASetAScriptMakesShowsInTheOpenEditorAtOnce) {
    ASSERT_TRUE(script({{"command", "addSet"}, {"name", "Patterns"}, {"ruleType", "tRex"}})
                    .value("ok")
                    .toBool());
    ASSERT_TRUE(script({{"command", "addSet"}, {"name", "From a script"}}).value("ok").toBool());
    ASSERT_TRUE(
        waitUntil([&] { return setNames().contains("From a script"); }, app_test::kProgramWaitMs))
        << shown();
    const QStringList names = setNames();
    EXPECT_LT(names.indexOf("From a script"), names.indexOf("Patterns"))
        << names.join(", ").toStdString();
    focusEditor();
    key(XK_w, true);
    ASSERT_TRUE(waitUntil([&] { return !isViewable(editor); }, app_test::kProgramWaitMs))
        << shown();
    ASSERT_TRUE(program.ask({{"command", "open"}}));
    ASSERT_TRUE(waitUntil([&] { return isViewable(editor); }, app_test::kProgramWaitMs)) << shown();
    EXPECT_EQ(setNames(), names);
}

// The set table puts the sets under its two header rows from the start, a
// blank row first and "REGULAR EXPRESSIONS" after the ordinary sets, also
// when there is no regular-expression set, and looks the same after the
// user adds a set.
TEST_F(WindowsJoined, TheSetTableShowsItsHeaderRowsFromTheStart) {
    const auto headerRowsAre = [&](int regexRow) {
        const QJsonArray expected{QJsonObject{{"row", 0}, {"text", ""}},
                                  QJsonObject{{"row", regexRow}, {"text", "REGULAR EXPRESSIONS"}}};
        return state().value("setHeaderRows").toArray() == expected;
    };
    // The demo sets are ordinary ones: the second header row comes last.
    const int ordinary = int(setNames().size());
    ASSERT_GT(ordinary, 0) << shown();
    EXPECT_TRUE(headerRowsAre(ordinary + 1)) << shown();
    keepScreen(wholeScreen(), "set-list-after-start");

    const QJsonArray setButton =
        state().value("buttons").toObject().value("addSetButton").toArray();
    ASSERT_EQ(setButton.size(), 4) << shown();
    click(setButton[0].toInt() + 10, setButton[1].toInt() + setButton[3].toInt() / 2);
    ASSERT_TRUE(waitUntil([&] { return state().value("selectedSet").toString() == "New Set"; },
                          app_test::kProgramWaitMs))
        << shown();
    key(XK_Return);
    ASSERT_TRUE(
        waitUntil([&] { return setNames().size() == ordinary + 1; }, app_test::kProgramWaitMs))
        << shown();
    EXPECT_TRUE(headerRowsAre(ordinary + 2)) << shown();
    keepScreen(wholeScreen(), "set-list-after-adding-a-set");
}

// Two rules made by hand, the longer first, each switched to "Immediately
// after match" in the editor right after it is made: the longer can never
// fire, and the editor says so at once on both rules, each with its status
// icon in the rule table and, selected, the conflict line naming the other.
// A script that makes two such rules as whole words and switches them
// afterwards gets the same, and a script's change that ends a conflict (one
// rule switched back, given another text, or deleted) clears both marks.
TEST_F(WindowsJoined, TwoImmediateRulesAreBothMarkedAtOnce) {
    chord({XK_Control_L, XK_Shift_L}, XK_n);
    ASSERT_TRUE(waitUntil([&] { return state().value("selectedSet").toString() == "New Set"; },
                          app_test::kProgramWaitMs))
        << shown();
    type("zz");
    key(XK_Return);
    ASSERT_TRUE(waitUntil([&] { return setsNamed("zz").size() == 1; }, app_test::kProgramWaitMs))
        << shown();
    QString setID;
    for (const QJsonValue& set : script({{"command", "listSets"}}).value("sets").toArray()) {
        if (set["name"].toString() == "zz") {
            setID = set["id"].toString();
        }
    }
    ASSERT_FALSE(setID.isEmpty());
    // The rule of the set "zz" with that abbreviation, as a script reads it.
    const auto rule = [&](const QString& abbreviation) {
        const QJsonObject set = script({{"command", "getSet"}, {"set", setID}});
        for (const QJsonValue& found : set.value("rules").toArray()) {
            if (found["abbreviation"].toString() == abbreviation) {
                return found.toObject();
            }
        }
        return QJsonObject();
    };
    // The row of the rule table showing that abbreviation.
    const auto row = [&](const QString& abbreviation) {
        for (const QJsonValue& shownRow : state().value("ruleRows").toArray()) {
            if (shownRow["abbreviation"].toString() == abbreviation) {
                return shownRow.toObject();
            }
        }
        return QJsonObject();
    };
    const auto focusIs = [&](const char* name) {
        return waitUntil([&] { return state().value("focus").toString() == name; },
                         app_test::kProgramWaitMs);
    };
    const auto makeImmediate = [&](const QString& abbreviation) {
        chord({XK_Control_L}, XK_n);
        ASSERT_TRUE(focusIs("abbrField")) << shown();
        type(abbreviation);
        key(XK_Tab);
        ASSERT_TRUE(focusIs("casePopUp")) << shown();
        key(XK_Tab);
        ASSERT_TRUE(focusIs("wholeWordPopUp")) << shown();
        ASSERT_TRUE(rule(abbreviation).value("wholeWord").toBool()) << shown();
        // Up from "Whole word": "Immediately after match".
        key(XK_Up);
        ASSERT_TRUE(
            waitUntil([&] { return rule(abbreviation).value("wholeWord") == QJsonValue(false); },
                      app_test::kProgramWaitMs))
            << shown();
    };
    ASSERT_NO_FATAL_FAILURE(makeImmediate("zzdc"));
    ASSERT_NO_FATAL_FAILURE(makeImmediate("zzd"));
    EXPECT_TRUE(
        waitUntil([&] { return row("zzdc")["statusIcon"].toBool(); }, app_test::kProgramWaitMs))
        << shown();
    EXPECT_TRUE(row("zzd")["statusIcon"].toBool()) << shown();
    // Each selected tells the other: the longer the rule that fires first,
    // the shorter the rule it keeps from firing.
    const auto statusLineNames = [&](const QString& clicked, const QString& other) {
        clickRect(row(clicked)["rect"]);
        return waitUntil(
            [&] {
                return state()
                    .value("statusLine")
                    .toString()
                    .startsWith(QStringLiteral("Abbreviation conflicts with \"%1 ").arg(other));
            },
            app_test::kProgramWaitMs);
    };
    EXPECT_TRUE(statusLineNames("zzdc", "zzd")) << shown();
    keepScreen(wholeScreen(), "editor-immediate-rules-by-hand");
    EXPECT_TRUE(statusLineNames("zzd", "zzdc")) << shown();
    keepScreen(wholeScreen(), "editor-immediate-rules-by-hand-shorter");

    // By script: made as whole words, then switched, the longer first.
    QStringList ids;
    for (const char* abbreviation : {"zzqc", "zzq"}) {
        const QJsonObject added = script({{"command", "addRule"},
                                          {"set", setID},
                                          {"abbreviation", abbreviation},
                                          {"expansion", abbreviation},
                                          {"wholeWord", true}});
        ASSERT_TRUE(added.value("ok").toBool()) << QJsonDocument(added).toJson().toStdString();
        ids << added.value("id").toString();
    }
    for (const QString& id : ids) {
        ASSERT_TRUE(script({{"command", "setRuleProperty"},
                            {"set", setID},
                            {"rule", id},
                            {"property", "wholeWord"},
                            {"value", false}})
                        .value("ok")
                        .toBool());
    }
    // The program answers a script once the change is made and shown: the
    // mark is there with the answer, not after a later recount.
    EXPECT_TRUE(row("zzqc")["statusIcon"].toBool()) << shown();
    EXPECT_TRUE(row("zzq")["statusIcon"].toBool()) << shown();
    EXPECT_TRUE(row("zzdc")["statusIcon"].toBool()) << shown();
    keepScreen(wholeScreen(), "editor-immediate-rules-by-script");

    // Changes by script that end a conflict, each made and then undone: both
    // rules lose their marks with the answer, and get them back with the next.
    const auto property = [&](const QString& id, const char* name, const QJsonValue& value) {
        return script({{"command", "setRuleProperty"},
                       {"set", setID},
                       {"rule", id},
                       {"property", name},
                       {"value", value}})
            .value("ok")
            .toBool();
    };
    const auto bothMarked = [&] {
        return row("zzq")["statusIcon"].toBool() && row("zzqc")["statusIcon"].toBool();
    };
    const struct {
        const char* change;
        std::function<bool()> end;
        std::function<bool()> undo;
    } ends[] = {
        {"the shorter back to a word break", [&] { return property(ids[1], "wholeWord", true); },
         [&] { return property(ids[1], "wholeWord", false); }},
        {"the shorter given another text", [&] { return property(ids[1], "abbreviation", "zzx"); },
         [&] { return property(ids[1], "abbreviation", "zzq"); }},
        {"the longer given another text", [&] { return property(ids[0], "abbreviation", "zzxc"); },
         [&] { return property(ids[0], "abbreviation", "zzqc"); }},
    };
    for (const auto& change : ends) {
        SCOPED_TRACE(change.change);
        ASSERT_TRUE(change.end());
        // Whatever the two rules are called now, no row of theirs is marked.
        for (const char* shownName : {"zzq", "zzqc", "zzx", "zzxc"}) {
            EXPECT_FALSE(row(shownName)["statusIcon"].toBool()) << shownName << shown();
        }
        ASSERT_TRUE(change.undo());
        EXPECT_TRUE(bothMarked()) << shown();
    }
    // The shorter deleted: the longer fires again and is no longer marked.
    ASSERT_TRUE(
        script({{"command", "removeRule"}, {"set", setID}, {"rule", ids[1]}}).value("ok").toBool());
    EXPECT_FALSE(row("zzqc")["statusIcon"].toBool()) << shown();
}

// The report of the running program tells what its keystroke side saw
// lately: the key events (their classes and marks, never the keys' codes)
// and the expansion with its rule's identity and lengths, never the text
// typed or expanded.
TEST_F(WindowsJoined, TheReportTellsTheRecentKeysAndExpansionsWithoutTheirText) {
    QPlainTextEdit receiver;
    receiver.resize(300, 120);
    receiver.show();
    ASSERT_TRUE(waitUntil([&] { return receiver.isVisible(); }, app_test::kProgramWaitMs));
    XRaiseWindow(display, Window(receiver.winId()));
    XSetInputFocus(display, Window(receiver.winId()), RevertToParent, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(waitUntil([&] { return receiver.hasFocus(); }, app_test::kProgramWaitMs));
    type(QStringLiteral("ab "));
    ASSERT_TRUE(
        waitUntil([&] { return receiver.toPlainText() == "ab "; }, app_test::kProgramWaitMs));
    const QJsonObject expanded = program.answer({{"command", "expand"}, {"text", "sig"}});
    ASSERT_TRUE(expanded.value("ok").toBool()) << QJsonDocument(expanded).toJson().toStdString();
    ASSERT_TRUE(
        waitUntil([&] { return receiver.toPlainText().size() > 10; }, app_test::kProgramWaitMs));
    // The text arrives before the program has told the expansion done (and
    // written it into its history): the report is asked for only then.
    ASSERT_TRUE(waitUntil(
        [&] {
            return program.ask({{"command", "frontApplication"}})
                       .value_or(QJsonObject{})
                       .value("lastExpansion")
                       .toObject()
                       .value("count")
                       .toDouble() >= 1;
        },
        app_test::kProgramWaitMs));
    const QString expansion = receiver.toPlainText().mid(3);

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    ASSERT_TRUE(program.ask({{"command", "open"}, {"sheet", "about"}}));
    ASSERT_TRUE(waitUntil([&] { return sheet() == "About Quillmate"; }, app_test::kProgramWaitMs))
        << shown();
    QTest::qWait(300);
    ASSERT_NO_FATAL_FAILURE(clickButton("About Quillmate", "Copy Report"));
    const QString report = copiedReport();
    ASSERT_TRUE(report.startsWith("DiagFormat: 2")) << report.left(200).toStdString();
    const QString events = report.section(QStringLiteral("\nRecent events:\n"), 1)
                               .section(QStringLiteral("\n\n"), 0, 0);
    const QString recent =
        report.section(QStringLiteral("\nrecent expansion:\n\n"), 1).section(u'\n', 0, 0);
    // One attempt, expanded by name: the letters of "sig" as a class.
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral(
                "^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} expanded \\[L3\\] 3 chars rule [0-9a-f-]{36}$"))
            .match(events.section(u'\n', 0, 0))
            .hasMatch())
        << events.toStdString();
    // The key events: "a", "b" and the space as classes, the expansion's mark.
    const QString keys = events.section(u'\n', 1);
    EXPECT_TRUE(keys.contains("='a'") && keys.contains("='_'") && keys.contains("(EXPNAME"))
        << keys.toStdString();
    EXPECT_FALSE(QRegularExpression(QStringLiteral("[+-][CAS^]*\\d")).match(keys).hasMatch())
        << keys.toStdString();
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("^rule [0-9a-f-]{36}: 3 typed, %1 expanded$").arg(expansion.size()))
            .match(recent)
            .hasMatch())
        << report.toStdString();
    EXPECT_FALSE(report.contains(expansion.trimmed().left(8))) << report.toStdString();
    EXPECT_FALSE(events.contains("sig") || recent.contains("sig")) << report.toStdString();
}

}  // namespace
