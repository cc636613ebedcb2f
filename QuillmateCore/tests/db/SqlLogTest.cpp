// SQL dumps go only into a folder private to the user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>

#include "DBTestSupport.h"
#include "db/QuillmateDBSqlLog.h"
#include "db/QuillmateDBTransaction.h"

namespace quillmate::test {
namespace {

class SqlLogTest : public DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        if (const char* value = std::getenv("XDG_RUNTIME_DIR")) {
            saved_runtime_dir_ = value;
        }
        ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
        sqls_ = internal::private_temporary_folder() / "sqls";
    }
    void TearDown() override {
        if (saved_runtime_dir_) {
            ::setenv("XDG_RUNTIME_DIR", saved_runtime_dir_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
        DatabaseTest::TearDown();
    }

    std::vector<fs::path> dumps(const fs::path& folder) const {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            files.push_back(entry.path());
        }
        return files;
    }

    void run_one_transaction() {
        const std::array<std::string_view, 1> statements = {"SELECT 1;"};
        EXPECT_TRUE(internal::run_transaction(new_database(folder("db")), statements));
    }

    std::optional<std::string> saved_runtime_dir_;
    fs::path sqls_;
};

TEST_F(SqlLogTest, PrivateFolderReceivesTheDump) {
    EXPECT_EQ(sqls_, root_ / "run" / "Quillmate" / "sqls");
    fs::create_directories(sqls_);
    fs::permissions(sqls_, fs::perms::owner_all, fs::perm_options::replace);
    run_one_transaction();
    const auto files = dumps(sqls_);
    ASSERT_FALSE(files.empty());
    const auto found = std::find_if(files.begin(), files.end(), [](const fs::path& p) {
        return read_file(p).find("SELECT 1;") != std::string::npos;
    });
    ASSERT_NE(found, files.end());
    EXPECT_TRUE(found->filename().string().ends_with("Z_run_transaction.sql")) << *found;
    EXPECT_EQ(found->filename().string().size(),
              std::string_view{"20250304T050607123456Z"}.size() +
                  std::string_view{"_run_transaction.sql"}.size());
    struct stat status {};
    ASSERT_EQ(::stat(found->c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(SqlLogTest, FolderOthersCanReachOrALinkIsNotUsed) {
    // Dumps are off without the folder, and nothing is logged.
    {
        const LogCapture log;
        internal::log_sql("tag", "SELECT 1;");
        EXPECT_TRUE(log.empty());
    }
    fs::create_directories(sqls_);
    fs::permissions(sqls_,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    {
        const LogCapture log;
        internal::log_sql("tag", "SELECT 1;");
        EXPECT_EQ(log.lines_with("not private"), 1u);
    }
    EXPECT_TRUE(dumps(sqls_).empty());

    const fs::path target = folder("elsewhere");
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);
    fs::remove(sqls_);
    fs::create_directory_symlink(target, sqls_);
    internal::log_sql("tag", "SELECT 1;");
    EXPECT_TRUE(dumps(target).empty());
}

}  // namespace
}  // namespace quillmate::test
