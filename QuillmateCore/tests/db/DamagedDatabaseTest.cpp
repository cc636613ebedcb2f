// Damaged database files, made by writing bytes straight into the file: a
// flipped byte inside a stored expansion is reported and never served, a
// save from a model holding good data repairs it (keeping the damaged file
// first), and a file with damaged pages is refused for writing and left as
// it was.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "QuillmateDBTestRecords.h"
#include "context/QuillmateContext.h"
#include "context/QuillmateDamageReport.h"
#include "db/QuillmateDBBlobsRead.h"
#include "db/QuillmateDBBlobsWrite.h"
#include "db/QuillmateDBRecordChecks.h"
#include "db/QuillmateDBRecovery.h"

namespace quillmate::test {
namespace {

std::string file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string text(size, '\0');
    for (char& c : text) {
        c = static_cast<char>('!' + generator() % 90);
    }
    return text;
}

class DamagedDatabaseTest : public DatabaseTest {
  protected:
    // A database holding one rule whose 2,000 bytes of text stay on disk
    // when loaded with the smallest preload; `model` keeps the good data.
    fs::path saved(QuillmateModel& model, std::string_view name) {
        QuillmateSet& set = add_set(model, "s");
        add_rule(model, set, "abbr", noise(2000, 7));
        const fs::path dir = folder(name);
        EXPECT_TRUE(save_model_to_database(model, new_database(dir)));
        return dir;
    }

    // Flips one byte in the middle of the stored (scrambled) bytes of the
    // blob, found by its bytes in the file.
    static void flip_blob_byte(const fs::path& dir) {
        std::string stored;
        {
            const db_handle db = raw_connection(get_database_path(dir));
            const std::string hex = query_text(db, "SELECT hex(data) FROM expansion_blobs;");
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
                stored.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            }
        }
        ASSERT_GT(stored.size(), 100u);
        std::string bytes = file_bytes(get_database_path(dir));
        const auto at = bytes.find(stored);
        ASSERT_NE(at, std::string::npos);
        bytes[at + stored.size() / 2] ^= 0x5A;
        write_file_bytes(get_database_path(dir), bytes);
    }

    // Overwrites the header of the first leaf page of the stored values.
    static void damage_first_values_leaf(const fs::path& dir) {
        long long page = 0;
        long long page_size = 0;
        {
            const db_handle db = raw_connection(get_database_path(dir));
            page = query_integer(db, "SELECT pageno FROM dbstat WHERE name = 'expansion_blobs' AND "
                                     "pagetype = 'leaf' ORDER BY pageno LIMIT 1;");
            page_size = query_integer(db, "PRAGMA page_size;");
        }
        ASSERT_GT(page, 1);
        std::string bytes = file_bytes(get_database_path(dir));
        for (std::size_t i = 0; i < 12; ++i) {
            bytes[static_cast<std::size_t>((page - 1) * page_size) + i] = static_cast<char>(0xEE);
        }
        write_file_bytes(get_database_path(dir), bytes);
    }

    // Overwrites the header of the root page of the rules table.
    static void damage_rules_page(const fs::path& dir) {
        long long page = 0;
        long long page_size = 0;
        {
            const db_handle db = raw_connection(get_database_path(dir));
            page = query_integer(db, "SELECT rootpage FROM sqlite_master WHERE name = 'rules';");
            page_size = query_integer(db, "PRAGMA page_size;");
        }
        ASSERT_GT(page, 1);
        std::string bytes = file_bytes(get_database_path(dir));
        const auto start = static_cast<std::size_t>((page - 1) * page_size);
        ASSERT_LT(start + 16, bytes.size());
        for (std::size_t i = 0; i < 12; ++i) {
            bytes[start + i] = static_cast<char>(0xEE);
        }
        write_file_bytes(get_database_path(dir), bytes);
    }
};

