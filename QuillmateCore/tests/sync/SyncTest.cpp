#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/uuid/string_generator.hpp>

#include "../common/LogCapture.h"
#include "../context/ContextTestSupport.h"
#include "context/QuillmateContextDemo.h"
#include "context/QuillmateContextLoad.h"
#include "context/QuillmateContextSave.h"
#include "context/QuillmateContextSettings.h"
#include "context/QuillmateContextSync.h"
#include "db/QuillmateDBModel.h"
#include "db/QuillmateDBSchema.h"
#include "json/QuillmateJSONReadModel.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelFingerPrints.h"

namespace quillmate::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* mail_set = "5a000000-0000-4000-8000-000000000001";
constexpr const char* private_set = "5a000000-0000-4000-8000-000000000002";
constexpr const char* personal_dir = "d1000000-0000-4000-8000-000000000001";
constexpr const char* second_dir = "d1000000-0000-4000-8000-000000000002";
constexpr const char* third_dir = "d1000000-0000-4000-8000-000000000003";
constexpr const char* early = "2025-01-01T00:00:00.000Z";

QuillmateUUID uuid_of(const std::string& text) {
    return intern_uuid(boost::uuids::string_generator()(text));
}

std::string rule_uuid(int n) {
    return fmt::format("5a000000-0000-4000-8000-1000000000{:02d}", n);
}

std::string peer_uuid(int n) {
    return fmt::format("7e000000-0000-4000-8000-0000000000{:02d}", n);
}

std::string set_uuid(int n) {
    return fmt::format("5a000000-0000-4000-8000-2000000000{:02d}", n);
}

std::string rule_json(int n, std::string_view expansion, std::string_view time) {
    return fmt::format(
        R"({{"uuid":"{}","timestamp":"{}","abbreviation":"ab{}","abbreviation_type":"text/plain",)"
        R"("expansion_type":"text/plain","expansion":"{}"}})",
        rule_uuid(n), time, n, expansion);
}

std::string set_json(std::string_view uuid, std::string_view name, std::string_view options,
                     const std::string& rules, std::string_view time = early) {
    return fmt::format(
        R"({{"uuid":"{}","name":"{}","timestamp":"{}","rule_type":"abbreviation_rules",)"
        R"("purpose":"shortcut_expansion","options":[{}],"rules":[{}]}})",
        uuid, name, time, options, rules);
}

// A model document of `host` with the given sets and further members.
std::string model_json(std::string_view host, const std::string& sets, std::string_view more = "") {
    return fmt::format(R"({{"timestamp":"{}","host_uuid":"{}","sets":[{}]{}}})", early, host, sets,
                       more);
}

std::string dir_json(std::string_view uuid, const fs::path& folder, std::string_view more = "") {
    return fmt::format(R"({{"uuid":"{}","timestamp":"{}","label":"Cloud","synced_dir":"{}"{}}})",
                       uuid, early, folder.string(), more);
}

std::string personal(std::initializer_list<std::string> dirs) {
    std::string joined;
    for (const auto& dir : dirs) {
        joined += (joined.empty() ? "" : ",") + dir;
    }
    return R"({"personal_synced_directories":[)" + joined + "]}";
}

std::string team(std::initializer_list<std::string> dirs) {
    std::string joined;
    for (const auto& dir : dirs) {
        joined += (joined.empty() ? "" : ",") + dir;
    }
    return R"({"team_synced_directories":[)" + joined + "]}";
}

fs::path hosts_of(const fs::path& folder) {
    return folder / "QuillmateSync" / "hosts";
}

// Writes another host's database into a synced folder, as that host would.
void write_peer(const fs::path& folder, const std::string& peer, const std::string& json) {
    const fs::path dir = hosts_of(folder) / peer;
    fs::create_directories(dir);
    QuillmateFingerPrintMap finger_prints;
    auto model = model_from_json_string(json, std::make_shared<string_pool>(), finger_prints);
    ASSERT_TRUE(model) << json;
    db_handle db = create_empty_database(dir);
    db = setup_database_schema(std::move(db), false);
    db = save_model_to_database(*model, std::move(db));
    ASSERT_TRUE(db) << dir;
}

