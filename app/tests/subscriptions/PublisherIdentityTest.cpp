#include <gtest/gtest.h>

#include <QSet>

#include "model/RuleModelTestSupport.h"
#include "model/subscriptions/PublisherIdentity.h"

namespace {

namespace PI = PublisherIdentity;

const QDateTime kNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

class PublisherIdentityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        PI::Services services;
        services.loadSetRules = [this](AbbreviationSet&) { return coreRules; };
        services.storedOwnerSets = [this] { return owners; };
        services.now = [] { return kNow; };
        services.willChange = [this](const QString& reason) { events.append("willChange:" + reason); };
        services.saveSetAndRules = [this](AbbreviationSet& set) {
            events.append("save:" + set.uuid());
            return saveSucceeds;
        };
        services.tombstoneSetAndRules = [this](const QString& setUuid,
                                               const QList<AbbreviationPtr>& rules) {
            events.append(QStringLiteral("tombstone:%1:%2").arg(setUuid).arg(rules.size()));
            return true;
        };
        PI::install(std::move(services));
    }
    void TearDown() override { PI::install({}); }

    // A rule with the identity the publisher derives for it.
    AbbreviationPtr derivedRule(AbbreviationSet& set, const QString& setID, const QString& abbreviation,
                                const QDateTime& stamp = {}) {
        AbbreviationPtr rule = app_test::addRule(set, abbreviation, "x");
        rule->setUuid(ruleServices.uuidFromKeyFor(setID + "/" + set.visibleName() + "/" + abbreviation));
        rule->setTimestamp(stamp);
        return rule;
    }

    app_test::RecordingRuleServices ruleServices;
    QList<AbbreviationPtr> coreRules;
    QHash<QString, QString> owners;
    QStringList events;
    bool saveSucceeds = true;
};

QSet<QString> uuidsOf(const AbbreviationSet& set) {
    QSet<QString> uuids;
    for (const AbbreviationPtr& rule : set.list()) {
        uuids.insert(rule->uuid());
    }
    return uuids;
}

TEST_F(PublisherIdentityTest, ReconcileAdoptsByAbbreviationAndAnswersDerivedLeftovers) {
    const QDateTime t1 = kNow.addDays(-3), t0 = kNow.addDays(-5);
    AbbreviationSetPtr previous = app_test::makeSet("Team");
    previous->setUniqueID("pub-1");
    previous->setUuid("11111111-1111-4111-8111-111111111111");
    AbbreviationPtr hello = derivedRule(*previous, "pub-1", "hello", t1);
    AbbreviationPtr helloOff = derivedRule(*previous, "pub-1", "hello", t0);
    helloOff->setUuid(ruleServices.uuidFromKeyFor("pub-1/hello"));
    helloOff->setStrikeThrough(true);
    AbbreviationPtr gone = derivedRule(*previous, "pub-1", "gone", t1);
    AbbreviationPtr mine = app_test::addRule(*previous, "mine", "own");  // random UUID

    AbbreviationSetPtr incoming = app_test::makeSet("Team");
    AbbreviationPtr newHello = app_test::addRule(*incoming, "hello", "new");
    AbbreviationPtr fresh = app_test::addRule(*incoming, "fresh", "new");
    const QString freshUuid = fresh->uuid();

    const QList<AbbreviationPtr> stale = PI::reconcileRuleIdentitiesFromSet(*incoming, previous.get());
    EXPECT_EQ(newHello->uuid(), hello->uuid()) << "the enabled candidate wins";
    EXPECT_EQ(newHello->baseTimestamp(), t1);
    EXPECT_EQ(newHello->timestamp(), kNow);
    EXPECT_EQ(newHello->hostUuid(), RuleModelServices::current().hostUUID());
    EXPECT_EQ(fresh->uuid(), freshUuid);
    QSet<QString> staleUuids;
    for (const AbbreviationPtr& rule : stale) {
        staleUuids.insert(rule->uuid());
    }
    EXPECT_EQ(staleUuids, (QSet<QString>{helloOff->uuid(), gone->uuid()}));
    EXPECT_FALSE(staleUuids.contains(mine->uuid())) << "the subscriber's own rule is never stale";

    EXPECT_TRUE(PI::reconcileRuleIdentitiesFromSet(*incoming, nullptr).isEmpty());
}

