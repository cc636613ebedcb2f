// A database file that fails SQLite's structure check: damage that leaves
// every record readable and provably whole (the sets' index, whose rows the
// rules name; the free-page list) is rebuilt from the records when the file
// is opened for writing, losing nothing and keeping the damaged file aside;
// damage in a table, or in the only witness of one (the rules' index), leaves
// the file as it was. A file beyond rebuilding gets the newest backup that opens, the
// damaged one kept aside.
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>

#include <spdlog/sinks/base_sink.h>

#include "QuillmateDBTestRecords.h"
#include "db/QuillmateDBBackups.h"
#include "db/QuillmateDBCheckStop.h"
#include "db/QuillmateDBRecordChecks.h"
#include "db/QuillmateDBRecovery.h"
#include "support/DateTime.h"

namespace quillmate::test {
namespace {

std::string recovery_file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void patch_file(const fs::path& file, long long offset, const std::string& bytes) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(offset);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites the page header of the b-tree that `where` names in sqlite_master.
void damage_root_page(const fs::path& file, const std::string& where) {
    long long page = 0;
    long long page_size = 0;
    {
        const db_handle db = raw_connection(file);
        page = query_integer(db, "SELECT rootpage FROM sqlite_master WHERE " + where + " LIMIT 1;");
        page_size = query_integer(db, "PRAGMA page_size;");
    }
    ASSERT_GT(page, 1) << where;
    patch_file(file, (page - 1) * page_size, std::string(12, '\xEE'));
}

std::set<std::string> abbreviations_in(const fs::path& dir) {
    std::set<std::string> found;
    for (const auto& [uuid, rule] : load_whole(dir).rules) {
        found.insert(std::string{rule.abbreviation});
    }
    return found;
}

class DatabaseRecoveryTest : public DatabaseTest {
  protected:
    void TearDown() override {
        internal::forget_all_damage();
        DatabaseTest::TearDown();
    }

    // A database of 300 rules: each table and index spans several pages.
    fs::path saved(std::string_view name) {
        QuillmateModel model = new_model();
        QuillmateSet& set = add_set(model, "s");
        for (int i = 0; i < 300; ++i) {
            add_rule(model, set, "abbr" + std::to_string(i), "expansion number " + std::to_string(i));
        }
        const fs::path dir = folder(name);
        EXPECT_TRUE(save_model_to_database(model, new_database(dir)));
        return dir;
    }

    // The files beside the database whose names start like a set-aside one.
    static std::vector<fs::path> set_aside_files(const fs::path& dir) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().filename().string().starts_with("sets.qmdb.set-aside-")) {
                files.push_back(entry.path());
            }
        }
        return files;
    }
};

