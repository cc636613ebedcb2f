// The trust gate: set origins and permissions, and what an expansion that
// involves an untrusted rule may not do.
#include "expansion/ExpansionTrustGate.h"
#include "scripts/ScriptsTestSupport.h"

using namespace scripts_test;

namespace {

class TrustGateTest : public ScriptsFixture {};

TEST_F(TrustGateTest, OriginsAndPermissionsAreKeptPerSet) {
    EXPECT_TRUE(SetTrust::isTrusted(""));
    EXPECT_TRUE(SetTrust::isTrusted("made-here"));

    const QStringList texts = {"plain text", "{/Shell echo a}", "{\"sig\"} and {date}"};
    SetTrust::recordOrigin("imp-1", SetOrigin::imported);
    SetTrust::recordOrigin("SUB-1", SetOrigin::subscribed);
    EXPECT_FALSE(SetTrust::isTrusted("IMP-1"));
    EXPECT_FALSE(SetTrust::isTrusted("sub-1"));
    EXPECT_EQ(SetTrust::recordForSet("imp-1")->origin, SetOrigin::imported);

    SetTrust::allowSet("SUB-1", texts);
    EXPECT_TRUE(SetTrust::isTrusted("SUB-1"));
    // The same scripts in another order, or changed plain text: still allowed.
    EXPECT_FALSE(SetTrust::subscriptionUpdated("SUB-1", {"{\"sig\"} and {date}", "{/Shell echo a}", "new"}));
    EXPECT_TRUE(SetTrust::isTrusted("SUB-1"));
    // A changed script withdraws the permission.
    EXPECT_TRUE(SetTrust::subscriptionUpdated("SUB-1", {"{/Shell echo b}", "{\"sig\"} and {date}"}));
    EXPECT_FALSE(SetTrust::isTrusted("SUB-1"));
    EXPECT_FALSE(SetTrust::subscriptionUpdated("SUB-1", texts));

    // Importing again starts over; the user can withdraw; forgetting makes a
    // set local again.
    SetTrust::allowSet("IMP-1", texts);
    SetTrust::withdrawPermission("IMP-1");
    EXPECT_FALSE(SetTrust::isTrusted("IMP-1"));
    SetTrust::forgetSet("IMP-1");
    EXPECT_TRUE(SetTrust::isTrusted("IMP-1"));

    // A damaged record never makes a set trusted.
    store->setObjectForKey(QVariantMap{{"BAD", QVariantMap{{"origin", "???"}, {"allowed", "yes"}}}},
                           SetTrust::settingsKey);
    EXPECT_FALSE(SetTrust::isTrusted("bad"));

    ExpansionRule rule;
    rule.setUUID = "bad";
    EXPECT_FALSE(ExpansionTrustGate::withTrust(rule).trusted);
}

TEST_F(TrustGateTest, SetsOfOtherHostsAreForeignOnceTheSetsPresentWereRecorded) {
    const QString local = "11111111-0000-4000-8000-000000000001";
    const QString peer = "22222222-0000-4000-8000-000000000002";
    // The first look after the upgrade: what is here keeps working.
    SetTrust::noteLoadedSets({{"own", local}, {"peer-old", peer}}, local);
    SetTrust::finishOriginWrites();
    EXPECT_TRUE(origins.baselineRecorded);
    EXPECT_EQ(origins.origins.value("PEER-OLD"), "local");

    struct Case {
        const char* uuid;
        QString host;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {"own", local, true},     {"peer-old", peer, true}, {"peer-new", peer, false},
        {"made-new", local, true}, {"no-host", "", true},
    };
    QList<std::pair<QString, QString>> loaded;
    for (const Case& c : cases) {
        loaded.append({c.uuid, c.host});
    }
    SetTrust::noteLoadedSets(loaded, local);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uuid);
        EXPECT_EQ(SetTrust::isTrusted(c.uuid), c.trusted);
    }
    EXPECT_EQ(SetTrust::recordForSet("peer-new")->origin, SetOrigin::synced);
    SetTrust::allowSet("peer-new", {"{/Shell echo a}"});
    EXPECT_TRUE(SetTrust::isTrusted("peer-new"));

    // An origin recorded by a newer version counts as foreign; the origin the
    // core recorded for an import (any program) is read after the next load.
    SetTrust::finishOriginWrites();
    origins.origins.insert("NEWER", "from-the-future");
    origins.origins.insert("CLI", "imported");
    SetTrust::noteLoadedSets({}, local);
    EXPECT_FALSE(SetTrust::isTrusted("newer"));
    EXPECT_FALSE(SetTrust::isTrusted("cli"));
    // Forgetting a set removes its record from both stores.
    SetTrust::forgetSet("cli");
    EXPECT_FALSE(origins.origins.contains("CLI"));
    EXPECT_TRUE(SetTrust::isTrusted("cli"));

    // A store that refuses the record: the new arrival stays foreign for this run.
    originWritesFail = true;
    SetTrust::noteLoadedSets({{"peer-refused", peer}}, local);
    EXPECT_FALSE(SetTrust::isTrusted("peer-refused"));
}

