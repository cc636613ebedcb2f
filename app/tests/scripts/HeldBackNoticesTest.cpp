// Telling the user why a script did not run: every kind of refusal of the
// trust gate reaches the notice, which names the set, where it came from
// and how to allow it, once per set however often it expands, and never
// what was held back.
#include "expansion/HeldBackNotices.h"
#include "scripts/ScriptsTestSupport.h"

using namespace scripts_test;

namespace {

class HeldBackNoticesTest : public ScriptsFixture {
  protected:
    void SetUp() override {
        ScriptsFixture::SetUp();
        HeldBackNotices::forgetToldSets();
        HeldBackNotices::install([this](const QString& title, const QString& text, const QString& setUUID) {
            EXPECT_FALSE(title.isEmpty());
            told.append(text);
            toldSets.append(setUUID);
        });
    }
    void TearDown() override {
        HeldBackNotices::install({});
        HeldBackNotices::forgetToldSets();
        ScriptsFixture::TearDown();
    }
    QString processInSet(const QString& expansion, const QString& setUUID, const QString& setName) {
        ExpansionRule rule = ruleInSet(expansion, setUUID);
        rule.setName = setName;
        return processRule(rule);
    }

    QStringList told;
    QStringList toldSets;  // what a click on each notice leads to
};

TEST_F(HeldBackNoticesTest, EachRefusalTellsOncePerSetNamingTheSetAndTheWayToAllowIt) {
    store->setBoolForKey(true, "filehttp");
    functions->toolPath = writeExecutable("tool.sh", "#!/bin/sh\nprintf tool\n");
    const struct {
        const char* expansion;
        SetOrigin origin;
        const char* from;
    } cases[] = {
        {"A{/Shell printf secret}", SetOrigin::imported, "an imported file"},
        {"B{tool}", SetOrigin::subscribed, "a subscription"},
        {"C{/Url example.com/secret}", SetOrigin::synced, "another computer through a synced folder"},
        {"D{file:///etc/hosts}", SetOrigin::imported, "an imported file"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expansion);
        const QString uuid = QStringLiteral("HELD-%1").arg(++index);
        const QString name = QStringLiteral("Shared %1").arg(index);
        SetTrust::recordOrigin(uuid, c.origin);
        for (int again = 0; again < 3; ++again) {
            EXPECT_EQ(processInSet(QString::fromUtf8(c.expansion), uuid, name).left(1), QString(c.expansion[0]));
        }
        ASSERT_EQ(told.size(), index);
        const QString& notice = told.last();
        EXPECT_EQ(toldSets.last(), uuid);
        EXPECT_TRUE(notice.contains(QStringLiteral("“%1”").arg(name))) << notice.toStdString();
        EXPECT_TRUE(notice.contains(QString::fromUtf8(c.from))) << notice.toStdString();
        EXPECT_TRUE(notice.contains(QStringLiteral("click Allow"))) << notice.toStdString();
        EXPECT_FALSE(notice.contains(QStringLiteral("secret")));
    }

    // Nothing held back, nothing told: a set made here, and an imported
    // set whose expansion holds nothing that runs.
    EXPECT_EQ(processInSet("{/Shell printf mine}", "LOCAL-SET", "Mine"), "mine");
    SetTrust::recordOrigin("PLAIN", SetOrigin::imported);
    EXPECT_EQ(processInSet("plain", "PLAIN", "Plain"), "plain");
    EXPECT_EQ(told.size(), index);
}

TEST_F(HeldBackNoticesTest, ARefusalAfterThePermissionWasTakenBackIsToldAgain) {
    SetTrust::recordOrigin("AGAIN", SetOrigin::subscribed);
    const QString expansion = QStringLiteral("{/Shell printf ran}");
    EXPECT_EQ(processInSet(expansion, "AGAIN", "Feed"), "");
    SetTrust::allowSet("AGAIN", {expansion});
    EXPECT_EQ(processInSet(expansion, "AGAIN", "Feed"), "ran");
    // An update of the subscription changed the script.
    EXPECT_TRUE(SetTrust::subscriptionUpdated("AGAIN", {expansion + "{/Shell printf more}"}));
    EXPECT_EQ(processInSet(expansion, "AGAIN", "Feed"), "");
    EXPECT_EQ(processInSet(expansion, "AGAIN", "Feed"), "");
    EXPECT_EQ(told.size(), 2);
}

TEST_F(HeldBackNoticesTest, ANestedRuleOfAnImportedSetIsTheOneNamed) {
    SetTrust::recordOrigin("IMPORTED", SetOrigin::imported);
    lookup->add("imp", "[{/Shell printf inner}]", 0, "IMPORTED");
    lookup->rules["imp"].rule.setName = QStringLiteral("Downloaded");
    EXPECT_EQ(process("{\"imp\"}{/Shell printf top}"), "[]");
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().contains(QStringLiteral("“Downloaded”"))) << told.first().toStdString();
}

}  // namespace
