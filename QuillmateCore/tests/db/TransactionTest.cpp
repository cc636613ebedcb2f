// Immediate transactions: retries, attachments, bound inserts, limits.
#include <gtest/gtest.h>

#include <array>

#include "DBTestSupport.h"
#include "db/QuillmateDBTransaction.h"

namespace quillmate::test {
namespace {

using internal::bound_insert;
using internal::run_transaction;

class TransactionTest : public DatabaseTest {
  protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        dir_ = folder("main");
        db_ = new_database(dir_);
        ASSERT_EQ(exec(db_, "CREATE TABLE t(v TEXT NOT NULL) STRICT;"), SQLITE_OK);
    }

    long long rows_in_t() {
        const db_handle reader = raw_connection(get_database_path(dir_));
        return query_integer(reader, "SELECT count(*) FROM t;");
    }

    fs::path dir_;
    db_handle db_ = empty_handle();
};

TEST_F(TransactionTest, EmptyTransactionCommits) {
    db_ = run_transaction(std::move(db_), {});
    EXPECT_TRUE(db_);
}

TEST_F(TransactionTest, StatementsRunTogetherOrNotAtAll) {
    const std::array<std::string_view, 3> good = {"INSERT INTO t VALUES ('a');", "",
                                                  "INSERT INTO t VALUES ('b');"};
    db_ = run_transaction(std::move(db_), good);
    ASSERT_TRUE(db_);
    EXPECT_EQ(rows_in_t(), 2);

    // A statement without its semicolon runs into the next one.
    const std::array<std::string_view, 2> bad = {"INSERT INTO t VALUES ('c')",
                                                 "INSERT INTO t VALUES ('d');"};
    db_ = run_transaction(std::move(db_), bad);
    EXPECT_FALSE(db_);
    EXPECT_EQ(rows_in_t(), 2);
}

TEST_F(TransactionTest, TextWithANulByteIsRefusedInsteadOfCutShort) {
    const LogCapture log;
    const std::string statement = std::string{
        "INSERT INTO t VALUES ('a');\0"
        "INSERT INTO t VALUES ('b');",
        55};
    const std::array<std::string_view, 1> statements = {statement};
    db_ = run_transaction(std::move(db_), statements);
    EXPECT_FALSE(db_);
    EXPECT_EQ(rows_in_t(), 0);
    EXPECT_EQ(log.lines_with("contains a NUL byte"), 1u);
}

TEST_F(TransactionTest, SqlLengthLimitIsCheckedBeforeBegin) {
    const std::string statement = "INSERT INTO t VALUES ('x');";
    const int exact =
        static_cast<int>(std::string_view{"BEGIN IMMEDIATE;\n"}.size() + statement.size() + 1);
    const std::array<std::string_view, 1> statements = {statement};
    sqlite3_limit(db_.get(), SQLITE_LIMIT_SQL_LENGTH, exact - 1);
    {
        const LogCapture log;
        db_ = run_transaction(std::move(db_), statements);
        EXPECT_FALSE(db_);
        EXPECT_EQ(log.lines_with(fmt::format("statement too large: {} > {}", exact, exact - 1)),
                  1u);
    }
    db_ = open_database(dir_, false);
    sqlite3_limit(db_.get(), SQLITE_LIMIT_SQL_LENGTH, exact);
    db_ = run_transaction(std::move(db_), statements);
    EXPECT_TRUE(db_);
    EXPECT_EQ(rows_in_t(), 1);
}

TEST_F(TransactionTest, HeldWriteLockMakesFourAttemptsThenFailsCleanly) {
    const db_handle other = raw_connection(get_database_path(dir_));
    ASSERT_EQ(exec(other, "BEGIN IMMEDIATE; INSERT INTO t VALUES ('other');"), SQLITE_OK);
    const std::array<std::string_view, 1> statements = {"INSERT INTO t VALUES ('mine');"};
    {
        const LogCapture log;
        db_ = run_transaction(std::move(db_), statements);
        EXPECT_FALSE(db_);
        EXPECT_EQ(log.lines_with("warning sqlite3_exec"), 4u)
            << ::testing::PrintToString(log.lines());
        EXPECT_EQ(log.lines_with("error sqlite3_exec"), 1u);
        EXPECT_EQ(log.lines_with("transaction failed with error: database is locked"), 5u);
    }
    ASSERT_EQ(exec(other, "ROLLBACK;"), SQLITE_OK);

    // The file is as the rolled-back attempts left it, and usable again.
    db_ = run_transaction(open_database(dir_, false), statements);
    ASSERT_TRUE(db_);
    EXPECT_EQ(query_text(db_, "SELECT group_concat(v) FROM t;"), "mine");
}

TEST_F(TransactionTest, AttachesSourcesReadOnlyAndReplacesUnusableOnes) {
    // qmdb0: a database with one blob; qmdb1: missing; qmdb2: not a database;
    // qmdb3: a database without the blobs table.
    const fs::path source_dir = folder("source");
    db_handle source = new_database(source_dir);
    ASSERT_EQ(exec(source, "INSERT INTO expansion_blobs VALUES (zeroblob(32), 1, 3, X'010203');"),
              SQLITE_OK);
    source.reset();
    const fs::path text_file = root_ / "notes.txt";
    write_file(text_file, "not a database");
    const fs::path bare = root_ / "bare.sqlite";
    exec(raw_connection(bare), "CREATE TABLE x(y);");
    const std::array<fs::path, 4> databases = {get_database_path(source_dir),
                                               root_ / "missing" / "sets.qmdb", text_file, bare};

    ASSERT_EQ(exec(db_, "CREATE TABLE copies(n INTEGER) STRICT;"), SQLITE_OK);
    const std::array<std::string_view, 4> statements = {
        "INSERT INTO copies SELECT count(*) FROM qmdb0.expansion_blobs;",
        "INSERT INTO copies SELECT count(*) FROM qmdb1.expansion_blobs;",
        "INSERT INTO copies SELECT count(*) FROM qmdb2.expansion_blobs;",
        "INSERT INTO copies SELECT count(*) FROM qmdb3.expansion_blobs;"};
    const LogCapture log;
    db_ = run_transaction(std::move(db_), statements, databases);
    ASSERT_TRUE(db_);
    EXPECT_EQ(query_text(db_, "SELECT group_concat(n) FROM copies;"), "1,0,0,0");
    EXPECT_EQ(query_integer(db_,
                            "SELECT count(*) FROM pragma_database_list WHERE name LIKE "
                            "'qmdb%';"),
              0);
    EXPECT_EQ(log.lines_with("database to attach does not exist"), 1u);
    EXPECT_EQ(log.lines_with("no usable expansion_blobs table"), 1u);
    EXPECT_EQ(read_file(text_file), "not a database");
}

TEST_F(TransactionTest, TooManyAttachmentsAreRefused) {
    const int limit = internal::get_database_max_attach_count(db_);
    const std::vector<fs::path> databases(static_cast<std::size_t>(limit) + 1, root_ / "x");
    db_ = run_transaction(std::move(db_), {}, databases);
    EXPECT_FALSE(db_);
}

TEST_F(TransactionTest, PageCacheIsLargeDuringAndSmallAfter) {
    long long cache_during = 0;
    const std::array<bound_insert, 1> inserts = {bound_insert{
        "INSERT INTO t VALUES (?1);",
        1,
        [&](sqlite3_stmt* statement, unsigned long) {
            const db_handle borrowed{sqlite3_db_handle(statement), [](sqlite3*) { return 0; }};
            cache_during = query_integer(borrowed, "PRAGMA cache_size;");
            return sqlite3_bind_text(statement, 1, "x", -1, SQLITE_STATIC);
        },
        {}}};
    db_ = run_transaction(std::move(db_), {}, {}, inserts);
    ASSERT_TRUE(db_);
    EXPECT_EQ(cache_during, -64000);
    EXPECT_EQ(query_integer(db_, "PRAGMA cache_size;"), -1000);
}

TEST_F(TransactionTest, FailingBinderNamesTheRowAndRollsBack) {
    const std::array<bound_insert, 1> inserts = {
        bound_insert{"INSERT INTO t VALUES (?1);",
                     8,
                     [](sqlite3_stmt* statement, unsigned long row) {
                         if (row == 5) {
                             return SQLITE_RANGE;
                         }
                         return sqlite3_bind_text(statement, 1, "x", -1, SQLITE_STATIC);
                     },
                     {}}};
    const LogCapture log;
    db_ = run_transaction(std::move(db_), {}, {}, inserts);
    EXPECT_FALSE(db_);
    EXPECT_EQ(log.lines_with("(row 5)"), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(rows_in_t(), 0);
}

TEST_F(TransactionTest, CheckFailureCarriesTheRowDescription) {
    const std::array<bound_insert, 1> inserts = {
        bound_insert{"INSERT INTO expansion_blobs VALUES (?1, 0, 0, X'');", 1,
                     [](sqlite3_stmt* statement, unsigned long) {
                         return sqlite3_bind_blob(statement, 1, "short", 5, SQLITE_STATIC);
                     },
                     [](unsigned long row) { return fmt::format("blob number {}", row); }}};
    std::string error_text;
    EXPECT_EQ(internal::insert_bound_rows(db_, inserts[0], error_text), SQLITE_CONSTRAINT_CHECK);
    EXPECT_NE(error_text.find("CHECK constraint failed"), std::string::npos) << error_text;
    EXPECT_TRUE(error_text.ends_with("(blob number 0)")) << error_text;
}

TEST_F(TransactionTest, InsertWithoutRowsIsNotPrepared) {
    const std::array<bound_insert, 1> inserts = {
        bound_insert{"THIS IS NOT SQL", 0, nullptr, nullptr}};
    db_ = run_transaction(std::move(db_), {}, {}, inserts);
    EXPECT_TRUE(db_);
}

TEST(FileUriTest, AbsoluteCollapsedAndPercentEncoded) {
    struct Case {
        std::string path;
        bool read_only;
        std::string uri;
    };
    const Case cases[] = {
        {"/data/My Sets//hosts/x/sets.qmdb", true,
         "file:///data/My%20Sets/hosts/x/sets.qmdb?mode=ro"},
        {"/a/tab\there/b's.qmdb", false, "file:///a/tab%09here/b%27s.qmdb?mode=rw"},
        {"/a/q?x#y", true, "file:///a/q%3Fx%23y?mode=ro"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(internal::sqlite_to_file_uri(c.path, c.read_only), c.uri) << c.path;
    }
    const std::string relative = internal::sqlite_to_file_uri("rel/sets.qmdb", true);
    EXPECT_TRUE(relative.starts_with("file:///")) << relative;
    EXPECT_TRUE(relative.ends_with("/rel/sets.qmdb?mode=ro")) << relative;
}

}  // namespace
}  // namespace quillmate::test
