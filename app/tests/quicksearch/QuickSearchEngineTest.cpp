#include <gtest/gtest.h>

#include "foundation/LWDefaults.h"
#include "model/RecentExpansionSearch.h"
#include "model/RuleModelTestSupport.h"
#include "platform/sim/FakeClock.h"
#include "windows/quicksearch/QuickSearchEngine.h"
#include "windows/quicksearch/QuickSearchRecents.h"
#include "windows/quicksearch/QuickSearchScheduler.h"

#include <QTemporaryDir>

#include <deque>

namespace {

using namespace quicksearch;

struct EngineFixture : ::testing::Test {
    app_test::RecordingRuleServices services;
    QTemporaryDir settingsDir;
    std::unique_ptr<LWDefaults> defaults;
    std::unique_ptr<QuickSearchRecents> recents;
    QList<AbbreviationSetPtr> sets;
    QList<AbbreviationPtr> mostRecent;  // newest first
    SearchSettings settings;

    void SetUp() override {
        LWDefaults::Options options;
        options.directory = settingsDir.path();
        options.bundleReader = [] { return QVariantMap{}; };
        defaults = std::make_unique<LWDefaults>(options);
        recents = std::make_unique<QuickSearchRecents>(*defaults);
        RecentExpansionSearch::setLastWords({"last"});
        AbbreviationSetPtr work = app_test::makeSet("Work");
        app_test::addRule(*work, "sig", "Best regards, Ann");
        app_test::addRule(*work, "addr", "12 Main Street");
        app_test::addRule(*work, "seeyou", "see you later");
        sets.append(work);
        AbbreviationSetPtr code = app_test::makeSet("Code");
        code->setQuickSearchKeyword(QStringLiteral("dev code"));
        app_test::addRule(*code, "fn", "function");
        app_test::addRule(*code, "ret", "return value");
        sets.append(code);
    }
    void TearDown() override { RecentExpansionSearch::setLastWords({}); }

