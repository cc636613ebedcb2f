// The set list joined to the subscriptions and the set trust: a new edition
// takes the subscribed set's place and its stale rules are tombstoned, saves
// and deletions reach the schedule, the publisher and the set trust, and the
// origin of a set and changes of its code reach the set trust.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "exchange/subscriptions/SubscriptionService.h"
#include "foundation/LWDefaults.h"
#include "model/SetTrust.h"
#include "model/setfiles/SetFiles.h"
#include "model/subscriptions/PublisherIdentity.h"
#include "model/setfiles/SetPublishing.h"
#include "model/subscriptions/SetListSubscriptionServices.h"
#include "model/subscriptions/SubscriptionTrust.h"
#include "model/sync/SetListSyncServices.h"
#include "setlist/SetListTestSupport.h"
#include "subscriptions/LoopbackServer.h"

namespace {

using namespace setlist_test;
using Outcome = SubscriptionDownload::Result::Outcome;

const QString kSource = QStringLiteral("https://example.org/team.qmpubset");

class SetListSubscriptionJoinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settingsDir.isValid());
        LWDefaults::Options options;
        options.directory = settingsDir.path();
        options.bundleReader = [] { return QVariantMap{}; };
        trustStore = std::make_unique<LWDefaults>(options);
        SetTrust::setStore(trustStore.get());
        SetListSubscriptions::installTrustHooks();
    }
    void TearDown() override {
        f.storage.reset();
        SubscriptionTrust::installHooks({});
        SetTrust::setStore(nullptr);
    }

    // The set list over the observed store, with one subscribed set.
    AbbreviationSet& startWithSubscribedSet(const Pairs& rules, const QVariantMap& extraOptions = {},
                                            const QString& source = kSource) {
        QVariantMap options = extraOptions;
        options.insert(AbbreviationSet::subscribeKey, source);
        setUuid = f.store->addStoredSet(QStringLiteral("Team"), rules, 1.0, options);
        f.storage = std::make_unique<SetStorage>(observedSetListStore(f.store), f.clock);
        f.lastLoad = f.storage->loadSets(false);
        return f.set(0);
    }

    // What the download hands over: the edition as a new set object whose
    // rules took the identities of the previous rules with the same
    // abbreviation; the previous rules that are gone are stale.
    SubscriptionDownload::Result edition(const AbbreviationSet& previous, const Pairs& rules) {
        SubscriptionDownload::Result result;
        result.outcome = Outcome::Updated;
        result.set = std::make_shared<AbbreviationSet>();
        result.set->setVisibleName(QStringLiteral("Team (published)"));
        result.set->setUuid(previous.uuid());
        result.set->setOptionForKeyWithSaving(kSource, AbbreviationSet::subscribeKey, false);
        result.set->setOptionForKeyWithSaving(QVariantMap{{"publicationDate", "2026-12-01T00:00:00Z"}},
                                              AbbreviationSet::editionKey, false);
        QList<AbbreviationPtr> incoming;
        QStringList kept;
        for (const auto& [abbreviation, expansion] : rules) {
            AbbreviationPtr rule = Abbreviation::abbreviationWithExpansion(abbreviation, expansion);
            for (const AbbreviationPtr& old : previous.list()) {
                if (old->abbreviation() == abbreviation) {
                    rule->setUuid(old->uuid());
                    rule->setBaseTimestamp(old->timestamp());
                    rule->setTimestamp(f.clock->now());
                    kept.append(abbreviation);
                }
            }
            incoming.append(rule);
        }
        result.set->setList(incoming);
        for (const AbbreviationPtr& old : previous.list()) {
            if (!kept.contains(old->abbreviation())) {
                result.staleRules.append(old);
            }
        }
        return result;
    }

    QStringList storedAbbreviations() const {
        QStringList names;
        for (const auto& rule : f.store->liveRules(setUuid)) {
            names.append(rule.abbreviation);
        }
        names.sort();
        return names;
    }

    QTemporaryDir settingsDir;
    std::unique_ptr<LWDefaults> trustStore;
    SetListFixture f;
    QString setUuid;
};

