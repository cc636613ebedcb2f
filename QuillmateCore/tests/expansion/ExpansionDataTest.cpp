#include "expansion/QuillmateExpansionData.h"

#include <gtest/gtest.h>

#include "../common/LogCapture.h"
#include "ExpansionTestSupport.h"
#include "model/QuillmateUUIDs.h"
#include "support/Compression.h"
#include "support/DateTime.h"

namespace quillmate {
namespace {

using test::LogCapture;
using testing::TestModel;

const std::filesystem::path no_database = "/nonexistent/quillmate-test-host";

TEST(ExpansionData, ErrorsAreNotData) {
    TestModel t;
    QuillmateRule& rule = t.add_rule(t.add_set("s", 1).uuid, {"sig"});
    const std::string content = "best regards";
    rule.expansion_sha = internal::sha256(content);
    t.model.expansions.try_emplace(rule.expansion_sha,
                                   QuillmateExpansion{compress_string(content)});

    EXPECT_EQ(get_expansion_data(t.model, uuid_to_string(rule.uuid)).value(), content);
    EXPECT_EQ(get_expansion_data(t.model, uuid_to_string(generate_uuid())).value(), "");
    const auto malformed = get_expansion_data(t.model, "nope");
    ASSERT_FALSE(malformed);
    EXPECT_EQ(malformed.error().code, QuillmateErrorCode::invalid_argument);
    EXPECT_EQ(malformed.error().message, "rule UUID nope is malformed");
    t.model.expansions.clear();
    const auto unreadable = get_expansion_data(t.model, uuid_to_string(rule.uuid));
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().message.find("could not load expansion data"), std::string::npos);
}

TEST(ExpansionData, BlobFingerPrintIsChecked) {
    TestModel t;
    const Digest good = internal::sha256("picture");
    t.model.expansions.try_emplace(good, QuillmateExpansion{compress_string("picture")});
    const Digest altered = internal::sha256("original");
    t.model.expansions.try_emplace(altered, QuillmateExpansion{compress_string("altered!")});
    LogCapture log;
    EXPECT_EQ(get_blob_data(t.model, no_database, good).value(), "picture");
    EXPECT_EQ(log.lines_with("loaded from the cache"), 1u);
    const auto mismatch = get_blob_data(t.model, no_database, altered);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().code, QuillmateErrorCode::corrupt);
    EXPECT_EQ(log.lines_with("mismatch"), 1u);
    EXPECT_EQ(get_blob_data_size(t.model, no_database, altered), 8u);
    EXPECT_EQ(save_blob_data(t.model, no_database, "picture", TimeStamp{}), good);
    EXPECT_EQ(log.lines_with("exists in cache"), 1u);
}

TEST(ExpansionData, FormattedExpansionRollsBackWhenTheSaveFails) {
    TestModel t;
    QuillmateRule& rule = t.add_rule(t.add_set("s", 1).uuid, {"sig"});
    const QuillmateUUID uuid = rule.uuid;
    const TimeStamp before = rule.timestamp;
    const TimeStamp now = from_utc_iso_time_stamp("2030-01-01T00:00:00Z");
    const std::string rtf = "{\\rtf1 hi}";

    LogCapture log;
    EXPECT_FALSE(set_rule_formatted_expansion(t.model, uuid_to_string(uuid), "", {}, now));
    EXPECT_FALSE(set_rule_formatted_expansion(
        t.model, uuid_to_string(uuid), rtf, [] { return false; }, now));
    EXPECT_EQ(t.model.rules.at(uuid).timestamp, before);
    EXPECT_TRUE(t.model.expansions.empty());
    EXPECT_EQ(log.lines_with("the local model could not be saved"), 1u);

    int saves = 0;
    EXPECT_TRUE(set_rule_formatted_expansion(
        t.model, uuid_to_string(uuid), rtf, [&] { return ++saves > 0; }, now));
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(t.model.rules.at(uuid).timestamp, now);
    EXPECT_EQ(t.model.rules.at(uuid).expansion_type.view(), "text/rtf");
    EXPECT_EQ(get_expansion_data(t.model, uuid_to_string(uuid)).value(), rtf);
    EXPECT_FALSE(
        set_rule_formatted_expansion(t.model, uuid_to_string(generate_uuid()), rtf, {}, now));
}

}  // namespace
}  // namespace quillmate
