// The running program's tray icon in a desktop's tray (trayer, a panel's
// system tray, started by the test on the server with a window manager): a
// right click opens the tray menu, and each of its items, clicked with the
// pointer, does what it names.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest/QTest>

#include <functional>

#include "common/ProgramOnScreen.h"

using app_test::ProgramUnderTest;
using app_test::waitUntil;

namespace {

class TrayMenu : public app_test::ProgramOnScreen {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramOnScreen::SetUp());
        ASSERT_NO_FATAL_FAILURE(ensureTray());
        ASSERT_NO_FATAL_FAILURE(program.writeSettings("{\n\"Open Window at Start\": true\n}\n"));
        QProcess* instance = program.launch();
        ASSERT_TRUE(program.waitUntilExpanding()) << instance->readAllStandardError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return (editor = windowTitled("Quillmate")) != 0; })) << shown();
        ASSERT_TRUE(waitUntil([&] { return (icon = trayIcon(program.process()->processId())) != 0; }, 15000))
            << "the program's icon never reached the tray";
    }
    // The program's small window inside the tray's panel.
    Window trayIcon(qint64 pid) const {
        return windowOfProcess(pid, 3, [this](Window window) {
            const app_test::ScreenRect rect = screenRect(window);
            return rect.width <= 64 && rect.height <= 64;
        });
    }

    bool paused() const { return program.answer({{"command", "isPaused"}}).value("paused").toBool(); }

    // A right click on the icon opens the menu; its items as it lists them.
    QJsonArray openMenu() {
        // Clicked again when nothing came, as a person would: a click landing
        // while the window manager still handles a window that just closed
        // can go to the manager instead of the icon.
        bool open = false;
        for (int attempt = 0; attempt < 2 && !open; ++attempt) {
            const app_test::ScreenRect rect = screenRect(icon);
            click(rect.x + rect.width / 2, rect.y + rect.height / 2, 3);
            open = waitUntil([&] { return state().contains("popup"); }, 3000);
        }
        EXPECT_TRUE(open) << shown();
        // The menu takes the pointer a moment after it appears.
        QTest::qWait(300);
        return state().value("popup").toArray();
    }
    void choose(const QString& item) {
        const QJsonArray r = state().value("popupItems").toObject().value(item).toArray();
        ASSERT_EQ(r.size(), 4) << item.toStdString() << " " << shown();
        click(r[0].toInt() + r[2].toInt() / 2, r[1].toInt() + r[3].toInt() / 2);
        EXPECT_TRUE(waitUntil([&] { return !state().contains("popup"); }, 5000)) << shown();
    }

    Window editor = 0;
    Window icon = 0;
};

TEST_F(TrayMenu, EveryItemDoesWhatItNames) {
    EXPECT_EQ(openMenu(), QJsonArray({"Pause Expansions", "Open Quillmate…", "Quick Search…",
                                      "Define from Selection…", "Define from Clipboard…", "Preferences…",
                                      "About Quillmate", "Quit Quillmate"}))
        << shown();
    keepScreen(wholeScreen(), "tray-menu");
    key(XK_Escape);
    ASSERT_TRUE(waitUntil([&] { return !state().contains("popup"); }, 5000)) << shown();

    // Quick definition takes its text from the clipboard, which this test owns.
    QGuiApplication::clipboard()->setText(QStringLiteral("from the tray"));
    // Escape closes the window or sheet on top; pressed again, as a person
    // would, when the window took the keyboard only after the first.
    const auto escapeCloses = [&](std::function<bool()> open) {
        return [this, open] {
            for (int press = 0; press < 3 && open(); ++press) {
                key(XK_Escape);
                waitUntil([&] { return !open(); }, 2000);
            }
            EXPECT_FALSE(open()) << shown();
        };
    };
    const auto windowOpen = [&](const char* title) { return [this, title] { return windowTitled(title) != 0; }; };
    const auto preferencesOpen = [&] { return state().value("sheet").toString() == "Preferences"; };
    const auto aboutOpen = [&] { return state().value("sheet").toString() == "About Quillmate"; };
    const struct {
        const char* item;
        std::function<void()> before;  // what the user did first
        std::function<bool()> done;
        std::function<void()> after;  // back to the start
    } rows[] = {
        {"Pause Expansions", [] {}, [&] { return paused(); }, [] {}},
        {"Resume Expansions", [] {}, [&] { return !paused(); }, [] {}},
        {"Open Quillmate…",
         [&] {
             closeWithWindowManager(editor);
             EXPECT_TRUE(waitUntil([&] { return !isViewable(editor); }, 5000));
         },
         [&] { return isViewable(editor); }, [] {}},
        {"Quick Search…", [] {}, windowOpen("Quick Search"), escapeCloses(windowOpen("Quick Search"))},
        {"Define from Clipboard…", [] {}, windowOpen("Define a Rule"), escapeCloses(windowOpen("Define a Rule"))},
        {"Define from Selection…", [] {}, windowOpen("Define a Rule"), escapeCloses(windowOpen("Define a Rule"))},
        {"Preferences…", [] {}, preferencesOpen, escapeCloses(preferencesOpen)},
        {"About Quillmate", [] {}, aboutOpen, escapeCloses(aboutOpen)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.item);
        row.before();
        openMenu();
        ASSERT_NO_FATAL_FAILURE(choose(row.item));
        EXPECT_TRUE(waitUntil(row.done, 5000)) << shown();
        row.after();
        QTest::qWait(300);
    }

    // Quit ends the program.
    openMenu();
    ASSERT_NO_FATAL_FAILURE(choose("Quit Quillmate"));
    QProcess* instance = program.process();
    EXPECT_TRUE(instance->state() == QProcess::NotRunning || instance->waitForFinished(15000));
    EXPECT_EQ(instance->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(instance->exitCode(), 0);
}

}  // namespace