TEST_F(SetListSubscriptionJoinTest, AnUpdateReplacesTheSetAndTombstonesItsStaleRules) {
    AbbreviationSet& set = startWithSubscribedSet({{"hi", "hello"}, {"old", "gone soon"}},
                                                  {{AbbreviationSet::subscriptionPausedKey, false}});
    const QString oldRuleUuid = set.list().at(1)->uuid();
    const QString keptRuleUuid = set.list().at(0)->uuid();

    ASSERT_TRUE(SetListSubscriptions::applyDownloadResult(
        *f.storage, set, edition(set, {{"hi", "hello there"}, {"new", "brand new"}})));

    // The list still holds the same set object, now with the edition's rules.
    ASSERT_EQ(f.storage->setsWithoutHeaders().size(), 1);
    EXPECT_EQ(&f.set(0), &set);
    EXPECT_EQ(abbreviationsOf(set), (QStringList{"hi", "new"}));
    EXPECT_EQ(set.list().at(0)->uuid(), keptRuleUuid);
    EXPECT_EQ(set.list().at(0)->containingSet(), &set);

    // Stored: the changed and the new rule, the stale one as a tombstone.
    EXPECT_EQ(storedAbbreviations(), (QStringList{"hi", "new"}));
    ASSERT_NE(f.store->storedRule(oldRuleUuid), nullptr);
    EXPECT_TRUE(f.store->storedRule(oldRuleUuid)->deleted);
    EXPECT_EQ(f.store->blob(f.store->storedRule(keptRuleUuid)->sha), QByteArray("hello there"));
    const auto* stored = f.store->storedSet(setUuid);
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(stored->options.contains(AbbreviationSet::editionKey));
    // The subscriber's own options stay, and the check is recorded as a success.
    EXPECT_TRUE(set.optionForKey(AbbreviationSet::subscriptionPausedKey).isValid());
    EXPECT_EQ(set.nrFailedSubscriptionChecks(), 0);
    EXPECT_TRUE(SubscriptionState::subscriptionCheckFailure(set).isEmpty());
    EXPECT_TRUE(SubscriptionState::lastSubscriptionCheckDate(set).isValid());

    // A reload reads the edition back from the store.
    f.storage->loadSets(false);
    EXPECT_EQ(abbreviationsOf(f.set(0)).size(), 2);
}

