#include <QJsonDocument>

#include "common/LogCapture.h"
#include "model/storage/RuleJSON.h"
#include "model/storage/SetJSON.h"
#include "model/storage/StorageConversions.h"
#include "storage/StorageTestSupport.h"

using namespace storage_test;

namespace {

QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

}  // namespace

TEST_F(StorageTest, RuleRecordKeysAndOptions) {
    AbbreviationSetPtr set = makeSet(QStringLiteral("Prefixed"));
    set->setUuid(QStringLiteral("11111111-2222-3333-4444-555555555555"));
    set->setPrefixString(QStringLiteral("x"));
    AbbreviationPtr rule = addRule(*set, QStringLiteral("xmn"), QStringLiteral("printable"), false);
    const QJsonObject record = RuleJSON::toJSONDictionary(*rule);
    EXPECT_EQ(record.value(QStringLiteral("abbreviation")).toString(), QStringLiteral("mn"));
    EXPECT_EQ(record.value(QStringLiteral("set_uuid")).toString(), set->uuid());
    EXPECT_EQ(record.value(QStringLiteral("expansion")).toString(),
              QString::fromLatin1(QByteArray("printable").toBase64()));
    EXPECT_EQ(record.value(QStringLiteral("expansion_encoding")).toString(), QStringLiteral("base64"));
    EXPECT_EQ(record.value(QStringLiteral("expansion_type")).toString(), QStringLiteral("text/plain"));
    EXPECT_FALSE(record.contains(QStringLiteral("expansion_sha")));
    EXPECT_TRUE(record.value(QStringLiteral("enabled")).toBool());
    EXPECT_FALSE(record.value(QStringLiteral("deleted")).toBool());
    EXPECT_FALSE(record.contains(QStringLiteral("description")));

    const AbbreviationPtr back = RuleJSON::fromJSONDictionary(record, set.get());
    EXPECT_EQ(back->abbreviation(), QStringLiteral("xmn"));
    EXPECT_EQ(back->expansionString(), QStringLiteral("printable"));
    EXPECT_FALSE(back->isMustSaveSet());
    EXPECT_EQ(back->uuid(), rule->uuid());

    // Case cannot apply to an abbreviation without letters: the effective
    // option is written.
    AbbreviationSetPtr plain = makeSet(QStringLiteral("Digits"));
    AbbreviationPtr digits = addRule(*plain, QStringLiteral("12"), QStringLiteral("twelve"));
    digits->setCaseMeaning(Abbreviation::CaseApply);
    EXPECT_EQ(RuleJSON::toJSONDictionary(*digits).value(QStringLiteral("options")).toArray(),
              (QJsonArray{QStringLiteral("case_ignore"), QStringLiteral("expand_on_match"),
                          QStringLiteral("chain_none")}));
}

TEST_F(StorageTest, RuleRecordsReadAsTheCoreWritesThem) {
    AbbreviationSetPtr set = makeSet(QStringLiteral("Reading"));
    const std::optional<QString> sha = QMCore::saveBlob(QByteArray("from the core"));
    ASSERT_TRUE(sha.has_value());
    QJsonObject byDigest = json(R"({"abbreviation":"bd","abbreviation_type":"text/plain",
        "expansion_type":"text/plain","enabled":true,"deleted":false})");
    byDigest.insert(QStringLiteral("expansion_sha"), QStringLiteral("sha256:") + *sha);
    const AbbreviationPtr lazy = RuleJSON::fromJSONDictionary(byDigest, set.get());
    EXPECT_EQ(lazy->expansionSha(), *sha);
    EXPECT_EQ(lazy->expansionString(), QStringLiteral("from the core"));

    const AbbreviationPtr disabled = RuleJSON::fromJSONDictionary(
        json(R"({"abbreviation":"off","abbreviation_type":"text/plain","enabled":false,
                 "deleted":false,"expansion":"x","expansion_encoding":"binary",
                 "expansion_type":"text/plain"})"),
        set.get());
    EXPECT_TRUE(disabled->isStrikeThrough());
    EXPECT_FALSE(RuleJSON::toJSONDictionary(*disabled).value(QStringLiteral("enabled")).toBool(true));

    app_test::LogCapture log;
    const AbbreviationPtr odd = RuleJSON::fromJSONDictionary(
        json(R"({"abbreviation":"od","abbreviation_type":"text/plain","enabled":true,
                 "options":["chain_sideways","case_apply"],
                 "expansion":"PGI+aGk8L2I+","expansion_encoding":"base64",
                 "expansion_type":"text/html"})"),
        set.get());
    EXPECT_TRUE(log.contains(QStringLiteral("unknown option chain_sideways ignored")));
    EXPECT_FALSE(odd->chainWithNext());
    EXPECT_FALSE(odd->chainWithPrevious());
    EXPECT_TRUE(odd->isHTML()) << "the HTML mark is put in front";
    EXPECT_EQ(odd->expansionString(), Abbreviation::htmlMark + QStringLiteral("<b>hi</b>"));

    const AbbreviationPtr unsupported = RuleJSON::fromJSONDictionary(
        json(R"({"abbreviation":"un","abbreviation_type":"text/other","enabled":true})"), set.get());
    EXPECT_TRUE(unsupported->abbreviation().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("abbreviation type text/other is not supported")));
}

