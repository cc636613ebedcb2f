// Choosing the stored versions a loader reads.
#include <gtest/gtest.h>

#include "DBTestSupport.h"
#include "db/QuillmateDBRead.h"
#include "db/QuillmateDBRowReader.h"
#include "db/QuillmateDBVersions.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateUUIDs.h"

namespace quillmate::test {
namespace {

using std::chrono::milliseconds;

const QuillmateUUID uuid_a = uuid_from_string("00000000-0000-0000-0000-00000000000a");
const QuillmateUUID uuid_b = uuid_from_string("00000000-0000-0000-0000-00000000000b");
const QuillmateUUID uuid_c = uuid_from_string("00000000-0000-0000-0000-00000000000c");

TimeStamp at(long long millis) {
    return TimeStamp{milliseconds{millis}};
}

TEST(VersionsTest, UuidTimestampList) {
    using QuillmateMetaDataList = QuillmateVector<QuillmateMetaData>;
    EXPECT_EQ(internal::to_uuid_timestamp_list(QuillmateMetaDataList{}),
              " WHERE (uuid, timestamp) IN ();");
    EXPECT_EQ(internal::to_uuid_timestamp_list(QuillmateMetaDataList{{uuid_a, at(5), at(1)}}),
              " WHERE (uuid, timestamp) IN ((X'0000000000000000000000000000000a',5));");
    EXPECT_EQ(internal::to_uuid_timestamp_list(
                  QuillmateMetaDataList{{uuid_a, at(5), at(1)}, {uuid_b, at(-7), at(1)}}),
              " WHERE (uuid, timestamp) IN ((X'0000000000000000000000000000000a',5),"
              "(X'0000000000000000000000000000000b',-7));");
}

TEST(VersionsTest, KnownVersionsAreRemovedInOrder) {
    QuillmateUUIDMap<QuillmateHost> hosts;
    for (const auto& uuid : {uuid_a, uuid_b}) {
        hosts[uuid].uuid = uuid;
        hosts[uuid].timestamp = at(100);
    }
    QuillmateVector<QuillmateMetaData> entries{
        {uuid_a, at(100), {}},  // same time stamp: known
        {uuid_c, at(50), {}},   // not in the model
        {uuid_b, at(101), {}},  // newer than the model's
        {uuid_b, at(99), {}},   // older
    };
    remove_outdated_meta_data(entries, hosts);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].uuid, uuid_c);
    EXPECT_EQ(entries[1].uuid, uuid_b);
    EXPECT_EQ(entries[1].timestamp, at(101));
}

using VersionSelectionTest = DatabaseTest;

TEST_F(VersionSelectionTest, CurrentFilterTakesOneNewestRowListTakesEveryMatch) {
    db_handle db = new_database(folder("db"));
    const std::string a = internal::sqlite_to_blob_literal(uuid_a);
    const std::string b = internal::sqlite_to_blob_literal(uuid_b);
    ASSERT_EQ(exec(db, "CREATE TABLE r(uuid BLOB, timestamp INTEGER, tag TEXT) STRICT;"),
              SQLITE_OK);
    ASSERT_EQ(exec(db, fmt::format("INSERT INTO r VALUES ({0}, 1, 'a1'), ({0}, 3, 'a3'), "
                                   "({0}, 3, 'a3bis'), ({1}, 2, 'b2');",
                                   a, b)),
              SQLITE_OK);
    const auto tags = [&](const std::string& where) {
        auto loaded = internal::load_records<std::string>(
            db, "", "SELECT tag FROM r" + where,
            [](const db_record& r) { return internal::extract_string(r, "tag", ""); });
        std::sort(loaded.begin(), loaded.end());
        return loaded;
    };
    const auto current = tags(internal::current_version_filter("r"));
    ASSERT_EQ(current.size(), 2u);
    EXPECT_TRUE(current[0] == "a3" || current[0] == "a3bis") << current[0];
    EXPECT_EQ(current[1], "b2");
    EXPECT_EQ(tags(internal::to_uuid_timestamp_list(
                  QuillmateVector<QuillmateMetaData>{{uuid_a, at(3), {}}, {uuid_b, at(1), {}}})),
              (QuillmateVector<std::string>{"a3", "a3bis"}));
}

}  // namespace
}  // namespace quillmate::test