// A database every check accepts but that this version may not read.
void make_unreadable(const fs::path& dir) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(get_database_path(dir).c_str(), &db), SQLITE_OK);
    const std::string sql = fmt::format("PRAGMA user_version = {};",
                                        pack_schema_version(schema_version{current_schema, 9, 9}));
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

std::string bytes_of(const fs::path& file) {
    return read_file(file);
}

class SyncTest : public ContextTest {
  protected:
    void init_synced() { ASSERT_EQ(set_base_dirs(base.text(), false, false), 0); }

    // The records stored in a database folder.
    QuillmateModel stored(const fs::path& dir) {
        auto db = open_database(dir, true);
        EXPECT_TRUE(db) << dir;
        QuillmateModel empty = make_empty_model(context().host_uuid, context().string_pool);
        if (!db) {
            return empty;
        }
        return *load_model_update_from_database(db, empty,
                                                expansion_preload_option::preload_1048576_bytes);
    }

    fs::path owned(const fs::path& folder) {
        return hosts_of(folder) / uuid_to_string(context().host_uuid);
    }

    // One synchronisation pass of the loading side alone, as update_model
    // runs it.
    bool load_pass(bool force) {
        const std::lock_guard lock(context().mutex);
        return internal::update_context_from_synced(context(), force);
    }

    bool has_rule(int n) { return context().model.rules.contains(uuid_of(rule_uuid(n))); }

    TempFolder cloud;
};

TEST_F(SyncTest, TwoHostsSharingOneFolderConverge) {
    TempFolder other_base;
    init_synced();
    const QuillmateUUID first = context().host_uuid;
    ASSERT_EQ(update_synced_dirs_settings(personal({dir_json(personal_dir, cloud.path())})), "");
    EXPECT_TRUE(fs::is_regular_file(get_database_path(owned(cloud.path()))));
    save_model(model_json(uuid_to_string(first),
                          set_json(mail_set, "Mail", "", rule_json(1, "Hello", early))),
               false);
    // A set kept local never reaches the folder, nor do its rules.
    save_model(model_json(uuid_to_string(first), set_json(private_set, "Private", R"("local")",
                                                          rule_json(3, "secret", early))),
               false);
    // Writing this host's own synced database is no change of the model.
    EXPECT_FALSE(update_model(false));
    {
        const QuillmateModel written = stored(owned(cloud.path()));
        EXPECT_TRUE(written.rules.contains(uuid_of(rule_uuid(1))));
        EXPECT_TRUE(written.sets.contains(uuid_of(mail_set)));
        EXPECT_FALSE(written.rules.contains(uuid_of(rule_uuid(3))));
        EXPECT_FALSE(written.sets.contains(uuid_of(private_set)));
    }
    shut_down();

    // The second host joins the folder, receives the rule and adds one.
    ASSERT_EQ(set_base_dirs(other_base.text(), false, false), 0);
    const QuillmateUUID second = context().host_uuid;
    ASSERT_NE(first, second);
    ASSERT_EQ(update_synced_dirs_settings(personal({dir_json(personal_dir, cloud.path())})), "");
    EXPECT_TRUE(update_model(false));
    EXPECT_TRUE(has_rule(1));
    EXPECT_FALSE(has_rule(3));
    save_model(model_json(uuid_to_string(second),
                          set_json(mail_set, "Mail", "",
                                   rule_json(1, "Hello", early) + "," +
                                       rule_json(2, "World", "2025-03-01T00:00:00.000Z"))),
               false);
    update_model(false);
    EXPECT_FALSE(owned_synced_needs_update());
    EXPECT_FALSE(model_update_available());
    shut_down();

    // The first host starts again from its stored settings and catches up.
    init_synced();
    ASSERT_EQ(context().host_uuid, first);
    ASSERT_EQ(context().synced_directories.size(), 1u);
    EXPECT_TRUE(update_model(false));
    EXPECT_TRUE(has_rule(1));
    EXPECT_TRUE(has_rule(2));
    EXPECT_TRUE(has_rule(3));
    // Settled: nothing more to load or write, and the poll agrees.
    EXPECT_FALSE(update_model(false));
    {
        // The application polls every few seconds: with nothing changed,
        // the log file (written from debug up) gains nothing.
        LogCapture log(spdlog::level::debug);
        for (int poll = 0; poll < 3; ++poll) {
            EXPECT_FALSE(model_update_available());
            EXPECT_FALSE(owned_synced_needs_update());
        }
        EXPECT_TRUE(log.empty()) << log.text();
    }
    EXPECT_TRUE(stored(owned(cloud.path())).rules.contains(uuid_of(rule_uuid(2))));

    // A later write by the other host is noticed by the poll.
    write_peer(cloud.path(), uuid_to_string(second),
               model_json(uuid_to_string(second),
                          set_json(mail_set, "Mail", "", rule_json(4, "Later", early))));
    EXPECT_TRUE(model_update_available());
    EXPECT_TRUE(update_model(false));
    EXPECT_TRUE(has_rule(4));
    EXPECT_FALSE(model_update_available());
}

