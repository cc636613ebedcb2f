// The texts of the running program's windows as a person sees them under a
// window manager, at the sizes the program gives its windows: the rule
// table's expansion cells end in an ellipsis where they do not fit, and
// fit whole where they do; the statistics overview (its banner's coffee
// break and short walk chips, the speed card's "Quillmate expands to" and
// "Quillmate boosts to") shows every text whole, without the advanced
// statistics and with them, for the real figures and every sample. The
// program says which of a window's texts it draws cut short, measured at
// their present size; the whole screen is grabbed at each step
// (QM_TEST_SCREENSHOTS: a folder that keeps the grabs).
#include <gtest/gtest.h>

#include "common/ProgramStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest/QTest>

#include "common/ProgramOnScreen.h"

using app_test::waitUntil;

namespace {

const QString kLongExpansion = QStringLiteral(
    "Thank you for your message of last week about the delivery of the spare parts; the order left "
    "our warehouse this morning and should reach you within three working days, together with the "
    "invoice and the return form that you asked for on the phone.");

class UncutLabels : public app_test::ProgramOnScreen {
  protected:
    // Rules with a long and a short expansion; the statistics counters of a
    // user who has saved a great deal of typing (large counts make the
    // longest chips).
    void startWithFigures() {
        ASSERT_NO_FATAL_FAILURE(app_test::writePlainTextSet(
            program, "Letters",
            {{"xdel", kLongExpansion.toUtf8().constData()}, {"xok", "All right"}}));
        ASSERT_NO_FATAL_FAILURE(program.writeSettings(R"({
"Open Window at Start": true,
"Expansion Count": "48000",
"Expansion Input": "190000",
"Expansion Output": "2400000",
"Correction Count": "9000",
"Correction Output": "61000"
}
)"));
        QProcess* instance = program.launch();
        ASSERT_TRUE(program.waitUntilExpanding()) << instance->readAllStandardError().toStdString();
        ASSERT_TRUE(waitUntil([&] { return window("Quillmate").contains("rect"); })) << shown();
    }

    QJsonObject window(const QString& title, const QJsonObject& state) const {
        for (const QJsonValue& each : state.value("windows").toArray()) {
            if (each.toObject().value("title").toString() == title) {
                return each.toObject();
            }
        }
        return {};
    }
    QJsonObject window(const QString& title) const { return window(title, state()); }
    void clickCentre(const QJsonValue& rect) const {
        const QRect r = rectFrom(rect);
        click(r.center().x(), r.center().y());
    }

    // Opens the statistics from the toolbar and waits until it stands.
    void openStatistics() {
        clickCentre(state().value("toolbar").toObject().value("Statistics"));
        ASSERT_TRUE(waitUntil([&] { return window("Statistics").contains("rect"); }, 10000))
            << shown();
    }

    // The statistics window's texts once the figures stand (they count up
    // first: the same texts twice in a row) and show other chips than
    // `before` (the figures before a sample was chosen): none is cut short,
    // and the overview's chips and speed captions are among those shown
    // whole. The screen is grabbed as `name`. The chips shown.
    QStringList expectStatisticsWhole(const QString& name, int chips,
                                      const QStringList& before = {"none"}) {
        static const QRegularExpression chip(
            QStringLiteral("^statistics::ContextChip: [0-9]+ (coffee break|short walk)s?$"));
        QJsonObject statistics;
        QStringList shownWhole;
        const bool settled = waitUntil(
            [&] {
                statistics =
                    window("Statistics", program.ask({{"command", "windows"}, {"shownTexts", true}})
                                             .value_or(QJsonObject{}));
                const QStringList earlier = shownWhole;
                shownWhole.clear();
                for (const QJsonValue& text : statistics.value("shownTexts").toArray()) {
                    shownWhole.append(text.toString());
                }
                // Standing: the same texts as a moment ago.
                return statistics.contains("cut") && statistics.value("cut").toArray().isEmpty() &&
                       shownWhole.filter(chip).size() == chips &&
                       shownWhole.filter(chip) != before && shownWhole == earlier;
            },
            20000, 400);
        keepScreen(wholeScreen(), "uncut-" + name);
        const std::string texts =
            QJsonDocument(statistics).toJson(QJsonDocument::Compact).toStdString();
        EXPECT_TRUE(settled) << "expected " << chips << " chips and nothing cut short: " << texts;
        EXPECT_EQ(rectFrom(statistics.value("rect")).width(), 780) << texts;
        for (const char* caption : {"statistics::StatsText: Quillmate expands to",
                                    "statistics::StatsText: Quillmate boosts to"}) {
            EXPECT_TRUE(shownWhole.contains(QLatin1String(caption))) << caption << " " << texts;
        }
        return shownWhole.filter(chip);
    }
};

TEST_F(UncutLabels, ExpansionCellsEndInAnEllipsisOnlyWhereTheyDoNotFit) {
    ASSERT_NO_FATAL_FAILURE(startWithFigures());
    QJsonArray cells;
    ASSERT_TRUE(waitUntil([&] {
        cells = state().value("expansionCells").toArray();
        return cells.size() == 2;
    })) << shown();
    keepScreen(wholeScreen(), "uncut-rule-table");
    int ended = 0;
    for (const QJsonValue& value : cells) {
        const QString text = value.toObject().value("text").toString();
        const QString drawn = value.toObject().value("shown").toString();
        SCOPED_TRACE(text.toStdString());
        if (text == kLongExpansion) {
            ++ended;
            ASSERT_TRUE(drawn.endsWith(QChar(0x2026))) << drawn.toStdString();
            EXPECT_GT(drawn.size(), 10) << drawn.toStdString();
            EXPECT_TRUE(text.startsWith(drawn.chopped(1))) << drawn.toStdString();
        } else {
            EXPECT_EQ(drawn, text);
        }
    }
    EXPECT_EQ(ended, 1) << shown();
}

TEST_F(UncutLabels, TheOverviewShowsEveryTextWholeWithoutTheAdvancedStatistics) {
    ASSERT_NO_FATAL_FAILURE(startWithFigures());
    ASSERT_NO_FATAL_FAILURE(openStatistics());
    EXPECT_FALSE(state({"sampleBar"}).value("located").toObject().contains("sampleBar")) << shown();
    expectStatisticsWhole("overview", 2);
}

TEST_F(UncutLabels, TheOverviewShowsEveryTextWholeForEverySample) {
    ASSERT_NO_FATAL_FAILURE(
        app_test::writePlainTextSet(program, "Extras", {{" advanced statistics", "1"}}));
    ASSERT_NO_FATAL_FAILURE(startWithFigures());
    ASSERT_NO_FATAL_FAILURE(openStatistics());
    QStringList chips = expectStatisticsWhole("advanced-real", 2);
    // The samples' chips: the low one has none (two minutes saved), the
    // others both, with larger counts each time.
    const struct {
        const char* button;
        int chips;
    } samples[] = {
        {"preset-Low", 0}, {"preset-Medium", 2}, {"preset-High", 2}, {"preset-Massive", 2}};
    for (const auto& sample : samples) {
        SCOPED_TRACE(sample.button);
        const QJsonValue button =
            state({sample.button}).value("located").toObject().value(sample.button);
        ASSERT_TRUE(rectFrom(button).isValid()) << shown();
        clickCentre(button);
        chips = expectStatisticsWhole(QString::fromLatin1(sample.button), sample.chips, chips);
    }
}

}  // namespace