TEST_F(DatabaseRecoveryTest, AWriteRebuildsAFileWhoseRecordsAllReadAndLeavesOtherDamageAlone) {
    struct Case {
        const char* damage;
        std::function<void(const fs::path& file)> apply;
        bool rebuilt;
    };
    const Case cases[] = {
        {"the sets' index page",
         [](const fs::path& file) {
             damage_root_page(file, "type = 'index' AND tbl_name = 'sets'");
         },
         true},
        {"the rules' index page: the witness of the rows proves every rule",
         [](const fs::path& file) {
             damage_root_page(file, "type = 'index' AND tbl_name = 'rules'");
         },
         true},
        {"the free-page list pointing far beyond the file",
         [](const fs::path& file) {
             patch_file(file, 32, std::string("\x7f\xff\xff\xff\x00\x00\x00\x05", 8));
         },
         true},
        {"the rules table's root page",
         [](const fs::path& file) { damage_root_page(file, "type = 'table' AND name = 'rules'"); },
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        const fs::path dir = saved("case" + std::to_string(n++));
        const std::set<std::string> before = abbreviations_in(dir);
        ASSERT_EQ(before.size(), 300u);
        const fs::path file = get_database_path(dir);
        c.apply(file);
        ASSERT_FALSE(internal::check_database_file(file));
        const std::string damaged = recovery_file_bytes(file);

        const db_handle db = open_database(dir, false);
        EXPECT_EQ(bool(db), c.rebuilt);
        const std::vector<fs::path> aside = set_aside_files(dir);
        if (!c.rebuilt) {
            EXPECT_TRUE(aside.empty());
            EXPECT_EQ(recovery_file_bytes(file), damaged) << "a file beyond rebuilding is left as it was";
            continue;
        }
        EXPECT_TRUE(internal::check_database_file(file));
        EXPECT_EQ(abbreviations_in(dir), before);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(recovery_file_bytes(aside[0]), damaged);
        const auto listed = internal::damaged_databases();
        const auto entry = std::ranges::find(listed, file.lexically_normal().string(),
                                             &internal::damaged_database::path);
        ASSERT_NE(entry, listed.end());
        EXPECT_EQ(entry->rebuilt_set_aside, aside[0].string());
    }
}

// The program ends: a check of the file stops and judges nothing. A damaged
// file is neither rebuilt, set aside nor counted as unreadable (reads go on),
// and once checks run again it is rebuilt as ever.
TEST_F(DatabaseRecoveryTest, AStoppedCheckLeavesTheFileAsItIsAndJudgesNothing) {
    const fs::path sound = saved("sound");
    const fs::path dir = saved("damaged");
    const fs::path file = get_database_path(dir);
    damage_root_page(file, "type = 'index' AND tbl_name = 'sets'");
    const std::string damaged = recovery_file_bytes(file);

    internal::stop_file_checks(true);
    const auto checked = internal::check_database_file(file);
    const auto rebuilt = internal::rebuild_database_from_records(dir);
    const auto written = internal::try_open_database(dir, false);
    const bool read = bool(open_database(sound, true));
    internal::stop_file_checks(false);

    ASSERT_FALSE(checked);
    ASSERT_FALSE(rebuilt);
    ASSERT_FALSE(written);
    for (const QuillmateError& refused : {checked.error(), rebuilt.error(), written.error()}) {
        EXPECT_EQ(refused.code, QuillmateErrorCode::cancelled) << refused.message;
    }
    EXPECT_TRUE(read) << "reads need no check";
    EXPECT_EQ(recovery_file_bytes(file), damaged);
    EXPECT_TRUE(set_aside_files(dir).empty());
    EXPECT_TRUE(internal::damaged_databases().empty());

    EXPECT_TRUE(open_database(dir, false));
    EXPECT_EQ(set_aside_files(dir).size(), 1u);
    EXPECT_EQ(abbreviations_in(dir).size(), 300u);
}

// The program ends while a rebuild that could not copy the file counts what
// is lost (it reads every table again, seconds on a large base): the count
// stops and judges nothing, so that the end does not wait for it. The file
// stays as it is and no damage is noted; the next start counts again.
TEST_F(DatabaseRecoveryTest, AStopWhileTheLossIsCountedEndsTheCountAndJudgesNothing) {
    // Stops the checks the moment the copy is found to fail, on the
    // rebuild's own thread: what follows is the count.
    class stop_at_failed_copy : public spdlog::sinks::base_sink<std::mutex> {
      protected:
        void sink_it_(const spdlog::details::log_msg& message) override {
            if (std::string_view{message.payload.data(), message.payload.size()}.find(
                    "cannot be read whole") != std::string_view::npos) {
                internal::stop_file_checks(true);
            }
        }
        void flush_() override {}
    };
    const fs::path dir = saved("host");
    const fs::path file = get_database_path(dir);
    damage_root_page(file, "type = 'table' AND name = 'rules'");
    const std::string damaged = recovery_file_bytes(file);

    const auto stopper = std::make_shared<stop_at_failed_copy>();
    internal::core_logger()->sinks().push_back(stopper);
    const auto rebuilt = internal::rebuild_database_from_records(dir);
    std::erase(internal::core_logger()->sinks(), stopper);
    const bool stopped = internal::file_checks_stopped();
    internal::stop_file_checks(false);

    ASSERT_TRUE(stopped) << "the copy did not fail as the damage should make it";
    ASSERT_FALSE(rebuilt);
    EXPECT_EQ(rebuilt.error().code, QuillmateErrorCode::cancelled) << rebuilt.error().message;
    EXPECT_TRUE(internal::damaged_databases().empty()) << "a count cut short is no account";
    EXPECT_EQ(recovery_file_bytes(file), damaged);
    EXPECT_TRUE(set_aside_files(dir).empty());

    // Counted whole once checks run again.
    const auto refused = internal::rebuild_database_from_records(dir);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, QuillmateErrorCode::corrupt);
    EXPECT_EQ(internal::damaged_databases().size(), 1u);
}

