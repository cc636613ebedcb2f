#include "common/TestParts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace app_test {
namespace {

// The measured table: seconds per test ("Suite.Test 12.3"), and the suites
// whose tests share a costly set-up of the suite ("set-up Suite 35.0"): each
// part that got one of their tests would make that set-up again, so they
// stay in as few parts as keep each within an even share of the whole.
struct MeasuredTimes {
    std::map<std::string, double> secondsByTest;
    std::map<std::string, double> setUpSecondsBySuite;
};

MeasuredTimes readMeasuredTimes(const char* path) {
    MeasuredTimes times;
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "Note: no table of test times at %s: the parts are dealt by count\n",
                     path);
        return times;
    }
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first) || first.front() == '#') {
            continue;
        }
        std::string suite;
        if (first == "set-up" && !(words >> suite)) {
            continue;
        }
        double seconds = 0;
        if (!(words >> seconds) || seconds < 0) {
            continue;
        }
        if (first == "set-up") {
            times.setUpSecondsBySuite[suite] = seconds;
        } else {
            times.secondsByTest[first] = seconds;
        }
    }
    return times;
}

// What goes to one part whole: a test, or every test of a suite kept
// together.
struct PartItem {
    std::string key;
    std::vector<std::string> tests;
    double seconds = 0;
};

int positiveNumberFromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return (*end == '\0' && value > 0 && value < 1000) ? static_cast<int>(value) : 0;
}

}  // namespace