TEST_F(DamagedDatabaseTest, AFlippedByteInAStoredExpansionIsReportedAndNeverServed) {
    QuillmateModel good = new_model();
    const fs::path dir = saved(good, "a");
    flip_blob_byte(dir);

    const QuillmateModel loaded = load_whole(dir, expansion_preload_option::preload_256_bytes);
    ASSERT_EQ(loaded.rules.size(), 1u);
    const QuillmateRule& rule = loaded.rules.begin()->second;
    LogCapture log;
    const auto text = try_load_expansion_data_from_database(rule, loaded);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().code, QuillmateErrorCode::corrupt);
    EXPECT_NE(text.error().message.find("abbr"), std::string::npos);
    EXPECT_FALSE(load_expansion_data_from_database(rule, loaded));
    EXPECT_FALSE(load_compressed_expansion_data_from_database(rule, loaded));
    EXPECT_FALSE(load_blob_data_from_database(open_database(dir, true), rule.expansion_sha, true));
    // Found once, known after: the later reads answer from that, and say
    // nothing more of it.
    EXPECT_EQ(log.lines_with("abbr"), 1u);
    const auto again = try_load_expansion_data_from_database(rule, loaded);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), text.error());

    // Damage loaded into memory by a large preload is caught when served.
    const QuillmateModel preloaded = load_whole(dir);
    ASSERT_TRUE(preloaded.expansions.contains(rule.expansion_sha));
    const auto from_memory = try_load_expansion_data_from_database(rule, preloaded);
    ASSERT_FALSE(from_memory);
    EXPECT_EQ(from_memory.error().code, QuillmateErrorCode::corrupt);
}

TEST_F(DamagedDatabaseTest, ASaveFromAModelWithGoodDataRepairsTheDamagedBlob) {
    QuillmateModel good = new_model();
    const fs::path dir = saved(good, "a");
    flip_blob_byte(dir);

    {
        // A model that holds the damaged bytes does not write over them.
        LogCapture log;
        const QuillmateModel damaged = load_whole(dir);
        ASSERT_TRUE(save_model_to_database(damaged, open_database(dir, false)));
        EXPECT_EQ(log.lines_with("replaces"), 0u);
        const QuillmateRule& rule = damaged.rules.begin()->second;
        EXPECT_FALSE(load_expansion_data_from_database(
            rule, load_whole(dir, expansion_preload_option::preload_256_bytes)));
    }
    // The read above refused the value: before the repair the file is kept
    // next to it as the read found it.
    const std::string damaged_bytes = file_bytes(get_database_path(dir));
    LogCapture log;
    ASSERT_TRUE(save_model_to_database(good, open_database(dir, false)));
    EXPECT_EQ(log.lines_with("the save replaces it"), 1u);
    EXPECT_EQ(log.lines_with("a copy of it as it was is kept"), 1u);
    const auto damaged = internal::damaged_databases();
    const auto entry =
        std::ranges::find(damaged, get_database_path(dir).lexically_normal().string(),
                          &internal::damaged_database::path);
    ASSERT_NE(entry, damaged.end());
    EXPECT_EQ(file_bytes(entry->kept_copy), damaged_bytes);
    EXPECT_EQ(row_count(open_database(dir, true), "expansion_blobs"), 1);

    const QuillmateModel loaded = load_whole(dir, expansion_preload_option::preload_256_bytes);
    const QuillmateRule& rule = loaded.rules.begin()->second;
    const auto text = load_expansion_data_from_database(rule, loaded);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, noise(2000, 7));
    // An intact store is left alone, and one copy was enough.
    LogCapture quiet;
    ASSERT_TRUE(save_model_to_database(good, open_database(dir, false)));
    EXPECT_EQ(quiet.lines_with("replaces"), 0u);
    EXPECT_EQ(quiet.lines_with("is kept as"), 0u);
}

TEST_F(DamagedDatabaseTest, AFileWithADamagedRulesPageIsRefusedForWritingAndLeftAsItWas) {
    QuillmateModel good = new_model();
    const fs::path dir = saved(good, "a");
    damage_rules_page(dir);
    const std::string before = file_bytes(get_database_path(dir));

    LogCapture log;
    db_handle db = open_database(dir, false);
    EXPECT_FALSE(db);
    EXPECT_EQ(log.lines_with("is damaged and is not written to"), 1u);
    EXPECT_FALSE(save_model_to_database(good, std::move(db)));
    EXPECT_EQ(file_bytes(get_database_path(dir)), before);

    const db_handle raw = raw_connection(get_database_path(dir));
    const auto checked = internal::quick_check_database(raw);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, QuillmateErrorCode::corrupt);
    // An intact file passes the same check.
    EXPECT_TRUE(internal::quick_check_database(new_database(folder("b"))));
}

