#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QJsonDocument>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>

#include <quillmate/QuillmateCoreWrapper.h>

#include <algorithm>
#include <cmath>
#include <stop_token>
#include <thread>

#include "common/LogCapture.h"
#include "foundation/QMPaths.h"
#include "model/storage/RuleJSON.h"
#include "model/storage/SetJSON.h"
#include "model/storage/StorageConversions.h"
#include "model/storage/StorageSaveRetry.h"
#include "platform/sim/FakeClock.h"
#include "storage/StorageTestSupport.h"

using namespace storage_test;
namespace SC = StorageConversions;

namespace {

// Makes the core refuse one rule of a document about to be sent: its rank
// is no number.
void spoilRankOf(QJsonObject& document, const QString& uuid) {
    QJsonArray rules = document.value(QStringLiteral("rules")).toArray();
    for (qsizetype i = 0; i < rules.size(); ++i) {
        QJsonObject record = rules[i].toObject();
        if (record.value(QStringLiteral("uuid")).toString() == uuid) {
            record.insert(QStringLiteral("rank"), QStringLiteral("not a number"));
            rules[i] = record;
        }
    }
    document.insert(QStringLiteral("rules"), rules);
}

}  // namespace

TEST_F(StorageTest, CoreIsSetUpOnceInTheSupportFolder) {
    EXPECT_EQ(QMCore::getLocalCoreDirectory(), QMPaths::dataDirectory());
    EXPECT_TRUE(QMCore::isLocalCoreDirectorySetUp());
    EXPECT_TRUE(QMCore::hasExistingCoreHostData());
    app_test::LogCapture log;
    EXPECT_TRUE(QMCore::setupCoreDirectories());
    EXPECT_FALSE(log.contains(QStringLiteral("QMCore local dir"))) << "no second hand-over";
    const QString host = QMCore::hostUUID();
    EXPECT_TRUE(SC::isUUID(host));
    EXPECT_EQ(host, host.toLower());
    EXPECT_FALSE(QMCore::getSyncedCoreDirectory().has_value());
    EXPECT_EQ(QMCore::UUDIDfromKey(QStringLiteral("a/b")), QMCore::UUDIDfromKey(QStringLiteral("a/b")));
    EXPECT_NE(QMCore::UUDIDfromKey(QStringLiteral("a/b")), QMCore::UUDIDfromKey(QStringLiteral("a/c")));
}

// A set-up begun in the background (the program's start) is the one later
// callers wait for: the core is handed its folder once, and answers then.
TEST_F(StorageTest, SetUpBegunInTheBackgroundIsWaitedFor) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const auto useFolder = [](const QString& path) {
        quillmate::QuillmateCoreWrapper::shutDownQuillmate();
        QMCore::Hooks hooks;
        hooks.localCoreDirectory = path;
        QMCore::setHooks(hooks);
        QMCore::forgetSetUpForTesting();
    };
    useFolder(folder.path());
    {
        app_test::LogCapture log;
        QMCore::beginSetupInBackground();
        QMCore::beginSetupInBackground();
        EXPECT_TRUE(QMCore::setupCoreDirectories());
        EXPECT_TRUE(SC::isUUID(QMCore::hostUUID()));
        EXPECT_EQ(log.count(QStringLiteral("QMCore local dir")), 1) << log.all().toStdString();
        EXPECT_TRUE(QMCore::isLocalCoreDirectorySetUp());
    }
    // The suite's own folder again.
    useFolder(QString());
    ASSERT_TRUE(QMCore::setupCoreDirectories());
}

TEST_F(StorageTest, TextFormsOfTimesUuidsDigestsAndUrls) {
    const QDateTime date(QDate(2025, 1, 31), QTime(23, 59, 58, 123), QTimeZone::utc());
    EXPECT_EQ(SC::stringFromDate(date), QStringLiteral("2025-01-31T23:59:58.123Z"));
    EXPECT_EQ(SC::dateFromString(QStringLiteral("2025-01-31T23:59:58.123Z")), date);
    const qsizetype cached = SC::parsedDateCacheSize();
    EXPECT_FALSE(SC::dateFromString(QStringLiteral("yesterday")).isValid());
    EXPECT_FALSE(SC::dateFromString(QString()).isValid());
    EXPECT_EQ(SC::parsedDateCacheSize(), cached);

    EXPECT_EQ(SC::stringFromUUID(QStringLiteral("0E5A6C1B-2F7D-4C3E-9A1B-2C3D4E5F6A7B")),
              QStringLiteral("0e5a6c1b-2f7d-4c3e-9a1b-2c3d4e5f6a7b"));
    EXPECT_TRUE(SC::stringFromUUID(QStringLiteral("no uuid")).isEmpty());

    const QString digits(64, QLatin1Char('a'));
    EXPECT_EQ(SC::normalizedSha(QStringLiteral("sha256:") + digits.toUpper()), digits);
    EXPECT_EQ(SC::normalizedSha(QStringLiteral("sha256:") + digits), digits);
    EXPECT_EQ(SC::normalizedSha(QStringLiteral("SHA256:") + digits), digits);
    EXPECT_EQ(SC::normalizedSha(digits), digits);
    EXPECT_TRUE(SC::normalizedSha(QStringLiteral("sha256:12")).isEmpty());
    EXPECT_TRUE(SC::normalizedSha(QStringLiteral("sha256:") + digits.left(63) + u'g').isEmpty());

    // Linux paths stay as they are; blanks and other letters are encoded in URLs only.
    const QString path = QStringLiteral("/tmp/My Sets/\u00DCbersicht 100%20.qmpubset");
    const QString url = SC::encodedURL(QUrl::fromLocalFile(path).toString());
    EXPECT_EQ(url, QStringLiteral("file:///tmp/My%20Sets/%C3%9Cbersicht%20100%2520.qmpubset"));
    EXPECT_EQ(SC::localPathOfFileURL(url), path);
    EXPECT_EQ(SC::encodedURL(QStringLiteral("https://example.com/a b")),
              QStringLiteral("https://example.com/a%20b"));
}

