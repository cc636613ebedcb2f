// The expansion blob store through real files: data written once per
// digest, copied byte for byte from the database a rule came from (also
// from more folders than one connection can attach), read back by digest,
// by rule and up to the preload limits.
#include <random>
#include <sstream>

#include "QuillmateDBTestRecords.h"
#include "db/QuillmateDBBlobsRead.h"
#include "db/QuillmateDBBlobsWrite.h"

namespace quillmate::test {
namespace {

// Text that does not compress below the preload limits.
std::string blob_noise(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string text(size, '\0');
    for (char& c : text) {
        c = static_cast<char>('!' + generator() % 90);
    }
    return text;
}

// The lines of a blob store dump in digest order (the dump's own order).
std::string sorted_lines(const std::string& dump) {
    std::vector<std::string> lines;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line + "\n");
    }
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const auto& line : lines) {
        sorted += line;
    }
    return sorted;
}

class BlobsTest : public DatabaseTest {
  protected:
    // A database in `name` holding `count` rules of one set, each with its
    // own expansion of `size` bytes; returns the folder.
    fs::path source_database(std::string_view name, int count, std::size_t size, unsigned seed) {
        QuillmateModel model = new_model();
        QuillmateSet& set = add_set(model, name);
        for (int i = 0; i < count; ++i) {
            add_rule(model, set, std::string{name} + std::to_string(i),
                     blob_noise(size, seed * 1000 + static_cast<unsigned>(i)));
        }
        const fs::path dir = folder(name);
        EXPECT_TRUE(save_model_to_database(model, new_database(dir)));
        return dir;
    }

    // Writes rows of arbitrary stored bytes (so their stored length is
    // exact) in one transaction.
    void store_rows(const fs::path& dir, const std::vector<std::string>& data,
                    std::vector<Digest>& shas) {
        std::vector<internal::expansion_blob_row> rows;
        for (const std::string& bytes : data) {
            rows.push_back({internal::sha256(bytes), test_time(), bytes.size(), bytes});
            shas.push_back(rows.back().sha);
        }
        const std::array inserts{internal::make_expansion_blobs_bound_insert(rows)};
        EXPECT_TRUE(internal::run_transaction(new_database(dir), {}, {}, inserts));
    }
};

TEST_F(BlobsTest, DataIsCopiedByteForByteFromTheFoldersRulesCameFrom) {
    // Expansions above the preload limit stay on disk, so the save must copy.
    const fs::path a = source_database("a", 3, 2000, 1);
    const fs::path b = source_database("b", 2, 2000, 2);
    QuillmateModel model = load_whole(a, expansion_preload_option::preload_256_bytes);
    const QuillmateModel from_b = load_whole(b, expansion_preload_option::preload_256_bytes);
    ASSERT_TRUE(model.expansions.empty());
    for (const auto& [uuid, rule] : from_b.rules) {
        model.rules.emplace(uuid, rule);
    }

    const fs::path target = folder("target");
    db_handle db = save_model_to_database(model, new_database(target));
    ASSERT_TRUE(db);
    EXPECT_EQ(row_count(db, "expansion_blobs"), 5);
    EXPECT_EQ(blob_store_dump(db), sorted_lines(blob_store_dump(open_database(a, true)) +
                                                blob_store_dump(open_database(b, true))));
    // And the target reads back the rules' original content.
    db.reset();
    const QuillmateModel loaded = load_whole(target);
    for (const auto& [uuid, rule] : loaded.rules) {
        const auto content = load_expansion_data_from_database(rule, loaded);
        ASSERT_TRUE(content);
        EXPECT_EQ(internal::sha256(*content), rule.expansion_sha);
    }
}

TEST_F(BlobsTest, MoreSourceFoldersThanAttachmentsStillCopyEveryBlob) {
    QuillmateModel model = new_model();
    std::string expected;
    for (int i = 0; i < 12; ++i) {
        const fs::path dir = source_database("src" + std::to_string(i), 1, 1000, 10 + i);
        const QuillmateModel loaded = load_whole(dir, expansion_preload_option::preload_256_bytes);
        for (const auto& [uuid, rule] : loaded.rules) {
            model.rules.emplace(uuid, rule);
        }
        expected += blob_store_dump(open_database(dir, true));
    }
    ASSERT_EQ(internal::get_database_max_attach_count(new_database(folder("probe"))), 10);

    LogCapture log;
    db_handle db = save_model_to_database(model, new_database(folder("target")));
    ASSERT_TRUE(db);
    EXPECT_EQ(row_count(db, "expansion_blobs"), 12);
    EXPECT_EQ(blob_store_dump(db), sorted_lines(expected));
    EXPECT_EQ(log.lines_with("beyond the attachment limit"), 2u);
}

