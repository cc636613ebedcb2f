// A rule expanded from a script and its expansion read as formatted text:
// the rule goes to the installed expander with no match left over, in a
// subscribed set too; without the keystroke road the script is told so.
#include <gtest/gtest.h>

#include <QJsonObject>

#include "model/Abbreviation.h"
#include "model/scripting/RuleScripting.h"
#include "model/scripting/SetScripting.h"
#include "setlist/SetListTestSupport.h"

namespace {

class RuleScriptingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture.store->addStoredSet("Work", {{"sig", "Best <regards>"}});
        fixture.store->addStoredSet("Team", {{"tm", "team text"}}, 2.0,
                                    {{AbbreviationSet::subscribeKey, "https://example.org/team.qmpubset"}});
        fixture.start();
    }
    void TearDown() override { RuleScripting::setRuleExpander({}); }

    QJsonObject run(const QString& command, const QString& setName) {
        const AbbreviationSetPtr set = fixture.storage->setWithName(setName);
        return SetScripting::handleCommand({{"command", command},
                                            {"set", set->uniqueID()},
                                            {"rule", SetScripting::ruleIdentifier(*set->list().first())}},
                                           *fixture.storage);
    }

    setlist_test::SetListFixture fixture;
};

TEST_F(RuleScriptingTest, ARuleIsExpandedThroughTheKeystrokeRoad) {
    EXPECT_EQ(run("expandRule", "Work").value("error").toString(), "expansion is not running");

    QStringList expanded;
    bool possible = true;
    RuleScripting::setRuleExpander([&](const AbbreviationPtr& rule) {
        expanded.append(rule->abbreviation());
        return possible;
    });
    const AbbreviationPtr sig = fixture.storage->setWithName("Work")->list().first();
    sig->matchesPattern(QStringLiteral("xsig"));
    EXPECT_TRUE(run("expandRule", "Work").value("ok").toBool());
    // Nothing typed belongs to this expansion.
    EXPECT_EQ(sig->lengthOfMatch(), 0u);
    // Using a rule of a subscribed set changes nothing: it is allowed.
    EXPECT_TRUE(run("expandRule", "Team").value("ok").toBool());
    EXPECT_EQ(expanded, (QStringList{"sig", "tm"}));

    possible = false;
    EXPECT_EQ(run("expandRule", "Work").value("error").toString(), "expansion is not possible now");
    const QJsonObject foreign = SetScripting::handleCommand(
        {{"command", "expandRule"}, {"set", fixture.storage->setWithName("Work")->uniqueID()}, {"rule", "rule-1"}},
        *fixture.storage);
    EXPECT_FALSE(foreign.value("ok").toBool());
}

TEST_F(RuleScriptingTest, TheFormattedExpansionOfAPlainRuleIsItsText) {
    const QJsonObject answer = run("getFormattedExpansion", "Work");
    ASSERT_TRUE(answer.value("ok").toBool());
    EXPECT_EQ(answer.value("text").toString(), "Best <regards>");
    // The HTML form escapes what is text.
    EXPECT_TRUE(answer.value("html").toString().contains("&lt;regards&gt;"));
}

}  // namespace