// Rules of two sets, stored as a save stores them (in no order of their
// sets): each loaded rule keeps the set it was stored with, and a
// row whose set was changed in the file, to the other set or to a UUID
// nobody wrote, is not read and counts as a damaged record.
TEST_F(DamagedDatabaseTest, ARuleRowMovedToAnotherSetIsRefusedAndTheOthersKeepTheirSets) {
    QuillmateModel model = new_model();
    const QuillmateUUID one = add_set(model, "one").uuid;
    const QuillmateUUID two = add_set(model, "two").uuid;
    std::map<std::string, QuillmateUUID> stored_set;
    for (int i = 0; i < 12; ++i) {
        const QuillmateUUID set = i % 2 == 0 ? one : two;
        const std::string abbreviation = "r" + std::to_string(i);
        add_rule(model, model.sets.at(set), abbreviation, "text " + abbreviation);
        stored_set.emplace(abbreviation, set);
    }
    const fs::path dir = folder("moved");
    ASSERT_TRUE(save_model_to_database(model, new_database(dir)));
    {
        const db_handle raw = raw_connection(get_database_path(dir));
        ASSERT_EQ(exec(raw, "UPDATE rules SET set_uuid = (SELECT set_uuid FROM rules WHERE "
                            "abbreviation = 'r1') WHERE abbreviation = 'r0';"),
                  SQLITE_OK);
        ASSERT_EQ(exec(raw, "UPDATE rules SET set_uuid = randomblob(16) WHERE abbreviation = 'r2';"),
                  SQLITE_OK);
    }

    const QuillmateModel loaded = load_whole(dir);
    EXPECT_EQ(loaded.rules.size(), 10u);
    for (const auto& [uuid, rule] : loaded.rules) {
        EXPECT_NE(rule.abbreviation, "r0");
        EXPECT_NE(rule.abbreviation, "r2");
        EXPECT_EQ(rule.set_uuid(), stored_set.at(rule.abbreviation)) << rule.abbreviation;
        EXPECT_EQ(rule.host_uuid(), model.host_uuid) << rule.abbreviation;
        EXPECT_FALSE(rule.extras.database_dir().empty()) << rule.abbreviation;
    }
    EXPECT_EQ(internal::damaged_records_seen(get_database_path(dir)), 2u);
}

