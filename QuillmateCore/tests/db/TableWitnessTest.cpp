// The witness of every table's rows, kept outside the table's own pages and
// index: a table emptied or changed by well-formed pages (which SQLite's own
// check passes) is found and counted, a file whose every row matches it is
// rebuilt after damage to an index, an older program's write leaves it
// lagging (never called damage) until a checked write makes it anew, and a
// restored backup takes the rules the damaged file still reads.
#include <fstream>

#include "QuillmateDBTestRecords.h"
#include "db/QuillmateDBRecordChecks.h"
#include "db/QuillmateDBRecovery.h"
#include "db/QuillmateDBTransaction.h"
#include "db/QuillmateDBWitness.h"

namespace quillmate::test {
namespace {

constexpr long long witness_page_size = 4096;

void witness_patch(const fs::path& file, long long page, const std::string& bytes) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp((page - 1) * witness_page_size);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string witness_empty_page(bool table) {
    std::string page(witness_page_size, '\0');
    page[0] = table ? '\x0D' : '\x0A';
    page[5] = '\x10';
    return page;
}

long long witness_root_page(const fs::path& file, std::string_view name) {
    const db_handle db = raw_connection(file);
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db.get(), "SELECT rootpage FROM sqlite_schema WHERE name = ?1;", -1, &raw,
                       nullptr);
    sqlite3_bind_text(raw, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    const long long page = sqlite3_step(raw) == SQLITE_ROW ? sqlite3_column_int64(raw, 0) : 0;
    sqlite3_finalize(raw);
    return page;
}

class TableWitnessTest : public DatabaseTest {
  protected:
    void TearDown() override {
        internal::forget_all_damage();
        DatabaseTest::TearDown();
    }

    // Two sets of twenty rules each, and a few settings, written as the
    // program writes them.
    fs::path make_base(std::string_view name) {
        const fs::path dir = folder(name);
        QuillmateModel model = new_model();
        QuillmateSet& first = add_set(model, "first");
        QuillmateSet& second = add_set(model, "second");
        for (int i = 0; i < 40; ++i) {
            add_rule(model, i % 2 == 0 ? first : second, "wx" + std::to_string(i),
                     "expansion " + std::to_string(i) + std::string(200, 'e'));
        }
        db_handle db = new_database(dir);
        EXPECT_TRUE(save_model_to_database(model, std::move(db)));
        write_settings(dir, 3);
        return dir;
    }

    static void write_settings(const fs::path& dir, int count) {
        db_handle db = open_database(dir, false);
        ASSERT_TRUE(db);
        for (int i = 0; i < count; ++i) {
            const std::string insert = "INSERT INTO settings(timestamp, key, value) VALUES (" +
                                       std::to_string(i) + ", 'witness" + std::to_string(i) +
                                       "', '\"on\"');";
            const std::array<std::string_view, 1> statements{insert};
            db = internal::run_transaction(std::move(db), statements);
            ASSERT_TRUE(db);
        }
    }