// Sets and rules of every kind are stored and read back as they were.
TEST_F(StorageTest, SetsAndRulesOfEveryKindRoundTrip) {
    AbbreviationSetPtr set = makeSet(QStringLiteral("Every kind"));
    set->setPrefixString(QStringLiteral("x"));
    set->setQuickSearchKeyword(QStringLiteral("work mail"));
    set->setDefaultCaseOptionTag(2);
    AbbreviationPtr plain = addRule(*set, QStringLiteral("xmn"), QStringLiteral("Hello"));
    plain->setComment(QStringLiteral("greeting"));
    plain->setWholeWord(false);
    plain->setChainWithNext(true);
    AbbreviationPtr inlined = addRule(*set, QStringLiteral("xin"), QStringLiteral("kept inline"), false);
    inlined->setStrikeThrough(true);
    AbbreviationPtr html = addRule(*set, QStringLiteral("xht"), QStringLiteral("<b>hi</b>"));
    html->changeExpansionTypeHtml(Abbreviation::PlainType, true);
    AbbreviationPtr formatted = addRule(*set, QStringLiteral("xrt"), QStringLiteral("plain first"));
    formatted->changeExpansionTypeHtml(Abbreviation::FormattedType, false);
    AttributedString text(QStringLiteral("Bold "));
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    text.append(QStringLiteral("words \u00E9\U0001F600"), bold);
    formatted->setFormattedExpansionWithSavingBlob(text, true);
    AbbreviationPtr picture = addRule(*set, QStringLiteral("xpi"), QString());
    picture->changeExpansionTypeHtml(Abbreviation::PictureType, false);
    QImage image(5, 3, QImage::Format_ARGB32);
    image.fill(QColor(0, 128, 255));
    picture->setPictureWithSavingBlob(image, true);

    AbbreviationSetPtr regex = makeSet(QStringLiteral("Patterns"));
    regex->setRegExSet(true);
    AbbreviationPtr pattern = addRule(*regex, QStringLiteral("(\\d+)kg"), QStringLiteral("$1 kilograms"));
    pattern->setRank(3);

    for (const AbbreviationPtr& rule : set->list()) {
        EXPECT_TRUE(rule->isMustSaveSet());
    }
    for (const AbbreviationSetPtr& s : {set, regex}) {
        const QMCore::SaveResult saved = QMCore::saveChangedSet(*s);
        EXPECT_TRUE(saved.stored) << saved.failure.toStdString();
        EXPECT_TRUE(saved.refusedUuids.isEmpty());
        for (const AbbreviationPtr& rule : s->list()) {
            EXPECT_FALSE(rule->isMustSaveSet()) << "confirmed by the core";
        }
    }
    EXPECT_EQ(SC::normalizedSha(plain->expansionSha()), plain->expansionSha());
    EXPECT_TRUE(inlined->expansionSha().isEmpty());

    const AbbreviationSetPtr back = loadedSet(set->uuid());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->visibleName(), QStringLiteral("Every kind"));
    EXPECT_EQ(back->prefixString(), QStringLiteral("x"));
    EXPECT_EQ(back->quickSearchKeyword(), QStringLiteral("work mail"));
    EXPECT_EQ(back->defaultCaseOptionTag(), 2);
    EXPECT_TRUE(back->setIsEnabled());
    ASSERT_EQ(back->count(), 5);

    const AbbreviationPtr plainBack = ruleNamed(*back, QStringLiteral("xmn"));
    ASSERT_NE(plainBack, nullptr) << "the prefix is put back";
    EXPECT_EQ(plainBack->uuid(), plain->uuid());
    EXPECT_EQ(plainBack->expansionString(), QStringLiteral("Hello"));
    EXPECT_EQ(plainBack->comment().value_or(QString()), QStringLiteral("greeting"));
    EXPECT_FALSE(plainBack->wholeWord());
    EXPECT_TRUE(plainBack->chainWithNext());
    EXPECT_FALSE(plainBack->chainWithPrevious());
    EXPECT_EQ(plainBack->timestamp(), SC::dateFromString(SC::stringFromDate(plain->timestamp())));
    EXPECT_FALSE(plainBack->isMustSaveSet());

    const AbbreviationPtr inlinedBack = ruleNamed(*back, QStringLiteral("xin"));
    ASSERT_NE(inlinedBack, nullptr);
    EXPECT_EQ(inlinedBack->expansionString(), QStringLiteral("kept inline"));
    EXPECT_TRUE(inlinedBack->isStrikeThrough());

    const AbbreviationPtr htmlBack = ruleNamed(*back, QStringLiteral("xht"));
    ASSERT_NE(htmlBack, nullptr);
    EXPECT_TRUE(htmlBack->isHTML());
    EXPECT_EQ(htmlBack->expansionString(), Abbreviation::htmlMark + QStringLiteral("<b>hi</b>"));
    EXPECT_EQ(htmlBack->expansionMimeType(), QStringLiteral("text/html"));

    const AbbreviationPtr formattedBack = ruleNamed(*back, QStringLiteral("xrt"));
    ASSERT_NE(formattedBack, nullptr);
    EXPECT_EQ(formattedBack->expansionType(), Abbreviation::FormattedType);
    EXPECT_EQ(formattedBack->expansionMimeType(), QStringLiteral("text/rtf"));
    const std::optional<AttributedString> formattedText = formattedBack->formattedExpansion();
    ASSERT_TRUE(formattedText.has_value());
    EXPECT_EQ(formattedText->string(), text.string());
    EXPECT_EQ(formattedText->formatAt(6).fontWeight(), QFont::Bold);
    EXPECT_NE(formattedText->formatAt(0).fontWeight(), QFont::Bold);
    EXPECT_EQ(formattedBack->expansionString(), text.string());
    const QByteArray stored = QMCore::getBlobForSha(formattedBack->expansionSha());
    EXPECT_TRUE(stored.startsWith("{\\rtf1")) << "formatted text is stored as RTF";

    const AbbreviationPtr pictureBack = ruleNamed(*back, QStringLiteral("xpi"));
    ASSERT_NE(pictureBack, nullptr);
    EXPECT_EQ(pictureBack->expansionType(), Abbreviation::PictureType);
    EXPECT_EQ(pictureBack->expansionMimeType(), QStringLiteral("image/png"));
    ASSERT_TRUE(pictureBack->picture().has_value());
    EXPECT_EQ(pictureBack->picture()->size(), QSize(5, 3));
    EXPECT_EQ(pictureBack->picture()->pixelColor(2, 1), QColor(0, 128, 255));

    const AbbreviationSetPtr regexBack = loadedSet(regex->uuid());
    ASSERT_NE(regexBack, nullptr);
    EXPECT_TRUE(regexBack->isRegExSet());
    ASSERT_EQ(regexBack->count(), 1);
    EXPECT_EQ(regexBack->list().first()->abbreviation(), QStringLiteral("(\\d+)kg"));
    EXPECT_EQ(regexBack->list().first()->rank(), 3.0);
    EXPECT_EQ(regexBack->list().first()->expansionString(), QStringLiteral("$1 kilograms"));
    EXPECT_EQ(RuleJSON::toJSONDictionary(*regexBack->list().first())
                  .value(QStringLiteral("abbreviation_type"))
                  .toString(),
              QStringLiteral("text/regex"));
}

