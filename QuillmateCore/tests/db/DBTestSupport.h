#pragma once
// Shared helpers of the database tests: a scratch folder per test, captured
// log lines, short busy waits, raw SQL on a side connection and the sqlite3
// command-line tool.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../common/LogCapture.h"
#include "../common/RunProgram.h"
#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBSchema.h"
#include "support/QuillmateLog.h"

namespace quillmate::test {

namespace fs = std::filesystem;

inline fs::path db_test_data_dir() {
    return fs::path(QM_TEST_DATA_DIR) / "db";
}

// Exactly one line containing `fragment`, or no line at all for an empty one.
inline void expect_logged(const LogCapture& log, std::string_view fragment,
                          std::string_view context = {}) {
    if (fragment.empty()) {
        EXPECT_TRUE(log.empty()) << context << ": " << ::testing::PrintToString(log.lines());
    } else {
        EXPECT_EQ(log.lines_with(fragment), 1u)
            << context << ": " << ::testing::PrintToString(log.lines());
    }
}

// A fresh scratch folder per test, busy waits shortened so that a held lock
// costs milliseconds, and the previous wait restored afterwards.
class DatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_timeout_ = internal::database_busy_timeout_ms();
        internal::set_database_busy_timeout_ms(5);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "quillmate_db_test_" + std::to_string(::getpid()) + "_" +
                           info->test_suite_name() + "_" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        root_ = fs::temp_directory_path() / name;
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        internal::set_database_busy_timeout_ms(previous_timeout_);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // A folder below the scratch root (created).
    fs::path folder(std::string_view name) const {
        fs::path dir = root_ / name;
        fs::create_directories(dir);
        return dir;
    }

    // A new database of the current schema in `dir`.
    db_handle new_database(const fs::path& dir) {
        db_handle db = setup_database_schema(create_empty_database(dir), false);
        EXPECT_TRUE(db) << dir;
        return db;
    }

    fs::path root_;

  private:
    int previous_timeout_ = 1000;
};

// A plain connection for arranging a test (locks, raw rows), closed with it.
inline db_handle raw_connection(const fs::path& file) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    return db_handle{raw, sqlite3_close_v2};
}

inline int exec(const db_handle& db, const std::string& sql) {
    return sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr);
}

// The first column of the first row as text ("" when there is none).
inline std::string query_text(const db_handle& db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        return "<prepare failed: " + std::string{sqlite3_errmsg(db.get())} + ">";
    }
    std::string text;
    if (sqlite3_step(raw) == SQLITE_ROW && sqlite3_column_text(raw, 0) != nullptr) {
        text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    }
    sqlite3_finalize(raw);
    return text;
}

inline long long query_integer(const db_handle& db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    long long value = -1;
    if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &raw, nullptr) == SQLITE_OK &&
        sqlite3_step(raw) == SQLITE_ROW) {
        value = sqlite3_column_int64(raw, 0);
    }
    sqlite3_finalize(raw);
    return value;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Runs the sqlite3 command-line tool on `file` with `sql` on its standard
// input and returns what it prints (lists separated by "|").
inline std::string sqlite3_cli(const fs::path& file, std::string_view sql,
                               const fs::path& scratch) {
    const fs::path script = scratch / "cli_input.sql";
    const fs::path printed = scratch / "cli_output.txt";
    write_file(script, sql);
    run_program({"sqlite3", "-batch", "-separator", "|", file.string()}, printed, script);
    return read_file(printed);
}

}  // namespace quillmate::test