    SearchSources sources() {
        SearchSources s;
        s.searchableSets = [this] { return sets; };
        s.allSets = [this] { return sets; };
        s.indexInMostRecent = [this](const Abbreviation &rule, qsizetype n) -> qsizetype {
            for (qsizetype i = 0; i < std::min<qsizetype>(n, mostRecent.size()); ++i) {
                if (mostRecent[i].get() == &rule)
                    return i;
            }
            return -1;
        };
        return s;
    }
    QStringList found(const QString &text) {
        QStringList names;
        for (const QuickSearchMatch &match : searchAll(text, sources(), settings, recents.get()).matches)
            names << match.abbreviation()->abbreviation();
        return names;
    }
    AbbreviationPtr rule(int set, int index) { return sets[set]->list().at(index); }
};

TEST_F(EngineFixture, WordsKeywordsAndPhrasesChooseTheRules) {
    EXPECT_TRUE(found("").isEmpty());
    EXPECT_EQ(found("regards"), QStringList{"sig"});
    EXPECT_TRUE(found("function").isEmpty()) << "a set with a keyword takes part only when it is typed";
    EXPECT_EQ(found("dev"), (QStringList{"fn", "ret"})) << "the keyword alone lists its set";
    EXPECT_EQ(found("code return"), QStringList{"ret"});
    EXPECT_EQ(found("** code"), QStringList{}) << "\"**\" makes the keyword an ordinary word";
    EXPECT_EQ(found("**function"), QStringList{"fn"}) << "\"**\" searches every searchable set";
    EXPECT_EQ(found("\"you later\""), QStringList{"seeyou"});
    EXPECT_TRUE(found("\"later you\"").isEmpty()) << "a phrase is one unit";
    EXPECT_EQ(found("\"you lat"), QStringList{"seeyou"}) << "an unclosed quote takes the rest";
}

TEST_F(EngineFixture, CalculationRowsComeFirstInTheirTableOrder) {
    const SearchResults results = searchAll("2+3", sources(), settings, recents.get());
    ASSERT_TRUE(results.calculationResult);
    EXPECT_EQ(*results.calculationResult, 5);
    QStringList rows;
    for (const QuickSearchMatch &match : results.matches)
        rows << match.abbreviation()->abbreviation() + "=" + match.abbreviation()->expansionString();
    ASSERT_GE(rows.size(), 4);
    EXPECT_EQ(rows.mid(0, 4), (QStringList{"General=5", "Integer=5", "Fixed(2)=5.00", "Fixed(3)=5.000"}));

    const SearchResults comma = searchAll("2,5+1", sources(), settings, recents.get());
    ASSERT_TRUE(comma.calculationResult);
    EXPECT_TRUE(comma.decimalComma);
    EXPECT_EQ(comma.matches.at(2).abbreviation()->expansionString(), "3,50");

    for (const char *bad : {"2+)", "2+3 apples", "1/0*0"})
        EXPECT_FALSE(searchAll(bad, sources(), settings, recents.get()).calculationResult)
            << bad << " = " << searchAll(bad, sources(), settings, recents.get()).calculationResult.value_or(-1);

    // Once "Integer" was chosen it leads the rows.
    recents->addRecentSearch(*results.matches.at(1).abbreviation(), "2+3", true);
    EXPECT_EQ(searchAll("7*6", sources(), settings, recents.get()).matches.at(0).abbreviation()->abbreviation(),
              "Integer");
}

TEST_F(EngineFixture, EqualRelevanceFollowsTheRulesOwnOrder) {
    // Digit runs compare by value whatever their leading zeros, letters
    // without case, and a digit meets punctuation by its own code.
    AbbreviationSetPtr ties = app_test::makeSet("Ties");
    const QStringList names{"b10", "item7", "B2", "a:", "b02", "item007x", "\u00C9t\u00E9", "a/", "a1", "A",
                            "item7a", "b2x", "a-1", "x0", "x00", "x", "\u00E9t\u00E9s", "a99999999999999999999",
                            "a100000000000000000000", "Zz9", "zZ09"};
    for (const QString &name : names)
        app_test::addRule(*ties, name, "tie breaker");
    sets = {ties};

    const SearchResults results = searchAll("breaker", sources(), settings, recents.get());
    ASSERT_EQ(results.matches.size(), names.size());
    QList<AbbreviationPtr> expected = ties->list();
    std::stable_sort(expected.begin(), expected.end(),
                     [](const AbbreviationPtr &a, const AbbreviationPtr &b) { return a->compare(*b) < 0; });
    QStringList want, got;
    for (const AbbreviationPtr &rule : expected)
        want << rule->abbreviation();
    for (const QuickSearchMatch &match : results.matches) {
        EXPECT_EQ(match.relevance(), results.matches.first().relevance()) << "the rows must tie";
        got << match.abbreviation()->abbreviation();
    }
    EXPECT_EQ(got, want);
    const auto position = [&got](const char *name) { return got.indexOf(QString::fromUtf8(name)); };
    EXPECT_LT(position("B2"), position("b10"));
    EXPECT_LT(position("b02"), position("b2x"));
    EXPECT_LT(position("item7"), position("item007x"));
    EXPECT_LT(position("a/"), position("a1"));
    EXPECT_LT(position("a1"), position("a:"));
    EXPECT_LT(position("a99999999999999999999"), position("a100000000000000000000"));
    EXPECT_LT(position("x"), position("x0"));
}

TEST_F(EngineFixture, RecentChoicesAndRecentExpansions) {
    recents->addRecentSearch(*rule(0, 1), "street", false);  // addr
    recents->addRecentSearch(*rule(0, 0), "x", false);       // sig, newest
    EXPECT_EQ(found(" "), (QStringList{"sig", "addr"})) << "a leading space lists recent choices by recency";
    EXPECT_EQ(found(" main"), QStringList{"addr"}) << "words keep only recent rules that match";
    EXPECT_EQ(found("\u25CF"), (QStringList{"sig", "addr"}));

    mostRecent = {rule(1, 0), rule(0, 2), rule(0, 0), rule(0, 1)};
    EXPECT_EQ(found("last 3"), (QStringList{"fn", "seeyou", "sig"})) << "from all sets, newest first";
    EXPECT_EQ(found("last3"), (QStringList{"fn", "seeyou", "sig"}));
    EXPECT_EQ(found("3 last"), (QStringList{"fn", "seeyou", "sig"}));
    EXPECT_EQ(found("last"), QStringList{"fn"});

    for (int i = 0; i < 201; ++i) {
        AbbreviationPtr r = Abbreviation::abbreviationWithExpansion(QStringLiteral("r%1").arg(i), "x");
        recents->addRecentSearch(*r, "t", false);
    }
    EXPECT_EQ(recents->recentKeys().size(), 200);
    EXPECT_EQ(recents->recentKeys().front(), "r200");
    EXPECT_FALSE(recents->recentKeys().contains("r0"));
    EXPECT_DOUBLE_EQ(recents->recentValue("r200", {}), 10010);
    EXPECT_DOUBLE_EQ(recents->recentValue("r200", "r200"), 20010);
}

TEST_F(EngineFixture, SuggestionsPreferAbbreviationsStartingWithTheWord) {
    AbbreviationSetPtr extra = app_test::makeSet("Extra");
    app_test::addRule(*extra, "seeyoulater", "see you");
    sets.append(extra);
    settings.suggestionPattern = "see yo";
    const QStringList names = found("see");
    ASSERT_GE(names.size(), 2);
    EXPECT_EQ(names.mid(0, 2), (QStringList{"seeyou", "seeyoulater"})) << "shorter abbreviations first";
}

TEST_F(EngineFixture, PaletteCharactersRankNumbersNamedInTheText) {
    struct FakePalette final : CharacterPalette {
        bool isRunning() const override { return true; }
        QString version() const override { return "8.3"; }
        QString matchingCharacters(const QString &, bool) const override {
            return "A\t65\tLATIN CAPITAL LETTER A\ne\t101\tLATIN SMALL LETTER E\nbad line\n"
                   "\t\t9\tCHARACTER TABULATION\nB\t66\tLATIN CAPITAL LETTER B";
        }
    };
    settings.palettePrefix = "g";
    SearchSources s = sources();
    s.palette = std::make_shared<FakePalette>();
    const SearchResults results = searchAll("g 65", s, settings, recents.get());
    EXPECT_EQ(results.paletteMatches, 4) << "the malformed line is skipped";
    ASSERT_EQ(results.matches.size(), 4);
    EXPECT_EQ(results.matches[0].relevance(), 1010);
    EXPECT_EQ(results.matches[1].relevance(), 1010) << "65 read as hex is 0x65, the e";
    EXPECT_EQ(results.matches[2].relevance(), 1000);
    EXPECT_EQ(decimalNumberForString("#65"), 65);
    EXPECT_EQ(decimalNumberForString("#"), 35);
    EXPECT_EQ(hexNumberForString("0x41"), 0x41);
    EXPECT_EQ(hexNumberForString("x41"), 0x41);
    EXPECT_EQ(hexNumberForString("4g"), 0);
}

TEST_F(EngineFixture, FuzzyTokensApplyInTheirOwnOrder) {
    AbbreviationSetPtr fuzzy = app_test::makeSet("Fuzzy");
    app_test::addRule(*fuzzy, "mail", "post");
    app_test::addRule(*fuzzy, "xyz", "my letter");
    sets = {fuzzy};
    EXPECT_TRUE(found("ml").isEmpty()) << "no fuzzy matching by default";
    EXPECT_EQ(found("~a ml"), QStringList{"mail"});
    EXPECT_EQ(found("~e ml"), QStringList{"xyz"});
    const auto sorted = [](QStringList names) {
        names.sort();
        return names;
    };
    EXPECT_EQ(sorted(found("~ea ml")), (QStringList{"mail", "xyz"}));
    EXPECT_EQ(sorted(found("ml \u00BF\u00BF")), (QStringList{"mail", "xyz"}));
    settings.fuzzyExpansion = true;
    EXPECT_EQ(found("ml"), QStringList{"xyz"});
    // "!!" goes first, "~a" after it, wherever they stand.
    EXPECT_EQ(found("~a ml !!"), QStringList{"mail"});
    EXPECT_EQ(found("!! ~a ml"), QStringList{"mail"});
}

// Delayed calls run when the test says so.
class FakeTimers final : public SearchTimers {
public:
    void after(std::chrono::milliseconds delay, std::function<void()> call) override {
        queue.push_back({delay, std::move(call)});
    }
    // Runs what is due within `elapsed`, and what those schedule without delay.
    void run(std::chrono::milliseconds elapsed) {
        for (int rounds = 0; rounds < 10000 && !queue.empty(); ++rounds) {
            auto [delay, call] = std::move(queue.front());
            queue.pop_front();
            if (delay > elapsed) {
                queue.push_back({delay - elapsed, std::move(call)});
                if (std::all_of(queue.begin(), queue.end(), [&](const auto &q) { return q.first > elapsed; }))
                    return;
                continue;
            }
            call();
        }
    }
    std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> queue;
};

TEST_F(EngineFixture, ABurstGivesOneSearchAndStaleSearchesStop) {
    platform::sim::FakeClock clock;
    auto timers = std::make_unique<FakeTimers>();
    FakeTimers *fake = timers.get();
    QStringList searched;
    QuickSearchScheduler scheduler(
        [&](const QString &text) {
            searched << text;
            return std::make_unique<SearchJob>(text, sources(), settings, recents.get());
        },
        clock, std::move(timers));
    for (const char *text : {"r", "re", "reg", "regards"})
        scheduler.startNewSearch(text);
    fake->run(std::chrono::milliseconds(60));
    EXPECT_EQ(searched, QStringList{"regards"});
    EXPECT_EQ(scheduler.completedSearches(), 1);
    ASSERT_EQ(scheduler.results().matches.size(), 1);
    EXPECT_TRUE(scheduler.newSearchRequested(0));
}

TEST_F(EngineFixture, AStaleSearchIsAbandonedBetweenSlices) {
    // A big set keeps the search busy for more than one check.
    AbbreviationSetPtr big = app_test::makeSet("Big");
    for (int i = 0; i < 2000; ++i)
        app_test::addRule(*big, QStringLiteral("w%1").arg(i), "words");
    sets = {big};
    SearchJob job("words", sources(), settings, recents.get());
    int asked = 0;
    const bool done = job.step(std::chrono::hours(1), [&] { return ++asked >= 3; });
    EXPECT_TRUE(done);
    EXPECT_TRUE(job.abandoned());
    EXPECT_EQ(asked, 3) << "asked every 16 rules";

    SearchJob sliced("words", sources(), settings, recents.get());
    int slices = 1;
    while (!sliced.step(std::chrono::milliseconds(0), [] { return false; }))
        ++slices;
    EXPECT_GT(slices, 1) << "a zero slice hands back after the first check";
    EXPECT_EQ(sliced.takeResults().matches.size(), 2000);
}

TEST_F(EngineFixture, AFailingSearchRestartsAtMostOncePerSecond) {
    platform::sim::FakeClock clock;
    auto timers = std::make_unique<FakeTimers>();
    FakeTimers *fake = timers.get();
    int attempts = 0;
    QuickSearchScheduler scheduler(
        [&](const QString &text) -> std::unique_ptr<SearchJob> {
            ++attempts;
            // A set whose rule list throws while searched.
            SearchSources s = sources();
            s.searchableSets = []() -> QList<AbbreviationSetPtr> { throw std::runtime_error("broken set"); };
            return std::make_unique<SearchJob>(text, s, settings, recents.get());
        },
        clock, std::move(timers));
    scheduler.startNewSearch("x");
    fake->run(std::chrono::milliseconds(60));
    fake->run(std::chrono::milliseconds(60));
    EXPECT_EQ(attempts, 2) << "the first failure restarts, the second within a second does not";
    EXPECT_EQ(scheduler.completedSearches(), 0);
    clock.advance(std::chrono::seconds(2));
    scheduler.startNewSearch("y");
    fake->run(std::chrono::milliseconds(60));
    fake->run(std::chrono::milliseconds(60));
    EXPECT_EQ(attempts, 4) << "a second later a failure restarts again";
}

} // namespace