TEST_F(BlobsTest, PlanWritesMemoryRowsOnceAndReportsMissingData) {
    QuillmateModel model = new_model();
    QuillmateSet& set = add_set(model, "s");
    const QuillmateRule& first = add_rule(model, set, "one", "same");
    add_rule(model, set, "two", "same");
    QuillmateRule& deleted = add_rule(model, set, "gone", "gone");
    deleted.deleted = true;
    model.expansions.erase(deleted.expansion_sha);
    QuillmateRule& lost = add_rule(model, set, "lost", "lost");
    lost.extras.set_database_dir(folder("empty").string());
    QuillmateRule& lost_too = add_rule(model, set, "lost too", "lost");
    lost_too.extras.set_database_dir(folder("empty").string());
    model.expansions.erase(lost.expansion_sha);
    const QuillmateRule& known = add_rule(model, set, "known", "known");

    QuillmateSHASet stored{known.expansion_sha};
    LogCapture log;
    const auto plan = internal::make_expansion_blobs_insert(model, stored, 10);
    ASSERT_EQ(plan.rows.size(), 1u);
    EXPECT_EQ(plan.rows[0].sha, first.expansion_sha);
    EXPECT_EQ(plan.rows[0].size, 4u);
    EXPECT_EQ(plan.rows[0].timestamp, plan.timestamp);
    EXPECT_TRUE(plan.source_paths.empty());
    EXPECT_TRUE(stored.contains(first.expansion_sha));
    EXPECT_FALSE(stored.contains(lost.expansion_sha));
    EXPECT_EQ(log.lines_with("expansion data could not be loaded"), 2u);

    const auto empty_plan = internal::make_expansion_blobs_insert(new_model(), stored, 10);
    EXPECT_EQ(empty_plan.timestamp, TimeStamp{});
    EXPECT_TRUE(empty_plan.rows.empty());
}

TEST_F(BlobsTest, SavingOneBlobKeepsTheFirstRowAndRefusesOversizedData) {
    const fs::path dir = folder("a");
    const std::string frame = compress_string("content");
    const Digest sha = internal::sha256("content");
    db_handle db = save_blob_data_to_database(new_database(dir), sha, test_time(), 7, frame);
    ASSERT_TRUE(db);
    db = save_blob_data_to_database(std::move(db), sha, test_time(99), 7, frame);
    ASSERT_TRUE(db);
    const auto metadata = load_blob_metadata_from_database(db, sha);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->timestamp, test_time());
    EXPECT_EQ(metadata->size, 7);
    EXPECT_EQ(metadata->data_size, static_cast<std::int64_t>(frame.size()));
    EXPECT_EQ(load_blob_data_from_database(db, sha, false), frame);
    EXPECT_EQ(load_blob_data_from_database(db, sha, true), "content");

    sqlite3_limit(db.get(), SQLITE_LIMIT_LENGTH, 100);
    LogCapture log;
    const std::string big(101, 'x');
    EXPECT_FALSE(
        save_blob_data_to_database(std::move(db), internal::sha256(big), test_time(), 101, big));
    EXPECT_EQ(log.lines_with("too big"), 1u);
    EXPECT_EQ(row_count(open_database(dir, true), "expansion_blobs"), 1);
}

TEST_F(BlobsTest, PreloadLimitsHoldAtTheirExactBoundaries) {
    const fs::path dir = folder("a");
    std::vector<Digest> shas;
    store_rows(dir,
               {std::string(256, 'a'), std::string(257, 'b'), std::string(1024, 'c'),
                std::string(1025, 'd'), std::string{}},
               shas);
    const db_handle db = open_database(dir, true);
    const QuillmateModel model = new_model();
    struct Case {
        expansion_preload_option option;
        std::size_t loaded;
    };
    const Case cases[] = {
        {expansion_preload_option::preload_256_bytes, 2},
        {expansion_preload_option::preload_1024_bytes, 4},
        {expansion_preload_option::preload_16384_bytes, 5},
        {expansion_preload_option::preload_nothing, 0},
        {static_cast<expansion_preload_option>(7), 1},
    };
    for (const Case& c : cases) {
        QuillmateSHASet wanted(shas.begin(), shas.end());
        const auto loaded = load_expansion_data_from_database(db, model, wanted, c.option);
        EXPECT_EQ(loaded.size(), c.loaded) << static_cast<int>(c.option);
    }
    QuillmateSHASet wanted(shas.begin(), shas.end());
    const auto small = load_expansion_data_from_database(
        db, model, wanted, expansion_preload_option::preload_256_bytes);
    EXPECT_EQ(small.at(shas[0]).data, std::string(256, 'a'));
    EXPECT_FALSE(small.contains(shas[1]));
}

// Large values fill a batch of read rows by their bytes before its count
// of rows: every value asked for still arrives whole, and the one not asked
// for is not kept.
TEST_F(BlobsTest, LargeValuesArriveWholeAndOnlyWhenAskedFor) {
    const fs::path dir = folder("a");
    std::vector<std::string> data;
    for (unsigned i = 0; i < 7; ++i) {
        data.push_back(blob_noise(i % 2 == 0 ? 600'000 : 100, i));
    }
    std::vector<Digest> shas;
    store_rows(dir, data, shas);
    const db_handle db = open_database(dir, true);
    QuillmateSHASet wanted(shas.begin(), shas.end());
    wanted.erase(shas[2]);
    const auto loaded = load_expansion_data_from_database(
        db, new_model(), wanted, expansion_preload_option::preload_1048576_bytes);
    ASSERT_EQ(loaded.size(), 6u);
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i == 2) {
            EXPECT_FALSE(loaded.contains(shas[i]));
        } else {
            ASSERT_TRUE(loaded.contains(shas[i])) << i;
            EXPECT_EQ(loaded.at(shas[i]).data, data[i]) << i;
        }
    }
}