TEST_F(SyncTest, SevenChangedDatabasesTakeTwoPassesAndForcedRoundsGoRound) {
    init_synced();
    ASSERT_EQ(update_synced_dirs_settings(personal({dir_json(personal_dir, cloud.path())})), "");
    for (int n = 1; n <= 7; ++n) {
        write_peer(
            cloud.path(), peer_uuid(n),
            model_json(peer_uuid(n), set_json(set_uuid(n), "Peer", "", rule_json(n, "x", early))));
    }
    // Seven peers and the host's own database, five loads per pass.
    const std::string loading = "load changes from the synced quillmate database";
    const std::string unchanged = "no changes to the synced quillmate database";
    std::vector<std::size_t> loads;
    for (int pass = 0; pass < 3; ++pass) {
        LogCapture log;
        const bool loaded = load_pass(false);
        EXPECT_EQ(loaded, pass < 2) << pass;
        loads.push_back(log.count(loading));
        if (pass == 2) {
            EXPECT_EQ(log.count(unchanged), 8u);
        }
    }
    EXPECT_EQ(loads, (std::vector<std::size_t>{5, 3, 0}));
    for (int n = 1; n <= 7; ++n) {
        EXPECT_TRUE(has_rule(n)) << n;
    }

    // Forced: every database once per round, the round spread over passes.
    // Reloading what the model holds already is no change.
    loads.clear();
    for (int pass = 0; pass < 3; ++pass) {
        LogCapture log;
        EXPECT_FALSE(load_pass(true));
        loads.push_back(log.count(loading));
    }
    EXPECT_EQ(loads, (std::vector<std::size_t>{5, 3, 5}));
}

TEST_F(SyncTest, BrokenDatabasesDoNotStarveTheOthers) {
    TempFolder second_cloud;
    init_synced();
    ASSERT_EQ(update_synced_dirs_settings(personal({dir_json(personal_dir, cloud.path()),
                                                    dir_json(second_dir, second_cloud.path())})),
              "");
    // Six databases that can never be read, and three good ones behind them.
    for (int n = 1; n <= 6; ++n) {
        write_peer(cloud.path(), peer_uuid(n),
                   model_json(peer_uuid(n), set_json(set_uuid(n), "Broken", "", "")));
        make_unreadable(hosts_of(cloud.path()) / peer_uuid(n));
    }
    const std::string broken_bytes =
        bytes_of(get_database_path(hosts_of(cloud.path()) / peer_uuid(1)));
    const auto good = [&](const fs::path& folder, int n) {
        write_peer(
            folder, peer_uuid(n),
            model_json(peer_uuid(n), set_json(set_uuid(n), "Good", "", rule_json(n, "x", early))));
    };
    good(cloud.path(), 90);
    good(second_cloud.path(), 91);
    good(second_cloud.path(), 92);

    LogCapture log;
    // Eleven databases (two of them this host's own): every one has had its
    // turn after three passes of five, however the folders are ordered.
    for (int pass = 0; pass < 3; ++pass) {
        load_pass(false);
    }
    EXPECT_TRUE(has_rule(90));
    EXPECT_TRUE(has_rule(91));
    EXPECT_TRUE(has_rule(92));
    // The broken ones are tried again, after the rest, and left as they are.
    load_pass(false);
    EXPECT_GE(log.count("cannot open the synced quillmate database"), 6u);
    EXPECT_EQ(bytes_of(get_database_path(hosts_of(cloud.path()) / peer_uuid(1))), broken_bytes);
}

