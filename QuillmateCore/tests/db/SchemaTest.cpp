// Creating, migrating, verifying and removing database files.
#include <gtest/gtest.h>

#include <sstream>

#include "DBTestSupport.h"
#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBSchema.h"

namespace quillmate::test {
namespace {

constexpr std::string_view columns_query =
    "SELECT m.name, p.cid, p.name, p.type, p.\"notnull\", p.dflt_value FROM sqlite_schema m, "
    "pragma_table_info(m.name) p WHERE m.type = 'table' ORDER BY m.name, p.cid;\n";

using SchemaTest = DatabaseTest;

TEST_F(SchemaTest, NewDatabaseHasTheExactSchemaAndMarks) {
    const LogCapture log;
    const fs::path dir = folder("new");
    new_database(dir).reset();
    const fs::path file = get_database_path(dir);

    EXPECT_EQ(sqlite3_cli(file, "PRAGMA application_id;\nPRAGMA user_version;\n", root_),
              "1366649164\n65794\n");
    EXPECT_EQ(sqlite3_cli(file, columns_query, root_),
              read_file(db_test_data_dir() / "schema2_columns.txt"));
    EXPECT_EQ(sqlite3_cli(file,
                          "SELECT m.name, m.tbl_name, l.\"unique\", (SELECT group_concat(name, ',')"
                          " FROM pragma_index_info(m.name)) FROM sqlite_schema m JOIN "
                          "pragma_index_list(m.tbl_name) l ON l.name = m.name WHERE m.type = "
                          "'index' ORDER BY m.name;\n",
                          root_),
              "expansion_blobs_idx|expansion_blobs|1|sha\n"
              "expansion_stats_idx|expansion_stats|0|rule_uuid,rule_timestamp\n"
              "extensions_idx|extensions|0|key,timestamp\n"
              "hosts_idx|hosts|0|uuid,timestamp\n"
              "rules_idx|rules|0|uuid,timestamp\n"
              "sets_idx|sets|0|uuid,timestamp\n"
              "settings_idx|settings|0|key,timestamp\n"
              "subscriptions_idx|subscriptions|0|uuid,timestamp\n"
              "table_witness_idx|table_witness|0|name\n"
              "variables_idx|variables|0|uuid,timestamp\n");
    EXPECT_EQ(sqlite3_cli(file,
                          "SELECT count(*), sum(strict) FROM pragma_table_list WHERE schema = "
                          "'main' AND name NOT LIKE 'sqlite_%';\n",
                          root_),
              "10|10\n");
    EXPECT_EQ(internal::get_database_table_names(file),
              (std::vector<std::string>{"expansion_blobs", "expansion_stats", "extensions", "hosts",
                                        "rules", "sets", "settings", "subscriptions",
                                        "table_witness", "variables"}));
    EXPECT_EQ(log.lines_with("schema version is 0.0.0"), 1u);
    EXPECT_EQ(log.lines_with("schema version updated to 2.1.1"), 1u);
}

struct MigrationCase {
    const char* name;
    const char* extra_sql;  // applied after the schema-1 fixture
};

class SchemaMigrationTest : public DatabaseTest,
                            public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(SchemaMigrationTest, SchemaOneFileReachesSchemaTwoKeepingItsRows) {
    const fs::path dir = folder("old");
    const fs::path file = get_database_path(dir);
    const std::string fixture = read_file(db_test_data_dir() / "schema1.sql");
    ASSERT_EQ(sqlite3_cli(file, fixture + GetParam().extra_sql, root_), "");

    db_handle db = open_database(dir, false);
    ASSERT_TRUE(db);
    db = setup_database_schema(std::move(db), false);
    ASSERT_TRUE(db);
    EXPECT_EQ(query_integer(db, "PRAGMA user_version;"), 65794);
    // The owner comes first, then the record check that follows every migration.
    EXPECT_EQ(
        query_text(db,
                   "SELECT group_concat(name) FROM (SELECT name FROM pragma_table_info('sets') "
                   "WHERE cid >= 25 ORDER BY cid);"),
        "owner_id,record_check");
    EXPECT_EQ(query_integer(db, "SELECT count(*) FROM sets WHERE owner_id IS NULL;"), 1);
    db.reset();
    // The witness of the rows comes with a later checked write: the
    // migration's own changes moved the file on from the state checked.
    std::string expected;
    std::istringstream lines(read_file(db_test_data_dir() / "schema2_columns.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("table_witness|")) {
            expected += line + "\n";
        }
    }
    EXPECT_EQ(sqlite3_cli(file, columns_query, root_), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SchemaMigrationTest,
    ::testing::Values(MigrationCase{"schema1", ""},
                      MigrationCase{"half_migrated",
                                    "ALTER TABLE sets ADD COLUMN owner_id BLOB DEFAULT NULL;\n"}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST_F(SchemaTest, NewerSchemaIsLeftAsItIs) {
    const LogCapture log;
    const fs::path dir = folder("newer");
    new_database(dir).reset();
    const fs::path file = get_database_path(dir);
    sqlite3_cli(file, "PRAGMA user_version = 65795;\n", root_);
    db_handle db = setup_database_schema(open_database(dir, false), false);
    ASSERT_TRUE(db);
    EXPECT_EQ(query_integer(db, "PRAGMA user_version;"), 65795);
    EXPECT_EQ(log.lines_with("schema 3 is up-to-date (expected 2)"), 1u);
}

struct ForeignCase {
    const char* name;
    const char* sql;  // run by the sqlite3 tool to make the file; empty: not a database
    const char* expected_log;
};

class ForeignFileTest : public DatabaseTest, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignFileTest, CreateRefusesAnotherProgramsFileAndLeavesItUntouched) {
    const LogCapture log;
    const fs::path dir = folder("foreign");
    const fs::path file = get_database_path(dir);
    if (std::string_view{GetParam().sql}.empty()) {
        write_file(file, "this is a text file, not a database\n");
    } else {
        sqlite3_cli(file, GetParam().sql, root_);
    }
    const std::string before = read_file(file);

    EXPECT_FALSE(create_empty_database(dir));
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(log.lines_with(GetParam().expected_log), 1u) << ::testing::PrintToString(log.lines());
    EXPECT_FALSE(verify_database(file));
}

INSTANTIATE_TEST_SUITE_P(
    Files, ForeignFileTest,
    ::testing::Values(ForeignCase{"other_id", "PRAGMA application_id = 42;\nCREATE TABLE t(x);\n",
                                  "belongs to another application (application_id 42)"},
                      ForeignCase{"high_bit_id", "PRAGMA application_id = -5;\n",
                                  "belongs to another application (application_id 4294967291)"},
                      ForeignCase{"no_id_with_tables", "CREATE TABLE notes(text);\n",
                                  "belongs to another application (application_id 0)"},
                      ForeignCase{"no_id_with_version", "PRAGMA user_version = 7;\n",
                                  "belongs to another application (application_id 0)"},
                      ForeignCase{"not_a_database", "", "reading the application_id failed"}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST_F(SchemaTest, SetupBlockedByAWriterLeavesTheFileToBeSetUpLater) {
    const fs::path dir = folder("db");
    create_empty_database(dir).reset();
    {
        const db_handle other = raw_connection(get_database_path(dir));
        ASSERT_EQ(exec(other, "BEGIN IMMEDIATE;"), SQLITE_OK);
        EXPECT_FALSE(setup_database_schema(create_empty_database(dir), false));
    }
    EXPECT_EQ(internal::get_database_version(get_database_path(dir)), schema_version{});
    EXPECT_TRUE(setup_database_schema(create_empty_database(dir), false));
    EXPECT_TRUE(verify_database(get_database_path(dir)));
}

TEST_F(SchemaTest, CreateStampsAnEmptyFileAndKeepsItsOwnId) {
    const fs::path dir = folder("empty");
    write_file(get_database_path(dir), "");
    db_handle db = create_empty_database(dir);
    ASSERT_TRUE(db);
    EXPECT_EQ(internal::get_database_id(db), QUILLMATE_DATABASE_ID);
    db.reset();
    EXPECT_FALSE(verify_database(get_database_path(dir)));  // no schema yet
    db = new_database(dir);
    db.reset();
    EXPECT_TRUE(create_empty_database(dir));  // ours: opened again unchanged
    EXPECT_TRUE(verify_database(get_database_path(dir)));
}

struct OpenCase {
    const char* name;
    int user_version;  // -1: no file at all
    bool read_only;
    bool opens;
    const char* expected_log;
};

class OpenDatabaseTest : public DatabaseTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenDatabaseTest, ChecksTheMarksOfTheMode) {
    const OpenCase& c = GetParam();
    const fs::path dir = folder("db");
    if (c.user_version >= 0) {
        new_database(dir).reset();
        sqlite3_cli(get_database_path(dir),
                    fmt::format("PRAGMA user_version = {};\n", c.user_version), root_);
    }
    const LogCapture log;
    EXPECT_EQ(static_cast<bool>(open_database(dir, c.read_only)), c.opens);
    if (*c.expected_log != '\0') {
        EXPECT_EQ(log.lines_with(c.expected_log), 1u) << ::testing::PrintToString(log.lines());
    }
    EXPECT_EQ(fs::exists(get_database_path(dir)), c.user_version >= 0);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, OpenDatabaseTest,
    ::testing::Values(
        OpenCase{"schema1_read", 65793, true, true, ""},
        OpenCase{"schema1_write", 65793, false, true, ""},
        OpenCase{"write_compat_2_write", 0x010201, false, false,
                 "unsupported write schema version 2 (expected 1)"},
        OpenCase{"write_compat_2_read", 0x010201, true, true, ""},
        OpenCase{"unset_read", 0, true, false, "unsupported read schema version 0 (expected 1)"},
        OpenCase{"unset_write", 0, false, false, "unsupported write schema version 0 (expected 1)"},
        OpenCase{"missing_file", -1, false, false, "sqlite3_open"}),
    [](const auto& info) { return std::string{info.param.name}; });

TEST_F(SchemaTest, OpenRefusesAnotherApplicationId) {
    const fs::path dir = folder("db");
    sqlite3_cli(get_database_path(dir), "PRAGMA user_version = 65794;\n", root_);
    const LogCapture log;
    EXPECT_FALSE(open_database(dir, true));
    EXPECT_EQ(log.lines_with("unsupported application_id 0 (expected 1366649164)"), 1u);
}

TEST_F(SchemaTest, DeleteRemovesFileAndJournal) {
    const fs::path dir = folder("db");
    const fs::path file = get_database_path(dir);
    const fs::path journal = file.string() + "-journal";
    EXPECT_TRUE(delete_database(dir));  // nothing there

    write_file(journal, "journal");
    EXPECT_TRUE(delete_database(dir));
    EXPECT_FALSE(fs::exists(journal));

    new_database(dir).reset();
    write_file(journal, "journal");
    EXPECT_TRUE(delete_database(dir));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(journal));
}

TEST_F(SchemaTest, TouchSetsBothModificationTimes) {
    const fs::path dir = folder("db");
    new_database(dir).reset();
    const fs::path file = get_database_path(dir);
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
    fs::last_write_time(dir, old_time);
    fs::last_write_time(file, old_time);
    EXPECT_TRUE(touch_database(dir));
    EXPECT_GT(fs::last_write_time(dir), old_time);
    EXPECT_GT(fs::last_write_time(file), old_time);
    EXPECT_FALSE(touch_database(root_ / "missing"));
}

TEST_F(SchemaTest, TableHasColumnBindsItsNames) {
    const fs::path dir = folder("db");
    db_handle db = create_empty_database(dir);
    ASSERT_TRUE(db);
    const LogCapture log;
    EXPECT_FALSE(internal::table_has_column(db, "sets", "owner_id"));  // no table yet
    EXPECT_FALSE(internal::table_has_column(db, "sets') UNION SELECT 1 --", "x"));
    db = setup_database_schema(std::move(db), false);
    EXPECT_TRUE(internal::table_has_column(db, "sets", "owner_id"));
    EXPECT_FALSE(internal::table_has_column(db, "sets", "OWNER_ID "));
    EXPECT_TRUE(log.lines().size() > 0);  // setup's own progress lines only
    EXPECT_EQ(log.lines_with("error"), 0u);
}

}  // namespace
}  // namespace quillmate::test
