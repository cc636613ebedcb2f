#include "model/QuillmateModelOrdering.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "QuillmateModelTestSupport.h"

namespace quillmate {
namespace {

using namespace quillmate::test;

template <typename Refs>
std::vector<QuillmateUUID> uuids_of(const Refs& refs) {
    std::vector<QuillmateUUID> uuids;
    for (const auto& ref : refs)
        uuids.push_back(ref.get().uuid);
    return uuids;
}

TEST(ModelOrdering, CaselessAbbreviationComparison) {
    struct Case {
        std::string a, b;
        int sign;
    };
    const std::vector<Case> cases{
        {"abc", "ABD", -1},  // a byte comparison would put ABD first
        {"ABC", "abc", 0},
        {"stra\u00DFe", "STRASSE", 0},  // full folding: sharp s is ss
        {"\u00C4b", "\u00E4B", 0},
        {"ab", "abc", -1},
        {"Ab\u00E9", "aB", 1},
        {"z", "\u00E4", -1},  // code-point order after folding
        {"", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        const int result = abbreviation_caseless_compare(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
        const int reverse = abbreviation_caseless_compare(c.b, c.a);
        EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign);
    }
}

TEST(ModelOrdering, RulesInOneSet) {
    QuillmateModel model = new_model();
    put_set(model, uuid_of(1));
    // Equal ranks: abbreviation without case, then time stamp, then UUID.
    put_rule(model, uuid_of(10), uuid_of(1), "ABD", 0, 1);
    put_rule(model, uuid_of(11), uuid_of(1), "abc", 0, 1);
    put_rule(model, uuid_of(12), uuid_of(1), "Same", 0, 5);
    put_rule(model, uuid_of(13), uuid_of(1), "same", 0, 2);
    put_rule(model, uuid_of(15), uuid_of(1), "STRASSE", 0, 3);
    put_rule(model, uuid_of(14), uuid_of(1), "stra\u00DFe", 0, 3);
    put_rule(model, uuid_of(16), uuid_of(1), "zzz", -1.0, 9);  // lower rank first
    model.rules.at(uuid_of(13)).deleted = true;                // deleted rules are listed too

    const std::vector<QuillmateUUID> expected{uuid_of(16), uuid_of(11), uuid_of(10), uuid_of(13),
                                              uuid_of(12), uuid_of(14), uuid_of(15)};
    EXPECT_EQ(uuids_of(rules_ordered_by_rank(model)), expected);
    const auto grouped = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
    EXPECT_EQ(std::vector<QuillmateUUID>(grouped.begin(), grouped.end()), expected);
}

// The grouped list reads each abbreviation's first bytes once as a key; it
// must order exactly as comparing the rules themselves does, for texts that
// share, end within or leave ASCII in those bytes.
TEST(ModelOrdering, GroupedRulesOrderAsTheirComparison) {
    QuillmateModel model = new_model();
    put_set(model, uuid_of(1));
    put_set(model, uuid_of(2));
    const std::vector<std::string> abbreviations{
        "abcdefgh",  "ABCDEFGHI", "abcdefgh1", "abcdefg",   "abcdefgH",     "abc",
        "abc\x01",   std::string("ab\0c", 4), std::string("ab", 2), "abC",   "a\u00E4b",
        "A\u00C4B",  "stra\u00DFe", "STRASSE",  "strasse1",  "\u00E4",       "z",
        "Zebra",     "zebra",     "",          "~tilde",    "12345678",     "1234567",
        "abcdefgh\u00E4", "ABCDEFGH\u00C4", "abcdefgi"};
    int next = 100;
    for (const std::string& text : abbreviations) {
        // Each text in both sets, at equal and different ranks and times.
        put_rule(model, uuid_of(next), uuid_of(1), text, 0, next % 3);
        put_rule(model, uuid_of(next + 1), uuid_of(2), text, next % 4 == 0 ? 0.0 : 1.0, 1);
        next += 2;
    }
    std::vector<std::reference_wrapper<const QuillmateRule>> expected;
    for (const auto& entry : model.rules)
        expected.emplace_back(entry.second);
    std::ranges::sort(expected, [](const QuillmateRule& a, const QuillmateRule& b) {
        if (a.set_uuid() != b.set_uuid())
            return a.set_uuid().get() < b.set_uuid().get();
        return rule_rank_abbreviation_less_in_set(a, b);
    });
    const auto grouped = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
    EXPECT_EQ(std::vector<QuillmateUUID>(grouped.begin(), grouped.end()), uuids_of(expected));
}

TEST(ModelOrdering, RulesAcrossSets) {
    QuillmateModel model = new_model();
    put_set(model, uuid_of(1), 2.0);
    put_set(model, uuid_of(2), 1.0);
    put_rule(model, uuid_of(10), uuid_of(1), "a", 0);
    put_rule(model, uuid_of(11), uuid_of(2), "z", 5);
    put_rule(model, uuid_of(12), uuid_of(3), "a", -100);  // set 3 is missing
    put_rule(model, uuid_of(13), uuid_of(2), "b", 5);

    EXPECT_EQ(uuids_of(rules_ordered_by_rank(model)),
              (std::vector{uuid_of(13), uuid_of(11), uuid_of(10), uuid_of(12)}));
    // By set UUID, not by the sets' ranks; rank order inside each set.
    const auto grouped = rules_grouped_by_set_uuid_and_ordered_by_rank(model);
    EXPECT_EQ(std::vector<QuillmateUUID>(grouped.begin(), grouped.end()),
              (std::vector{uuid_of(10), uuid_of(13), uuid_of(11), uuid_of(12)}));
    const auto of_set_2 = rules_of_set_in_group(model, grouped, uuid_of(2));
    EXPECT_EQ(std::vector<QuillmateUUID>(of_set_2.begin(), of_set_2.end()),
              (std::vector{uuid_of(13), uuid_of(11)}));
    EXPECT_TRUE(rules_of_set_in_group(model, grouped, uuid_of(9)).empty());

    const QuillmateRule& in_set = model.rules.at(uuid_of(10));
    const QuillmateRule& orphan = model.rules.at(uuid_of(12));
    EXPECT_TRUE(rule_rank_less(model, in_set, orphan));
    EXPECT_FALSE(rule_rank_less(model, orphan, in_set));
    EXPECT_TRUE(set_rank_less(model, in_set, orphan));
    EXPECT_FALSE(set_rank_less(model, orphan, in_set));
}

TEST(ModelOrdering, RulesWhoseSetsAreMissingAreNotOrderedBySet) {
    QuillmateModel model = new_model();
    const QuillmateRule& a = put_rule(model, uuid_of(10), uuid_of(1), "a");
    const QuillmateRule& b = put_rule(model, uuid_of(11), uuid_of(2), "b");
    EXPECT_FALSE(set_rank_less(model, a, b));
    EXPECT_FALSE(set_rank_less(model, b, a));
}

TEST(ModelOrdering, SetsAndHosts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QuillmateModel model = new_model();
    put_set(model, uuid_of(1), 2.0, 1);
    put_set(model, uuid_of(2), 1.0, 9);
    put_set(model, uuid_of(4), 1.0, 3);
    put_set(model, uuid_of(3), 1.0, 3);
    put_set(model, uuid_of(5), 5.0, 1).deleted = true;
    EXPECT_EQ(uuids_of(rule_sets_ordered_by_rank(model)),
              (std::vector{uuid_of(3), uuid_of(4), uuid_of(2), uuid_of(1), uuid_of(5)}));

    // A rank that is not a number leaves the order to time stamp and UUID.
    QuillmateSet nan_set;
    nan_set.uuid = uuid_of(6);
    nan_set.rank = nan;
    nan_set.timestamp = at(2);
    EXPECT_TRUE(set_rank_less(model, model.sets.at(uuid_of(1)), nan_set));
    EXPECT_FALSE(set_rank_less(model, nan_set, model.sets.at(uuid_of(1))));
    EXPECT_TRUE(set_rank_less(model, nan_set, model.sets.at(uuid_of(2))));

    for (auto [byte, time] : {std::pair{1, 30}, {2, 10}, {3, 10}}) {
        QuillmateHost host;
        host.uuid = uuid_of(static_cast<unsigned char>(byte));
        host.timestamp = at(time);
        model.hosts.emplace(host.uuid, host);
    }
    EXPECT_EQ(uuids_of(hosts_ordered_by_rank(model)),
              (std::vector{uuid_of(2), uuid_of(3), uuid_of(1)}));
}

TEST(ModelOrdering, GroupingByPlacement) {
    QuillmateModel model = new_model();
    const QuillmateUUID nil;
    QuillmateRule& unplaced = put_rule(model, uuid_of(20), nil, "x");
    unplaced.extras.set_placement(rule_placement_none());
    put_rule(model, uuid_of(10), uuid_of(2), "a");
    put_rule(model, uuid_of(11), uuid_of(1), "b");
    put_rule(model, uuid_of(12), uuid_of(2), "c");
    // Same set from another database directory: same group.
    model.rules.at(uuid_of(12)).extras.set_database_dir("/some/dir");

    EXPECT_EQ(uuids_of(rules_grouped_by_rules_set_uuid(model)),
              (std::vector{uuid_of(20), uuid_of(11), uuid_of(10), uuid_of(12)}));

    const auto groups = rules_by_set_uuid(model);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups.at(nil).size(), 1u);
    EXPECT_EQ(groups.at(uuid_of(1)).size(), 1u);
    EXPECT_EQ(groups.at(uuid_of(2)).size(), 2u);
}

TEST(ModelOrdering, EmptyModel) {
    QuillmateModel model = new_model();
    EXPECT_TRUE(hosts_ordered_by_rank(model).empty());
    EXPECT_TRUE(rule_sets_ordered_by_rank(model).empty());
    EXPECT_TRUE(rules_ordered_by_rank(model).empty());
    EXPECT_TRUE(rules_by_set_uuid(model).empty());
    auto list = rules_by_group(model);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->empty());
}

TEST(ModelOrdering, GroupingCacheIsSharedAndRebuilt) {
    QuillmateModel model = new_model();
    put_rule(model, uuid_of(10), uuid_of(1), "a");

    const auto first = rules_by_group(model);
    EXPECT_EQ(rules_by_group(model), first);  // built once

    QuillmateModel copy(model);
    EXPECT_EQ(rules_by_group(copy), first);  // the copy shares the built list
    QuillmateModel assigned = new_model();
    assigned = copy;
    EXPECT_EQ(rules_by_group(assigned), first);

    put_rule(model, uuid_of(11), uuid_of(1), "b");
    model.rules_by_group_cache.invalidate();
    const auto rebuilt = rules_by_group(model);
    EXPECT_NE(rebuilt, first);
    EXPECT_EQ(rebuilt->size(), 2u);
    EXPECT_EQ(first->size(), 1u);  // holders of the old list read it unchanged
    EXPECT_EQ(rules_by_group(copy), first);
}

}  // namespace
}  // namespace quillmate