void keepOnlyThisPartsTests() {
    const int parts = positiveNumberFromEnvironment("QM_TEST_PARTS");
    const int part = positiveNumberFromEnvironment("QM_TEST_PART");
    if (parts <= 1) {
        return;
    }
    if (part < 1 || part > parts) {
        std::fprintf(stderr, "QM_TEST_PART must be 1 to %d: every test runs\n", parts);
        return;
    }
    if (GTEST_FLAG_GET(filter) != "*") {
        std::printf("Note: a filter was given: it runs whole, not part %d of %d\n", part, parts);
        return;
    }
    const char* tablePath = std::getenv("QM_TEST_TIMES");
    const MeasuredTimes times = readMeasuredTimes(tablePath != nullptr ? tablePath : "");

    // Every test of the program, in the order GoogleTest runs them; a test
    // the table does not know yet (a new one) counts as the program's median.
    std::vector<std::pair<std::string, std::string>> tests;  // suite, full name
    std::vector<double> known;
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const std::string name = std::string(suite.name()) + "." + suite.GetTestInfo(t)->name();
            tests.emplace_back(suite.name(), name);
            if (const auto found = times.secondsByTest.find(name);
                found != times.secondsByTest.end()) {
                known.push_back(found->second);
            }
        }
    }
    double unknownSeconds = 1;
    if (!known.empty()) {
        std::sort(known.begin(), known.end());
        unknownSeconds = known[known.size() / 2];
    }

    // What a part would take if the tests were dealt evenly, each shared
    // set-up made once.
    double wholeSeconds = 0;
    std::map<std::string, double> testSecondsBySuite;
    std::map<std::string, std::vector<std::pair<std::string, double>>> testsBySuite;
    for (const auto& [suite, name] : tests) {
        const auto found = times.secondsByTest.find(name);
        const double seconds = found != times.secondsByTest.end() ? found->second : unknownSeconds;
        wholeSeconds += seconds;
        testSecondsBySuite[suite] += seconds;
        testsBySuite[suite].emplace_back(name, seconds);
    }
    for (const auto& [suite, seconds] : testSecondsBySuite) {
        if (const auto setUp = times.setUpSecondsBySuite.find(suite);
            setUp != times.setUpSecondsBySuite.end()) {
            wholeSeconds += setUp->second;
        }
    }
    const double evenPart = wholeSeconds / parts;

    // A suite with a shared set-up stays in one part, which makes it once,
    // while it fits in an even part; a longer one would hold the whole
    // phase up at its end, so it goes to as few groups as keep each group
    // (its set-up made again) within an even part, each group to one part.
    std::vector<PartItem> items;
    std::map<std::string, std::vector<size_t>> groupsBySuite;
    for (const auto& [suite, name] : tests) {
        const auto found = times.secondsByTest.find(name);
        const double seconds = found != times.secondsByTest.end() ? found->second : unknownSeconds;
        const auto setUp = times.setUpSecondsBySuite.find(suite);
        if (setUp == times.setUpSecondsBySuite.end()) {
            items.push_back({name, {name}, seconds});
            continue;
        }
        auto [groups, added] = groupsBySuite.try_emplace(suite);
        if (!added) {
            continue;
        }
        const double setUpSeconds = setUp->second;
        const double suiteSeconds = testSecondsBySuite[suite];
        // Each group's tests at least as long as the set-up it makes again.
        const double room = std::max(evenPart - setUpSeconds, setUpSeconds);
        std::vector<std::pair<std::string, double>>& members = testsBySuite[suite];
        const size_t count =
            setUpSeconds + suiteSeconds <= evenPart
                ? 1
                : std::min(members.size(), static_cast<size_t>(std::ceil(suiteSeconds / room)));
        for (size_t g = 0; g < count; ++g) {
            groups->second.push_back(items.size());
            items.push_back({suite + "#" + std::to_string(g + 1), {}, setUpSeconds});
        }
        // The suite's longest tests first, each to its group with the least.
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        for (const auto& [member, memberSeconds] : members) {
            const size_t least = *std::min_element(
                groups->second.begin(), groups->second.end(),
                [&items](size_t a, size_t b) { return items[a].seconds < items[b].seconds; });
            items[least].tests.push_back(member);
            items[least].seconds += memberSeconds;
        }
    }

    // The longest first, each to the part with the least so far: the same
    // table and tests give every part the same answer, so each part runs
    // what no other part runs and together they run every test.
    std::sort(items.begin(), items.end(), [](const PartItem& a, const PartItem& b) {
        return a.seconds != b.seconds ? a.seconds > b.seconds : a.key < b.key;
    });
    std::vector<double> load(static_cast<size_t>(parts), 0);
    std::set<std::string> mine;
    for (const PartItem& item : items) {
        const size_t least =
            static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        load[least] += item.seconds;
        if (least == static_cast<size_t>(part - 1)) {
            mine.insert(item.tests.begin(), item.tests.end());
        }
    }

    std::string filter;
    for (const auto& [suite, name] : tests) {
        if (mine.count(name) != 0) {
            filter += (filter.empty() ? "" : ":") + name;
        }
    }
    // An empty positive filter would mean every test.
    GTEST_FLAG_SET(filter, filter.empty() ? std::string("NoTestInThisPart.None") : filter);
    std::printf(
        "Note: part %d of %d runs %zu of %zu tests, about %.0f s by the measured times "
        "(the longest part about %.0f s)\n",
        part, parts, mine.size(), tests.size(), load[static_cast<size_t>(part - 1)],
        *std::max_element(load.begin(), load.end()));
    std::fflush(stdout);
}

void reportSuiteSetUpTimes() {
    class SetUpTimes : public ::testing::EmptyTestEventListener {
        void OnTestSuiteStart(const ::testing::TestSuite& suite) override {
            suite_ = suite.name();
            started_ = std::chrono::steady_clock::now();
        }
        void OnTestStart(const ::testing::TestInfo&) override {
            if (suite_.empty()) {
                return;
            }
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started_);
            // Only a set-up worth keeping a suite together for.
            if (took.count() >= 100) {
                std::printf("[ SET-UP   ] %s (%lld ms)\n", suite_.c_str(),
                            static_cast<long long>(took.count()));
                std::fflush(stdout);
            }
            suite_.clear();
        }
        std::string suite_;
        std::chrono::steady_clock::time_point started_;
    };
    ::testing::UnitTest::GetInstance()->listeners().Append(new SetUpTimes);
}

}  // namespace app_test