    static internal::witness_state witness_of(const fs::path& dir) {
        const db_handle db = raw_connection(get_database_path(dir));
        return internal::read_table_witness(db).state;
    }
};

TEST_F(TableWitnessTest, ATableEmptiedWithItsIndexIsFoundAndCountedAndNeverRebuilt) {
    struct Case {
        const char* table;
        const char* index;
        long long missing;  // records counted missing
    };
    const Case cases[] = {
        {"rules", "rules_idx", 40},
        {"sets", "sets_idx", 2},
        {"settings", "settings_idx", 3},
        {"expansion_blobs", "expansion_blobs_idx", 40},
    };
    const fs::path base = make_base("base");
    ASSERT_EQ(witness_of(base), internal::witness_state::current);
    ASSERT_TRUE(internal::check_database_file(get_database_path(base)));
    const std::string bytes = read_file(get_database_path(base));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        internal::forget_all_damage();
        const fs::path dir = folder(std::string{"case_"} + c.table);
        const fs::path file = get_database_path(dir);
        write_file(file, bytes);
        witness_patch(file, witness_root_page(file, c.table), witness_empty_page(true));
        witness_patch(file, witness_root_page(file, c.index), witness_empty_page(false));
        const std::string damaged = read_file(file);

        const auto checked = internal::check_database_file(file);
        ASSERT_FALSE(checked) << "a table emptied with its index passes no check";
        EXPECT_EQ(checked.error().code, QuillmateErrorCode::corrupt);
        const auto rebuilt = internal::rebuild_database_from_records(dir);
        ASSERT_FALSE(rebuilt);
        EXPECT_EQ(read_file(file), damaged) << "the file stays as it is";
        const auto listed = internal::damaged_databases();
        ASSERT_EQ(listed.size(), 1u);
        ASSERT_EQ(listed.front().unreadable_by_table.count(c.table), 1u)
            << listed.front().unreadable_reason;
        EXPECT_EQ(static_cast<long long>(listed.front().unreadable_by_table.at(c.table)), c.missing)
            << listed.front().unreadable_reason;
        EXPECT_TRUE(listed.front().unreadable_counted) << listed.front().unreadable_reason;
    }
}

TEST_F(TableWitnessTest, AFileWhoseEveryRowMatchesItsWitnessIsRebuiltAfterItsIndexIsEmptied) {
    const fs::path base = make_base("base");
    for (const char* index : {"rules_idx", "sets_idx", "settings_idx", "expansion_blobs_idx"}) {
        SCOPED_TRACE(index);
        internal::forget_all_damage();
        const fs::path dir = folder(std::string{"case_"} + index);
        const fs::path file = get_database_path(dir);
        fs::copy_file(get_database_path(base), file);
        witness_patch(file, witness_root_page(file, index), witness_empty_page(false));
        const auto rebuilt = internal::rebuild_database_from_records(dir);
        ASSERT_TRUE(rebuilt) << rebuilt.error().message;
        EXPECT_TRUE(rebuilt->witnessed);
        EXPECT_TRUE(internal::check_database_file(file));
        EXPECT_EQ(witness_of(dir), internal::witness_state::current);
    }
}

TEST_F(TableWitnessTest, AnOlderWritersRowsLeaveTheWitnessLaggingUntilACheckedWriteMakesItAnew) {
    const fs::path dir = make_base("base");
    const fs::path file = get_database_path(dir);
    {
        // A program that keeps no witness adds a row.
        const db_handle older = raw_connection(file);
        ASSERT_EQ(
            exec(older, "INSERT INTO settings(timestamp, key, value) VALUES (9, 'older', '1');"),
            SQLITE_OK);
    }
    EXPECT_EQ(witness_of(dir), internal::witness_state::lagging);
    EXPECT_TRUE(internal::check_database_file(file)) << "a lagging witness is no damage";
    // The next write, checked whole, makes it anew; then it is kept again.
    write_settings(dir, 1);
    EXPECT_EQ(witness_of(dir), internal::witness_state::current);
    EXPECT_TRUE(internal::check_database_file(file));
}

TEST_F(TableWitnessTest, ASettingsValueBrokenInPlaceIsFoundAndNotRebuilt) {
    const fs::path dir = make_base("base");
    const fs::path file = get_database_path(dir);
    std::string bytes = read_file(file);
    const auto at = bytes.find("\"on\"");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = '{';  // no longer JSON
    write_file(file, bytes);
    const auto checked = internal::check_database_file(file);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().message.find("settings"), std::string::npos)
        << checked.error().message;
    EXPECT_FALSE(internal::rebuild_database_from_records(dir));
    EXPECT_EQ(read_file(file), bytes);
}

TEST_F(TableWitnessTest, ARestoredBackupTakesTheRulesTheDamagedFileStillReads) {
    const fs::path dir = make_base("base");
    const fs::path file = get_database_path(dir);
    const fs::path backups = folder("backups");
    const fs::path backup = backups / "2026-01-01T00-00-00Z";
    fs::create_directories(backup);
    fs::copy_file(file, backup / "sets.qmdb");
    // A rule added after the backup, then the sets table emptied with its
    // index: the rules still read, their sets do not.
    {
        QuillmateModel model = load_whole(dir);
        ASSERT_FALSE(model.sets.empty());
        const QuillmateSet& set = model.sets.begin()->second;
        QuillmateModel added = new_model();
        QuillmateSet& same = added.sets.emplace(set.uuid, set).first->second;
        add_rule(added, same, "wxlate", "added after the backup");
        ASSERT_TRUE(save_model_to_database(added, open_database(dir, false)));
    }
    witness_patch(file, witness_root_page(file, "sets"), witness_empty_page(true));
    witness_patch(file, witness_root_page(file, "sets_idx"), witness_empty_page(false));
    ASSERT_FALSE(internal::check_database_file(file));
    const auto restored = internal::restore_newest_sound_backup(dir, backups);
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(restored->carried.rules, 1u);
    EXPECT_EQ(restored->carried.uncarried, 0u);
    EXPECT_TRUE(internal::check_database_file(file));
    const QuillmateModel model = load_whole(dir);
    EXPECT_EQ(model.sets.size(), 2u);
    std::size_t late = 0;
    for (const auto& [uuid, rule] : model.rules) {
        late += rule.abbreviation == "wxlate" ? 1 : 0;
    }
    EXPECT_EQ(late, 1u) << "the rule added after the backup is in the restored file";
}

}  // namespace
}  // namespace quillmate::test