// Every tombstone of one call carries the call's one time stamp and the rule's
// previous one as base; rules without identity are left out.
TEST_F(StorageTest, TombstonesCarryOneTimeStampPerCall) {
    platform::sim::FakeClock clock;
    QList<QJsonObject> sent;
    QMCore::Hooks hooks;
    hooks.clock = &clock;
    hooks.beforeSend = [&sent](QJsonObject& document) { sent.append(document); };
    QMCore::setHooks(hooks);

    AbbreviationSetPtr set = makeSet(QStringLiteral("Tombstones"));
    AbbreviationPtr a = addRule(*set, QStringLiteral("ta"), QStringLiteral("A"));
    AbbreviationPtr b = addRule(*set, QStringLiteral("tb"), QStringLiteral("B"));
    AbbreviationPtr c = addRule(*set, QStringLiteral("tc"), QStringLiteral("C"));
    ASSERT_TRUE(QMCore::saveChangedSet(*set).stored);
    const QDateTime previousA = a->timestamp();

    AbbreviationPtr unnamed = Abbreviation::create();
    unnamed->setUuid(QString());
    sent.clear();
    clock.advance(std::chrono::milliseconds(1500));
    const QMCore::SaveResult deleted = QMCore::deleteRules({a, unnamed, b});
    EXPECT_TRUE(deleted.stored) << deleted.failure.toStdString();
    ASSERT_EQ(sent.size(), 1);
    const QJsonArray tombstones = sent.first().value(QStringLiteral("rules")).toArray();
    ASSERT_EQ(tombstones.size(), 2);
    const QString stamp = SC::stringFromDate(QMCore::now());
    for (const QJsonValue& value : tombstones) {
        const QJsonObject tombstone = value.toObject();
        EXPECT_TRUE(tombstone.value(QStringLiteral("deleted")).toBool());
        EXPECT_EQ(tombstone.value(QStringLiteral("timestamp")).toString(), stamp);
        EXPECT_EQ(tombstone.value(QStringLiteral("set_uuid")).toString(), set->uuid());
    }
    EXPECT_EQ(tombstones.at(0).toObject().value(QStringLiteral("base_timestamp")).toString(),
              SC::stringFromDate(previousA));
    EXPECT_EQ(sent.first().value(QStringLiteral("timestamp")).toString(), stamp);

    const QList<AbbreviationPtr> left = QMCore::loadSetRules(*set);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first()->uuid(), c->uuid());
    const QString report = QMCore::deletedObjectsDiagnosticReport();
    EXPECT_TRUE(report.contains(QStringLiteral("  %1  \u00D72\n").arg(stamp))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral(" set=%1").arg(set->uuid())));
    EXPECT_FALSE(report.contains(QStringLiteral("Tombstones"))) << "no names in the report";
}

