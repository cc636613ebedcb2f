// Dated backups with hand-made backup folders: the 24-hour rule, retention,
// folders that are not backups, and failures that must cost no backup.
#include <set>

#include "QuillmateDBTestRecords.h"
#include "db/QuillmateDBBackups.h"

namespace quillmate::test {
namespace {

using std::chrono::hours;

class BackupsTest : public DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        QuillmateModel model = new_model();
        add_rule(model, add_set(model, "s"), "r", "e");
        db_ = save_model_to_database(model, new_database(folder("db")));
        ASSERT_TRUE(db_);
        backups_ = folder("backups");
    }

    // A backup folder as an earlier request would have left it.
    fs::path old_backup(std::chrono::microseconds age) {
        const fs::path dir = backups_ / to_utc_backup_time_stamp_str(current_time_stamp() - age);
        fs::create_directories(dir);
        write_file(dir / "sets.qmdb", "old");
        return dir;
    }

    std::set<std::string> names() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(backups_)) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }

    db_handle db_ = empty_handle();
    fs::path backups_;
};

TEST_F(BackupsTest, AFirstBackupIsAVerifiedCopy) {
    EXPECT_TRUE(internal::cleanup_and_create_backup_database(db_, backups_, false));
    ASSERT_EQ(internal::count_backup_databases(backups_), 1);
    const fs::path copy = fs::directory_iterator(backups_)->path() / "sets.qmdb";
    EXPECT_TRUE(verify_database(copy));
    EXPECT_EQ(row_count(open_database(copy.parent_path(), true), "rules"), 1);
}

TEST_F(BackupsTest, OrdinaryRequestsHonourTheDayAndTheRetention) {
    struct Case {
        std::vector<int> ages_in_hours;  // newest first
        bool force;
        int expected_count;
        bool new_copy;
    };
    const Case cases[] = {
        {{2, 30, 60}, false, 3, false},                 // recent: nothing written or deleted
        {{2, 30, 60, 90, 120, 150}, false, 4, false},   // recent: pruned to four
        {{30, 60, 90, 120, 150, 180}, false, 5, true},  // day old: four kept plus the new one
        {{1, 30, 60, 90, 120, 150}, true, 4, true},     // forced: three kept plus the new one
        {{-1, 30}, false, 3, true},                     // dated in the future: not recent
    };
    for (const Case& c : cases) {
        fs::remove_all(backups_);
        fs::create_directories(backups_);
        std::vector<fs::path> made;
        for (const int age : c.ages_in_hours) {
            made.push_back(old_backup(hours{age}));
        }
        const auto before = names();
        EXPECT_TRUE(internal::cleanup_and_create_backup_database(db_, backups_, c.force));
        EXPECT_EQ(internal::count_backup_databases(backups_), c.expected_count);
        const auto after = names();
        std::size_t new_ones = 0;
        for (const auto& name : after) {
            new_ones += before.contains(name) ? 0 : 1;
        }
        EXPECT_EQ(new_ones, c.new_copy ? 1u : 0u);
        // What survives of the old ones is always the newest of them.
        const std::size_t kept_old = after.size() - new_ones;
        for (std::size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(fs::exists(made[i]), i < kept_old) << made[i];
        }
    }
}

TEST_F(BackupsTest, OnlyFoldersNamedLikeBackupsAreCountedDatedOrDeleted) {
    for (int age : {30, 60, 90, 120, 150}) {
        old_backup(hours{age});
    }
    // Neither sorts as a backup nor is one; the file would look recent.
    fs::create_directories(backups_ / "zzz notes");
    fs::create_directories(backups_ / "2024-03-05T14-07-09Z extra");
    const fs::path file = backups_ / to_utc_backup_time_stamp_str(current_time_stamp() - hours{1});
    write_file(file, "a file");
    EXPECT_EQ(internal::count_backup_databases(backups_), 5);

    EXPECT_TRUE(internal::cleanup_and_create_backup_database(db_, backups_, false));
    EXPECT_EQ(internal::count_backup_databases(backups_), 5);
    EXPECT_TRUE(fs::is_directory(backups_ / "zzz notes"));
    EXPECT_TRUE(fs::is_directory(backups_ / "2024-03-05T14-07-09Z extra"));
    EXPECT_TRUE(fs::is_regular_file(file));
}

TEST_F(BackupsTest, AFailedCopyCostsNoExistingBackup) {
    for (int age : {30, 60, 90, 120, 150, 180}) {
        old_backup(hours{age});
    }
    LogCapture log;
    EXPECT_FALSE(internal::cleanup_and_create_backup_database(empty_handle(), backups_, true));
    EXPECT_EQ(internal::count_backup_databases(backups_), 6);

    // The folder of a time that already has a backup is left alone.
    const TimeStamp time = test_time();
    EXPECT_TRUE(internal::create_backup_database(db_, backups_, time));
    EXPECT_FALSE(internal::create_backup_database(db_, backups_, time));
    EXPECT_EQ(log.lines_with("already exists"), 1u);
    EXPECT_TRUE(verify_database(backups_ / to_utc_backup_time_stamp_str(time) / "sets.qmdb"));

    // Without a backups folder nothing can be written.
    EXPECT_FALSE(internal::cleanup_and_create_backup_database(db_, root_ / "missing", false));
    EXPECT_EQ(internal::count_backup_databases(root_ / "missing"), 0);
}

TEST_F(BackupsTest, AnOutdatedSchemaIsBackedUpBeforeItsMigration) {
    internal::install_outdated_schema_backup(backups_);
    const fs::path dir = folder("old");
    db_handle old = new_database(dir);
    ASSERT_EQ(exec(old, "PRAGMA user_version = 65793;"), SQLITE_OK);
    old = setup_database_schema(std::move(old), true);
    internal::set_outdated_schema_backup_function(nullptr);
    ASSERT_TRUE(old);
    EXPECT_EQ(internal::count_backup_databases(backups_), 1);
    old = setup_database_schema(std::move(old), true);
    EXPECT_EQ(internal::count_backup_databases(backups_), 1);
}

}  // namespace
}  // namespace quillmate::test