TEST_F(SyncTest, DamagedPeerDatabasesAreSkippedAndKept) {
    init_synced();
    ASSERT_EQ(update_synced_dirs_settings(personal({dir_json(personal_dir, cloud.path())})), "");
    // Garbage where a database should be.
    const fs::path garbage = hosts_of(cloud.path()) / peer_uuid(1);
    fs::create_directories(garbage);
    { std::ofstream(get_database_path(garbage), std::ios::binary) << "not a database at all"; }
    // A database whose header is intact but whose tables are overwritten.
    write_peer(
        cloud.path(), peer_uuid(2),
        model_json(peer_uuid(2), set_json(set_uuid(2), "Gone", "", rule_json(2, "x", early))));
    {
        const fs::path file = get_database_path(hosts_of(cloud.path()) / peer_uuid(2));
        const auto size = fs::file_size(file);
        ASSERT_GT(size, 8192u);
        std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(4096);
        out << std::string(size - 4096, '\x5a');
    }
    write_peer(
        cloud.path(), peer_uuid(3),
        model_json(peer_uuid(3), set_json(set_uuid(3), "Fine", "", rule_json(3, "x", early))));
    const std::string garbage_bytes = bytes_of(get_database_path(garbage));
    const std::string dropped_bytes =
        bytes_of(get_database_path(hosts_of(cloud.path()) / peer_uuid(2)));

    LogCapture log;
    EXPECT_TRUE(update_model(false));
    EXPECT_TRUE(has_rule(3));
    EXPECT_FALSE(has_rule(2));
    EXPECT_TRUE(log.contains("cannot load the synced quillmate database in " +
                             (hosts_of(cloud.path()) / peer_uuid(2)).string()))
        << log.text();
    EXPECT_TRUE(log.contains("ignoring a missing or invalid file"));
    EXPECT_EQ(bytes_of(get_database_path(garbage)), garbage_bytes);
    EXPECT_EQ(bytes_of(get_database_path(hosts_of(cloud.path()) / peer_uuid(2))), dropped_bytes);
}

TEST_F(SyncTest, TeamFoldersBringOnlySetsAndGrowTheReferenceSets) {
    init_synced();
    ASSERT_EQ(update_synced_dirs_settings(team({dir_json(personal_dir, cloud.path())})), "");
    // Nothing to write into a team folder without reference sets: the check
    // must still settle.
    update_model(false);
    EXPECT_FALSE(owned_synced_needs_update());

    const std::string peer = peer_uuid(1);
    const std::string stranger = peer_uuid(2);
    const std::string extras = fmt::format(
        R"(,"hosts":[{{"uuid":"{}","timestamp":"{}","name":"peer","user_name":"P","location":"","user_id":"p"}},)"
        R"({{"uuid":"{}","timestamp":"{}","name":"other","user_name":"Q","location":"","user_id":"q"}}],)"
        R"("variables":[{{"uuid":"99999999-9999-4999-8999-999999999999","host_uuid":"{}","timestamp":"{}",)"
        R"("scope":"expansion","name":"city","value":"Rome","options":["synced"],"enabled":true,"deleted":false}}])",
        peer, early, stranger, early, peer, early);
    write_peer(cloud.path(), peer,
               model_json(peer,
                          set_json(set_uuid(1), "Team", "",
                                   rule_json(1, "plain", early) + "," +
                                       rule_json(2, "{/Shell echo hi}", early)) +
                              "," +
                              set_json(set_uuid(2), "Future", "", rule_json(3, "x", early),
                                       "2999-01-01T00:00:00.000Z"),
                          extras));
    LogCapture log;
    EXPECT_TRUE(update_model(false));
    EXPECT_TRUE(context().model.sets.contains(uuid_of(set_uuid(1))));
    EXPECT_TRUE(has_rule(1));
    EXPECT_TRUE(has_rule(2));
    EXPECT_FALSE(context().model.sets.contains(uuid_of(set_uuid(2))));
    EXPECT_FALSE(has_rule(3));
    EXPECT_TRUE(context().model.variables.empty());
    EXPECT_TRUE(context().model.hosts.contains(uuid_of(peer)));
    EXPECT_FALSE(context().model.hosts.contains(uuid_of(stranger)));
    EXPECT_TRUE(log.contains("the rule " + rule_uuid(2) + " from the team folder"));
    EXPECT_TRUE(log.contains("dated more than a day ahead"));

    // The set joins the folder's reference sets, which are stored, and this
    // host now writes it back into its own database there.
    const auto& directory = context().synced_directories.at(uuid_of(personal_dir));
    EXPECT_TRUE(directory.sets.contains(uuid_of(set_uuid(1))));
    EXPECT_NE(get_local_setting("team_synced_directories").find(set_uuid(1)), std::string::npos);
    EXPECT_TRUE(stored(owned(cloud.path())).sets.contains(uuid_of(set_uuid(1))));
    EXPECT_FALSE(owned_synced_needs_update());
    EXPECT_FALSE(update_model(false));
}