// A set published and subscribed under file URLs with blanks and other
// letters is stored (the verifier accepts every record) and reads back.
TEST_F(StorageTest, PublishedAndSubscribedSetsUnderFileUrlsAreStored) {
    AbbreviationSetPtr published = makeSet(QStringLiteral("Published \u00FCber"));
    const QString publishPath = QStringLiteral("/tmp/My Sets/\u00DCbersicht.qmpubset");
    published->setOptionForKey(publishPath, AbbreviationSet::publishKey);
    published->setOptionForKey(SC::stringFromDate(QDateTime::currentDateTimeUtc()),
                               AbbreviationSet::publicationDateKey);
    // As older code kept it: the raw path behind "file://".
    published->setOptionForKey(QStringLiteral("file://") + publishPath,
                               AbbreviationSet::redirectSubscriptionKey);
    published->setOptionForKey(QStringLiteral("3600"), AbbreviationSet::publishingIntervalKey);
    addRule(*published, QStringLiteral("pa"), QStringLiteral("published text"));

    AbbreviationSetPtr subscribed = makeSet(QStringLiteral("Subscribed"));
    const QString sourcePath = QStringLiteral("/tmp/Ab onn\u00E9/Liste 1.qmpubset");
    subscribed->setOptionForKey(QStringLiteral("file://") + sourcePath, AbbreviationSet::subscribeKey);
    subscribed->setOptionForKey(QStringLiteral("YES"), AbbreviationSet::subscriptionPausedKey);
    subscribed->setOptionForKey(7200, AbbreviationSet::subscriptionCheckIntervalKey);
    addRule(*subscribed, QStringLiteral("sa"), QStringLiteral("subscribed text"));

    QList<QJsonObject> sent;
    QMCore::Hooks hooks;
    hooks.beforeSend = [&sent](QJsonObject& document) { sent.append(document); };
    QMCore::setHooks(hooks);
    for (const AbbreviationSetPtr& set : {published, subscribed}) {
        const QMCore::SaveResult saved = QMCore::saveChangedSet(*set);
        EXPECT_TRUE(saved.stored) << saved.failure.toStdString();
    }
    const QJsonObject publishedRecord =
        sent.first().value(QStringLiteral("sets")).toArray().first().toObject();
    EXPECT_EQ(publishedRecord.value(QStringLiteral("publication_recommended_interval_secs")).toInteger(),
              3600);
    EXPECT_EQ(publishedRecord.value(QStringLiteral("publication_url")).toString(),
              QStringLiteral("file:///tmp/My%20Sets/%C3%9Cbersicht.qmpubset"));

    const AbbreviationSetPtr publishedBack = loadedSet(published->uuid());
    ASSERT_NE(publishedBack, nullptr);
    EXPECT_EQ(publishedBack->optionForKey(AbbreviationSet::publishKey).toString(), publishPath);
    EXPECT_EQ(SC::localPathOfFileURL(
                  publishedBack->optionForKey(AbbreviationSet::redirectSubscriptionKey).toString()),
              publishPath);
    EXPECT_EQ(publishedBack->count(), 1);

    const AbbreviationSetPtr subscribedBack = loadedSet(subscribed->uuid());
    ASSERT_NE(subscribedBack, nullptr);
    EXPECT_TRUE(subscribedBack->isSubscribed());
    EXPECT_TRUE(subscribedBack->subscriptionIsPaused());
    EXPECT_EQ(SC::localPathOfFileURL(SetJSON::subscriptionSource(*subscribedBack)), sourcePath);
    EXPECT_EQ(SetJSON::subscriptionSuggestedCheckIntervalSeconds(*subscribedBack), 7200);
    EXPECT_EQ(subscribedBack->count(), 1);

    // Stopping the subscription leaves a tombstone; the set stays.
    EXPECT_TRUE(QMCore::deleteSubscriptionForSet(subscribedBack.get()).stored);
    const AbbreviationSetPtr unsubscribed = loadedSet(subscribed->uuid());
    ASSERT_NE(unsubscribed, nullptr);
    EXPECT_FALSE(unsubscribed->isSubscribed());
}

