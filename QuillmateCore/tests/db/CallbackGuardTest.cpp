// A C callback that throws must turn into an SQL error, never unwind through
// SQLite.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <sqlite3.h>

#include "../common/LogCapture.h"
#include "db/QuillmateDBCallbackGuard.h"
#include "db/QuillmateDBConnection.h"

namespace quillmate::test {
namespace {

using internal::guard_row_callback;
using internal::register_guarded_function;

db_handle memory_database() {
    sqlite3* raw = nullptr;
    const int code = sqlite3_open(":memory:", &raw);
    db_handle db{raw, sqlite3_close_v2};
    EXPECT_EQ(code, SQLITE_OK);
    return db;
}

void throws_standard(sqlite3_context*, int, sqlite3_value**) {
    throw std::runtime_error("standard failure");
}

void throws_other(sqlite3_context*, int, sqlite3_value**) {
    throw 42;
}

void answers(sqlite3_context* context, int, sqlite3_value**) {
    sqlite3_result_int(context, 7);
}

struct ThrowingFunctionCase {
    const char* name;
    void (*register_it)(sqlite3*);
    const char* message;
};

TEST(CallbackGuardTest, ThrowingSqlFunctionFailsTheStatementWithItsMessage) {
    const ThrowingFunctionCase cases[] = {
        {"standard",
         [](sqlite3* db) {
             ASSERT_EQ(register_guarded_function<throws_standard>(db, "standard", 0, SQLITE_UTF8),
                       SQLITE_OK);
         },
         "standard failure"},
        {"other",
         [](sqlite3* db) {
             ASSERT_EQ(register_guarded_function<throws_other>(db, "other", 0, SQLITE_UTF8),
                       SQLITE_OK);
         },
         "unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db_handle db = memory_database();
        c.register_it(db.get());
        LogCapture log;
        const std::string sql = std::string{"SELECT "} + c.name + "();";
        EXPECT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_ERROR);
        EXPECT_EQ(std::string{sqlite3_errmsg(db.get())}, c.message);
        EXPECT_TRUE(log.contains(std::string{c.name} + " failed with error: " + c.message))
            << log.text();
        // The connection stays usable.
        EXPECT_EQ(sqlite3_exec(db.get(), "SELECT 1;", nullptr, nullptr, nullptr), SQLITE_OK);
    }
}

TEST(CallbackGuardTest, GuardedSqlFunctionAnswersNormally) {
    db_handle db = memory_database();
    ASSERT_EQ(register_guarded_function<answers>(db.get(), "answers", 0, SQLITE_UTF8), SQLITE_OK);
    sqlite3_stmt* raw = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.get(), "SELECT answers();", -1, &raw, nullptr), SQLITE_OK);
    internal::statement_handle statement{raw};
    ASSERT_EQ(sqlite3_step(statement.get()), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement.get(), 0), 7);
}

int throwing_row_callback(void* rows, int, char**, char**) {
    return guard_row_callback("throwing_row_callback", [&]() -> int {
        if (++*static_cast<int*>(rows) == 2) {
            throw std::length_error("second row refused");
        }
        return 0;
    });
}

TEST(CallbackGuardTest, ThrowingRowCallbackAbortsTheExecution) {
    db_handle db = memory_database();
    LogCapture log;
    int rows = 0;
    EXPECT_EQ(sqlite3_exec(db.get(), "SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3;",
                           throwing_row_callback, &rows, nullptr),
              SQLITE_ABORT);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(log.lines_with("throwing_row_callback failed with error: second row refused"), 1u);
}

TEST(CallbackGuardTest, IntegerCallbackReadsOneValue) {
    db_handle db = memory_database();
    unsigned long value = 0;
    EXPECT_EQ(sqlite3_exec(db.get(), "SELECT 1234;",
                           internal::sqlite_to_integer_callback<unsigned long>, &value, nullptr),
              SQLITE_OK);
    EXPECT_EQ(value, 1234u);
}

}  // namespace
}  // namespace quillmate::test