TEST_F(SyncTest, ReadOnlyFoldersReceiveOnlyTheHostRecord) {
    init_synced();
    ASSERT_EQ(update_synced_dirs_settings(
                  team({dir_json(personal_dir, cloud.path(), R"(,"synced_dir_mode":"r")")})),
              "");
    save_model(model_json(uuid_to_string(context().host_uuid),
                          set_json(mail_set, "Mail", "", rule_json(1, "Hello", early))),
               false);
    update_model(true);
    const QuillmateModel written = stored(owned(cloud.path()));
    EXPECT_TRUE(written.sets.empty());
    EXPECT_TRUE(written.rules.empty());
    EXPECT_TRUE(written.hosts.contains(context().host_uuid));
}

TEST_F(SyncTest, OwnedDatabaseCheck) {
    EXPECT_FALSE(owned_synced_needs_update());
    EXPECT_FALSE(delete_all_outdated_entries());
    init_synced();
    ASSERT_EQ(update_synced_dirs_settings(personal({dir_json(personal_dir, cloud.path())})), "");
    save_model(model_json(uuid_to_string(context().host_uuid),
                          set_json(mail_set, "Mail", "", rule_json(1, "Hello", early))),
               false);
    EXPECT_TRUE(owned_synced_needs_update());  // the local database is ahead
    update_model(false);
    EXPECT_FALSE(owned_synced_needs_update());

    // Deleted by hand: reported, then made again and filled.
    ASSERT_TRUE(delete_database(owned(cloud.path())));
    EXPECT_TRUE(owned_synced_needs_update());
    update_model(false);
    EXPECT_FALSE(owned_synced_needs_update());
    EXPECT_TRUE(stored(owned(cloud.path())).rules.contains(uuid_of(rule_uuid(1))));
    EXPECT_TRUE(delete_all_outdated_entries());

    // A folder that is gone is neither lagging nor a failure.
    fs::remove_all(cloud.path() / "QuillmateSync");
    LogCapture log;
    EXPECT_FALSE(owned_synced_needs_update());
    update_model(false);
    EXPECT_TRUE(log.contains("the synced quillmate directory no longer exists"));
    EXPECT_TRUE(log.contains("quillmate directory no longer exists"));
    EXPECT_FALSE(log.contains("the synced model could not be saved"));
    EXPECT_FALSE(model_update_available());
}

TEST_F(SyncTest, AnotherWriterOfTheOwnedDatabaseIsNotHiddenByOurWrite) {
    init_synced();
    ASSERT_EQ(update_synced_dirs_settings(personal({dir_json(personal_dir, cloud.path())})), "");
    update_model(false);
    ASSERT_FALSE(update_model(false));
    const std::string own = uuid_to_string(context().host_uuid);

    // Another process of this host writes into the owned database, and
    // before this process looks, it writes its own change there.
    write_peer(cloud.path(), own,
               model_json(own, set_json(mail_set, "Mail", "", rule_json(50, "theirs", early))));
    save_model(model_json(own, set_json(private_set, "Notes", "", rule_json(51, "ours", early))),
               false);
    {
        const std::lock_guard lock(context().mutex);
        EXPECT_TRUE(internal::save_context_to_synced(context()));
    }
    EXPECT_TRUE(stored(owned(cloud.path())).rules.contains(uuid_of(rule_uuid(51))));
    // The other write is still seen as a change and loaded.
    EXPECT_TRUE(model_update_available());
    EXPECT_TRUE(load_pass(false));
    EXPECT_TRUE(has_rule(50));
}

