// Row selection: counting, retries, missing tables, skipped rows.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DBTestSupport.h"
#include "db/QuillmateDBLiterals.h"
#include "db/QuillmateDBRead.h"
#include "db/QuillmateDBRowReader.h"

namespace quillmate::test {
namespace {

using namespace internal;

class ReadTest : public DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        dir_ = folder("db");
        db_ = new_database(dir_);
        ASSERT_EQ(exec(db_, "CREATE TABLE t(n INTEGER, v TEXT) STRICT;"), SQLITE_OK);
    }

    QuillmateResult<QuillmateVector<long long>> load_numbers(std::string_view select) {
        return try_load_records<long long>(
            db_, count_records_sql("t"), select, [](const db_record& r) {
                return static_cast<long long>(extract_integer<unsigned long long>(r, "n", 0));
            });
    }

    fs::path dir_;
    db_handle db_ = empty_handle();
};

TEST_F(ReadTest, CountStatementText) {
    EXPECT_EQ(count_records_sql("rules"),
              "SELECT CASE WHEN n <= 100000 THEN n ELSE (SELECT count(*) FROM rules) END FROM "
              "(SELECT coalesce(max(rowid), 0) AS n FROM rules);");
}

TEST_F(ReadTest, CountUsesTheLargestRowidUpToTheThreshold) {
    struct Case {
        long long rowid;
        unsigned long expected;
    };
    for (const Case c : {Case{0, 0}, Case{100000, 100000}, Case{100001, 1}}) {
        ASSERT_EQ(exec(db_, "DELETE FROM t;"), SQLITE_OK);
        if (c.rowid > 0) {
            ASSERT_EQ(exec(db_, fmt::format("INSERT INTO t(rowid, n) VALUES ({}, 1);", c.rowid)),
                      SQLITE_OK);
        }
        const count_result counted = count_records(db_, count_records_sql("t"));
        EXPECT_EQ(counted.result, count_result::outcome::counted);
        EXPECT_EQ(counted.count, c.expected) << c.rowid;
    }
}

TEST_F(ReadTest, EmptyAndMissingTablesAreEmptyResultsNotFailures) {
    const LogCapture log;
    const auto empty = load_numbers("SELECT n FROM t;");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    const auto missing =
        try_load_records<int>(db_, count_records_sql("nowhere"), "SELECT 1 FROM nowhere;",
                              [](const db_record&) { return 1; });
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->empty());
    const auto missing_without_count = try_load_records<int>(db_, "", "SELECT 1 FROM nowhere;",
                                                             [](const db_record&) { return 1; });
    ASSERT_TRUE(missing_without_count.has_value());
    EXPECT_TRUE(log.empty()) << ::testing::PrintToString(log.lines());
}

TEST_F(ReadTest, HeldLockFailsTheLoadAfterFourTrials) {
    ASSERT_EQ(exec(db_, "INSERT INTO t VALUES (1, 'a');"), SQLITE_OK);
    const db_handle other = raw_connection(get_database_path(dir_));
    ASSERT_EQ(exec(other, "BEGIN EXCLUSIVE;"), SQLITE_OK);
    {
        const LogCapture log;
        const auto loaded = load_numbers("SELECT n FROM t;");
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().code, QuillmateErrorCode::busy);
        EXPECT_NE(loaded.error().message.find(get_database_path(dir_).string()), std::string::npos)
            << loaded.error().message;
        EXPECT_EQ(log.lines_with("count records failed with error 5"), 1u);
        for (int trial = 0; trial < 4; ++trial) {
            EXPECT_EQ(log.lines_with(fmt::format("trial {} failed with error 5", trial)), 1u);
        }
        EXPECT_EQ(log.lines_with("error sqlite3_exec"), 1u);
        EXPECT_TRUE(load_records<int>(db_, "", "SELECT n FROM t;", [](const db_record&) {
                        return 1;
                    }).empty());
    }
    ASSERT_EQ(exec(other, "COMMIT;"), SQLITE_OK);
    const auto loaded = load_numbers("SELECT n FROM t;");
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, (QuillmateVector<long long>{1}));
}

// A thread with a short limit of its own (an event loop) is refused as busy
// while another connection holds the file, however long the process's
// limit; a thread without one still waits the process's limit and reads.
TEST_F(ReadTest, AThreadWithItsOwnLockWaitIsRefusedAtOnceWhileOthersWaitAndRead) {
    ASSERT_EQ(exec(db_, "INSERT INTO t VALUES (1, 'a');"), SQLITE_OK);
    set_database_busy_timeout_ms(60000);
    const db_handle other = raw_connection(get_database_path(dir_));
    ASSERT_EQ(exec(other, "BEGIN EXCLUSIVE;"), SQLITE_OK);
    // Let go of a while later: whoever waits the process's limit reads then.
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        exec(other, "COMMIT;");
    });
    set_thread_busy_timeout_ms(20);
    const auto refused = load_numbers("SELECT n FROM t;");
    const auto refused_again = load_numbers("SELECT n FROM t;");
    set_thread_busy_timeout_ms(-1);
    std::optional<QuillmateResult<QuillmateVector<long long>>> waited;
    std::thread reader([&] { waited = load_numbers("SELECT n FROM t;"); });
    reader.join();
    holder.join();
    for (const auto& answer : {refused, refused_again}) {
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().code, QuillmateErrorCode::busy);
    }
    ASSERT_TRUE(waited && waited->has_value());
    EXPECT_EQ(**waited, (QuillmateVector<long long>{1}));
}