// One page of stored expansions zeroed (the first, a middle or the last of
// them) withholds the values on it and no other: every read of many values
// (the preload by a scan and by a list of digests, the check of a load with
// and without the frames read ahead beside it) gives each value whose row
// still reads alone, and the check names exactly the others damaged.
TEST_F(DamagedDatabaseTest, AZeroedPageOfValuesWithholdsOnlyTheValuesOnIt) {
    constexpr int rules = 60;
    QuillmateModel model = new_model();
    QuillmateSet& set = add_set(model, "s");
    std::vector<Digest> all;
    for (int i = 0; i < rules; ++i) {
        all.push_back(
            add_rule(model, set, "page" + std::to_string(i), noise(300, 500 + i)).expansion_sha);
    }
    const fs::path pristine = folder("values pristine");
    ASSERT_TRUE(save_model_to_database(model, new_database(pristine)));
    std::vector<long long> leaves;
    long long page_size = 0;
    {
        const db_handle db = raw_connection(get_database_path(pristine));
        page_size = query_integer(db, "PRAGMA page_size;");
        const long long count = query_integer(
            db,
            "SELECT count(*) FROM dbstat WHERE name = 'expansion_blobs' AND pagetype = 'leaf';");
        for (long long i = 0; i < count; ++i) {
            leaves.push_back(
                query_integer(db,
                              "SELECT pageno FROM dbstat WHERE name = 'expansion_blobs' AND "
                              "pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET " +
                                  std::to_string(i) + ";"));
        }
    }
    ASSERT_GE(leaves.size(), 3u);
    const auto preload = expansion_preload_option::preload_16384_bytes;
    for (const std::size_t k : {std::size_t{0}, leaves.size() / 2, leaves.size() - 1}) {
        SCOPED_TRACE("leaf " + std::to_string(k + 1) + " of " + std::to_string(leaves.size()));
        const fs::path dir = folder("values " + std::to_string(k));
        fs::copy_file(get_database_path(pristine), get_database_path(dir),
                      fs::copy_options::overwrite_existing);
        std::string bytes = file_bytes(get_database_path(dir));
        std::fill_n(bytes.begin() + (leaves[k] - 1) * page_size, page_size, '\0');
        write_file_bytes(get_database_path(dir), bytes);
        // What the file still holds, each row read alone by its digest.
        QuillmateSHASet readable;
        {
            const db_handle raw = raw_connection(get_database_path(dir));
            sqlite3_stmt* alone = nullptr;
            ASSERT_EQ(
                sqlite3_prepare_v2(raw.get(), "SELECT data FROM expansion_blobs WHERE sha = ?1;",
                                   -1, &alone, nullptr),
                SQLITE_OK);
            for (const Digest& sha : all) {
                sqlite3_reset(alone);
                sqlite3_bind_blob(alone, 1, sha.bytes.data(), static_cast<int>(Digest::size()),
                                  SQLITE_STATIC);
                if (sqlite3_step(alone) == SQLITE_ROW) {
                    readable.insert(sha);
                }
            }
            sqlite3_finalize(alone);
        }
        ASSERT_GT(readable.size(), 0u);
        ASSERT_LT(readable.size(), all.size());
        const auto keys = [](const auto& map) {
            QuillmateSHASet shas;
            for (const auto& [sha, value] : map) {
                shas.insert(sha);
            }
            return shas;
        };
        const db_handle db = open_database(dir, true);

        // The preload of a load: a scan of the table.
        const auto loaded = load_model_update_from_database(db, new_model(), preload);
        ASSERT_TRUE(loaded) << "the load fails as a whole";
        EXPECT_EQ(keys(loaded->expansions), readable);
        // The preload of a few digests: one IN list, the unreadable first.
        QuillmateSHASet few;
        for (const Digest& sha : all) {
            if (!readable.contains(sha)) {
                few.insert(sha);
            }
        }
        for (const Digest& sha : all) {
            if (few.size() * 4 + 4 < all.size()) {
                few.insert(sha);
            }
        }
        QuillmateSHASet asked = few;
        const auto listed =
            internal::try_load_expansion_data_from_database(db, new_model(), asked, preload);
        ASSERT_TRUE(listed);
        QuillmateSHASet few_readable;
        for (const Digest& sha : few) {
            if (readable.contains(sha)) {
                few_readable.insert(sha);
            }
        }
        EXPECT_EQ(keys(*listed), few_readable);

        // The check of a load, alone and with the frames read ahead.
        for (const bool ahead : {false, true}) {
            SCOPED_TRACE(ahead ? "read ahead" : "check alone");
            internal::prescanned_expansion_frames frames;
            if (ahead) {
                frames = internal::prescan_expansion_frames(get_database_path(dir), 16384,
                                                            std::size_t{64} << 20);
                EXPECT_TRUE(frames.complete) << "the read ahead passes over the damaged page";
            }
            auto update = load_model_update_from_database(
                db, new_model(), expansion_preload_option::preload_nothing);
            ASSERT_TRUE(update);
            QuillmateSHASet sound;
            const auto damaged = internal::find_damaged_expansion_data(
                db, new_model(), *update,
                [&](const Digest& sha, std::string_view) { sound.insert(sha); },
                ahead ? &frames : nullptr, true);
            EXPECT_EQ(sound, readable);
            EXPECT_EQ(damaged.size() + readable.size(), all.size());
            for (const auto& [sha, reason] : damaged) {
                EXPECT_FALSE(readable.contains(sha)) << reason;
                EXPECT_NE(reason.find("cannot be read"), std::string::npos) << reason;
            }
        }

        // The file is not rebuilt (its values cannot all be copied), and
        // the structure check cannot count the values' table to its end;
        // the rules and sets are witnessed whole by their indexes, so the
        // person's account counts that none of them is missing.
        internal::forget_all_damage();
        ASSERT_FALSE(internal::rebuild_database_from_records(dir));
        const auto files = internal::damaged_databases();
        ASSERT_EQ(files.size(), 1u);
        ASSERT_FALSE(files.front().unreadable_reason.empty());
        internal::QuillmateContext context;
        context.model = model;
        const internal::records_missed missed = internal::records_missed_of(context, files.front());
        EXPECT_TRUE(missed.counted);
        EXPECT_EQ(missed.rules, 0u);
        EXPECT_EQ(missed.sets, 0u);
        internal::forget_all_damage();
    }
}