TEST_F(BlobsTest, LongDigestListsGiveTheSameResultsAsShortOnes) {
    const fs::path dir = folder("a");
    std::vector<std::string> data;
    for (int i = 0; i < 10002; ++i) {
        data.push_back(i % 1000 == 0 ? std::string(300, 'x') + std::to_string(i)
                                     : std::to_string(i));
    }
    std::vector<Digest> shas;
    store_rows(dir, data, shas);
    const db_handle db = open_database(dir, true);
    QuillmateModel model = new_model();
    // The model already holds one digest: it is neither asked for nor loaded.
    model.expansions.emplace(shas[5], QuillmateExpansion{"held"});

    // 10,000 digests left after the held one: one IN list.
    QuillmateSHASet short_list(shas.begin(), shas.begin() + 10001);
    const auto by_list = load_expansion_data_from_database(
        db, model, short_list, expansion_preload_option::preload_256_bytes);
    EXPECT_EQ(short_list.size(), 10000u);
    // 10,001 digests left: one scan filtered in memory.
    QuillmateSHASet long_list(shas.begin(), shas.begin() + 10002);
    const auto by_scan = load_expansion_data_from_database(
        db, model, long_list, expansion_preload_option::preload_256_bytes);
    EXPECT_EQ(long_list.size(), 10001u);

    EXPECT_EQ(by_list.size(), 10000u - 11u);
    EXPECT_EQ(by_scan.size(), by_list.size() + 1);
    for (const auto& [sha, expansion] : by_list) {
        ASSERT_TRUE(by_scan.contains(sha));
        EXPECT_EQ(by_scan.at(sha).data, expansion.data);
    }
    EXPECT_FALSE(by_scan.contains(shas[5]));
    EXPECT_FALSE(by_scan.contains(shas[1000]));
    // A few digests of a large table go by a short IN list, with the same result.
    QuillmateSHASet few{shas[1], shas[2], shas[1000], shas[10001]};
    const auto by_few = load_expansion_data_from_database(
        db, model, few, expansion_preload_option::preload_256_bytes);
    ASSERT_EQ(by_few.size(), 3u);
    for (const auto& [sha, expansion] : by_few) {
        EXPECT_EQ(by_scan.at(sha).data, expansion.data);
    }

    // Stored digests: a long request also names digests not asked for.
    EXPECT_EQ(load_blob_shas_from_database(db, std::span{shas.data(), 3}).size(), 3u);
    EXPECT_EQ(load_blob_shas_from_database(db, std::span{shas.data(), 10001}).size(), 10002u);
    EXPECT_TRUE(load_blob_shas_from_database(db, std::span<const Digest>{}).empty());
    EXPECT_EQ(load_blob_metadata_from_database(db, std::span<const Digest>{}).size(), 10002u);
}

TEST_F(BlobsTest, OneRuleReadsItsDataFromItsOwnDatabase) {
    const fs::path dir = source_database("a", 1, 2000, 3);
    const QuillmateModel loaded = load_whole(dir, expansion_preload_option::preload_256_bytes);
    ASSERT_EQ(loaded.rules.size(), 1u);
    QuillmateRule rule = loaded.rules.begin()->second;
    const auto content = load_expansion_data_from_database(rule, loaded);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->size(), 2000u);
    EXPECT_EQ(internal::sha256(*content), rule.expansion_sha);

    LogCapture log;
    rule.extras.set_placement(rule_placement_none());
    EXPECT_FALSE(load_compressed_expansion_data_from_database(rule, loaded));
    EXPECT_EQ(log.lines_with("has no underlying database path"), 1u);
    rule.extras.set_database_dir(folder("nothing here").string());
    EXPECT_FALSE(load_compressed_expansion_data_from_database(rule, loaded));
    EXPECT_EQ(log.lines_with("cannot open the underlying database"), 1u);
}

TEST(BlobsSql, DigestListsAreBlobLiterals) {
    const std::vector<Digest> none;
    EXPECT_EQ(internal::to_sha_list(none), " WHERE sha IN ()");
    Digest a;
    a.bytes.fill(0xAB);
    const std::vector<Digest> two{a, Digest{}};
    std::string ab;
    for (int i = 0; i < 32; ++i) {
        ab += "ab";
    }
    EXPECT_EQ(internal::to_sha_list(two),
              " WHERE sha IN (X'" + ab + "',X'" + std::string(64, '0') + "')");
}

}  // namespace
}  // namespace quillmate::test