// A rule is filled from its record without counting as changed; the user's
// first change after that is a change like any other.
TEST_F(StorageTest, ARuleReadFromItsRecordIsChangedLikeAnyOtherAfterwards) {
    AbbreviationSetPtr set = makeSet(QStringLiteral("Read"));
    const QJsonObject record = json(R"({"abbreviation":"tyvm","abbreviation_type":"text/plain",
        "expansion_type":"text/plain","expansion_encoding":"binary","expansion":"thank you",
        "options":["case_ignore","expand_at_word_break","chain_none"],"rank":2,
        "timestamp":"2024-03-01T10:00:00.000Z","base_timestamp":"2024-02-01T09:00:00.000Z",
        "enabled":true,"deleted":false})");
    const AbbreviationPtr rule = RuleJSON::fromJSONDictionary(record, set.get());
    const QDateTime stored = StorageConversions::dateFromString(QStringLiteral("2024-03-01T10:00:00.000Z"));
    EXPECT_FALSE(rule->isMustSaveSet());
    EXPECT_EQ(rule->timestamp(), stored);
    EXPECT_EQ(rule->baseTimestamp(),
              StorageConversions::dateFromString(QStringLiteral("2024-02-01T09:00:00.000Z")));
    EXPECT_TRUE(rule->matchesAllSearchWords({QStringLiteral("tyvm")}));

    rule->setAbbreviation(QStringLiteral("thx"));
    EXPECT_TRUE(rule->isMustSaveSet());
    EXPECT_EQ(rule->baseTimestamp(), stored);
    EXPECT_GT(rule->timestamp(), stored);
    // The texts folded for the search before the change are not used after it.
    EXPECT_FALSE(rule->matchesAllSearchWords({QStringLiteral("tyvm")}));
    EXPECT_TRUE(rule->matchesAllSearchWords({QStringLiteral("thx")}));
}

TEST_F(StorageTest, SetRecordKeys) {
    AbbreviationSetPtr set = makeSet(QStringLiteral("Autokorrektur"));
    set->setContainsCorrections(true);
    QJsonObject record = SetJSON::toSetJSONDictionary(*set);
    EXPECT_EQ(record.value(QStringLiteral("purpose")).toString(), QStringLiteral("spelling_correction"));
    EXPECT_EQ(record.value(QStringLiteral("keywords")).toArray(), QJsonArray{QString()});
    EXPECT_EQ(record.value(QStringLiteral("rule_type")).toString(), QStringLiteral("abbreviation_rules"));
    EXPECT_TRUE(record.contains(QStringLiteral("description")));
    EXPECT_TRUE(SetJSON::toSubscriptionJSONDictionary(*set).isEmpty());

    set->setOptionForKey(QStringLiteral("/tmp/x.qmpubset"), AbbreviationSet::publishKey);
    set->setOptionForKey(QStringLiteral("3600"), AbbreviationSet::subscriptionOverriddenCheckIntervalKey);
    record = SetJSON::toSetJSONDictionary(*set);
    EXPECT_EQ(record.value(QStringLiteral("publication_recommended_interval_secs")),
              QJsonValue(3600));

    set->setOptionForKey(QStringLiteral("https://example.com/s"), AbbreviationSet::subscribeKey);
    const QJsonObject subscription = SetJSON::toSubscriptionJSONDictionary(*set);
    for (const char* key : {"check_interval_secs", "recommended_check_interval_secs",
                            "latest_failed_checks_count", "timestamp", "subscription_url"}) {
        EXPECT_TRUE(subscription.contains(QLatin1String(key))) << key;
    }
    EXPECT_EQ(subscription.value(QStringLiteral("check_interval_secs")).toInteger(), 86400);
    EXPECT_EQ(subscription.value(QStringLiteral("options")).toArray(),
              (QJsonArray{QStringLiteral("synced"), QStringLiteral("resumed")}));
}