// The damage account as the calls answer it counts from a copy of the
// model's few fields taken at the call (the calls' lock is held only for
// the copy): it says what the model itself says, and follows each change of
// the model and each new damage note at once.
TEST_F(DamagedDatabaseTest, DamageAccountFromTheModelsCopyFollowsEveryChange) {
    internal::forget_all_damage();
    const fs::path file = folder("account") / "sets.qmdb";
    internal::QuillmateContext context;
    QuillmateModel& model = context.model;
    model = new_model();
    const QuillmateSet kept = add_set(model, "kept");
    const QuillmateSet gone = add_set(model, "gone");
    QuillmateRule& a = add_rule(model, kept, "a", "text of a");
    QuillmateRule& b = add_rule(model, kept, "b", "text of b");
    QuillmateRule& c = add_rule(model, gone, "c", "text of c");
    QuillmateRule& d = add_rule(model, kept, "d", "text of d");
    // a's and b's values are refused and not in memory; d's newest version
    // cannot be read; the set of c is missing.
    for (const QuillmateRule* refused : {&a, &b}) {
        internal::note_damaged_value(file, refused->expansion_sha);
        model.expansions.erase(refused->expansion_sha);
    }
    internal::note_damaged_records(file, "rules", 1, "d\tdamaged");
    internal::note_damaged_version(file, "rules", d.uuid, d.timestamp + std::chrono::seconds(1));
    model.sets.erase(gone.uuid);

    struct Counts {
        std::int64_t served_empty, missing_rules, missing_sets, missing_set_rules;
    };
    const auto counts_of = [](const boost::json::array& files) {
        EXPECT_EQ(files.size(), 1u);
        if (files.empty()) {
            return Counts{-1, -1, -1, -1};
        }
        const boost::json::object& entry = files.front().as_object();
        const auto count = [&entry](const char* key) {
            return entry.at(key).to_number<std::int64_t>();
        };
        return Counts{count("damaged_value_rules"), count("missing_rules"), count("missing_sets"),
                      count("missing_set_rules")};
    };
    const auto check = [&](const char* step, Counts expected) {
        SCOPED_TRACE(step);
        internal::damage_account account = internal::damage_account_of_files();
        internal::copy_model_for_damage_account(context, account);
        const boost::json::array copied = internal::damaged_databases_json(
            internal::model_of_damage_account(account), account, boost::json::storage_ptr{});
        const boost::json::array live =
            internal::damaged_databases_json(context, boost::json::storage_ptr{});
        EXPECT_EQ(boost::json::serialize(copied), boost::json::serialize(live));
        const Counts counts = counts_of(copied);
        EXPECT_EQ(counts.served_empty, expected.served_empty);
        EXPECT_EQ(counts.missing_rules, expected.missing_rules);
        EXPECT_EQ(counts.missing_sets, expected.missing_sets);
        EXPECT_EQ(counts.missing_set_rules, expected.missing_set_rules);
    };
    check("as found", {2, 1, 1, 1});
    a.deleted = true;
    check("a rule served empty deleted", {1, 1, 1, 1});
    a.deleted = false;
    check("and restored", {2, 1, 1, 1});
    QuillmateRule& e = add_rule(model, kept, "e", "text of a");
    model.expansions.erase(e.expansion_sha);
    check("a rule added with a refused value", {3, 1, 1, 1});
    model.expansions.try_emplace(b.expansion_sha, QuillmateExpansion{"text of b"});
    check("a refused value held in memory again", {2, 1, 1, 1});
    c.deleted = true;
    check("the rule under the missing set deleted", {2, 1, 0, 0});
    internal::note_damaged_value(file, d.expansion_sha);
    model.expansions.erase(d.expansion_sha);
    check("one more value refused", {3, 1, 0, 0});
    d.timestamp += std::chrono::seconds(2);
    check("the rule whose version was lost saved anew", {3, 0, 0, 0});
    internal::forget_all_damage();
}