TEST_F(SetListSubscriptionJoinTest, ACheckDownloadsTheNewEditionIntoTheSetList) {
    // The published edition: a plain rule and one that runs a program.
    QByteArray published;
    {
        AbbreviationSetPtr source = std::make_shared<AbbreviationSet>();
        source->setVisibleName("Team");
        source->setUniqueID("pub-1");
        source->addAbbreviation(Abbreviation::abbreviationWithExpansion("hi", "Hello"));
        source->addAbbreviation(Abbreviation::abbreviationWithExpansion("run", "{shell echo hi}"));
        const QString path = QDir(settingsDir.path()).filePath("team.qmpubset");
        ASSERT_TRUE(SetFiles::exportCompact(*source, path, QDateTime(QDate(2026, 2, 3), QTime(4, 5, 6), Qt::UTC)));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        published = file.readAll();
    }
    subscriptions_test::LoopbackServer server;
    server.routes["/team"] = [&published](const auto&) {
        return subscriptions_test::LoopbackServer::Answer{200, {{"ETag", "\"v2\""}}, published};
    };
    PublisherIdentity::Services identity;
    identity.loadSetRules = [](AbbreviationSet&) { return QList<AbbreviationPtr>(); };
    identity.storedOwnerSets = [] { return QHash<QString, QString>(); };
    PublisherIdentity::install(identity);
    SubscriptionSchedule::shared().setServices(SetListSubscriptions::scheduleServices({}));

    AbbreviationSet& set = startWithSubscribedSet({{"hi", "Hi there"}}, {}, server.url("/team").toString());
    SubscriptionTrust::setAllowsPlainHttp(set, true);
    SubscriptionSchedule::shared().checkSubscription(set);
    QDeadlineTimer deadline(10000);
    while (SubscriptionState::lastSubscriptionCheckDate(set).isNull() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    SubscriptionTrust::setAllowsPlainHttp(set, false);
    SubscriptionSchedule::shared().setServices({});
    PublisherIdentity::install({});

    ASSERT_TRUE(SubscriptionState::subscriptionCheckFailure(set).isEmpty())
        << SubscriptionState::subscriptionCheckFailure(set).toStdString();
    EXPECT_EQ(&f.set(0), &set);
    EXPECT_EQ(abbreviationsOf(set), (QStringList{"hi", "run"}));
    EXPECT_TRUE(set.list().at(1)->isStrikeThrough()) << "code waits for the user's approval";
    EXPECT_EQ(set.optionForKey(AbbreviationSet::serverStampKey).toString(), "\"v2\"");
    EXPECT_EQ(storedAbbreviations(), (QStringList{"hi", "run"}));
    EXPECT_EQ(SetTrust::recordForSet(set.uuid())->origin, SetOrigin::subscribed);
    EXPECT_FALSE(SetTrust::isTrusted(set.uuid()));
}

// A set subscribed to a file in a shared folder: after the publisher
// writes a new edition, the check takes it in at the same row with the same
// identity, through the program's own file-subscription reader.
TEST_F(SetListSubscriptionJoinTest, AFileSubscriptionTakesTheNewEditionInPlace) {
    const QString path = QDir(settingsDir.path()).filePath("shared.qmpubset");
    auto publish = [&](const Pairs& rules, int day) {
        AbbreviationSetPtr source = std::make_shared<AbbreviationSet>();
        source->setVisibleName("Team");
        source->setUniqueID("pub-file");
        for (const auto& [abbreviation, expansion] : rules) {
            source->addAbbreviation(Abbreviation::abbreviationWithExpansion(abbreviation, expansion));
        }
        return SetFiles::exportCompact(*source, path, QDateTime(QDate(2026, 3, day), QTime(9, 0), Qt::UTC));
    };
    ASSERT_TRUE(publish({{"hi", "Hello"}}, 1));
    PublisherIdentity::Services identity;
    identity.loadSetRules = [](AbbreviationSet&) { return QList<AbbreviationPtr>(); };
    identity.storedOwnerSets = [] { return QHash<QString, QString>(); };
    PublisherIdentity::install(identity);
    SubscriptionSchedule::Services services;
    services.importFileSubscription = [](const QString& file, const QString&, AbbreviationSet& set) {
        return exchange::subscriptions::importFileSubscription(file, set);
    };
    SubscriptionSchedule::shared().setServices(SetListSubscriptions::scheduleServices(services));

    f.store->addStoredSet(QStringLiteral("Before"), {{"bb", "b"}}, 0.5);
    startWithSubscribedSet({{"hi", "Hello"}}, {}, "file://" + path);
    AbbreviationSet& set = f.set(1);
    ASSERT_EQ(set.uuid(), setUuid);
    const QString uuid = set.uuid();
    const qsizetype row = f.storage->setsWithoutHeaders().indexOf(&set);
    ASSERT_TRUE(publish({{"hi", "Hello again"}, {"yo", "Yo"}}, 2));
    SubscriptionSchedule::shared().checkSubscription(set);
    SubscriptionSchedule::shared().setServices({});
    PublisherIdentity::install({});

    EXPECT_TRUE(SubscriptionState::subscriptionCheckFailure(set).isEmpty())
        << SubscriptionState::subscriptionCheckFailure(set).toStdString();
    EXPECT_EQ(f.storage->setsWithoutHeaders().indexOf(&set), row);
    EXPECT_EQ(set.uuid(), uuid);
    EXPECT_EQ(abbreviationsOf(set), (QStringList{"hi", "yo"}));
    EXPECT_EQ(set.list().at(0)->expansionString(), "Hello again");

    EXPECT_FALSE(exchange::subscriptions::importFileSubscription(settingsDir.path(), set))
        << "a folder is no set file";
}

TEST_F(SetListSubscriptionJoinTest, FailedAndUnchangedChecksChangeNoRules) {
    AbbreviationSet& set = startWithSubscribedSet({{"hi", "hello"}});
    SubscriptionDownload::Result failed;
    failed.outcome = Outcome::Failed;
    failed.error = QStringLiteral("HTTP 503");
    EXPECT_FALSE(SetListSubscriptions::applyDownloadResult(*f.storage, set, failed));
    EXPECT_EQ(SubscriptionState::subscriptionCheckFailure(set), "HTTP 503");
    EXPECT_EQ(set.nrFailedSubscriptionChecks(), 1);

    SubscriptionDownload::Result unchanged;
    unchanged.outcome = Outcome::Unchanged;
    EXPECT_FALSE(SetListSubscriptions::applyDownloadResult(*f.storage, set, unchanged));
    EXPECT_EQ(set.nrFailedSubscriptionChecks(), 0);
    EXPECT_EQ(abbreviationsOf(set), QStringList{"hi"});
    EXPECT_EQ(storedAbbreviations(), QStringList{"hi"});
}

TEST_F(SetListSubscriptionJoinTest, AnUpdateThatChangesScriptTextWithdrawsThePermission) {
    struct Case {
        const char* name;
        QString newExpansion;
        bool staysTrusted;
    };
    const std::vector<Case> cases = {
        {"plain text changed", "plain and more", true},
        {"script text changed", "{shell echo other}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.storage.reset();
        f.store = std::make_shared<InMemorySetListStore>();
        AbbreviationSet& set = startWithSubscribedSet({{"d", "{date}"}, {"p", "plain"}});
        SetTrust::recordOrigin(set.uuid(), SetOrigin::subscribed);
        SetTrust::allowSet(set.uuid(), SetListSubscriptions::expansionTexts(set));
        ASSERT_TRUE(SetTrust::isTrusted(set.uuid()));
        // Each edition names the set's origin again; that alone withdraws nothing.
        SubscriptionTrust::recordSetOrigin(set.uuid(), SubscriptionTrust::SetOrigin::Subscribed);
        ASSERT_TRUE(SetTrust::isTrusted(set.uuid()));

        const Pairs next = c.staysTrusted ? Pairs{{"d", "{date}"}, {"p", c.newExpansion}}
                                          : Pairs{{"d", c.newExpansion}, {"p", "plain"}};
        ASSERT_TRUE(SetListSubscriptions::applyDownloadResult(*f.storage, set, edition(set, next)));
        EXPECT_EQ(SetTrust::isTrusted(set.uuid()), c.staysTrusted);
        EXPECT_EQ(SetTrust::recordForSet(set.uuid())->origin, SetOrigin::subscribed);
    }
}

TEST_F(SetListSubscriptionJoinTest, OriginsAndHeldBackCodeReachTheSetTrust) {
    SubscriptionTrust::recordSetOrigin("imported-1", SubscriptionTrust::SetOrigin::Imported);
    SubscriptionTrust::recordSetOrigin("subscribed-1", SubscriptionTrust::SetOrigin::Subscribed);
    ASSERT_TRUE(SetTrust::recordForSet("imported-1"));
    ASSERT_TRUE(SetTrust::recordForSet("subscribed-1"));
    EXPECT_EQ(SetTrust::recordForSet("imported-1")->origin, SetOrigin::imported);
    EXPECT_EQ(SetTrust::recordForSet("subscribed-1")->origin, SetOrigin::subscribed);
    EXPECT_FALSE(SetTrust::isTrusted("imported-1"));
    EXPECT_FALSE(SetTrust::isTrusted("subscribed-1"));

    // An imported set that becomes a subscription starts untrusted again.
    SetTrust::allowSet("imported-1", {});
    SubscriptionTrust::recordSetOrigin("imported-1", SubscriptionTrust::SetOrigin::Subscribed);
    EXPECT_FALSE(SetTrust::isTrusted("imported-1"));

    // A new code-bearing rule in an edition withdraws the permission.
    SetTrust::allowSet("subscribed-1", {});
    ASSERT_TRUE(SetTrust::isTrusted("subscribed-1"));
    AbbreviationSet previous;
    previous.setUuid("subscribed-1");
    AbbreviationSet incoming;
    incoming.setUuid("subscribed-1");
    incoming.setList({Abbreviation::abbreviationWithExpansion("run", "{shell rm -rf ~}")});
    EXPECT_EQ(SubscriptionTrust::disableUnapprovedCodeBearingRules(incoming, &previous).size(), 1);
    EXPECT_FALSE(SetTrust::isTrusted("subscribed-1"));
}

TEST_F(SetListSubscriptionJoinTest, SavesAndDeletionsReachThePublisherTheScheduleAndTheTrust) {
    AbbreviationSet& set = startWithSubscribedSet({{"hi", "hello"}});
    PublicationSettings::setPublishingPath(set, settingsDir.filePath("published.qmpubset"));
    SetPublisher::shared().publishPendingSets(true);  // an empty list to start from
    ASSERT_FALSE(SetPublisher::shared().pendingSetUuids().contains(set.uuid()));

    // A save of a published set puts it on the pending list.
    set.setVisibleName(QStringLiteral("Team renamed"));
    f.storage->saveSet(set, "renamed", nullptr);
    f.clock->advance(SetStorage::saveDelayMs);
    EXPECT_TRUE(SetPublisher::shared().pendingSetUuids().contains(set.uuid(), Qt::CaseInsensitive));
    PublicationSettings::setPublishingPath(set, QString());
    SetPublisher::shared().publishPendingSets(true);

    // Deleting the set forgets its trust record.
    SetTrust::recordOrigin(set.uuid(), SetOrigin::subscribed);
    const QString uuid = set.uuid();
    const QList<AbbreviationSetPtr>& list = f.storage->setsWithHeaders();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].get() == &set) {
            f.storage->removeSetAtIndexToTrash(i, true);
            break;
        }
    }
    EXPECT_TRUE(f.storage->setsWithoutHeaders().isEmpty());
    EXPECT_FALSE(SetTrust::recordForSet(uuid));
}

TEST_F(SetListSubscriptionJoinTest, EditionStampsAreClearedOnceAndStored) {
    AbbreviationSet& set = startWithSubscribedSet(
        {{"hi", "hello"}}, {{AbbreviationSet::serverStampKey, "W/\"abc\""},
                           {AbbreviationSet::editionKey, QVariantMap{{"publicationDate", "2026-01-01"}}}});
    EXPECT_EQ(SetListSubscriptions::afterSetsLoaded(*f.storage), 1);
    EXPECT_FALSE(set.optionForKey(AbbreviationSet::serverStampKey).isValid());
    f.clock->advance(SetStorage::saveDelayMs);
    EXPECT_FALSE(f.store->storedSet(setUuid)->options.contains(AbbreviationSet::serverStampKey));
    EXPECT_FALSE(f.store->storedSet(setUuid)->options.contains(AbbreviationSet::editionKey));
    // Once only: the stamps of a later edition stay.
    set.setOptionForKeyWithSaving("W/\"def\"", AbbreviationSet::serverStampKey, true);
    EXPECT_EQ(SetListSubscriptions::afterSetsLoaded(*f.storage), 0);
    EXPECT_TRUE(set.optionForKey(AbbreviationSet::serverStampKey).isValid());
}

}  // namespace