// A file found beyond rebuilding is refused at once while it stays as it
// was: no write checks it and tries to rebuild it again (seconds on a large
// file). A file put in its place is judged anew.
TEST_F(DatabaseRecoveryTest, AFileFoundUnreadableIsRefusedAtOnceUntilItIsReplaced) {
    const fs::path dir = saved("host");
    const fs::path file = get_database_path(dir);
    const std::string sound = recovery_file_bytes(file);
    damage_root_page(file, "type = 'table' AND name = 'rules'");
    ASSERT_FALSE(open_database(dir, false));
    {
        const LogCapture log;
        const auto refused = internal::try_open_database(dir, false);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, QuillmateErrorCode::corrupt);
        EXPECT_EQ(log.lines_with("is damaged and is not written to"), 0u) << ::testing::PrintToString(log.lines());
        EXPECT_EQ(log.lines_with("would not hold every record"), 0u) << ::testing::PrintToString(log.lines());
    }
    const fs::path replacement = dir / "replacement";
    {
        std::ofstream out(replacement, std::ios::binary);
        out.write(sound.data(), static_cast<std::streamsize>(sound.size()));
    }
    fs::rename(replacement, file);
    EXPECT_TRUE(open_database(dir, false));
    EXPECT_EQ(abbreviations_in(dir).size(), 300u);
}

TEST_F(DatabaseRecoveryTest, TheNewestBackupThatOpensReplacesAFileBeyondRebuilding) {
    const fs::path dir = saved("host");
    const fs::path backups = folder("backups");
    const TimeStamp now = current_time_stamp();
    // Yesterday's backup is sound, today's is damaged itself.
    ASSERT_TRUE(internal::create_backup_database(open_database(dir, true), backups,
                                                 now - std::chrono::hours{24}));
    ASSERT_TRUE(internal::create_backup_database(open_database(dir, true), backups, now));
    const std::vector<fs::path> copies = internal::backup_databases_newest_first(backups);
    ASSERT_EQ(copies.size(), 2u);
    patch_file(copies[0], 0, "SQLite format 2");

    const fs::path file = get_database_path(dir);
    damage_root_page(file, "type = 'table' AND name = 'rules'");
    const std::string damaged = recovery_file_bytes(file);
    ASSERT_FALSE(internal::rebuild_database_from_records(dir));

    const auto restored = internal::restore_newest_sound_backup(dir, backups);
    ASSERT_TRUE(restored) << restored.error().message;
    EXPECT_EQ(restored->restored_from, copies[1].string());
    EXPECT_EQ(recovery_file_bytes(restored->set_aside), damaged);
    EXPECT_EQ(abbreviations_in(dir).size(), 300u);

    // Without a backup that opens, nothing changes.
    const fs::path other = saved("other");
    patch_file(get_database_path(other), 0, "SQLite format 2");
    const std::string unopenable = recovery_file_bytes(get_database_path(other));
    fs::remove_all(copies[1]);
    const auto refused = internal::restore_newest_sound_backup(other, backups);
    ASSERT_FALSE(refused);
    EXPECT_EQ(recovery_file_bytes(get_database_path(other)), unopenable);
    EXPECT_TRUE(set_aside_files(other).empty());
    const auto none = internal::restore_newest_sound_backup(other, folder("no-backups"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().code, QuillmateErrorCode::not_found);
}

}  // namespace
}  // namespace quillmate::test