TEST_F(StorageTest, SetRecordsReadWithoutScheduledSaves) {
    int saves = 0;
    const RuleModelServices previous = RuleModelServices::current();
    RuleModelServices recording = previous;
    recording.saveSet = [&saves](AbbreviationSet&, const QString&, Abbreviation*) { ++saves; };
    RuleModelServices::install(recording);
    int loaderCalls = 0;
    const SetJSON::RuleLoader loader = [&loaderCalls](AbbreviationSet&) {
        ++loaderCalls;
        return QList<AbbreviationPtr>();
    };

    app_test::LogCapture log;
    const AbbreviationSetPtr regex = SetJSON::fromJSONDictionaries(
        json(R"({"uuid":"AAAAAAAA-2222-3333-4444-555555555555","name":"R","enabled":true,
                 "rule_type":"regular_expression_rules","options":["local","rw","case_apply"],
                 "keywords":[""],"rules":[
                 {"abbreviation":"a","abbreviation_type":"text/regex","rank":0,"enabled":true},
                 {"abbreviation":"b","abbreviation_type":"text/regex","rank":5,"enabled":true},
                 {"abbreviation":"c","abbreviation_type":"text/regex","rank":0,"enabled":true}]})"),
        json(R"({"options":["synced","paused"],"subscription_url":"https://e.com/x",
                 "check_interval_secs":3600})"),
        loader);
    EXPECT_EQ(regex->uuid(), QStringLiteral("aaaaaaaa-2222-3333-4444-555555555555"));
    EXPECT_TRUE(regex->isRegExSet());
    ASSERT_EQ(regex->count(), 3);
    EXPECT_EQ(regex->list()[0]->rank(), 1.0);
    EXPECT_EQ(regex->list()[1]->rank(), 5.0);
    EXPECT_EQ(regex->list()[2]->rank(), 2.0);
    EXPECT_EQ(loaderCalls, 0);
    EXPECT_TRUE(regex->setIsEnabled());
    EXPECT_TRUE(regex->quickSearchKeyword().isEmpty());
    EXPECT_EQ(regex->defaultCaseOptionTag(), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("found unknown set-option: local")));
    EXPECT_TRUE(regex->isSubscribed());
    EXPECT_TRUE(regex->subscriptionIsPaused());

    const AbbreviationSetPtr withoutEnabled = SetJSON::fromJSONDictionaries(
        json(R"({"name":"N","rules":[]})"), json(R"({"options":["synced"],"subscription_url":"https://e.com/y"})"),
        loader);
    EXPECT_FALSE(withoutEnabled->setIsEnabled());
    EXPECT_FALSE(withoutEnabled->subscriptionIsPaused());
    EXPECT_EQ(loaderCalls, 1) << "an empty rules array loads from the core";
    const AbbreviationSetPtr deleted = SetJSON::fromJSONDictionaries(
        json(R"({"name":"D","enabled":true,"deleted":true})"), QJsonObject(), loader);
    EXPECT_FALSE(deleted->setIsEnabled());
    EXPECT_EQ(loaderCalls, 2);
    EXPECT_EQ(saves, 0) << "loading schedules no save";
    for (const AbbreviationPtr& rule : regex->list()) {
        EXPECT_FALSE(rule->isMustSaveSet());
    }
    RuleModelServices::install(previous);
}
