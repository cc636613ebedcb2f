// The set editor's sheets opened by links sit in the middle of the editor
// window as the X server shows them: on a bare server (where no window has a
// frame to measure) as under a window manager (which places the editor only
// once it frames it), with the editor closed before the link and with it
// open. Both windows are read from the server itself, not from the program;
// QM_TEST_SCREENSHOTS: a folder that keeps a grab of the whole screen for
// each sheet.
#include <gtest/gtest.h>

#include "common/ProgramStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QtTest/QTest>

#include "common/ProgramOnScreen.h"

using app_test::waitUntil;

namespace {

class SheetsCentred : public app_test::ProgramOnScreen, public ::testing::WithParamInterface<const char*> {
  protected:
    SheetsCentred() : ProgramOnScreen(qgetenv(GetParam())) {}

    void SetUp() override {
        if (qgetenv(GetParam()).isEmpty()) {
            GTEST_SKIP() << GetParam() << " names no X server";
        }
        ASSERT_NO_FATAL_FAILURE(ProgramOnScreen::SetUp());
        program.setDisplay(QString::fromLocal8Bit(qgetenv(GetParam())));
        ASSERT_NO_FATAL_FAILURE(app_test::writePlainTextSet(program, "Work", {{"wk", "at work"}}));
        ASSERT_NO_FATAL_FAILURE(program.writeSettings(R"({
"Open Window at Start": false,
"updateServerHost": "127.0.0.1:9"
}
)"));
        QProcess* instance = program.launch();
        ASSERT_TRUE(program.waitUntilExpanding()) << instance->readAllStandardError().toStdString();
    }

    std::string server() const { return qgetenv(GetParam()) == qgetenv("DISPLAY") ? "bare" : "managed"; }

    // Hands a link to the running program as a person's browser does: a
    // second start with the link, which ends once it handed it over.
    void follow(const QString& link) {
        QProcess* second = program.launch({link});
        ASSERT_TRUE(second->waitForFinished(app_test::kProgramWaitMs)) << link.toStdString();
        EXPECT_EQ(second->exitCode(), 0) << second->readAllStandardError().toStdString();
    }

    // The window's own area (frames aside) as the server shows it; empty
    // while it is not shown.
    QRect shownArea(const QString& title) const {
        const Window window = windowTitled(title);
        if (window == 0 || !isViewable(window)) {
            return {};
        }
        const app_test::ScreenRect rect = screenRect(window);
        return {rect.x, rect.y, rect.width, rect.height};
    }

    // How far the sheet's middle is from the editor's, each way.
    static QPoint offCentre(const QRect& sheet, const QRect& editor) {
        return QPoint((2 * sheet.x() + sheet.width()) - (2 * editor.x() + editor.width()),
                      (2 * sheet.y() + sheet.height()) - (2 * editor.y() + editor.height())) /
               2;
    }
    static bool centred(const QRect& sheet, const QRect& editor) {
        const QPoint off = offCentre(sheet, editor);
        return sheet.isValid() && editor.isValid() && qAbs(off.x()) <= 1 && qAbs(off.y()) <= 1;
    }

    // Follows the link, waits for the sheet and checks where it is once it
    // stands still; the screen is kept as `shot`.
    void openAndCheck(const QString& link, const QString& sheetTitle, const QString& shot) {
        SCOPED_TRACE(link.toStdString() + " on the " + server() + " server");
        ASSERT_NO_FATAL_FAILURE(follow(link));
        QRect sheet;
        QRect editor;
        const auto read = [&] {
            sheet = shownArea(sheetTitle);
            editor = shownArea("Quillmate");
            return centred(sheet, editor);
        };
        const bool placed = waitUntil(read, 20000);
        // A window manager may still move either window once both are shown.
        QTest::qWait(700);
        read();
        keepScreen(wholeScreen(), QString::fromStdString(server()) + "-" + shot);
        EXPECT_TRUE(placed);
        ASSERT_TRUE(sheet.isValid()) << shown();
        ASSERT_TRUE(editor.isValid()) << shown();
        const QPoint off = offCentre(sheet, editor);
        EXPECT_LE(qAbs(off.x()), 1) << "sheet " << sheet.x() << "," << sheet.y() << " " << sheet.width() << "x"
                                    << sheet.height() << ", editor " << editor.x() << "," << editor.y() << " "
                                    << editor.width() << "x" << editor.height();
        EXPECT_LE(qAbs(off.y()), 1) << "sheet " << sheet.x() << "," << sheet.y() << " " << sheet.width() << "x"
                                    << sheet.height() << ", editor " << editor.x() << "," << editor.y() << " "
                                    << editor.width() << "x" << editor.height();
    }

    // Ends the sheet shown: a name no sheet has only closes it.
    void closeSheet(const QString& title) {
        program.answer({{"command", "open"}, {"sheet", "none"}});
        ASSERT_TRUE(waitUntil([&] { return windowTitled(title) == 0; })) << shown();
    }
    // Closes the editor as its close button does.
    void closeEditor() {
        closeWithWindowManager(windowTitled("Quillmate"));
        ASSERT_TRUE(waitUntil([&] { return windowTitled("Quillmate") == 0; })) << shown();
    }
};

TEST_P(SheetsCentred, ASheetOpenedByALinkSitsInTheMiddleOfTheEditor) {
    ASSERT_EQ(windowTitled("Quillmate"), 0u) << "the editor is closed at start: " << shown();

    // The editor closed: the link shows it, then its sheet.
    ASSERT_NO_FATAL_FAILURE(openAndCheck("quillmate://statistics", "Statistics", "statistics-editor-closed"));
    ASSERT_NO_FATAL_FAILURE(closeSheet("Statistics"));
    ASSERT_NO_FATAL_FAILURE(closeEditor());
    ASSERT_NO_FATAL_FAILURE(openAndCheck("quillmate://open?sheet=about", "About Quillmate", "about-editor-closed"));
    ASSERT_NO_FATAL_FAILURE(closeSheet("About Quillmate"));

    // The editor open already (and moved since): the sheet comes over it
    // where it is now.
    XMoveWindow(display, windowTitled("Quillmate"), 300, 200);
    XSync(display, False);
    ASSERT_TRUE(waitUntil([&] { return shownArea("Quillmate").x() >= 250; })) << shown();
    ASSERT_NO_FATAL_FAILURE(openAndCheck("quillmate://statistics", "Statistics", "statistics-editor-open"));
    ASSERT_NO_FATAL_FAILURE(closeSheet("Statistics"));
    ASSERT_NO_FATAL_FAILURE(openAndCheck("quillmate://open?sheet=about", "About Quillmate", "about-editor-open"));
}

INSTANTIATE_TEST_SUITE_P(Servers, SheetsCentred, ::testing::Values("QM_TEST_DISPLAY", "QM_TEST_WM_DISPLAY"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "Bare" : "WindowManager");
                         });

}  // namespace