TEST_F(ReadTest, RowThatFailsToConvertIsSkipped) {
    ASSERT_EQ(exec(db_, "INSERT INTO t VALUES (1, 'a'), (2, 'bad'), (3, 'c');"), SQLITE_OK);
    const LogCapture log;
    const auto loaded = try_load_records<std::string>(
        db_, count_records_sql("t"), "SELECT v FROM t ORDER BY n;", [](const db_record& r) {
            std::string v = extract_string(r, "v", "");
            if (v == "bad") {
                throw std::runtime_error("row two is bad");
            }
            return v;
        });
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, (QuillmateVector<std::string>{"a", "c"}));
    EXPECT_EQ(log.lines_with("skipping a record that failed to convert: row two is bad"), 1u);
}

TEST_F(ReadTest, ExhaustedMemoryFailsTheWholeLoad) {
    ASSERT_EQ(exec(db_, "INSERT INTO t VALUES (1, 'a'), (2, 'b');"), SQLITE_OK);
    const LogCapture log;
    const auto loaded = try_load_records<int>(db_, "", "SELECT n FROM t;", [](const db_record& r) {
        if (extract_integer<unsigned>(r, "n", 0) == 2) {
            throw std::bad_alloc();
        }
        return 1;
    });
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().code, QuillmateErrorCode::internal);
}

struct StatementCase {
    const char* sql;
    std::size_t rows;
    const char* log;
};

TEST_F(ReadTest, OnlyTheFirstStatementRuns) {
    const StatementCase cases[] = {
        {"SELECT 1 AS n;\n", 1, ""},
        {"SELECT 1 AS n; SELECT 2 AS n;", 1, "ignoring statements after the first one:  SELECT 2"},
        {"SELECT 1 AS n; -- comment", 1, "ignoring statements after the first one"},
        {"  \n ", 0, ""},
    };
    for (const auto& c : cases) {
        const LogCapture log;
        const auto loaded = load_numbers(c.sql);
        ASSERT_TRUE(loaded.has_value()) << c.sql;
        EXPECT_EQ(loaded->size(), c.rows) << c.sql;
        expect_logged(log, c.log, c.sql);
    }
}

TEST_F(ReadTest, ColumnsAreFoundByExactName) {
    const auto checked = load_records<int>(
        db_, "", "SELECT 1 AS a, 2 AS a, NULL AS n, 'x' AS t, 7 AS i;", [](const db_record& r) {
            const auto* a = r.find("a");
            EXPECT_NE(a, nullptr);
            EXPECT_EQ(std::get<std::int64_t>(a->second.number), 1);
            EXPECT_EQ(r.find("A"), nullptr);
            EXPECT_EQ(r.find("missing"), nullptr);
            const auto* n = r.find("n");
            EXPECT_NE(n, nullptr);
            EXPECT_FALSE(n->second.present);
            EXPECT_TRUE(n->second.bytes.empty());
            EXPECT_TRUE(std::holds_alternative<std::monostate>(n->second.number));
            EXPECT_EQ(r.find("t")->second.bytes, "x");
            EXPECT_TRUE(r.find("i")->second.bytes.empty());
            return 1;
        });
    EXPECT_EQ(checked.size(), 1u);
}

// A conversion may ask by a name it builds: the same buffer holding another
// name later, or the same name asked again on every row, finds the column
// that bears that name now.
TEST_F(ReadTest, ColumnsAreFoundByNameWhateverBufferHoldsIt) {
    ASSERT_EQ(exec(db_, "INSERT INTO t VALUES (1, 'a'), (2, 'b');"), SQLITE_OK);
    std::string name;
    std::vector<std::string> seen;
    const auto loaded = load_records<int>(
        db_, "", "SELECT n, v, n AS w FROM t ORDER BY n;", [&](const db_record& r) {
            for (const char* wanted : {"v", "n", "x", "w", "v"}) {
                name.assign(wanted);
                const auto* column = r.find(db_record_key{name});
                if (column == nullptr) {
                    seen.push_back(name + "=none");
                } else if (column->second.present && column->second.bytes.empty()) {
                    seen.push_back(name + "=" +
                                   std::to_string(std::get<std::int64_t>(column->second.number)));
                } else {
                    seen.push_back(name + "=" + std::string{column->second.bytes});
                }
            }
            return 1;
        });
    EXPECT_EQ(loaded.size(), 2u);
    EXPECT_EQ(seen, (std::vector<std::string>{"v=a", "n=1", "x=none", "w=1", "v=a", "v=b", "n=2",
                                              "x=none", "w=2", "v=b"}));
}

TEST_F(ReadTest, LoadRowsHandsOverEveryRow) {
    ASSERT_EQ(exec(db_, "INSERT INTO t VALUES (1, 'a'), (2, 'b');"), SQLITE_OK);
    std::vector<long long> seen;
    EXPECT_EQ(try_load_rows(
                  db_, "SELECT n FROM t ORDER BY n;",
                  [&](sqlite3_stmt* s) { seen.push_back(sqlite3_column_int64(s, 0)); },
                  [&] { seen.clear(); }),
              SQLITE_OK);
    EXPECT_EQ(seen, (std::vector<long long>{1, 2}));
    EXPECT_NE(try_load_rows(
                  db_, "SELECT n FROM t;", [&](sqlite3_stmt*) { throw std::runtime_error("stop"); },
                  [&] { seen.clear(); }),
              SQLITE_OK);
    EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace quillmate::test