// A save the core refuses loses nothing: the edits stay marked, the set waits
// for a retry with a growing delay, repeated failure is reported, and a later
// save stores the edits.
TEST_F(StorageTest, RefusedSaveKeepsTheEditsUntilALaterSaveStoresThem) {
    platform::sim::FakeClock clock;
    bool refuse = false;
    QMCore::Hooks hooks;
    hooks.clock = &clock;
    hooks.beforeSend = [&refuse](QJsonObject& document) {
        if (refuse) {
            document.insert(QStringLiteral("host_uuid"), QStringLiteral("not a host"));
        }
    };
    QMCore::setHooks(hooks);
    QSignalSpy failing(&QMCore::retry(), &StorageSaveRetry::repeatedFailureChanged);

    AbbreviationSetPtr set = makeSet(QStringLiteral("Refused"));
    AbbreviationPtr rule = addRule(*set, QStringLiteral("rf"), QStringLiteral("first"));
    ASSERT_TRUE(QMCore::saveChangedSet(*set).stored);

    refuse = true;
    rule->setExpansionWithSavingBlob(QStringLiteral("second"), true);
    ASSERT_TRUE(rule->isMustSaveSet());
    const QMCore::SaveResult refused = QMCore::saveChangedSet(*set);
    EXPECT_FALSE(refused.stored);
    EXPECT_FALSE(refused.failure.isEmpty());
    EXPECT_TRUE(rule->isMustSaveSet()) << "the edit stays marked";
    EXPECT_FALSE(QMCore::refusalReasonForRule(rule->uuid()).isEmpty());
    EXPECT_TRUE(QMCore::retry().isWaiting(set->uuid()));
    EXPECT_TRUE(QMCore::retry().dueSets().isEmpty());
    EXPECT_EQ(QMCore::retry().nextDueIn(), std::chrono::milliseconds(2000));

    // Growing delays, then the repeated-failure state.
    clock.advance(std::chrono::seconds(2));
    ASSERT_EQ(QMCore::retry().dueSets(), QStringList{set->uuid()});
    QMCore::saveChangedSet(*set);
    EXPECT_EQ(QMCore::retry().nextDueIn(), std::chrono::milliseconds(4000));
    EXPECT_FALSE(QMCore::retry().hasRepeatedFailure());
    clock.advance(std::chrono::seconds(4));
    QMCore::saveChangedSet(*set);
    EXPECT_EQ(QMCore::retry().nextDueIn(), std::chrono::milliseconds(8000));
    EXPECT_TRUE(QMCore::retry().hasRepeatedFailure());
    ASSERT_EQ(failing.size(), 1);
    EXPECT_TRUE(failing.first().first().toBool());
    EXPECT_EQ(loadedSet(set->uuid())->list().first()->expansionString(), QStringLiteral("first"));

    refuse = false;
    clock.advance(std::chrono::seconds(8));
    const QMCore::SaveResult later = QMCore::saveChangedSet(*set);
    EXPECT_TRUE(later.stored) << later.failure.toStdString();
    EXPECT_FALSE(rule->isMustSaveSet());
    EXPECT_FALSE(QMCore::retry().isWaiting(set->uuid()));
    EXPECT_FALSE(QMCore::retry().hasRepeatedFailure());
    EXPECT_EQ(failing.size(), 2);
    EXPECT_TRUE(QMCore::refusalReasonForRule(rule->uuid()).isEmpty());
    EXPECT_EQ(loadedSet(set->uuid())->list().first()->expansionString(), QStringLiteral("second"));
}

// When the core refuses a batch, the records go one by one: the good ones are
// stored, the refused one keeps its mark and the reason.
TEST_F(StorageTest, RefusedBatchIsSentRecordByRecord) {
    AbbreviationSetPtr set = makeSet(QStringLiteral("Batch"));
    AbbreviationPtr good1 = addRule(*set, QStringLiteral("g1"), QStringLiteral("one"));
    AbbreviationPtr bad = addRule(*set, QStringLiteral("bd"), QStringLiteral("bad"));
    AbbreviationPtr good2 = addRule(*set, QStringLiteral("g2"), QStringLiteral("two"));
    ASSERT_TRUE(QMCore::saveSet(*set).stored);
    int documents = 0;
    QMCore::Hooks hooks;
    hooks.beforeSend = [&](QJsonObject& document) {
        ++documents;
        spoilRankOf(document, bad->uuid());
    };
    QMCore::setHooks(hooks);
    const QMCore::SaveResult result = QMCore::saveRules(set->list());
    EXPECT_EQ(documents, 4);
    EXPECT_FALSE(result.stored);
    EXPECT_EQ(result.refusedUuids, QStringList{bad->uuid()});
    EXPECT_EQ(result.storedUuids.size(), 2);
    EXPECT_FALSE(good1->isMustSaveSet());
    EXPECT_FALSE(good2->isMustSaveSet());
    EXPECT_TRUE(bad->isMustSaveSet());
    EXPECT_TRUE(QMCore::refusalReasonForRule(bad->uuid()).contains(QStringLiteral("rank")));
    EXPECT_EQ(QMCore::loadSetRules(*set).size(), 2);
}

