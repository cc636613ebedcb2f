#include "expansion/QuillmateExpansionStats.h"

#include <gtest/gtest.h>

#include <vector>

#include "ExpansionTestSupport.h"
#include "model/QuillmateUUIDs.h"
#include "support/Compression.h"
#include "support/DateTime.h"
#include "support/Digest.h"

namespace quillmate {
namespace {

using testing::TestModel;

QuillmateStats row(const QuillmateUUID& rule, std::uint64_t count, const char* begin,
                   const char* end) {
    QuillmateStats stats;
    stats.rule_uuid = rule;
    stats.expansion_count = count;
    stats.begin_timestamp = from_utc_iso_time_stamp(begin);
    stats.end_timestamp = from_utc_iso_time_stamp(end);
    return stats;
}

TEST(ExpansionStats, SumsExpansionsAndCorrections) {
    TestModel t;
    const QuillmateUUID set = t.add_set("s", 1).uuid;
    QuillmateSet& corrections = t.add_set("c", 2);
    corrections.purpose = SET_PURPOSE_SPELLING_CORRECTION;
    QuillmateRule& sig = t.add_rule(set, {"sig"});
    const std::string content = "best regards!!";  // 14 bytes
    sig.expansion_sha = internal::sha256(content);
    t.model.expansions.try_emplace(sig.expansion_sha, QuillmateExpansion{compress_string(content)});
    QuillmateRule& teh = t.add_rule(corrections.uuid, {"teh"});
    teh.expansion_sha = sig.expansion_sha;
    const QuillmateUUID gone = generate_uuid();
    const QuillmateUUID host = generate_uuid();

    const std::vector<QuillmateStats> rows = {
        row(sig.uuid, 3, "2026-01-02T00:00:00Z", "2026-01-03T00:00:00Z"),
        row(sig.uuid, 2, "2026-01-01T00:00:00Z", "2026-01-02T00:00:00Z"),
        row(teh.uuid, 4, "2026-01-05T00:00:00Z", "2026-01-06T00:00:00Z"),
        row(gone, 1, "2026-01-04T00:00:00Z", "2026-01-04T01:00:00Z"),
        row(generate_uuid(), 0, "2020-01-01T00:00:00Z", "2030-01-01T00:00:00Z"),
    };
    const QuillmateExpansionStats stats = sum_expansion_stats(t.model, rows, host);
    EXPECT_EQ(stats.host_uuid, host);
    EXPECT_EQ(stats.expansion_count, 6u);
    EXPECT_EQ(stats.expansion_input, 15u);
    EXPECT_EQ(stats.expansion_output, 70u);
    EXPECT_EQ(stats.correction_count, 4u);
    EXPECT_EQ(stats.correction_input, 12u);
    EXPECT_EQ(stats.correction_output, 56u);
    EXPECT_EQ(stats.distinct_rules_used, 3u);
    EXPECT_EQ(stats.begin_timestamp, from_utc_iso_time_stamp("2026-01-01T00:00:00Z"));
    EXPECT_EQ(stats.end_timestamp, from_utc_iso_time_stamp("2026-01-06T00:00:00Z"));

    const QuillmateExpansionStats empty = sum_expansion_stats(t.model, {}, host);
    EXPECT_EQ(empty.distinct_rules_used, 0u);
    EXPECT_EQ(empty.begin_timestamp, TimeStamp{});
}

}  // namespace
}  // namespace quillmate
