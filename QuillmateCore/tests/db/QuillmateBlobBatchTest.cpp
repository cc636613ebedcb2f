// Many expansion blobs stored at once: one transaction that stores all of
// them or, when any row fails, none.
#include "QuillmateDBTestRecords.h"
#include "db/QuillmateDBBlobsRead.h"
#include "expansion/QuillmateBlobBatch.h"
#include "support/Compression.h"

namespace quillmate::test {
namespace {

class BlobBatchTest : public DatabaseTest {};

TEST_F(BlobBatchTest, AllContentsAreStoredOnceInTheirOrder) {
    const fs::path dir = folder("local");
    new_database(dir);
    QuillmateModel model = new_model();
    // Held in memory already: not written again, but its digest answered.
    model.expansions.try_emplace(internal::sha256("cached"),
                                 QuillmateExpansion{compress_string("cached")});
    const std::vector<std::string_view> contents{"one", "two", "one", "cached", ""};
    const auto digests = save_blobs_data(model, dir, contents, test_time());
    ASSERT_TRUE(digests);
    ASSERT_EQ(digests->size(), contents.size());
    for (std::size_t i = 0; i < contents.size(); ++i) {
        EXPECT_EQ((*digests)[i], internal::sha256(contents[i])) << i;
    }
    const db_handle db = open_database(dir, true);
    EXPECT_EQ(row_count(db, "expansion_blobs"), 3);
    EXPECT_EQ(load_blob_data_from_database(db, internal::sha256("two"), true), "two");
    EXPECT_EQ(load_blob_data_from_database(db, internal::sha256(""), true), "");
    EXPECT_FALSE(load_blob_data_from_database(db, internal::sha256("cached"), true));

    // Stored again with a new one: the stored rows stay as they are.
    const std::vector<std::string_view> again{"two", "three"};
    ASSERT_TRUE(save_blobs_data(model, dir, again, test_time(99)));
    EXPECT_EQ(row_count(open_database(dir, true), "expansion_blobs"), 4);
    const auto kept =
        load_blob_metadata_from_database(open_database(dir, true), internal::sha256("two"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->timestamp, test_time());
}

TEST_F(BlobBatchTest, ARowTheDatabaseRefusesLeavesNoneOfTheBatch) {
    const fs::path dir = folder("local");
    {
        const db_handle db = new_database(dir);
        ASSERT_EQ(exec(db,
                       "CREATE TRIGGER refuse BEFORE INSERT ON expansion_blobs "
                       "WHEN NEW.size = 6 BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
                  SQLITE_OK);
    }
    const QuillmateModel model = new_model();
    LogCapture log;
    const std::vector<std::string_view> contents{"one", "two", "refuse", "four"};
    EXPECT_FALSE(save_blobs_data(model, dir, contents, test_time()));
    EXPECT_EQ(log.lines_with("none saved"), 1u);
    EXPECT_EQ(row_count(open_database(dir, true), "expansion_blobs"), 0);

    // Nothing to open: refused as well.
    EXPECT_FALSE(save_blobs_data(model, root_ / "missing" / "nowhere", contents, test_time()));
}

}  // namespace
}  // namespace quillmate::test