// As the program ends, a store that refuses is tried once: the refused
// document is not sent again record by record, and later saves are refused
// without a try (each try would wait out the same lock); the edits keep
// their marks, so they are kept for the next start.
TEST_F(StorageTest, AtTheEndARefusingStoreIsTriedOnce) {
    AbbreviationSetPtr set = makeSet(QStringLiteral("Ending"));
    AbbreviationPtr first = addRule(*set, QStringLiteral("e1"), QStringLiteral("one"));
    AbbreviationPtr second = addRule(*set, QStringLiteral("e2"), QStringLiteral("two"));
    ASSERT_TRUE(QMCore::saveSet(*set).stored);
    AbbreviationSetPtr other = makeSet(QStringLiteral("Other"));
    AbbreviationPtr third = addRule(*other, QStringLiteral("e3"), QStringLiteral("three"));
    ASSERT_TRUE(QMCore::saveSet(*other).stored);
    int documents = 0;
    QMCore::Hooks hooks;
    hooks.beforeSend = [&documents](QJsonObject& document) {
        ++documents;
        document.insert(QStringLiteral("host_uuid"), QStringLiteral("not a host"));
    };
    QMCore::setHooks(hooks);
    QMCore::setEnding(true);
    first->setExpansionWithSavingBlob(QStringLiteral("one!"), true);
    second->setExpansionWithSavingBlob(QStringLiteral("two!"), true);
    const QMCore::SaveResult refused = QMCore::saveRules(set->list());
    EXPECT_EQ(documents, 1);
    EXPECT_FALSE(refused.stored);
    EXPECT_EQ(refused.refusedUuids.size(), 2);
    EXPECT_TRUE(first->isMustSaveSet());
    EXPECT_TRUE(second->isMustSaveSet());

    third->setExpansionWithSavingBlob(QStringLiteral("three!"), true);
    const QMCore::SaveResult notTried = QMCore::saveRules(other->list());
    EXPECT_EQ(documents, 1);
    EXPECT_FALSE(notTried.stored);
    EXPECT_FALSE(notTried.failure.isEmpty());
    EXPECT_EQ(notTried.refusedUuids, QStringList{third->uuid()});
    EXPECT_TRUE(third->isMustSaveSet());

    // Outside the end the batch goes record by record again (up to the
    // first record refused for the same reason).
    QMCore::setEnding(false);
    QMCore::saveRules(set->list());
    EXPECT_EQ(documents, 3);
}

// A set that is not in the list yet is stored with every rule from another
// thread (an import's reading thread), its rules' records built side by
// side; stored rules lose their mark. A rule the core refuses keeps its mark
// and its reason, and the answer says the save was refused.
TEST_F(StorageTest, ANewSetIsStoredWholeFromAnotherThreadAndARefusedRuleKeepsItsMark) {
    AbbreviationSetPtr large = makeSet(QStringLiteral("Large"));
    large->setUuid(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower());
    constexpr int count = 4001;
    for (int i = 0; i < count; ++i) {
        addRule(*large, QStringLiteral("nw%1").arg(i), QStringLiteral("new rule %1").arg(i), false)->setMustSave(true);
    }
    QMCore::SaveResult stored;
    std::thread([&] { stored = QMCore::saveNewSet(*large); }).join();
    EXPECT_TRUE(stored.stored) << stored.failure.toStdString();
    EXPECT_EQ(stored.storedUuids.size(), count + 1);
    EXPECT_TRUE(std::none_of(large->list().cbegin(), large->list().cend(),
                             [](const AbbreviationPtr& rule) { return rule->isMustSaveSet(); }));
    const QList<AbbreviationPtr> loaded = QMCore::loadSetRules(*large);
    ASSERT_EQ(loaded.size(), count);
    const AbbreviationPtr last = ruleNamed(*loadedSet(large->uuid()), QStringLiteral("nw4000"));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->expansionString(), QStringLiteral("new rule 4000"));

    AbbreviationSetPtr small = makeSet(QStringLiteral("Small"));
    AbbreviationPtr good = addRule(*small, QStringLiteral("gd"), QStringLiteral("good"), false);
    AbbreviationPtr bad = addRule(*small, QStringLiteral("bd"), QStringLiteral("bad"), false);
    QMCore::Hooks hooks;
    hooks.beforeSend = [&](QJsonObject& document) {
        spoilRankOf(document, bad->uuid());
    };
    QMCore::setHooks(hooks);
    good->setMustSave(true);
    bad->setMustSave(true);
    const QMCore::SaveResult refused = QMCore::saveNewSet(*small);
    EXPECT_FALSE(refused.stored);
    EXPECT_EQ(refused.refusedUuids, QStringList{bad->uuid()});
    EXPECT_FALSE(good->isMustSaveSet());
    EXPECT_TRUE(bad->isMustSaveSet());
    EXPECT_FALSE(QMCore::refusalReasonForRule(bad->uuid()).isEmpty());
}

