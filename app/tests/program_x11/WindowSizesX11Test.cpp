// The running program's windows as the X server shows them, with the fonts
// and sizes of a real screen: the statistics sheet with the advanced
// statistics (a hidden option of the user's "Extras" set) keeps its overview
// cards inside their column, the problem report opens at its content size,
// and the list window holds its toolbar and buttons. What is checked is read
// from a screenshot of each window, not from the widgets alone
// (QM_TEST_SCREENSHOTS: a folder that keeps them).
#include <gtest/gtest.h>

#include "common/ProgramStore.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>

#include "common/ProgramOnScreen.h"

using app_test::waitUntil;

namespace {

class WindowSizes : public app_test::ProgramOnScreen {
  protected:
    QJsonArray windowRect(const QString& title) const {
        for (const QJsonValue& window : state().value("windows").toArray()) {
            if (window.toObject().value("title").toString() == title) {
                return window.toObject().value("rect").toArray();
            }
        }
        return {};
    }
    void clickRect(const QJsonValue& rect) {
        const QJsonArray r = rect.toArray();
        ASSERT_EQ(r.size(), 4) << shown();
        click(r[0].toInt() + r[2].toInt() / 2, r[1].toInt() + r[3].toInt() / 2);
    }

    // The screen's pixels in a rectangle, as the user sees them.
    QImage screenshot(const QJsonArray& rect) const { return wholeScreen().copy(rectFrom(rect)); }
    // A drawn window has more than a few colours; a black or empty one not.
    static int colours(const QImage& image) {
        QSet<QRgb> seen;
        for (int y = 0; y < image.height(); y += 3) {
            for (int x = 0; x < image.width(); x += 3) {
                seen.insert(image.pixel(x, y) & 0xffffff);
            }
        }
        return int(seen.size());
    }
};

TEST_F(WindowSizes, StatisticsReportAndListWindowAsTheScreenShowsThem) {
    ASSERT_NO_FATAL_FAILURE(app_test::writePlainTextSet(program, "Extras", {{" advanced statistics", "1"}}));
    ASSERT_NO_FATAL_FAILURE(app_test::writePlainTextSet(program, "Work", {{"wk", "at work"}, {"hm", "at home"}}));
    ASSERT_NO_FATAL_FAILURE(program.writeSettings("{\n\"Open Window at Start\": true\n}\n"));
    QProcess* instance = program.launch();
    ASSERT_TRUE(program.waitUntilExpanding()) << instance->readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return windowRect("Quillmate").size() == 4; })) << shown();
    QTest::qWait(500);

    // The list window: drawn, with every toolbar item and button inside it.
    const QJsonArray list = windowRect("Quillmate");
    const QImage listShot = screenshot(list);
    ASSERT_EQ(listShot.size(), QSize(list[2].toInt(), list[3].toInt()));
    EXPECT_GT(colours(listShot), 8);
    keepScreen(listShot, "list-window");
    QJsonObject parts = state().value("toolbar").toObject();
    const QJsonObject buttons = state().value("buttons").toObject();
    for (auto it = buttons.begin(); it != buttons.end(); ++it) {
        parts.insert(it.key(), it.value());
    }
    EXPECT_EQ(parts.size(), 9) << shown();
    for (auto it = parts.begin(); it != parts.end(); ++it) {
        const QJsonArray r = it.value().toArray();
        const QRect part(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
        EXPECT_TRUE(QRect(list[0].toInt(), list[1].toInt(), list[2].toInt(), list[3].toInt()).contains(part))
            << it.key().toStdString() << " " << shown();
    }

    // The statistics sheet: 780 wide, nine tenths of the list window high
    // (400 to 900); the overview's column 460 wide with every card inside
    // its margins, with the advanced statistics' tabs above it.
    clickRect(state().value("toolbar").toObject().value("Statistics"));
    ASSERT_TRUE(waitUntil([&] { return windowRect("Statistics").size() == 4; }, app_test::kProgramWaitMs)) << shown();
    QTest::qWait(1500);  // the figures count up, then stand
    const QJsonArray sheet = windowRect("Statistics");
    const int expectedHeight = std::clamp(int(std::lround(0.9 * list[3].toInt())), 400, 900);
    EXPECT_EQ(sheet[2].toInt(), 780) << shown();
    EXPECT_EQ(sheet[3].toInt(), expectedHeight) << shown();
    const QImage sheetShot = screenshot(sheet);
    EXPECT_GT(colours(sheetShot), 8);
    keepScreen(sheetShot, "statistics");
    const QJsonArray names{"QuillmateROIView",       "tabBar",
                           "HeroBanner",             "StatGrid",
                           "CardAvgSaving",          "CardSpeedAndMultiplier",
                           "CardSavingsBreakdown",   "shareButton",
                           "doneButton"};
    const QJsonObject located = state(names).value("located").toObject();
    ASSERT_EQ(located.size(), names.size()) << QJsonDocument(located).toJson().toStdString();
    const QJsonArray column = located.value("QuillmateROIView").toArray();
    const QImage columnShot = screenshot(column);
    EXPECT_EQ(columnShot.width(), 460);
    EXPECT_GT(colours(columnShot), 8);
    for (const char* card : {"HeroBanner", "StatGrid", "CardAvgSaving", "CardSpeedAndMultiplier",
                             "CardSavingsBreakdown"}) {
        const QJsonArray r = located.value(card).toArray();
        EXPECT_GE(r[0].toInt(), column[0].toInt() + 14) << card;
        EXPECT_LE(r[0].toInt() + r[2].toInt(), column[0].toInt() + 460 - 14)
            << card << " is " << r[2].toInt() << " wide";
    }
    // The buttons below the column stand apart.
    const QJsonArray share = located.value("shareButton").toArray();
    EXPECT_GE(located.value("doneButton").toArray()[0].toInt() - (share[0].toInt() + share[2].toInt()), 4);
    key(XK_Escape);
    ASSERT_TRUE(waitUntil([&] { return windowRect("Statistics").isEmpty(); }, app_test::kProgramWaitMs)) << shown();

    // The problem report at its content size.
    clickRect(state().value("toolbar").toObject().value("Help"));
    ASSERT_TRUE(waitUntil([&] { return windowRect("Report a Problem").size() == 4; }, app_test::kProgramWaitMs)) << shown();
    QTest::qWait(500);
    const QJsonArray report = windowRect("Report a Problem");
    const QImage reportShot = screenshot(report);
    EXPECT_EQ(reportShot.size(), QSize(520, 660)) << shown();
    EXPECT_GT(colours(reportShot), 8);
    keepScreen(reportShot, "report-form");
}

}  // namespace