TEST_F(PublisherIdentityTest, ReconcilePrefersTheEarliestOfTwoEnabledRules) {
    AbbreviationSetPtr previous = app_test::makeSet("S");
    previous->setUniqueID("p");
    AbbreviationPtr late = derivedRule(*previous, "p", "x", kNow.addDays(-1));
    AbbreviationPtr early = derivedRule(*previous, "p", "x", kNow.addDays(-2));
    early->setUuid(PI::randomUUID());
    AbbreviationSetPtr incoming = app_test::makeSet("S");
    AbbreviationPtr rule = app_test::addRule(*incoming, "x");
    PI::reconcileRuleIdentitiesFromSet(*incoming, previous.get());
    EXPECT_EQ(rule->uuid(), early->uuid());
}

// A renamed rule keeps its identity while a new rule takes the old name: the
// new rule must not adopt the identity the renamed one carries, and the
// identity is not tombstoned.
TEST_F(PublisherIdentityTest, ReconcileNeverGivesTwoIncomingRulesOneIdentity) {
    AbbreviationSetPtr previous = app_test::makeSet("S");
    previous->setUniqueID("p");
    previous->setUuid("22222222-2222-4222-8222-222222222222");
    AbbreviationPtr old = derivedRule(*previous, "p", "old", kNow.addDays(-1));

    AbbreviationSetPtr incoming = app_test::makeSet("S");
    AbbreviationPtr renamed = app_test::addRule(*incoming, "new");
    renamed->setUuid(old->uuid());
    AbbreviationPtr reused = app_test::addRule(*incoming, "old");
    AbbreviationPtr twin = app_test::addRule(*incoming, "twin");
    twin->setUuid(reused->uuid());  // a duplicate in the file itself

    const QList<AbbreviationPtr> stale = PI::reconcileRuleIdentitiesFromSet(*incoming, previous.get());
    EXPECT_EQ(renamed->uuid(), old->uuid());
    EXPECT_EQ(uuidsOf(*incoming).size(), 3);
    EXPECT_TRUE(stale.isEmpty()) << "the renamed rule's identity stays alive";
}

TEST_F(PublisherIdentityTest, ReconcileTakesCoreRulesAndKeepsOtherSetsRulesFromTombstones) {
    AbbreviationSetPtr previous = app_test::makeSet("S");
    previous->setUniqueID("p");
    previous->setUuid("33333333-3333-4333-8333-333333333333");
    AbbreviationSetPtr holder = app_test::makeSet("S");
    AbbreviationPtr stored = derivedRule(*holder, "p", "stored", kNow);
    AbbreviationPtr foreign = derivedRule(*holder, "p", "foreign", kNow);
    coreRules = {stored, foreign};
    owners.insert(stored->uuid().toLower(), previous->uuid());
    owners.insert(foreign->uuid().toLower(), "99999999-9999-4999-8999-999999999999");

    AbbreviationSetPtr incoming = app_test::makeSet("S");
    const QList<AbbreviationPtr> stale = PI::reconcileRuleIdentitiesFromSet(*incoming, previous.get());
    ASSERT_EQ(stale.size(), 1);
    EXPECT_EQ(stale.front()->uuid(), stored->uuid());
}

TEST_F(PublisherIdentityTest, RekeyDerivesAgainOrDrawsRandomIdentities) {
    AbbreviationSetPtr set = app_test::makeSet("S");
    set->setUniqueID("old");
    AbbreviationPtr derived = derivedRule(*set, "old", "a");
    AbbreviationPtr own = app_test::addRule(*set, "b");
    const QString ownBefore = own->uuid();
    PI::rekeyRulesFromUniqueID(*set, "old");  // unchanged ID: nothing happens
    EXPECT_EQ(own->uuid(), ownBefore);

    set->setUniqueID("new");
    PI::rekeyRulesFromUniqueID(*set, "old");
    EXPECT_EQ(derived->uuid(), ruleServices.uuidFromKeyFor("new/S/a"));
    EXPECT_NE(own->uuid(), ownBefore);
    EXPECT_TRUE(own->isMustSaveSet());
    EXPECT_EQ(set->abbreviationWithUUID(derived->uuid()), derived);
}

