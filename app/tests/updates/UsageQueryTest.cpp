// The usage query and the two counter calls: exact strings for fixture sets,
// encoding, consent, and the once / monthly bookkeeping.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "platform/sim/FakeClock.h"
#include "tests/updates/UpdateTestSupport.h"
#include "updates/UpdateSettings.h"
#include "model/Abbreviation.h"
#include "model/AbbreviationSet.h"
#include "updates/ModelUsageSource.h"
#include "updates/UsageQuery.h"

using namespace updates;

namespace {

class FixtureSets final : public UsageSource {
  public:
    std::vector<SetFigures> sets() override { return fixture; }
    double keystrokesPerMinute() override { return kpm; }
    std::pair<std::int64_t, std::int64_t> assignmentCounts() override { return {3, 1}; }
    bool setAssignmentsInUse() override { return true; }
    std::int64_t hoursSinceLaunch() override { return 5; }
    std::int64_t daysSinceSupportFolderCreated() override { return 40; }
    std::vector<SetFigures> fixture;
    double kpm = 0;
};

const QString kNoSets = QStringLiteral(
    "ns=0&rs=0&na=0&ra=0&ss=0&ps=0&sa=0&pa=0&pe=0&re=0&ie=0&he=0&tc=0&te=0&as=0&st=0&le=0&cr=0"
    "&cu=0&cb=0&os=&ic=0&cp=0&sl=en&uq=&fc=0&mc=0&aa=3&da=1&kpm=0&ls=0&up=5&age=40&qs=0&es=0"
    "&ds=0&xc=0&pr=focused");

}  // namespace

TEST(UsageQuery, NoSets) {
    update_test::TempDefaults store;
    FixtureSets source;
    EXPECT_EQ(statisticsURLParameter(source, *store.defaults, UsageFacts{{}, QStringLiteral("en"), 0}), kNoSets);
}

TEST(UsageQuery, FixtureSetsCountEachItem) {
    update_test::TempDefaults store;
    LWDefaults& d = *store.defaults;
    d.setIntegerForKey(10, keys::expansionCount);
    d.setIntegerForKey(2, keys::correctionCount);
    d.setIntegerForKey(30, keys::expansionInput);
    d.setIntegerForKey(150, keys::expansionOutput);
    d.setIntegerForKey(6, keys::correctionOutput);
    d.setIntegerForKey(2, keys::updateInterval);
    d.setIntegerForKey(7, keys::quickSearchCount);
    d.setBoolForKey(true, keys::disableFocusedProcess);
    FixtureSets source;
    source.kpm = 180;
    SetFigures plain;
    plain.ruleCount = 3;
    plain.rules = {{0, false, QStringLiteral("Dear {{?name}}"), 1700000000},
                   {0, true, QStringLiteral("<b>x</b>"), std::nullopt},
                   {2, false, QStringLiteral("{{date}}"), 1700000500}};
    SetFigures regex;
    regex.ruleCount = 1;
    regex.regexSet = true;
    regex.enabled = false;
    regex.rules = {{1, false, QString(), std::nullopt}};
    SetFigures subscribed;
    subscribed.ruleCount = 2;
    subscribed.subscribed = true;
    subscribed.published = true;
    subscribed.containsCorrections = true;
    subscribed.rules = {{0, false, QStringLiteral("a"), std::nullopt}, {0, false, QStringLiteral("b"), std::nullopt}};
    source.fixture = {plain, regex, subscribed};
    const QString query = statisticsURLParameter(
        source, d, UsageFacts{QStringLiteral("NAME=Debian\nVERSION_ID=\"12\"\n"), QStringLiteral("de"), 4});
    // saved = 150 - 30 + 6 = 126; as = 126 / 12 = 10; st = 126 / 180 * 60 = 42.
    EXPECT_EQ(query,
              QStringLiteral("ns=2&rs=1&na=3&ra=1&ss=1&ps=1&sa=2&pa=2&pe=3&re=1&ie=1&he=1&tc=2&te=10"
                             "&as=10&st=42&le=1700000500&cr=4&cu=2&cb=0&os=Debian%2012&ic=0&cp=0&sl=de&uq="
                             "&fc=1&mc=2&aa=3&da=1&kpm=180&ls=3&up=5&age=40&qs=7&es=2&ds=1&xc=1&pr=front"));
    EXPECT_EQ(query.count(QLatin1Char('&')), 37);
}

