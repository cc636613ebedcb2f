#include "model/QuillmateModelMerge.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "QuillmateModelTestSupport.h"
#include "model/QuillmateModelOrdering.h"
#include "support/Digest.h"

namespace quillmate {
namespace {

using namespace quillmate::test;

QuillmateStats stats_of(unsigned char rule, std::int64_t begin, std::uint64_t count) {
    QuillmateStats stats;
    stats.host_uuid = uuid_of(0xf0, 0x0f);
    stats.rule_uuid = uuid_of(rule);
    stats.rule_timestamp = at(1);
    stats.begin_timestamp = at(begin);
    stats.end_timestamp = at(begin + 10);
    stats.expansion_count = count;
    return stats;
}

TEST(ModelMerge, UpsertIfNewer) {
    struct Case {
        const char* name;
        bool stored;
        std::int64_t incoming_time;
        std::string_view expected_abbreviation;
        std::int64_t expected_base;
    };
    // The stored version has time stamp 10, base 5, abbreviation "stored".
    const std::vector<Case> cases{
        {"absent is inserted", false, 7, "incoming", 3},
        {"equal keeps the stored version", true, 10, "stored", 5},
        {"older is ignored", true, 9, "stored", 5},
        {"newer replaces the whole record", true, 11, "incoming", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuillmateModel model = new_model();
        if (c.stored) {
            QuillmateRule& stored = put_rule(model, uuid_of(1), uuid_of(9), "stored", 0, 10);
            stored.base_timestamp = at(5);
        }
        QuillmateRule incoming;
        incoming.uuid = uuid_of(1);
        incoming.timestamp = at(c.incoming_time);
        incoming.base_timestamp = at(3);
        incoming.abbreviation = "incoming";
        auto element = keep_newest(model.rules, incoming).first;
        EXPECT_EQ(element->first, uuid_of(1));
        EXPECT_EQ(element->second.abbreviation, c.expected_abbreviation);
        EXPECT_EQ(element->second.base_timestamp, at(c.expected_base));
        EXPECT_EQ(model.rules.size(), 1u);
    }
    // The flat maps take the same template.
    QuillmateModel model = new_model();
    put_set(model, uuid_of(2), 1.0, 10);
    QuillmateSet newer;
    newer.uuid = uuid_of(2);
    newer.timestamp = at(11);
    newer.rank = 4.0;
    EXPECT_EQ(keep_newest(model.sets, newer).first->second.rank, 4.0);
}

TEST(ModelMerge, UnionKeepsTheNewestVersion) {
    QuillmateModel a = new_model();
    QuillmateModel b = new_model(uuid_of(0x55));
    a.timestamp = at(100);
    b.timestamp = at(200);
    put_rule(a, uuid_of(1), uuid_of(9), "a-newer", 0, 20);
    put_rule(b, uuid_of(1), uuid_of(9), "b-older", 0, 10);
    put_rule(a, uuid_of(2), uuid_of(9), "a-older", 0, 10);
    put_rule(b, uuid_of(2), uuid_of(9), "b-newer", 0, 20);
    put_rule(a, uuid_of(3), uuid_of(9), "a-tie", 0, 10);
    put_rule(b, uuid_of(3), uuid_of(9), "b-tie", 0, 10);
    put_rule(b, uuid_of(4), uuid_of(9), "b-only", 0, 10);
    put_set(b, uuid_of(9));

    const QuillmateModel merged = model_union(a, b);
    EXPECT_EQ(merged.rules.at(uuid_of(1)).abbreviation, "a-newer");
    EXPECT_EQ(merged.rules.at(uuid_of(2)).abbreviation, "b-newer");
    EXPECT_EQ(merged.rules.at(uuid_of(3)).abbreviation, "a-tie");
    EXPECT_EQ(merged.rules.at(uuid_of(4)).abbreviation, "b-only");
    EXPECT_TRUE(merged.sets.contains(uuid_of(9)));
    EXPECT_EQ(merged.timestamp, at(100));
    EXPECT_EQ(merged.host_uuid, a.host_uuid);
    EXPECT_EQ(merged.string_pool, a.string_pool);

    // Several others: the newest wins, the first met among equals.
    QuillmateModel c = new_model();
    put_rule(c, uuid_of(2), uuid_of(9), "c-newest", 0, 30);
    put_rule(c, uuid_of(3), uuid_of(9), "c-tie", 0, 10);
    const std::array others{std::cref(b), std::cref(c)};
    const QuillmateModel merged3 = model_union(a, others);
    EXPECT_EQ(merged3.rules.at(uuid_of(2)).abbreviation, "c-newest");
    EXPECT_EQ(merged3.rules.at(uuid_of(3)).abbreviation, "a-tie");
}

TEST(ModelMerge, UnionExpansionDataAndGrouping) {
    QuillmateModel a = new_model();
    QuillmateModel b = new_model();
    const Digest shared = internal::sha256("shared");
    const Digest only_b = internal::sha256("only b");
    const Digest unreferenced = internal::sha256("nobody");
    put_rule(a, uuid_of(1), uuid_of(9), "x").expansion_sha = shared;
    put_rule(b, uuid_of(2), uuid_of(9), "y").expansion_sha = only_b;
    a.expansions[shared].data = "from a";
    a.expansions[unreferenced].data = "dropped";
    b.expansions[shared].data = "from b";
    b.expansions[only_b].data = "b";
    const auto grouping = rules_by_group(a);

    const QuillmateModel merged = model_union(a, b);
    EXPECT_EQ(merged.expansions.size(), 2u);
    EXPECT_EQ(merged.expansions.at(shared).data, "from a");
    EXPECT_EQ(merged.expansions.at(only_b).data, "b");
    EXPECT_EQ(merged.rules_by_group_cache.built(), nullptr);
    EXPECT_EQ(rules_by_group(merged)->size(), 2u);

    const QuillmateModel alone =
        model_union(a, std::span<const std::reference_wrapper<const QuillmateModel>>{});
    EXPECT_EQ(alone.rules.size(), 1u);
    EXPECT_FALSE(alone.expansions.contains(unreferenced));
    EXPECT_EQ(rules_by_group(a), grouping);  // inputs are unchanged
}

// The context merges every reload of a database into its model, and each
// reload hands back all statistics rows of that database, also those the
// model already holds: they must not be counted again.
TEST(ModelMerge, UnionDoesNotAppendHeldStatisticsAgain) {
    QuillmateModel live = new_model();
    live.expansion_stats = {stats_of(1, 100, 3), stats_of(2, 100, 1)};

    QuillmateModel reload = new_model();
    reload.expansion_stats = {stats_of(1, 100, 3), stats_of(2, 100, 1), stats_of(1, 200, 4)};
    QuillmateModel merged = model_union(live, reload);
    ASSERT_EQ(merged.expansion_stats.size(), 3u);
    EXPECT_EQ(merged.expansion_stats[2].expansion_count, 4u);

    // Reloading again changes nothing; a copy in a second database neither.
    QuillmateModel synced = new_model();
    synced.expansion_stats = {stats_of(1, 200, 4)};
    const std::array others{std::cref(reload), std::cref(synced)};
    EXPECT_EQ(model_union(merged, others).expansion_stats.size(), 3u);

    // Equal rows inside one incoming batch are distinct rows of a database.
    QuillmateModel repeated = new_model();
    repeated.expansion_stats = {stats_of(7, 1, 1), stats_of(7, 1, 1)};
    EXPECT_EQ(model_union(new_model(), repeated).expansion_stats.size(), 2u);
}

// The load takes a model it reads into the context's: taken rather than
// copied, the union must come out the same.
TEST(ModelMerge, UnionTakingTheSecondModelEqualsTheCopyingOne) {
    QuillmateModel a = new_model();
    QuillmateModel b = new_model(uuid_of(0x55));
    const Digest shared = internal::sha256("shared");
    const Digest only_b = internal::sha256("only b");
    put_rule(a, uuid_of(1), uuid_of(9), "a-newer", 0, 20).expansion_sha = shared;
    put_rule(b, uuid_of(1), uuid_of(9), "b-older", 0, 10);
    put_rule(a, uuid_of(2), uuid_of(9), "a-older", 0, 10);
    put_rule(b, uuid_of(2), uuid_of(9), "b-newer", 0, 20).expansion_sha = only_b;
    put_rule(a, uuid_of(3), uuid_of(9), "a-tie", 0, 10);
    put_rule(b, uuid_of(3), uuid_of(9), "b-tie", 0, 10);
    put_rule(b, uuid_of(4), uuid_of(9), "b-only", 0, 10).expansion_sha = shared;
    put_set(b, uuid_of(9));
    a.expansions[shared].data = "from a";
    b.expansions[shared].data = "from b";
    b.expansions[only_b].data = "b";
    b.expansions[internal::sha256("nobody")].data = "dropped";
    a.expansion_stats = {stats_of(1, 100, 3)};
    b.expansion_stats = {stats_of(1, 100, 3), stats_of(2, 100, 1)};

    const QuillmateModel copied = model_union(a, b);
    const QuillmateModel taken = model_union(a, QuillmateModel(b));
    ASSERT_EQ(taken.rules.size(), copied.rules.size());
    for (const auto& [uuid, rule] : copied.rules) {
        SCOPED_TRACE(rule.abbreviation);
        ASSERT_TRUE(taken.rules.contains(uuid));
        EXPECT_EQ(taken.rules.at(uuid).abbreviation, rule.abbreviation);
        EXPECT_EQ(taken.rules.at(uuid).timestamp, rule.timestamp);
        EXPECT_EQ(taken.rules.at(uuid).expansion_sha, rule.expansion_sha);
    }
    EXPECT_TRUE(taken.sets.contains(uuid_of(9)));
    ASSERT_EQ(taken.expansions.size(), 2u);
    EXPECT_EQ(taken.expansions.at(shared).data, "from a");
    EXPECT_EQ(taken.expansions.at(only_b).data, "b");
    EXPECT_EQ(taken.expansion_stats.size(), copied.expansion_stats.size());
    EXPECT_EQ(taken.host_uuid, a.host_uuid);
    EXPECT_EQ(taken.string_pool, a.string_pool);
    EXPECT_EQ(taken.rules_by_group_cache.built(), nullptr);
}

TEST(ModelMerge, Difference) {
    QuillmateModel a = new_model();
    QuillmateModel b = new_model();
    const Digest digest = internal::sha256("x");
    put_rule(a, uuid_of(1), uuid_of(9), "same", 0, 10).expansion_sha = digest;
    put_rule(b, uuid_of(1), uuid_of(9), "same", 0, 10);
    put_rule(a, uuid_of(2), uuid_of(9), "older in a", 0, 5);
    put_rule(b, uuid_of(2), uuid_of(9), "newer in b", 0, 6);
    put_rule(a, uuid_of(3), uuid_of(9), "newer in a", 0, 7);
    put_rule(b, uuid_of(3), uuid_of(9), "older in b", 0, 6);
    put_rule(a, uuid_of(4), uuid_of(9), "only in a", 0, 1);
    put_set(a, uuid_of(9), 1.0, 3);
    put_set(b, uuid_of(9), 1.0, 3);
    a.expansions[digest].data = "x";
    a.expansion_stats = {stats_of(1, 1, 1)};

    const QuillmateModel difference = model_difference(a, b);
    EXPECT_FALSE(difference.rules.contains(uuid_of(1)));
    EXPECT_FALSE(difference.rules.contains(uuid_of(2)));
    EXPECT_TRUE(difference.rules.contains(uuid_of(3)));
    EXPECT_TRUE(difference.rules.contains(uuid_of(4)));
    EXPECT_TRUE(difference.sets.empty());
    EXPECT_TRUE(difference.expansions.empty());
    EXPECT_EQ(difference.expansion_stats.size(), 1u);

    // Against itself only the statistics remain.
    const QuillmateModel nothing = model_difference(a, a);
    EXPECT_TRUE(nothing.rules.empty() && nothing.sets.empty() && nothing.expansions.empty());
    EXPECT_EQ(nothing.expansion_stats.size(), 1u);

    const QuillmateModel copy =
        model_difference(a, std::span<const std::reference_wrapper<const QuillmateModel>>{});
    EXPECT_EQ(copy.rules.size(), 4u);
    EXPECT_EQ(copy.expansions.size(), 1u);
}

TEST(ModelMerge, DifferenceAgainstMetadata) {
    QuillmateModel model = new_model();
    const Digest listed_digest = internal::sha256("listed");
    const Digest new_digest = internal::sha256("new");
    put_rule(model, uuid_of(1), uuid_of(9), "equal", 0, 10).expansion_sha = listed_digest;
    put_rule(model, uuid_of(2), uuid_of(9), "newer", 0, 20).expansion_sha = new_digest;
    put_rule(model, uuid_of(3), uuid_of(9), "unlisted", 0, 5).expansion_sha = new_digest;
    put_rule(model, uuid_of(4), uuid_of(9), "older in one list", 0, 15);
    put_set(model, uuid_of(9), 1.0, 1);
    model.expansions[listed_digest].data = "l";
    model.expansions[new_digest].data = "n";
    model.expansion_stats = {stats_of(1, 1, 1)};

    QuillmateModelMetaData first;
    first.rules = {
        {uuid_of(1), at(10), at(10)}, {uuid_of(2), at(19), at(19)}, {uuid_of(4), at(10), at(10)}};
    first.sets = {{uuid_of(9), at(1), at(1)}};
    QuillmateModelMetaData second;
    second.rules = {{uuid_of(4), at(15), at(15)}};

    const QuillmateModel one = model_difference_meta(model, first);
    EXPECT_FALSE(one.rules.contains(uuid_of(1)));
    EXPECT_TRUE(one.rules.contains(uuid_of(2)));
    EXPECT_TRUE(one.rules.contains(uuid_of(3)));
    EXPECT_TRUE(one.rules.contains(uuid_of(4)));
    EXPECT_TRUE(one.sets.empty());
    EXPECT_EQ(one.expansions.size(), 1u);
    EXPECT_TRUE(one.expansions.contains(new_digest));
    EXPECT_EQ(one.expansion_stats.size(), 1u);
    EXPECT_EQ(one.string_pool, model.string_pool);

    const std::array both{std::cref(first), std::cref(second)};
    EXPECT_FALSE(model_difference_meta(model, both).rules.contains(uuid_of(4)));

    // Everything listed as it is: no record, but the statistics.
    QuillmateModelMetaData all = first;
    all.rules = {{uuid_of(1), at(10), at(10)},
                 {uuid_of(2), at(20), at(20)},
                 {uuid_of(3), at(5), at(5)},
                 {uuid_of(4), at(15), at(15)}};
    const QuillmateModel none = model_difference_meta(model, all);
    EXPECT_TRUE(none.rules.empty() && none.sets.empty() && none.expansions.empty());
    EXPECT_EQ(none.expansion_stats.size(), 1u);
}

TEST(ModelMerge, DifferenceAgainstMetadataAtStoredPrecision) {
    // A database keeps milliseconds: a version stored at 1.000 ms holds a
    // record at 1.999 ms, but not one at 2.000 ms.
    struct Case {
        std::int64_t record_micros;
        std::int64_t listed_micros;
        bool written_exact;
        bool written_at_millis;
    };
    const Case cases[] = {
        {1000, 1000, false, false}, {1999, 1000, true, false}, {2000, 1000, true, true},
        {1500, 1999, false, false}, {0, 0, false, false},
    };
    for (const Case& c : cases) {
        QuillmateModel model = new_model();
        put_rule(model, uuid_of(1), uuid_of(9), "a", 0, c.record_micros);
        QuillmateModelMetaData listed;
        listed.rules = {{uuid_of(1), at(c.listed_micros), at(c.listed_micros)}};
        EXPECT_EQ(model_difference_meta(model, listed).rules.size(), c.written_exact ? 1u : 0u)
            << c.record_micros << " vs " << c.listed_micros;
        EXPECT_EQ(internal::model_difference_meta_at_precision(model, listed,
                                                               std::chrono::milliseconds{1})
                      .rules.size(),
                  c.written_at_millis ? 1u : 0u)
            << c.record_micros << " vs " << c.listed_micros;
    }
}

}  // namespace
}  // namespace quillmate
