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

#include "common/TypingReceiver.h"
#include "foundation/QMURLServer.h"
#include "output_x11/Typist.h"

using app_test::waitUntil;

namespace {

using namespace std::chrono_literals;

class HeldBackNotice : public app_test::TypingOnScreen {
  protected:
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
};

TEST_F(HeldBackNotice, ClickingTheNoticeOpensTheSetEditorOnTheSet) {
    // A set that did not come from the program's editor, with a script.
    QFile rules(program.filePath("outside.csv"));
    ASSERT_TRUE(rules.open(QIODevice::WriteOnly));
    rules.write("xheld,\"{/Shell true}HELD\"\n");
    rules.close();
    ASSERT_NO_FATAL_FAILURE(program.importWithExpander(rules.fileName()));

    ASSERT_NO_FATAL_FAILURE(ensureTray());
    ASSERT_NO_FATAL_FAILURE(program.start());
    // A set of the user's own comes first in the editor.
    const auto added = QMURLServer::sendScript(R"({"command":"addSet","name":"A set of mine"})", 5000,
                                               QDir(program.runtime()).filePath("Quillmate/commands"));
    ASSERT_TRUE(added && added->contains("\"id\""));
    // The icon in the tray, before the notice: the message stands by it.
    std::vector<Window> before;
    ASSERT_TRUE(waitUntil([&] { return !(before = programWindows()).empty(); }, app_test::kProgramWaitMs))
        << "the program's icon never reached the tray";

    ASSERT_NO_FATAL_FAILURE(app_test::showWithKeyboard(receiver, display, &typist));
    ASSERT_TRUE(typist.type(QStringLiteral("xheld "), 20ms));
    ASSERT_TRUE(waitUntil([&] { return receiver.toPlainText() == "HELD "; }, app_test::kProgramWaitMs))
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

    EXPECT_TRUE(waitUntil([&] { return state().value("selectedSet").toString() == "outside"; }, app_test::kProgramWaitMs)) << shown();
    bool editorShown = false;
    for (const QJsonValue& window : state().value("windows").toArray()) {
        editorShown = editorShown || window.toObject().value("title").toString() == "Quillmate";
    }
    EXPECT_TRUE(editorShown) << shown();
}

}  // namespace
