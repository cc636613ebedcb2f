// Statistics, settings, backups, demo mode and the diagnostic report.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/uuid/string_generator.hpp>

#include "ContextTestSupport.h"
#include "context/QuillmateContextBackup.h"
#include "context/QuillmateContextDemo.h"
#include "context/QuillmateContextLoad.h"
#include "context/QuillmateContextSave.h"
#include "context/QuillmateContextSettings.h"
#include "context/QuillmateContextStats.h"
#include "db/QuillmateDBBackups.h"
#include "db/QuillmateDBSchema.h"
#include "db/QuillmateDBSettings.h"
#include "model/QuillmateModelConstruction.h"
#include "support/DateTime.h"

namespace quillmate::test {
namespace {

namespace fs = std::filesystem;

QuillmateUUID state_uuid_of(const std::string& text) {
    return intern_uuid(boost::uuids::string_generator()(text));
}

QuillmateUUID rule(int n) {
    return state_uuid_of(fmt::format("7a7b7c7d-0000-4000-8000-0000000000{:02d}", n));
}

const TimeStamp version{std::chrono::microseconds{1735689600000000}};

class StateTest : public ContextTest {
  protected:
    // Total expansions per rule in the database's statistics rows.
    std::uint64_t stored_count(const QuillmateUUID& rule_uuid) {
        auto db = open_database(host_folder(), true);
        std::uint64_t total = 0;
        for (const auto& stats : load_stats_from_database(db, context().model)) {
            if (stats.rule_uuid == rule_uuid) {
                total += stats.expansion_count;
            }
        }
        return total;
    }
    std::size_t stored_rows() {
        auto db = open_database(host_folder(), true);
        return load_stats_from_database(db, context().model).size();
    }
};

TEST_F(StateTest, CountsFromManyThreadsReachTheDatabaseOnce) {
    init();
    constexpr int threads = 6;
    constexpr int per_thread = 2000;
    std::atomic<bool> done{false};
    std::vector<std::thread> counters;
    for (int t = 0; t < threads; ++t) {
        counters.emplace_back([this, t] {
            for (int i = 0; i < per_thread; ++i) {
                internal::update_expansion_stats(context(), rule(1 + (i + t) % 3), version);
            }
        });
    }
    std::thread flusher([&done] {
        while (!done) {
            flush_expansion_stats();
        }
    });
    for (auto& counter : counters) {
        counter.join();
    }
    done = true;
    flusher.join();
    EXPECT_TRUE(flush_expansion_stats());
    EXPECT_EQ(stored_count(rule(1)) + stored_count(rule(2)) + stored_count(rule(3)),
              std::uint64_t{threads * per_thread});
}

TEST_F(StateTest, CountingRulesAndAFailedFlush) {
    EXPECT_FALSE(flush_expansion_stats());
    init();
    EXPECT_TRUE(flush_expansion_stats());  // nothing cached
    // A nil UUID or a nil time stamp is not counted.
    internal::update_expansion_stats(context(), QuillmateUUID{}, version);
    internal::update_expansion_stats(context(), rule(1), nil_time_stamp);
    EXPECT_TRUE(context().cached_expansion_stats.empty());

    internal::update_expansion_stats(context(), rule(1), version);
    internal::update_expansion_stats(context(), rule(1), version);
    internal::update_expansion_stats(context(), rule(1), version + std::chrono::seconds(1));
    EXPECT_EQ(context().cached_expansion_stats.size(), 2u);

    // The database is locked: the counts stay, and what is counted meanwhile
    // joins them.
    auto blocker = open_database(host_folder(), false);
    ASSERT_EQ(sqlite3_exec(blocker.get(), "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_FALSE(flush_expansion_stats());
    internal::update_expansion_stats(context(), rule(1), version);
    ASSERT_EQ(sqlite3_exec(blocker.get(), "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
    blocker.reset();
    EXPECT_TRUE(flush_expansion_stats());
    EXPECT_EQ(stored_rows(), 2u);
    EXPECT_EQ(stored_count(rule(1)), 4u);
    EXPECT_TRUE(context().cached_expansion_stats.empty());
}

TEST_F(StateTest, DemoModeCountsNothingAndWritesNothing) {
    init();
    ASSERT_TRUE(set_demo_mode(true));
    const auto before = get_database_file_state(host_folder());
    internal::update_expansion_stats(context(), rule(1), version);
    EXPECT_TRUE(context().cached_expansion_stats.empty());
    EXPECT_TRUE(flush_expansion_stats());
    EXPECT_EQ(save_model("", false), "QuillmateCore in demo mode");
    EXPECT_FALSE(update_model(true));
    EXPECT_FALSE(model_update_available());
    EXPECT_FALSE(backup_local_quillmate_database(true));
    EXPECT_EQ(get_database_file_state(host_folder()), before);
}

TEST_F(StateTest, LocalSettingsRows) {
    EXPECT_EQ(update_local_settings(R"({"a":1})"), -1);
    EXPECT_EQ(get_local_setting("a"), "QuillmateCore not initialized");
    EXPECT_FALSE(delete_all_local_settings());
    init();
    EXPECT_EQ(get_all_local_settings(), "{}");
    EXPECT_EQ(get_local_setting("a"), "null");
    EXPECT_EQ(update_local_settings(R"({"a":1,"b":{"c":[true]},"":3})"), 2);
    EXPECT_EQ(update_local_settings(R"({"a":"two"})"), 1);
    EXPECT_EQ(get_local_setting("a"), R"("two")");
    EXPECT_EQ(get_all_local_settings(), R"({"a":"two","b":{"c":[true]}})");
    EXPECT_EQ(update_local_settings(R"({"b":null})"), 1);
    EXPECT_EQ(get_local_setting("b"), "null");
    EXPECT_EQ(get_all_local_settings(), R"({"a":"two"})");
    EXPECT_EQ(update_local_settings("[1,2]"), 0);
    EXPECT_EQ(update_local_settings("{}"), 0);
    EXPECT_EQ(update_local_settings("not json"), 0);
    EXPECT_EQ(update_local_settings("\xEF\xBB\xBF{\"a\":1}"), -1);
    EXPECT_EQ(update_local_settings("{\"a\":\"\xC3\x28\"}"), -1);
    {
        auto db = open_database(host_folder(), true);
        EXPECT_EQ(load_settings_from_database(db, context().model, "").size(), 4u);
    }
    EXPECT_TRUE(delete_all_local_settings());
    EXPECT_EQ(get_all_local_settings(), "{}");

    // Without a database file nothing is stored or deleted, and the answers
    // say so.
    fs::remove(database_file());
    EXPECT_EQ(update_local_settings(R"({"a":1})"), -1);
    EXPECT_FALSE(delete_all_local_settings());
    EXPECT_EQ(get_all_local_settings(), "{}");
}

TEST_F(StateTest, BackupFolders) {
    EXPECT_FALSE(backup_local_quillmate_database(false));
    init();
    const fs::path backups = base.path() / "AppData" / "backups";
    EXPECT_TRUE(backup_local_quillmate_database(false));
    EXPECT_TRUE(backup_local_quillmate_database(false));
    EXPECT_EQ(internal::count_backup_databases(backups), 1);
    // Backup folders are named by the second; a forced backup needs a new one.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_TRUE(backup_local_quillmate_database(true));
    EXPECT_EQ(internal::count_backup_databases(backups), 2);
    for (const auto& entry : fs::directory_iterator(backups)) {
        EXPECT_TRUE(verify_database(entry.path() / "sets.qmdb"));
    }
}

TEST_F(StateTest, DemoModeSwapsTheModelAndBack) {
    EXPECT_FALSE(set_demo_mode(true));
    init();
    ASSERT_GT(demo_data_size, 0u);
    ASSERT_TRUE(set_demo_mode(true));
    EXPECT_TRUE(context().demo_mode);
    ASSERT_EQ(context().model.sets.size(), 1u);
    EXPECT_EQ(context().model.sets.begin()->second.name, "Demo Set");
    EXPECT_EQ(context().model.rules.size(), 8u);
    EXPECT_NE(get_diagnostic_info().find("MODE\tdemo\tPRELOAD_SIZE\t16384\n"), std::string::npos);
    {
        ContextLogCapture log;
        EXPECT_TRUE(set_demo_mode(true));
        EXPECT_TRUE(log.contains("demo mode is already enabled"));
    }
    ASSERT_TRUE(set_demo_mode(false));
    EXPECT_FALSE(context().demo_mode);
    EXPECT_TRUE(context().model.sets.empty());
    EXPECT_EQ(context().model.hosts.size(), 1u);
    EXPECT_NE(get_diagnostic_info().find("MODE\tnormal\t"), std::string::npos);

    // Switching off without a local database fails and stays in demo mode.
    ASSERT_TRUE(set_demo_mode(true));
    fs::remove(database_file());
    ContextLogCapture log;
    EXPECT_FALSE(set_demo_mode(false));
    EXPECT_TRUE(log.contains("the local model is invalid"));
    EXPECT_TRUE(context().demo_mode);
}

TEST_F(StateTest, DiagnosticReportWordForWord) {
    EXPECT_EQ(get_diagnostic_info(), "QuillmateCore not initialized");
    init();
    const auto& info = context().local_database_info;
    const std::string expected = fmt::format(
        "API_VERSION\t0.43.9\n"
        "HOST {0}\n"
        "MODE\tnormal\tPRELOAD_SIZE\t16384\n"
        "MODEL\thosts=1\tsets=0\trules=0\tvariables=0\textensions=0\texpansions=0\tstats=0\n"
        "CACHE\tcompiled_expansions=0\tapplication_expansion_models=0\t"
        "cached_expansion_statistics=0\n"
        "LOCAL_DB\t{0}\tschema=65794\tmodified={1}\tpath={2}\tknown_synced_databases=0\n"
        "DAMAGED_RULES\tcount=0\n"
        "LD\trw\tLocal\t{3}\n"
        "LD_STATUS\texists=1\tdirectory=1\treferenced_sets=0\n",
        uuid_to_string(get_host_uuid()),
        to_utc_iso_time_stamp_str_millis(info.file_state.last_write_time), info.path.string(),
        base.text());
    EXPECT_EQ(get_diagnostic_info(), expected);

    // A local directory whose folder has gone reports it without an error.
    context().local_directory.synced_dir = (base.path() / "gone").string();
    EXPECT_NE(get_diagnostic_info().find("LD_STATUS\texists=0\tdirectory=0\treferenced_sets=0\n"),
              std::string::npos);
}

TEST_F(StateTest, ClearingTheContext) {
    init();
    internal::update_expansion_stats(context(), rule(1), version);
    static int cleared = 0;
    cleared = 0;
    internal::register_context_cache_clearer([] { ++cleared; });
    for (int i = 0; i < 17; ++i) {
        QuillmateLangEvaluationContext evaluation;
        evaluation.output_offset = static_cast<std::uint64_t>(i);
        context().evaluation_contexts.push_back(std::move(evaluation));
    }
    EXPECT_EQ(context().evaluation_contexts.size(), 16u);
    EXPECT_EQ(context().evaluation_contexts.front().output_offset, 1u);
    const std::size_t hosts = context().model.hosts.size();
    const auto rows = stored_rows();
    {
        const std::lock_guard lock(context().mutex);
        internal::clear_context(context());
    }
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(context().host_uuid, QuillmateUUID{});
    EXPECT_TRUE(context().local_directory.synced_dir.empty());
    EXPECT_FALSE(context().initialized);
    EXPECT_FALSE(context().demo_mode);
    EXPECT_TRUE(context().evaluation_contexts.empty());
    EXPECT_TRUE(context().cached_expansion_stats.empty());
    EXPECT_TRUE(context().database_metadata_caches.empty());
    EXPECT_EQ(context().model.hosts.size(), hosts);
    // The counts were dropped, not written.
    ASSERT_EQ(set_base_dirs(base.text(), false, true), 0);
    EXPECT_EQ(stored_rows(), rows);
}

}  // namespace
}  // namespace quillmate::test