TEST_F(PublisherIdentityTest, DetachStoresNewRecordsBeforeTombstoningTheOldOnes) {
    AbbreviationSetPtr set = app_test::makeSet("Sub");
    set->setUniqueID("p");
    set->setUuid("44444444-4444-4444-8444-444444444444");
    set->setOptionForKeyWithSaving("https://example.org/a.qmpubset", AbbreviationSet::subscribeKey, false);
    set->setSubscriptionUuid("55555555-5555-4555-8555-555555555555");
    AbbreviationPtr rule = derivedRule(*set, "p", "a");
    const QString oldRule = rule->uuid();

    ASSERT_TRUE(PI::detachIdentityFromPublisher(*set));
    EXPECT_FALSE(set->isSubscribed());
    EXPECT_TRUE(set->subscriptionUuid().isEmpty());
    EXPECT_NE(set->uuid(), "44444444-4444-4444-8444-444444444444");
    EXPECT_NE(rule->uuid(), oldRule);
    EXPECT_TRUE(rule->isMustSaveSet());
    EXPECT_EQ(events, (QStringList{"willChange:detachIdentityFromPublisher", "save:" + set->uuid(),
                                   "tombstone:44444444-4444-4444-8444-444444444444:1"}));

    // When the new records are refused, the old ones stay.
    events.clear();
    saveSucceeds = false;
    set->setUuid("66666666-6666-4666-8666-666666666666");
    EXPECT_FALSE(PI::detachIdentityFromPublisher(*set));
    ASSERT_EQ(events.size(), 2);
    EXPECT_TRUE(events.back().startsWith("save:"));
}

TEST_F(PublisherIdentityTest, StrikeThroughIsCopiedAndRemoved) {
    AbbreviationSetPtr previous = app_test::makeSet("S");
    app_test::addRule(*previous, "off")->setStrikeThrough(true);
    app_test::addRule(*previous, "on");
    AbbreviationSetPtr set = app_test::makeSet("S");
    AbbreviationPtr off = app_test::addRule(*set, "off");
    AbbreviationPtr on = app_test::addRule(*set, "on");
    PI::copyStrikeThroughFromSet(*set, *previous);
    EXPECT_TRUE(off->isStrikeThrough());
    EXPECT_FALSE(on->isStrikeThrough());
    EXPECT_EQ(PI::removeStrikeThroughItems(*set), 1);
    EXPECT_EQ(app_test::abbreviations(*set), QStringList{"on"});

    const QString before = on->uuid();
    PI::renewAllUUIDs(*set);
    EXPECT_NE(on->uuid(), before);
}

// A crafted file carries the identities of the user's own rules with time
// stamps in the future: both are neutralised before anything is stored.
TEST_F(PublisherIdentityTest, IncomingIdentitiesOfOtherSetsAreReplacedAndStampsClamped) {
    const QString ownSet = "77777777-7777-4777-8777-777777777777";
    const QString victimSet = "88888888-8888-4888-8888-888888888888";
    const QString victimRule = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
    const QString ownRule = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
    owners = {{victimSet, victimSet}, {victimRule, victimSet}, {ownRule, ownSet}, {ownSet, ownSet}};

    AbbreviationSetPtr set = app_test::makeSet("Crafted");
    set->setUuid(victimSet);
    set->setTimestamp(kNow.addYears(5));
    AbbreviationPtr attack = app_test::addRule(*set, "a");
    attack->setUuid(victimRule);
    attack->setTimestamp(kNow.addYears(5));
    AbbreviationPtr kept = app_test::addRule(*set, "b");
    kept->setUuid(ownRule);
    kept->setTimestamp(kNow.addDays(-1));

    EXPECT_EQ(PI::secureIncomingIdentities(*set, ownSet), 2);
    EXPECT_NE(set->uuid(), victimSet);
    EXPECT_NE(attack->uuid(), victimRule);
    EXPECT_EQ(kept->uuid(), ownRule) << "the replaced edition's own rule keeps its identity";
    EXPECT_EQ(set->timestamp(), kNow);
    EXPECT_EQ(attack->timestamp(), kNow);
    EXPECT_EQ(kept->timestamp(), kNow.addDays(-1));
}

}  // namespace
