#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "ContextTestSupport.h"
#include "context/QuillmateContextRestore.h"
#include "context/QuillmateContextSave.h"
#include "db/QuillmateDBSchema.h"

namespace quillmate::test {
namespace {

namespace fs = std::filesystem;

using InitTest = ContextTest;

TEST_F(InitTest, NewBaseFolderGetsTheLayoutAHostAndItsDatabase) {
    ContextLogCapture log;
    init();
    const fs::path root = base.path() / "AppData";
    for (const char* folder : {"hosts", "backups", "data", "cache", "logs"}) {
        EXPECT_TRUE(fs::is_directory(root / folder)) << folder;
    }
    EXPECT_FALSE(fs::exists(root / "jsons"));
    EXPECT_TRUE(is_initialized());
    EXPECT_NE(get_host_uuid(), QuillmateUUID{});
    EXPECT_TRUE(fs::is_regular_file(database_file()));
    EXPECT_TRUE(verify_database(database_file()));
    ASSERT_EQ(context().model.hosts.size(), 1u);
    EXPECT_TRUE(context().model.hosts.contains(get_host_uuid()));
    EXPECT_EQ(context().local_directory.label, "Local");
    EXPECT_EQ(context().local_directory.synced_dir, base.text());
    EXPECT_EQ(get_cache_directory(), (root / "cache").string());
    EXPECT_TRUE(log.contains("info QuillmateCore assigning host UUID"));
    EXPECT_TRUE(log.contains("info quillmate API version 4309"));

    // The log file takes the lines from the layout on and is private to the
    // user.
    const fs::path log_file = root / "logs" / "quillmate.log";
    internal::core_logger()->flush();
    EXPECT_NE(read_file(log_file).find("[info] [" + std::to_string(::getpid())), std::string::npos);
    EXPECT_NE(read_file(log_file).find("QuillmateCore logging directory"), std::string::npos);
    struct stat status {};
    ASSERT_EQ(::stat(log_file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(InitTest, ReinitialisationFindsTheSameHost) {
    init();
    const QuillmateUUID host = get_host_uuid();
    ContextLogCapture log;
    init();
    EXPECT_EQ(get_host_uuid(), host);
    EXPECT_TRUE(log.contains("QuillmateCore existing host UUID " + uuid_to_string(host)));
    shut_down();
    EXPECT_FALSE(is_initialized());
    init();
    EXPECT_EQ(get_host_uuid(), host);
}

TEST_F(InitTest, UnverifiableHostsFolderAbortsUnlessReset) {
    const fs::path stray = base.path() / "AppData" / "hosts" / "not-a-database";
    fs::create_directories(stray);
    std::ofstream(stray / "keep.txt") << "user data";
    ContextLogCapture log;
    EXPECT_EQ(set_base_dirs(base.text(), false, true), -1);
    EXPECT_FALSE(is_initialized());
    EXPECT_TRUE(
        log.contains("has existing entries but no database could be verified; aborting "
                     "init to avoid orphaning existing data"));
    EXPECT_EQ(read_file(stray / "keep.txt"), "user data");
    EXPECT_EQ(std::distance(fs::directory_iterator(stray.parent_path()), {}), 1);

    EXPECT_EQ(set_base_dirs(base.text(), true, true), 0);
    EXPECT_TRUE(is_initialized());
    EXPECT_EQ(read_file(stray / "keep.txt"), "user data");
}

TEST_F(InitTest, AStartRefusedOnAnUnopenableDatabaseGoesOnFromTheNewestBackupThatOpens) {
    init();
    const QuillmateUUID host = get_host_uuid();
    const fs::path file = database_file();
    // A running core keeps its file.
    EXPECT_NE(restore_newest_backup(base.text()).find("\"error\""), std::string::npos);
    shut_down();
    const fs::path backup = base.path() / "AppData" / "backups" / "2026-01-01T00-00-00Z";
    fs::create_directories(backup);
    fs::copy_file(file, backup / "sets.qmdb");
    {
        std::fstream damage(file, std::ios::binary | std::ios::in | std::ios::out);
        damage.write("SQLite format 2", 15);
    }
    const std::string damaged = read_file(file);
    EXPECT_EQ(set_base_dirs(base.text(), false, true), -1);
    EXPECT_EQ(read_file(file), damaged) << "a refused start leaves the file as it is";

    const std::string answer = restore_newest_backup(base.text());
    EXPECT_NE(answer.find("\"restored_from\""), std::string::npos) << answer;
    EXPECT_EQ(set_base_dirs(base.text(), false, true), 0);
    EXPECT_EQ(get_host_uuid(), host);
    bool kept = false;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        kept = kept || (entry.path().filename().string().starts_with("sets.qmdb.set-aside-") &&
                        read_file(entry.path()) == damaged);
    }
    EXPECT_TRUE(kept);
}

TEST_F(InitTest, ResetKeepsTheHostAndEmptiesItsDatabase) {
    init();
    const QuillmateUUID host = get_host_uuid();
    const std::string saved = save_model(
        R"({"timestamp":"2025-01-01T00:00:00.000Z","host_uuid":"6a6b6c6d-0000-4000-8000-0000000000ff",)"
        R"("sets":[{"uuid":"6a6b6c6d-0000-4000-8000-000000000001","name":"S",)"
        R"("rule_type":"abbreviation_rules","purpose":"shortcut_expansion",)"
        R"("timestamp":"2025-01-01T00:00:00.000Z","rules":[]}]})",
        false);
    ASSERT_EQ(context().model.sets.size(), 1u) << saved;
    init();
    EXPECT_EQ(context().model.sets.size(), 1u);
    init(true);
    EXPECT_EQ(get_host_uuid(), host);
    EXPECT_TRUE(context().model.sets.empty());
    EXPECT_EQ(context().model.hosts.size(), 1u);
}

TEST_F(InitTest, BadBasePathsAreRefused) {
    const fs::path file = base.path() / "plain-file";
    std::ofstream(file) << "x";
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"", "the local directory path is empty"},
        {(base.path() / "missing").string(), "does not exist"},
        {file.string(), "local path " + file.string() + " is not a directory"},
    };
    init();
    for (const auto& c : cases) {
        ContextLogCapture log;
        EXPECT_EQ(set_base_dirs(c.path, false, true), -1) << c.path;
        EXPECT_FALSE(is_initialized());
        EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
    EXPECT_EQ(get_cache_directory(), "QuillmateCore not initialized");
    EXPECT_EQ(get_host_uuid(), QuillmateUUID{});
}

TEST_F(InitTest, BaseDirectoryTest) {
    EXPECT_FALSE(is_base_dir(""));
    EXPECT_FALSE(is_base_dir(base.text()));
    fs::create_directories(base.path() / "AppData" / "hosts");
    EXPECT_FALSE(is_base_dir(base.text()));
    init();
    EXPECT_TRUE(is_base_dir(base.text()));

    // A synced folder: QuillmateSync/hosts with a database, no AppData.
    TempFolder synced;
    const fs::path host =
        synced.path() / "QuillmateSync" / "hosts" / "0b1c2d3e-0000-4000-8000-000000000001";
    fs::create_directories(host);
    fs::copy_file(database_file(), host / "sets.qmdb");
    EXPECT_TRUE(is_base_dir(synced.text()));
}

TEST_F(InitTest, LogLevelsAreSetPerSink) {
    EXPECT_FALSE(set_log_level("warn", "debug"));
    init();
    EXPECT_TRUE(set_log_level("warn", "debug"));
    EXPECT_EQ(internal::core_logger()->level(), spdlog::level::debug);
    EXPECT_TRUE(set_log_level("nonsense", "info"));
    EXPECT_EQ(internal::core_logger()->level(), spdlog::level::info);
    // Initialising again starts from info on both sinks.
    EXPECT_TRUE(set_log_level("warn", "error"));
    init();
    EXPECT_EQ(internal::core_logger()->level(), spdlog::level::info);
}

TEST_F(InitTest, WriteProtectionAndSubfolderChecks) {
    EXPECT_FALSE(internal::hosts_directory_has_subdirectories(base.path() / "missing"));
    std::ofstream(base.path() / "file") << "x";
    EXPECT_FALSE(internal::hosts_directory_has_subdirectories(base.path()));
    fs::create_directory(base.path() / "sub");
    EXPECT_TRUE(internal::hosts_directory_has_subdirectories(base.path()));

    EXPECT_FALSE(internal::is_write_protected(base.path()));
    fs::permissions(base.path() / "file", fs::perms::owner_read);
    EXPECT_TRUE(internal::is_write_protected(base.path() / "file"));
    EXPECT_FALSE(internal::is_write_protected(base.path() / "missing"));
}

}  // namespace
}  // namespace quillmate::test

namespace quillmate::test {
namespace {

// Points the private temporary folder at a test folder for one test.
class DumpTest : public ContextTest {
  protected:
    void SetUp() override {
        ContextTest::SetUp();
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        saved_ = old != nullptr ? std::optional<std::string>{old} : std::nullopt;
        ::setenv("XDG_RUNTIME_DIR", runtime.text().c_str(), 1);
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        ContextTest::TearDown();
    }
    static std::size_t files_in(const std::filesystem::path& folder) {
        std::error_code ec;
        std::size_t count = 0;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; ++it) {
            ++count;
        }
        return count;
    }
    TempFolder runtime;
    std::optional<std::string> saved_;
};

TEST_F(DumpTest, DumpsOnlyIntoPrivateFoldersThatExist) {
    namespace fs = std::filesystem;
    init();
    const std::string doc =
        R"({"timestamp":"2025-01-01T00:00:00.000Z","host_uuid":"6a6b6c6d-0000-4000-8000-0000000000ff"})";
    save_model(doc, false);
    EXPECT_TRUE(fs::is_empty(runtime.path())) << "nothing is created while dumps are off";

    const fs::path jsons = runtime.path() / "Quillmate" / "jsons";
    fs::create_directories(jsons);
    fs::permissions(runtime.path() / "Quillmate", fs::perms::owner_all);
    fs::permissions(jsons, fs::perms::owner_all);
    save_model(doc, false);
    ASSERT_GE(files_in(jsons), 2u);  // input and output
    for (const auto& entry : fs::directory_iterator(jsons)) {
        EXPECT_TRUE(entry.path().string().ends_with("_save_input.json") ||
                    entry.path().string().ends_with("_save_output.json"))
            << entry.path();
        struct stat status {};
        ASSERT_EQ(::stat(entry.path().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }

    // A folder others can enter is not written to.
    fs::remove_all(jsons);
    fs::create_directory(jsons);
    fs::permissions(jsons, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    save_model(doc, false);
    EXPECT_EQ(files_in(jsons), 0u);

    // The local root's folder works the same way.
    fs::remove_all(runtime.path() / "Quillmate");
    const fs::path local = base.path() / "AppData" / "jsons";
    fs::create_directory(local);
    fs::permissions(local, fs::perms::owner_all);
    save_model(doc, false);
    EXPECT_GE(files_in(local), 2u);
    EXPECT_FALSE(fs::exists(runtime.path() / "Quillmate"));
}

}  // namespace
}  // namespace quillmate::test
