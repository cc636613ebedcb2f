// Local settings (history, deletion, the synced-directory lists they hold)
// and expansion statistics through real files.
#include <fmt/format.h>

#include "QuillmateDBTestRecords.h"
#include "db/QuillmateDBSettings.h"

namespace quillmate::test {
namespace {

class SettingsTest : public DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        db_ = new_database(folder("a"));
    }

    void save(std::initializer_list<QuillmateSetting> settings) {
        db_ =
            save_settings_to_database(QuillmateVector<QuillmateSetting>(settings), std::move(db_));
        ASSERT_TRUE(db_);
    }

    QuillmateVector<QuillmateSetting> load(std::string_view key) {
        return load_settings_from_database(db_, model_, key);
    }

    db_handle db_ = empty_handle();
    QuillmateModel model_ = new_model();
};

std::string directory_list(std::string_view uuid, std::string_view label) {
    return fmt::format(
        R"([{{"uuid":"{}","timestamp":"2024-03-05T14:07:09.042Z","label":"{}","synced_dir":"/sync/{}","sets":[]}}])",
        uuid, label, label);
}

TEST_F(SettingsTest, EverySaveAddsToTheKeysHistory) {
    save({{test_time(2), "b", "2"}});
    save({{test_time(1), "a", R"("it's")"}, {test_time(3), "a", R"({"x":1})"}});
    const auto a = load("a");
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].value, R"("it's")");
    EXPECT_EQ(a[1].value, R"({"x":1})");
    EXPECT_EQ(a[1].timestamp, test_time(3));
    const auto all = load("");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].key, "a");
    EXPECT_EQ(all[1].key, "b");
    EXPECT_TRUE(load("it's").empty());

    // Finer than milliseconds is not stored.
    save({{test_time(4) + std::chrono::microseconds{321}, "c", "true"}});
    EXPECT_EQ(load("c").at(0).timestamp, test_time(4));
}

TEST_F(SettingsTest, ARefusedSettingStoresNoneOfTheCall) {
    sqlite3* connection = db_.get();
    db_ = save_settings_to_database({}, std::move(db_));
    EXPECT_EQ(db_.get(), connection);

    const fs::path dir = folder("a");
    db_ = save_settings_to_database(
        {{test_time(), "a", "1"}, {test_time(), "", "2"}, {test_time(), "c", "3"}}, std::move(db_));
    EXPECT_FALSE(db_);
    db_ = open_database(dir, false);
    EXPECT_TRUE(load("").empty());
    db_ = save_settings_to_database({{test_time(), "a", "not json"}}, std::move(db_));
    EXPECT_FALSE(db_);
}

TEST_F(SettingsTest, DeletingRemovesEveryKeyAndTheSyncedDirectories) {
    save({{test_time(), "personal_synced_directories",
           directory_list("11111111-1111-1111-1111-111111111111", "p")},
          {test_time(), "other", "1"}});
    EXPECT_EQ(load_synced_directories_from_database(db_, model_).size(), 1u);
    db_ = delete_settings_from_database(std::move(db_));
    ASSERT_TRUE(db_);
    EXPECT_TRUE(load("").empty());
    EXPECT_TRUE(load_synced_directories_from_database(db_, model_).empty());
}

TEST_F(SettingsTest, SyncedDirectoriesComeFromTheNewestValueAndPersonalWins) {
    const std::string shared = "22222222-2222-2222-2222-222222222222";
    const std::string team_only = "33333333-3333-3333-3333-333333333333";
    const std::string stale = "44444444-4444-4444-4444-444444444444";
    save(
        {{test_time(1), "personal_synced_directories", directory_list(stale, "stale")},
         {test_time(2), "personal_synced_directories", directory_list(shared, "mine")},
         {test_time(1), "team_synced_directories",
          R"([{"uuid":")" + shared +
              R"(","timestamp":"2024-03-05T14:07:09.042Z","label":"team","synced_dir":"/t","sets":[]},)" +
              directory_list(team_only, "team").substr(1)}});
    const auto directories = load_synced_directories_from_database(db_, model_);
    ASSERT_EQ(directories.size(), 2u);
    const QuillmateDirectory& mine = directories.at(uuid_from_string(shared));
    EXPECT_EQ(mine.kind, QuillmateDirectoryKind::personal_synced_directories);
    EXPECT_EQ(mine.label, "mine");
    EXPECT_EQ(directories.at(uuid_from_string(team_only)).kind,
              QuillmateDirectoryKind::team_synced_directories);

    // A newest value of "[]" lists no directory, whatever older rows held.
    save({{test_time(5), "team_synced_directories", "[]"}});
    EXPECT_EQ(load_synced_directories_from_database(db_, model_).size(), 1u);
}

TEST_F(SettingsTest, StatisticsRowsAccumulate) {
    sqlite3* connection = db_.get();
    db_ = save_stats_to_database({}, std::move(db_));
    EXPECT_EQ(db_.get(), connection);

    const QuillmateUUID rule = generate_uuid();
    const QuillmateStats zero{model_.host_uuid, rule, test_time(), test_time(1), test_time(2), 0};
    QuillmateStats late = zero;
    late.expansion_count = 18446744073709551615ull >> 1;
    late.end_timestamp = test_time(9) + std::chrono::microseconds{999};
    db_ = save_stats_to_database({zero, late}, std::move(db_));
    db_ = save_stats_to_database({zero}, std::move(db_));
    ASSERT_TRUE(db_);
    const auto stats = load_stats_from_database(db_, model_);
    ASSERT_EQ(stats.size(), 3u);
    EXPECT_EQ(stats[0].expansion_count, 0u);
    EXPECT_EQ(stats[0].rule_uuid, rule);
    EXPECT_EQ(stats[0].host_uuid, model_.host_uuid);
    EXPECT_EQ(stats[0].rule_timestamp, test_time());
    EXPECT_EQ(stats[1].expansion_count, late.expansion_count);
    EXPECT_EQ(stats[1].end_timestamp, test_time(9));
    EXPECT_EQ(stats[2].begin_timestamp, test_time(1));
}

}  // namespace
}  // namespace quillmate::test