// Documents that the core used to refuse whole: a rule whose set had no
// identity yet, a rank that is no number, a subscription without a source.
TEST_F(StorageTest, DocumentsPassTheCoresVerifier) {
    AbbreviationSetPtr set = makeSet(QStringLiteral("No identity yet"));
    set->setUuid(QString());
    AbbreviationPtr rule = addRule(*set, QStringLiteral("ni"), QStringLiteral("text"));
    rule->setRank(std::nan(""));
    const QMCore::SaveResult rules = QMCore::saveRules({rule});
    EXPECT_TRUE(rules.stored) << rules.failure.toStdString();
    EXPECT_TRUE(SC::isUUID(set->uuid())) << "the set got its derived identity";
    set->setRank(INFINITY);
    set->setOptionForKey(QStringLiteral("every hour"), AbbreviationSet::publishingIntervalKey);
    set->setOptionForKey(QStringLiteral("/tmp/p.qmpubset"), AbbreviationSet::publishKey);
    set->setOptionForKey(QStringLiteral(" "), AbbreviationSet::subscribeKey);
    const QMCore::SaveResult sets = QMCore::saveSet(*set);
    EXPECT_TRUE(sets.stored) << sets.failure.toStdString();
}

// A tombstone the core refuses for what it holds, while it stores other
// documents, is dropped with the core's reason instead of being kept and sent
// at every save; one refused while the store refuses everything stays.
TEST_F(StorageTest, TombstonesRefusedAloneAreDroppedWithTheirReason) {
    AbbreviationSetPtr set = makeSet(QStringLiteral("Kept deletions"));
    AbbreviationPtr gone = addRule(*set, QStringLiteral("go"), QStringLiteral("gone"));
    ASSERT_TRUE(QMCore::saveChangedSet(*set).stored);
    const QString malformed = QStringLiteral("7d0c3f51-4a8e-4f5e-9d36-2a4b8c1e0f11");
    QMCore::keepPendingTombstones(
        {{QStringLiteral("rules"),
          QJsonObject{{"uuid", malformed}, {"deleted", true}, {"timestamp", "not a time"}}}});
    EXPECT_FALSE(QMCore::retryPendingTombstones().stored);
    ASSERT_TRUE(QMCore::hasPendingTombstones());

    // The store refuses everything (every document is spoilt on its way).
    bool spoil = true;
    QMCore::Hooks hooks;
    hooks.beforeSend = [&spoil](QJsonObject& document) {
        if (spoil) {
            document.insert(QStringLiteral("timestamp"), QStringLiteral("not a time"));
        }
    };
    QMCore::setHooks(hooks);
    EXPECT_TRUE(QMCore::dropTombstonesRefusedAlone().isEmpty());
    EXPECT_TRUE(QMCore::hasPendingTombstones());

    spoil = false;
    const QList<QPair<QString, QString>> dropped = QMCore::dropTombstonesRefusedAlone();
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped.front().first, malformed);
    EXPECT_FALSE(dropped.front().second.isEmpty());
    EXPECT_FALSE(QMCore::hasPendingTombstones());
    EXPECT_FALSE(QMCore::retry().isWaiting(StorageSaveRetry::deletionsKey));
    EXPECT_EQ(QMCore::loadSetRules(*set).size(), 1);
}

