// A rule expanded from a script and its expansion read as formatted text:
// the rule goes to the installed expander with no match left over, in a
// subscribed set too; without the keystroke road the script is told so. The
// user allows the scripts of a set that did not come from the editor.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QTemporaryDir>

#include "foundation/LWDefaults.h"
#include "model/Abbreviation.h"
#include "model/SetTrust.h"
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

TEST_F(RuleScriptingTest, TheUserAllowsTheScriptsOfAnImportedSet) {
    QTemporaryDir folder;
    LWDefaults::Options options;
    options.directory = folder.path();
    LWDefaults settings(options);
    SetTrust::setStore(&settings);
    SetOriginRecords origins;
    SetTrust::setOriginStore(SetOriginStore{[&origins] { return std::optional<SetOriginRecords>(origins); },
                                            [&origins](const QHash<QString, QString>& changed, bool) {
                                                origins.origins.insert(changed);
                                                return true;
                                            }});
    const AbbreviationSetPtr work = fixture.storage->setWithName("Work");
    SetTrust::recordOrigin(work->uuid(), SetOrigin::imported);
    const auto allow = [&](bool allowed) {
        return SetScripting::handleCommand(
                   {{"command", "allowScripts"}, {"set", work->uniqueID()}, {"allowed", allowed}}, *fixture.storage)
            .value("scriptsAllowed")
            .toBool();
    };
    const auto listed = [&] {
        const QJsonObject answer = SetScripting::handleCommand({{"command", "getSet"}, {"set", work->uniqueID()}},
                                                               *fixture.storage);
        return answer.value("scriptsAllowed").toBool();
    };
    EXPECT_FALSE(listed());
    EXPECT_TRUE(allow(true));
    EXPECT_TRUE(listed());
    EXPECT_FALSE(allow(false));
    EXPECT_FALSE(listed());
    SetTrust::setOriginStore(std::nullopt);
    SetTrust::setStore(nullptr);
}

}  // namespace