TEST_F(SyncTest, ReinitialisationCleansFoldersTheSettingsNoLongerName) {
    TempFolder second_cloud;
    init_synced();
    ASSERT_EQ(update_synced_dirs_settings(personal({dir_json(personal_dir, cloud.path()),
                                                    dir_json(second_dir, second_cloud.path())})),
              "");
    const fs::path dropped = owned(second_cloud.path());
    ASSERT_TRUE(fs::exists(dropped));
    // The stored configuration changes behind the context's back.
    ASSERT_EQ(update_local_settings(personal({dir_json(personal_dir, cloud.path())})), 1);
    init_synced();
    EXPECT_EQ(context().synced_directories.size(), 1u);
    EXPECT_FALSE(fs::exists(second_cloud.path() / "QuillmateSync"));
    EXPECT_TRUE(fs::exists(get_database_path(owned(cloud.path()))));

    // Initialisation on another base folder cleans nothing.
    TempFolder other_base;
    ASSERT_EQ(set_base_dirs(other_base.text(), false, false), 0);
    EXPECT_TRUE(context().synced_directories.empty());
    EXPECT_TRUE(fs::exists(cloud.path() / "QuillmateSync" / "hosts"));
}

TEST_F(SyncTest, DemoModeTouchesNoSyncedFolder) {
    init_synced();
    ASSERT_EQ(update_synced_dirs_settings(personal({dir_json(personal_dir, cloud.path())})), "");
    ASSERT_TRUE(set_demo_mode(true));
    const std::string before = bytes_of(get_database_path(owned(cloud.path())));
    EXPECT_EQ(update_synced_dirs_settings(R"({"personal_synced_directories":[]})"),
              "path_other_error");
    EXPECT_FALSE(owned_synced_needs_update());
    EXPECT_FALSE(delete_all_outdated_entries());
    EXPECT_EQ(context().synced_directories.size(), 1u);
    EXPECT_EQ(bytes_of(get_database_path(owned(cloud.path()))), before);
    EXPECT_TRUE(set_demo_mode(false));
}

