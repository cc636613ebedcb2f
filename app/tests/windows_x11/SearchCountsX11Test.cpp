// The list window's search as a person uses it, on the running program with
// a window manager: typed key by key into the toolbar's field, every set's
// count and the header's total follow each key, on the screen too; a rule
// deleted or added while searching leaves the search on, and the counts
// follow.
#include <gtest/gtest.h>

#include "common/ProgramStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest/QTest>

#include "common/ProgramOnScreen.h"

using app_test::waitUntil;

namespace {

class SearchCounts : public app_test::ProgramOnScreen {
  protected:
    void clickRect(const QJsonArray& r) {
        ASSERT_EQ(r.size(), 4) << shown();
        click(r[0].toInt() + r[2].toInt() / 2, r[1].toInt() + r[3].toInt() / 2);
    }
    // The button of an open alert once the alert is active and the window
    // manager has put it in its place (the same place twice in a row); empty
    // when none came.
    QJsonArray settledButton(const QString& name) const {
        QJsonArray last;
        QJsonArray settled;
        waitUntil([&] {
            QJsonArray now;
            for (const QJsonValue& window : state().value("windows").toArray()) {
                const QJsonObject alert = window.toObject();
                const QJsonArray button = alert.value("buttons").toObject().value(name).toArray();
                if (button.size() == 4 && alert.value("active").toBool()) {
                    now = button;
                }
            }
            if (!now.isEmpty() && now == last) {
                settled = now;
                return true;
            }
            last = now;
            QTest::qWait(200);
            return false;
        }, 10000);
        return settled;
    }
    // The sets' counts as the table shows them ("--": none match).
    static QJsonObject counts(const QJsonObject& state) { return state.value("setCounts").toObject(); }
    // The header names the column and gives the sum of the rows' counts.
    static bool headerAddsUp(const QJsonObject& state) {
        int sum = 0;
        const QJsonObject rows = counts(state);
        for (auto it = rows.begin(); it != rows.end(); ++it) {
            sum += it.value().toString().toInt();  // "--" reads 0
        }
        return state.value("countHeader").toString() == "Rules " + QString::number(sum);
    }
};

TEST_F(SearchCounts, EverySetsCountFollowsTheTypedSearchAndRuleChanges) {
    ASSERT_NO_FATAL_FAILURE(app_test::writePlainTextSet(
        program, "Work", {{"wk", "at work"}, {"wa", "watch"}, {"ww", "world wide"}, {"wt", "want"}, {"wz", "wizard"}}));
    ASSERT_NO_FATAL_FAILURE(
        app_test::writePlainTextSet(program, "Home", {{"hm", "at home"}, {"ha", "happy"}, {"hw", "how are you"}}));
    ASSERT_NO_FATAL_FAILURE(app_test::writePlainTextSet(program, "Third", {{"tt", "totally"}, {"tw", "two words"}}));
    ASSERT_NO_FATAL_FAILURE(program.writeSettings("{\n\"Open Window at Start\": true\n}\n"));
    QProcess* instance = program.launch();
    ASSERT_TRUE(program.waitUntilExpanding()) << instance->readAllStandardError().toStdString();
    ASSERT_TRUE(waitUntil([&] { return counts(state()).size() == 3; })) << shown();
    QTest::qWait(500);
    EXPECT_EQ(state().value("countHeader").toString(), "Rules 10") << shown();

    // Typed as a person types, with a slip taken back; after each key every
    // count and the total agree with the text in the field.
    const QJsonArray countCell = state().value("selectedSetCountRect").toArray();
    ASSERT_EQ(countCell.size(), 4) << shown();
    clickRect(state().value("toolbar").toObject().value("Search").toArray());
    const struct {
        KeySym key;
        const char* search;
        QJsonObject counts;
    } steps[] = {
        {XK_w, "w", {{"Work", "5"}, {"Home", "1"}, {"Third", "1"}}},
        {XK_o, "wo", {{"Work", "2"}, {"Home", "--"}, {"Third", "1"}}},
        {XK_BackSpace, "w", {{"Work", "5"}, {"Home", "1"}, {"Third", "1"}}},
        {XK_a, "wa", {{"Work", "2"}, {"Home", "--"}, {"Third", "--"}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.search);
        const QByteArray before = screenPixels(countCell);
        key(step.key);
        EXPECT_TRUE(waitUntil([&] {
            const QJsonObject now = state();
            return now.value("search").toString() == step.search && counts(now) == step.counts && headerAddsUp(now);
        }, 5000)) << shown();
        if (step.key != XK_w) {  // "w" leaves the selected set's 5
            EXPECT_TRUE(waitUntil([&] { return screenPixels(countCell) != before; }, 3000))
                << "the selected set's count on the screen did not change";
        }
    }

    // One of the two matches deleted (and confirmed) while searching: the
    // search stays and the set counts the one left.
    // On a busy machine each step waits for the one before to arrive: the
    // click's selection and focus before the key, the alert placed by the
    // window manager before its button is clicked.
    const QJsonArray rules =
        state({"abbreviationTableView"}).value("located").toObject().value("abbreviationTableView").toArray();
    ASSERT_EQ(rules.size(), 4) << shown();
    click(rules[0].toInt() + 60, rules[1].toInt() + 40);
    ASSERT_TRUE(waitUntil([&] { return state().value("focus").toString() == "abbreviationTableView"; }, 5000))
        << shown();
    key(XK_Delete);
    const QJsonArray confirm = settledButton("Delete");
    ASSERT_EQ(confirm.size(), 4) << shown();
    const QByteArray two = screenPixels(countCell);
    clickRect(confirm);
    EXPECT_TRUE(waitUntil([&] {
        const QJsonObject now = state();
        return now.value("search").toString() == "wa" && counts(now).value("Work").toString() == "1" &&
               now.value("shownRules").toInt() == 1 && headerAddsUp(now);
    }, 5000)) << shown();
    EXPECT_TRUE(waitUntil([&] { return screenPixels(countCell) != two; }, 3000));

    // A new rule while searching is shown and counted with the match, once
    // the alert has gone and the editor has the keys again.
    ASSERT_TRUE(waitUntil([&] {
        bool editorActive = false;
        for (const QJsonValue& value : state().value("windows").toArray()) {
            const QJsonObject window = value.toObject();
            if (window.value("buttons").toObject().contains("Delete")) {
                return false;
            }
            editorActive = editorActive || (window.value("class").toString().endsWith("ListWindow") &&
                                            window.value("active").toBool());
        }
        return editorActive;
    }, 5000)) << shown();
    key(XK_n, true);
    EXPECT_TRUE(waitUntil([&] {
        const QJsonObject now = state();
        return now.value("search").toString() == "wa" && counts(now).value("Work").toString() == "2" &&
               now.value("shownRules").toInt() == 2 && headerAddsUp(now);
    }, 5000)) << shown();
}

}  // namespace