// Tombstones given back from the file of kept changes go to the store
// without the pending ones: those it takes are stored, those it refuses for
// what they hold (no set, as a damaged file gives them) are dropped with the
// reason, in a few documents however many there are and with one line in the
// log; a refusal that names
// no record is narrowed down by halves; while the store refuses everything
// they come back to be kept pending; a stop ends the sending between two
// documents.
TEST_F(StorageTest, DeliveredTombstonesAreStoredDroppedOrHandedBack) {
    struct Case {
        const char* name;
        int withoutSet;     // refused for what they hold, the core naming each
        int poisoned;       // refused by a document-wide fault while they are in it
        bool storeRefuses;  // every document refused
        int stopAfterDocuments;  // -1: never
        qsizetype stored;
        qsizetype dropped;
        qsizetype refusedByStore;
        bool stopped;
        int mostDocuments;  // sent, the empty one first included
    };
    const Case cases[] = {
        {"each named", 12'000, 0, false, -1, 1, 12'000, 0, false, 5},
        {"named by none", 0, 3, false, -1, 1, 3, 0, false, 40},
        {"store refuses", 300, 0, true, -1, 0, 0, 301, false, 1},
        {"stopped after a document", 12'000, 0, false, 2, 1, 4'999, 0, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AbbreviationSetPtr set = makeSet(QStringLiteral("Delivered deletions"));
        AbbreviationPtr gone = addRule(*set, QStringLiteral("go"), QStringLiteral("gone"));
        addRule(*set, QStringLiteral("st"), QStringLiteral("stays"));
        ASSERT_TRUE(QMCore::saveChangedSet(*set).stored);
        const auto tombstoneOf = [](const QString& uuid, const QString& setUuid) {
            QJsonObject record{{"uuid", uuid}, {"deleted", true}, {"timestamp", "2027-01-01T00:00:00.000Z"}};
            if (!setUuid.isEmpty()) {
                record.insert("set_uuid", setUuid);
            }
            return QPair<QString, QJsonObject>{QStringLiteral("rules"), record};
        };
        const auto newUuid = [] { return QUuid::createUuid().toString(QUuid::WithoutBraces); };
        QList<QPair<QString, QJsonObject>> tombstones{tombstoneOf(gone->uuid(), set->uuid())};
        for (int i = 0; i < c.withoutSet; ++i) {
            tombstones.append(tombstoneOf(newUuid(), QString()));
        }
        QSet<QString> poison;
        for (int i = 0; i < c.poisoned; ++i) {
            // Among others of the set that the store takes.
            for (int j = 0; j < 9; ++j) {
                tombstones.append(tombstoneOf(newUuid(), set->uuid()));
            }
            const QString poisoned = newUuid();
            poison.insert(poisoned);
            tombstones.append(tombstoneOf(poisoned, set->uuid()));
        }
        std::stop_source stop;
        int documents = 0;
        QMCore::Hooks hooks;
        hooks.beforeSend = [&](QJsonObject& document) {
            ++documents;
            if (c.stopAfterDocuments >= 0 && documents >= c.stopAfterDocuments) {
                stop.request_stop();
            }
            bool spoil = c.storeRefuses;
            for (const QJsonValue& record : document.value(QStringLiteral("rules")).toArray()) {
                spoil = spoil || poison.contains(record.toObject().value(QStringLiteral("uuid")).toString());
            }
            if (spoil) {
                document.insert(QStringLiteral("timestamp"), QStringLiteral("not a time"));
            }
        };
        QMCore::setHooks(hooks);
        app_test::LogCapture log;
        const QMCore::TombstoneDelivery delivery = QMCore::deliverTombstones(tombstones, stop.get_token());
        QMCore::setHooks({});
        // One line says what was dropped, with the count.
        EXPECT_EQ(log.count(QStringLiteral("deletion(s) the core refuses were dropped")),
                  c.dropped > 0 ? 1 : 0)
            << log.all().toStdString();
        EXPECT_EQ(log.count(QStringLiteral("%1 deletion(s)").arg(c.dropped)), c.dropped > 0 ? 1 : 0);
        EXPECT_EQ(delivery.stored, c.stored + (c.poisoned > 0 ? 9 * c.poisoned : 0));
        EXPECT_EQ(delivery.dropped.size(), c.dropped);
        EXPECT_EQ(delivery.refusedByStore.size(), c.refusedByStore);
        EXPECT_EQ(delivery.stopped, c.stopped);
        EXPECT_LE(documents, c.mostDocuments);
        for (const auto& [uuid, reason] : delivery.dropped) {
            EXPECT_FALSE(reason.isEmpty());
            if (c.poisoned > 0) {
                EXPECT_TRUE(poison.contains(uuid));
            }
        }
        EXPECT_FALSE(QMCore::hasPendingTombstones()) << "the pending ones are the main thread's";
        EXPECT_EQ(QMCore::loadSetRules(*set).size(), c.stored > 0 ? 1 : 2);
    }
}

// A tombstone the core refuses is kept and sent again, so that the deleted
// rule does not come back.
TEST_F(StorageTest, RefusedTombstonesAreSentAgain) {
    bool refuse = false;
    QMCore::Hooks hooks;
    hooks.beforeSend = [&refuse](QJsonObject& document) {
        if (refuse) {
            document.insert(QStringLiteral("timestamp"), QStringLiteral("not a time"));
        }
    };
    QMCore::setHooks(hooks);
    AbbreviationSetPtr set = makeSet(QStringLiteral("Deletions"));
    AbbreviationPtr gone = addRule(*set, QStringLiteral("go"), QStringLiteral("gone"));
    addRule(*set, QStringLiteral("st"), QStringLiteral("stays"));
    ASSERT_TRUE(QMCore::saveChangedSet(*set).stored);

    refuse = true;
    EXPECT_FALSE(QMCore::deleteRules({gone}).stored);
    EXPECT_TRUE(QMCore::hasPendingTombstones());
    EXPECT_TRUE(QMCore::retry().isWaiting(StorageSaveRetry::deletionsKey));
    EXPECT_EQ(QMCore::loadSetRules(*set).size(), 2);

    refuse = false;
    set->deleteAbbreviations({gone});
    EXPECT_TRUE(QMCore::saveChangedSet(*set).stored);
    EXPECT_FALSE(QMCore::hasPendingTombstones());
    EXPECT_FALSE(QMCore::retry().isWaiting(StorageSaveRetry::deletionsKey));
    const QList<AbbreviationPtr> left = QMCore::loadSetRules(*set);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first()->abbreviation(), QStringLiteral("st"));
}