TEST_F(SyncTest, SettingsErrorsKeepThePreviousConfiguration) {
    EXPECT_EQ(update_synced_dirs_settings(personal({dir_json(personal_dir, cloud.path())})),
              "path_other_error");  // not initialised
    init_synced();
    ASSERT_EQ(update_synced_dirs_settings(personal({dir_json(personal_dir, cloud.path())})), "");
    const std::string stored_setting = get_local_setting("personal_synced_directories");

    TempFolder scratch;
    const fs::path file = scratch.path() / "file";
    { std::ofstream(file) << "x"; }
    const fs::path link = scratch.path() / "link";
    fs::create_directory_symlink(cloud.path(), link);
    const fs::path other = scratch.path() / "other";
    fs::create_directory(other);
    const std::string good = dir_json(personal_dir, cloud.path());
    struct Case {
        const char* name;
        std::string json;
        std::string answer;
    };
    const std::vector<Case> cases{
        {"missing folder", personal({good, dir_json(second_dir, scratch.path() / "none")}),
         "path_not_found"},
        {"a file", personal({good, dir_json(second_dir, file)}), "path_not_directory"},
        {"the base folder", personal({good, dir_json(second_dir, base.path())}),
         "path_conflicts_local"},
        {"the same folder through a link", personal({good, dir_json(second_dir, link)}),
         "path_conflicts_synced"},
        {"the same folder as team and personal",
         R"({"personal_synced_directories":[)" + good + R"(],"team_synced_directories":[)" +
             dir_json(second_dir, cloud.path()) + "]}",
         "path_conflicts_synced"},
        {"a relative folder", personal({good, dir_json(second_dir, "relative/folder")}),
         "path_other_error"},
        {"a list that fails verification", R"({"personal_synced_directories":[{"uuid":5}]})",
         "path_other_error"},
        {"byte order mark", "\xEF\xBB\xBF" + personal({dir_json(second_dir, other)}),
         "path_other_error"},
        {"invalid UTF-8", "{\"x\":\"\xC3\x28\"}", "path_other_error"},
        {"an empty object", "{}", ""},
        {"no synced key", R"({"other":1})", ""},
        {"not JSON", "{[", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(update_synced_dirs_settings(c.json), c.answer);
        ASSERT_EQ(context().synced_directories.size(), 1u);
        EXPECT_TRUE(context().synced_directories.contains(uuid_of(personal_dir)));
        EXPECT_EQ(get_local_setting("personal_synced_directories"), stored_setting);
    }
}

TEST_F(SyncTest, WriteProtectedFolderIsRefused) {
    // A folder this process may not write into. The superuser may write
    // anywhere the mount allows, so the test needs an ordinary user.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "the superuser may write into any folder";
    }
    TempFolder folder;
    const std::optional<fs::path> read_only = folder.path();
    fs::permissions(folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
    init_synced();
    EXPECT_EQ(update_synced_dirs_settings(
                  team({dir_json(personal_dir, *read_only, R"(,"synced_dir_mode":"r")")})),
              "path_readonly");
    EXPECT_TRUE(context().synced_directories.empty());
}

TEST_F(SyncTest, CleanUpRemovesOnlyWhatTheCoreMade) {
    TempFolder second_cloud;
    TempFolder team_cloud;
    TempFolder outside;
    init_synced();
    ASSERT_EQ(update_synced_dirs_settings(personal({dir_json(personal_dir, cloud.path()),
                                                    dir_json(second_dir, second_cloud.path())})),
              "");
    ASSERT_EQ(update_synced_dirs_settings(team({dir_json(third_dir, team_cloud.path())})), "");
    ASSERT_EQ(context().synced_directories.size(), 3u);
    // A file of someone else beside the databases, and a link out of the
    // host's folder to a folder that must survive.
    { std::ofstream(second_cloud.path() / "QuillmateSync" / "data" / "keep.txt") << "x"; }
    { std::ofstream(outside.path() / "precious.txt") << "x"; }
    fs::create_directory_symlink(outside.path(), owned(cloud.path()) / "elsewhere");

    EXPECT_EQ(update_synced_dirs_settings(R"({"personal_synced_directories":[]})"), "");
    ASSERT_EQ(context().synced_directories.size(), 1u);
    EXPECT_TRUE(context().synced_directories.contains(uuid_of(third_dir)));
    EXPECT_TRUE(fs::exists(get_database_path(owned(team_cloud.path()))));

    // The first folder: the database is gone, the link kept its target.
    EXPECT_FALSE(fs::exists(get_database_path(owned(cloud.path()))));
    EXPECT_TRUE(fs::exists(outside.path() / "precious.txt"));
    // The second: this host's folder and the empty hosts folder are gone,
    // the root stays for the file that is not ours.
    EXPECT_FALSE(fs::exists(owned(second_cloud.path())));
    EXPECT_TRUE(fs::exists(second_cloud.path() / "QuillmateSync" / "data" / "keep.txt"));

    // A folder left by every host loses the whole enclosing folder.
    ASSERT_EQ(update_synced_dirs_settings(personal({dir_json(personal_dir, second_cloud.path())})),
              "");
    fs::remove(second_cloud.path() / "QuillmateSync" / "data" / "keep.txt");
    EXPECT_EQ(update_synced_dirs_settings(R"({"personal_synced_directories":[]})"), "");
    EXPECT_FALSE(fs::exists(second_cloud.path() / "QuillmateSync"));
    EXPECT_NE(get_local_setting("personal_synced_directories"), "null");
    EXPECT_EQ(get_local_setting("personal_synced_directories"), "[]");
}

TEST_F(SyncTest, ReportLinesListTheFolders) {
    TempFolder second_cloud;
    init_synced();
    LogCapture log;
    ASSERT_EQ(update_synced_dirs_settings(personal({dir_json(personal_dir, cloud.path()),
                                                    dir_json(second_dir, second_cloud.path())})),
              "");
    const std::string first = cloud.text();
    const std::string second = second_cloud.text();
    EXPECT_TRUE(log.contains("QuillmateCore initialized with personal-synced dirs: [" + first +
                             "," + second + "]") ||
                log.contains("QuillmateCore initialized with personal-synced dirs: [" + second +
                             "," + first + "]"))
        << log.text();
    EXPECT_TRUE(log.contains("QuillmateCore initialized with team-synced dirs []"));
}

}  // namespace
}  // namespace quillmate::test