// The frames read and checked ahead, beside the records' load, give the
// check the same answer as its own read of the table: a value that fails
// its digest is damaged, a page that cannot be read is passed over (the
// check reads its values itself and counts them damaged), and a value
// written after the read ahead is read from the file.
TEST_F(DamagedDatabaseTest, FramesReadAheadAnswerAsTheChecksOwnRead) {
    struct Case {
        const char* name;
        bool swap_two_values;   // one row holds another row's frame
        bool damage_a_page;     // the first leaf of the values unreadable
        bool add_after_read;    // a rule stored after the read ahead
        bool complete;          // the read ahead finished
        std::size_t damaged;    // values counted damaged (SIZE_MAX: some)
    };
    const Case cases[] = {
        {"sound", false, false, false, true, 0},
        {"a value swapped", true, false, false, true, 1},
        {"a value written after the read ahead", false, false, true, true, 0},
        {"an unreadable page", false, true, false, true, SIZE_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuillmateModel model = new_model();
        QuillmateSet& set = add_set(model, "s");
        for (int i = 0; i < 30; ++i) {
            add_rule(model, set, "ahead" + std::to_string(i), noise(c.damage_a_page ? 3000 : 40, 300 + i));
        }
        const fs::path dir = folder(std::string("ahead ") + c.name);
        ASSERT_TRUE(save_model_to_database(model, new_database(dir)));
        if (c.swap_two_values) {
            const db_handle raw = raw_connection(get_database_path(dir));
            ASSERT_EQ(exec(raw, "UPDATE expansion_blobs SET data = (SELECT data FROM expansion_blobs "
                                "WHERE rowid = (SELECT min(rowid) FROM expansion_blobs)) WHERE rowid = "
                                "(SELECT max(rowid) FROM expansion_blobs);"),
                      SQLITE_OK);
        }
        if (c.damage_a_page) {
            ASSERT_NO_FATAL_FAILURE(damage_first_values_leaf(dir));
        }
        const internal::prescanned_expansion_frames ahead =
            internal::prescan_expansion_frames(get_database_path(dir), 16384, std::size_t{64} << 20);
        EXPECT_EQ(ahead.complete, c.complete);
        if (c.add_after_read) {
            add_rule(model, set, "later", noise(40, 999));
            ASSERT_TRUE(save_model_to_database(model, open_database(dir, false)));
        }
        const std::size_t rules = c.add_after_read ? 31u : 30u;
        const db_handle db = open_database(dir, true);
        auto update = load_model_update_from_database(db, new_model(), expansion_preload_option::preload_nothing);
        ASSERT_TRUE(update);
        ASSERT_EQ(update->rules.size(), rules);
        std::size_t sound = 0;
        const auto damaged = internal::find_damaged_expansion_data(
            db, new_model(), *update, [&](const Digest&, std::string_view) { ++sound; }, &ahead);
        if (c.damaged == SIZE_MAX) {
            EXPECT_GT(damaged.size(), 0u);
        } else {
            EXPECT_EQ(damaged.size(), c.damaged);
        }
        EXPECT_EQ(damaged.size() + sound, rules) << "every value is either sound or counted damaged";
    }
}

}  // namespace
}  // namespace quillmate::test