TEST_F(TrustGateTest, AnImportedSetRunsNothingUntilAllowed) {
    store->setBoolForKey(true, "filehttp");
    functions->toolPath = writeExecutable("tool.sh", "#!/bin/sh\nprintf tool\n");
    const QString expansion = "{/Shell printf ran}|{tool}|{/Url example.com}|{file:///etc/hosts}";
    const QStringList texts = {expansion};
    SetTrust::recordOrigin("IMPORTED", SetOrigin::imported);

    EXPECT_EQ(processRule(ruleInSet(expansion, "IMPORTED")), "|||{file:///etc/hosts}");
    EXPECT_EQ(functions->urlCalls, 0);
    EXPECT_EQ(desktop->runningMarks, 0);

    SetTrust::allowSet("IMPORTED", texts);
    const QString allowed = "ran|tool|FETCHED|" + expansion_test::separator("file:///etc/hosts");
    EXPECT_EQ(processRule(ruleInSet(expansion, "IMPORTED")), allowed);

    // As a subscription whose update changes the script.
    SetTrust::recordOrigin("IMPORTED", SetOrigin::subscribed);
    SetTrust::allowSet("IMPORTED", texts);
    EXPECT_EQ(processRule(ruleInSet(expansion, "IMPORTED")), allowed);
    EXPECT_TRUE(SetTrust::subscriptionUpdated("IMPORTED", {expansion + "{/Shell rm -rf ~}"}));
    EXPECT_EQ(processRule(ruleInSet(expansion, "IMPORTED")), "|||{file:///etc/hosts}");
}

TEST_F(TrustGateTest, ANestedUntrustedRuleTurnsScriptsOffForTheWholeExpansion) {
    SetTrust::recordOrigin("IMPORTED", SetOrigin::imported);
    lookup->add("imp", "[{/Shell printf inner}]", 0, "IMPORTED");
    lookup->add("own", "<{/Shell printf own}>", 0, "LOCAL-SET");
    EXPECT_EQ(process("{\"own\"}{/Shell printf top}"), "<own>top");
    EXPECT_EQ(process("{\"own\"}{\"imp\"}{/Shell printf top}"), "<>[]");
    EXPECT_EQ(desktop->runningMarks, 2);

    // The gate holds even when the lookup forgot to ask it.
    lookup->rules["imp"].rule.trusted = true;
    EXPECT_EQ(process("{\"imp\"}{/Shell printf top}"), "[]");

    SetTrust::allowSet("IMPORTED", {"[{/Shell printf inner}]"});
    lookup->add("imp", "[{/Shell printf inner}]", 0, "IMPORTED");
    EXPECT_EQ(process("{\"imp\"}"), "[inner]");
}

}  // namespace
