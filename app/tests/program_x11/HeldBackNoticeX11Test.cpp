// The running program tells in the tray's message why a set's script did not
// run; a click on the message opens the set editor on that set, where the
// user allows it. The tray is this test's own (trayer), on the bare server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest/QTest>

#include <algorithm>
#include <chrono>
#include <vector>

#include "common/ProgramOnScreen.h"
#include "foundation/QMURLServer.h"
#include "output_x11/Typist.h"

using app_test::waitUntil;

namespace {

using namespace std::chrono_literals;

class HeldBackNotice : public app_test::ProgramOnScreen {
  protected:
    HeldBackNotice() : ProgramOnScreen(qgetenv("QM_TEST_DISPLAY")) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ProgramOnScreen::SetUp());
        ASSERT_TRUE(typist.ready());
        typist.useLayout("us", 0, false);
    }
    void TearDown() override {
        ProgramOnScreen::TearDown();
        if (ownTray.state() != QProcess::NotRunning) {
            ownTray.kill();
            ownTray.waitForFinished(5000);
        }
    }

    void startTray() {
        const Atom selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
        if (XGetSelectionOwner(display, selection) != None) {
            return;
        }
        const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        ASSERT_FALSE(trayer.isEmpty()) << "scripts/install-deps installs trayer";
        ownTray.setProcessEnvironment(program.environment());
        ownTray.start(trayer, {"--edge", "bottom", "--align", "right", "--widthtype", "request",
                               "--SetPartialStrut", "false"});
        ASSERT_TRUE(ownTray.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return XGetSelectionOwner(display, selection) != None; }, 10000));
    }

    // The program's viewable windows, at any depth below the root's
    // children (the tray holds its icon).
    void windowsOf(qint64 pid, Window parent, int depth, std::vector<Window>& found) const {
        Window root = 0;
        Window up = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) {
            return;
        }
        for (unsigned int i = 0; i < count; ++i) {
            if (!isViewable(children[i])) {
                continue;
            }
            if (pidOf(children[i]) == pid) {
                found.push_back(children[i]);
            } else if (depth < 3) {
                windowsOf(pid, children[i], depth + 1, found);
            }
        }
        if (children != nullptr) {
            XFree(children);
        }
    }
    std::vector<Window> programWindows() const {
        std::vector<Window> found;
        windowsOf(program.process()->processId(), DefaultRootWindow(display), 0, found);
        return found;
    }

    QJsonObject state() const { return program.ask({{"command", "windows"}}).value_or(QJsonObject{}); }
    std::string shown() const { return QJsonDocument(state()).toJson(QJsonDocument::Compact).toStdString(); }

    QProcess ownTray;
    Typist typist{qgetenv("QM_TEST_DISPLAY")};
    QPlainTextEdit receiver;
};

TEST_F(HeldBackNotice, ClickingTheNoticeOpensTheSetEditorOnTheSet) {
    // A set that did not come from the program's editor, with a script.
    QFile rules(program.filePath("outside.csv"));
    ASSERT_TRUE(rules.open(QIODevice::WriteOnly));
    rules.write("xheld,\"{/Shell true}HELD\"\n");
    rules.close();
    QProcess expander;
    expander.setProcessEnvironment(program.environment());
    expander.start(QM_EXPANDER_PROGRAM, {QStringLiteral("--base-dir"), program.filePath("data/Quillmate"),
                                         QStringLiteral("--import"), rules.fileName()});
    expander.closeWriteChannel();
    ASSERT_TRUE(expander.waitForFinished(60000));
    ASSERT_EQ(expander.exitCode(), 0) << expander.readAllStandardError().toStdString();

    ASSERT_NO_FATAL_FAILURE(startTray());
    ASSERT_NO_FATAL_FAILURE(program.start());
    // A set of the user's own comes first in the editor.
    const auto added = QMURLServer::sendScript(R"({"command":"addSet","name":"A set of mine"})", 5000,
                                               QDir(program.runtime()).filePath("Quillmate/commands"));
    ASSERT_TRUE(added && added->contains("\"id\""));
    // The icon in the tray, before the notice: the message stands by it.
    std::vector<Window> before;
    ASSERT_TRUE(waitUntil([&] { return !(before = programWindows()).empty(); }, 15000))
        << "the program's icon never reached the tray";

    receiver.resize(400, 200);
    receiver.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&receiver));
    XSetInputFocus(display, Window(receiver.winId()), RevertToParent, CurrentTime);
    XSync(display, False);
    typist.focus(receiver.winId());
    ASSERT_TRUE(waitUntil([&] { return receiver.hasFocus(); }, 5000));
    ASSERT_TRUE(typist.type(QStringLiteral("xheld "), 20ms));
    ASSERT_TRUE(waitUntil([&] { return receiver.toPlainText() == "HELD "; }, 10000))
        << receiver.toPlainText().toStdString();

    // The message is a new small window of the program's by the tray.
    Window message = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (Window window : programWindows()) {
                if (std::find(before.begin(), before.end(), window) == before.end()) {
                    message = window;
                    return true;
                }
            }
            return false;
        },
        10000))
        << "no message appeared";
    const app_test::ScreenRect rect = screenRect(message);
    click(rect.x + rect.width / 2, rect.y + rect.height / 2);

    EXPECT_TRUE(waitUntil([&] { return state().value("selectedSet").toString() == "outside"; }, 5000)) << shown();
    bool editorShown = false;
    for (const QJsonValue& window : state().value("windows").toArray()) {
        editorShown = editorShown || window.toObject().value("title").toString() == "Quillmate";
    }
    EXPECT_TRUE(editorShown) << shown();
}

}  // namespace
