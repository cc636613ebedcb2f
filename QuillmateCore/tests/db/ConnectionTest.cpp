// Connection configuration, the SQL functions, version packing and limits.
#include <gtest/gtest.h>

#include "DBTestSupport.h"
#include "db/QuillmateDBConnection.h"

namespace quillmate::test {
namespace {

using ConnectionTest = DatabaseTest;

TEST(SchemaVersionTest, PacksSchemaWriteReadFromTheLowByteUp) {
    EXPECT_EQ(pack_schema_version({2, 1, 1}), 65794u);
    EXPECT_EQ(pack_schema_version({1, 1, 1}), 65793u);
    EXPECT_EQ(unpack_schema_version(0x020101), (schema_version{1, 2, 1}));
    EXPECT_EQ(unpack_schema_version(0x010201), (schema_version{1, 1, 2}));
    EXPECT_EQ(unpack_schema_version(0xFF010102), (schema_version{2, 1, 1}));  // top byte ignored
}

TEST_F(ConnectionTest, ConfiguredConnectionRefusesDoubleQuotedStrings) {
    const fs::path dir = folder("db");
    db_handle db = new_database(dir);
    EXPECT_EQ(exec(db, "SELECT \"no_such_column\";"), SQLITE_ERROR);
    EXPECT_EQ(query_integer(db, "PRAGMA cache_size;"), -1000);
    EXPECT_EQ(query_integer(db, "PRAGMA temp_store;"), 2);  // MEMORY
}

struct FunctionCase {
    const char* sql;
    const char* expected;
};

TEST_F(ConnectionTest, SqlFunctionsAreRegistered) {
    db_handle db = new_database(folder("db"));
    const FunctionCase cases[] = {
        {"SELECT length(uuid());", "36"},
        {"SELECT uuid() != uuid();", "1"},
        {"SELECT uuid_str(X'00112233445566778899AABBCCDDEEFF');",
         "00112233-4455-6677-8899-aabbccddeeff"},
        {"SELECT hex(uuid_blob('{00112233-4455-6677-8899-AABBCCDDEEFF}'));",
         "00112233445566778899AABBCCDDEEFF"},
        {"SELECT uuid_str('not a uuid') IS NULL;", "1"},
        {"SELECT 'abc' REGEXP 'b';", "1"},
        {"SELECT 'abc' REGEXP '^b';", "0"},
        {"SELECT regexp('é+', 'caféé');", "1"},
        {"SELECT regexp(NULL, 'x') IS NULL;", "1"},
        {"SELECT sha1('abc');", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SELECT sha1(NULL) IS NULL;", "1"},
        {"SELECT base64(X'666F6F');", "Zm9v"},
        {"SELECT hex(base64('Zm9v'));", "666F6F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(query_text(db, c.sql), c.expected) << c.sql;
    }
    EXPECT_NE(exec(db, "SELECT regexp('(', 'x');"), SQLITE_OK);
    EXPECT_NE(exec(db, "SELECT base64('%%');"), SQLITE_OK);
}

TEST_F(ConnectionTest, LimitsAndCompileOptions) {
    const fs::path dir = folder("db");
    db_handle db = new_database(dir);
    EXPECT_GT(internal::get_database_sql_size_limit(db), 0);
    EXPECT_GT(internal::get_database_blob_size_limit(db), 0);
    EXPECT_EQ(internal::get_database_max_attach_count(db),
              internal::get_database_max_attach_count(get_database_path(dir)));
    EXPECT_GE(internal::get_database_max_attach_count(db), 1);
    EXPECT_FALSE(internal::get_sqlite3_compile_options().empty());

    const LogCapture log;
    EXPECT_EQ(internal::get_database_max_attach_count(root_ / "missing" / "sets.qmdb"), 0);
    EXPECT_EQ(log.lines_with("sqlite3_open"), 1u);
}

TEST_F(ConnectionTest, PathOfAConnection) {
    const fs::path dir = folder("db");
    db_handle db = new_database(dir);
    EXPECT_EQ(get_database_path(db), get_database_path(dir));
    EXPECT_EQ(get_database_path(empty_handle()), fs::path{});
}

TEST_F(ConnectionTest, RelativePathThatLooksLikeAUriStillNamesAFile) {
    const fs::path dir = folder("file:db");
    const fs::path previous = fs::current_path();
    fs::current_path(root_);
    db_handle db = setup_database_schema(create_empty_database("file:db"), false);
    fs::current_path(previous);
    ASSERT_TRUE(db);
    EXPECT_TRUE(fs::exists(get_database_path(dir)));
}

struct SqliteErrorCase {
    int code;
    QuillmateErrorCode expected;
};

TEST(SqliteErrorTest, SqliteCodesBecomeTheCoresCodesWithSqlitesText) {
    const SqliteErrorCase cases[] = {
        {SQLITE_BUSY, QuillmateErrorCode::busy},
        {SQLITE_LOCKED, QuillmateErrorCode::busy},
        {SQLITE_BUSY_SNAPSHOT, QuillmateErrorCode::busy},
        {SQLITE_CORRUPT, QuillmateErrorCode::corrupt},
        {SQLITE_NOTADB, QuillmateErrorCode::corrupt},
        {SQLITE_CANTOPEN, QuillmateErrorCode::io},
        {SQLITE_IOERR_READ, QuillmateErrorCode::io},
        {SQLITE_TOOBIG, QuillmateErrorCode::too_large},
        {SQLITE_MISUSE, QuillmateErrorCode::invalid_argument},
        {SQLITE_NOMEM, QuillmateErrorCode::internal},
        {SQLITE_CONSTRAINT_CHECK, QuillmateErrorCode::database},
        {SQLITE_ERROR, QuillmateErrorCode::database},
    };
    for (const auto& c : cases) {
        const QuillmateError error = internal::sqlite_error(c.code, nullptr, "reading t");
        EXPECT_EQ(error.code, c.expected) << c.code;
        EXPECT_EQ(error.message, std::string{"reading t: "} + sqlite3_errstr(c.code)) << c.code;
    }
}

TEST_F(ConnectionTest, SqliteErrorAddsTheConnectionsLastMessage) {
    db_handle db = new_database(folder("db"));
    ASSERT_EQ(exec(db, "SELECT * FROM nowhere;"), SQLITE_ERROR);
    const QuillmateError error = internal::sqlite_error(SQLITE_ERROR, db.get(), "reading nowhere");
    EXPECT_EQ(error.code, QuillmateErrorCode::database);
    EXPECT_EQ(error.message, "reading nowhere: SQL logic error (no such table: nowhere)");
}

}  // namespace
}  // namespace quillmate::test