TEST(UsageQuery, OsReleaseTextArrivesEncoded) {
    update_test::TempDefaults store;
    FixtureSets source;
    const QString query = statisticsURLParameter(
        source, *store.defaults,
        UsageFacts{QStringLiteral("PRETTY_NAME=\"Fish & Chips OS 1.0 (x=y#z)\"\n"), QStringLiteral("pt"), 0});
    EXPECT_TRUE(query.contains(QStringLiteral("&os=Fish%20%26%20Chips%20OS%201.0%20%28x%3Dy%23z%29&")))
        << query.toStdString();
    EXPECT_EQ(query.split(QLatin1Char('&')).size(), 38);
}

TEST(UsageQuery, CrashReportsAreCountedByName) {
    QTemporaryDir dir;
    for (const char* name : {"Quillmate_1.crash", "Quillmate_2.crash", "Other_3.crash"}) {
        QFile file(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(numberOfCrashes(dir.path()), 2);
    EXPECT_EQ(numberOfCrashes(dir.filePath(QStringLiteral("missing"))), 0);
}

TEST(UsageQuery, CrashReportTransactionFigures) {
    update_test::TempDefaults store;
    FixtureSets source;
    SetFigures set;
    set.ruleCount = 2;
    set.rules = {{0, false, QStringLiteral("a"), std::nullopt}, {2, false, QStringLiteral("b"), std::nullopt}};
    source.fixture = {set};
    PerformanceTransaction transaction{QStringLiteral("addLegacySets"), QStringLiteral("migration"), {}, {}};
    addStatisticsToCrashReportTransaction(transaction, source, *store.defaults, true);
    ASSERT_EQ(transaction.measurements.size(), 10u);
    EXPECT_EQ(transaction.measurements[0], std::make_pair(QStringLiteral("normalSetsCount"), std::int64_t(1)));
    EXPECT_EQ(transaction.measurements[2].second, 2);
    EXPECT_EQ(transaction.tags[0], std::make_pair(QStringLiteral("usingCloudStorage"), QStringLiteral("true")));
    EXPECT_EQ(transaction.tags[1].second, QStringLiteral("plain: 1, rich: 1, image: 0, html: 0"));
}

namespace {

struct CounterFixture {
    update_test::TempDefaults store;
    platform::sim::FakeClock clock;
    std::shared_ptr<update_test::TableServer> server = std::make_shared<update_test::TableServer>();
    std::unique_ptr<QMVersionChecker> checker;
    bool monceAnswers = true;
    void make(bool share) {
        store.defaults->setBoolForKey(share, keys::shareInfoWithDevelopers);
        server->answers[QStringLiteral("/downloads/products/quillmate/once/9.1")] = "42";
        if (monceAnswers) server->answers[QStringLiteral("/downloads/products/quillmate/monce/9.1")] = "ok";
        CheckerEnvironment env;
        env.defaults = store.defaults.get();
        env.clock = &clock;
        env.bootTime = [this] { return clock.now().time_since_epoch(); };
        env.idleTime = [] { return 1000.0; };
        env.fullScreen = [] { return false; };
        env.timer = std::make_shared<update_test::RecordingTimer>();
        env.server = server;
        env.hasOption = [](const QString&) { return false; };
        env.updateAppSettings = [](const QString&) {};
        env.facts = [] { return UsageFacts{QStringLiteral("PRETTY_NAME=\"A & B\""), QStringLiteral("en"), 0}; };
        env.currentVersion = QStringLiteral("9.1");
        env.synchronousChecks = true;
        env.pauseBeforeCounters = 0;
        checker = std::make_unique<QMVersionChecker>(env);
        checker->start();
        QCoreApplication::processEvents();
    }
};

}  // namespace

TEST(UsageCounters, NothingGoesOutWithoutConsent) {
    CounterFixture f;
    f.make(false);
    f.checker->checkNow(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.server->countPrefix(QStringLiteral("once/")), 0);
    EXPECT_EQ(f.server->countPrefix(QStringLiteral("monce/")), 0);
    EXPECT_EQ(f.server->countPrefix(QStringLiteral("/vck/")), 1);
    for (const QString& request : f.server->requests) {
        EXPECT_FALSE(request.contains(QStringLiteral("uq="))) << request.toStdString();
    }
}

TEST(UsageCounters, OnceAndMonthlyWithConsent) {
    CounterFixture f;
    f.make(true);  // the launch runs the counters only
    EXPECT_EQ(f.server->countPrefix(QStringLiteral("/vck/")), 0);
    ASSERT_EQ(f.server->countPrefix(QStringLiteral("/once/9.1?ns=0&")), 1);
    ASSERT_EQ(f.server->countPrefix(QStringLiteral("/monce/9.1?ns=0&")), 1);
    for (const QString& request : f.server->requests) {
        if (request.contains(QStringLiteral("once/"))) {
            EXPECT_TRUE(request.contains(QStringLiteral("&os=A%20%26%20B&"))) << request.toStdString();
            EXPECT_TRUE(request.contains(QStringLiteral("&uq=&"))) << request.toStdString();
        }
    }
    EXPECT_EQ(f.store.defaults->stringForKey(QStringLiteral("V#9.1")), QStringLiteral("42"));
    EXPECT_EQ(f.store.defaults->stringForKey(keys::monce), QStringLiteral("2027-01"));
    // Later checks in the same month and version call neither.
    f.clock.advance(std::chrono::hours(24));
    f.checker->checkNow(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.server->countPrefix(QStringLiteral("once/")), 2);
    // A new month calls the monthly counter again.
    f.clock.advance(std::chrono::hours(24 * 31));
    f.checker->checkNow(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.server->countPrefix(QStringLiteral("/monce/")), 2);
    EXPECT_EQ(f.server->countPrefix(QStringLiteral("/once/")), 1);
}

TEST(UsageCounters, AFailedMonthlyCallIsRetried) {
    CounterFixture f;
    f.monceAnswers = false;
    f.make(true);
    EXPECT_EQ(f.server->countPrefix(QStringLiteral("/monce/")), 1);
    EXPECT_EQ(f.store.defaults->stringForKey(keys::monce), QString());
    f.server->answers[QStringLiteral("/downloads/products/quillmate/monce/9.1")] = "ok";
    f.clock.advance(std::chrono::hours(1));
    f.checker->checkNow(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.server->countPrefix(QStringLiteral("/monce/")), 2);
    EXPECT_FALSE(f.store.defaults->stringForKey(keys::monce).isEmpty());
}

TEST(UsageQuery, FiguresFromTheRuleObjects) {
    auto set = std::make_shared<AbbreviationSet>();
    set->addAbbreviation(Abbreviation::abbreviationWithExpansion(QStringLiteral("sig"), QStringLiteral("Dear {{?name}}")));
    set->addAbbreviation(Abbreviation::abbreviationWithExpansion(QStringLiteral("brb"), QStringLiteral("be right back")));
    ModelUsageSource source([set] { return QList<std::shared_ptr<AbbreviationSet>>{set}; },
                            [](AbbreviationSet&, const Abbreviation& rule) -> std::optional<std::int64_t> {
                                if (rule.abbreviation() == QLatin1String("sig")) return 1700000000;
                                return std::nullopt;
                            });
    update_test::TempDefaults store;
    UsageSnapshot snapshot(source);
    const QString query = statisticsURLParameter(snapshot, *store.defaults, UsageFacts{});
    EXPECT_TRUE(query.startsWith(QStringLiteral("ns=1&rs=0&na=2&ra=0&ss=0&ps=0&sa=0&pa=0&pe=2&"))) << query.toStdString();
    EXPECT_TRUE(query.contains(QStringLiteral("&le=1700000000&"))) << query.toStdString();
    EXPECT_TRUE(query.contains(QStringLiteral("&fc=1&mc=1&"))) << query.toStdString();
    EXPECT_TRUE(query.contains(QStringLiteral("&ls=2&"))) << query.toStdString();
}
