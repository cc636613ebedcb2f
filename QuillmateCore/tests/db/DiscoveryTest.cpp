// Discovery of database folders, change detection and cleanup.
#include <gtest/gtest.h>

#include <array>

#include "DBTestSupport.h"
#include "db/QuillmateDBCleanup.h"
#include "db/QuillmateDBDiscovery.h"
#include "db/QuillmateDBLiterals.h"
#include "db/QuillmateDBTransaction.h"
#include "model/QuillmateUUIDs.h"

namespace quillmate::test {
namespace {

constexpr std::string_view host_a = "6f1c2a3b-0000-4000-8000-00000000000a";
constexpr std::string_view host_b_upper = "6F1C2A3B-0000-4000-8000-00000000000B";

using DiscoveryTest = DatabaseTest;

TEST_F(DiscoveryTest, EnumerationKeepsOnlyValidUuidFolders) {
    const fs::path hosts = folder("hosts");
    new_database(folder("hosts/" + std::string{host_a})).reset();
    new_database(folder("hosts/" + std::string{host_b_upper})).reset();
    new_database(folder("hosts/Backup")).reset();                                 // not a UUID
    create_empty_database(folder("hosts/6f1c2a3b-0000-4000-8000-00000000000c"));  // no schema
    sqlite3_cli(get_database_path(folder("hosts/6f1c2a3b-0000-4000-8000-00000000000d")),
                "CREATE TABLE other(x);\n", root_);                      // another program's
    folder("hosts/6f1c2a3b-0000-4000-8000-00000000000e");                // no file
    write_file(hosts / "6f1c2a3b-0000-4000-8000-00000000000f", "file");  // not a folder

    const LogCapture log;
    const QuillmateDatabaseInfoSet infos = enumerate_quillmate_databases(hosts);
    ASSERT_EQ(infos.size(), 2u);
    for (const auto& info : infos) {
        EXPECT_EQ(info.uuid, uuid_from_string(info.path.filename().string()));
        EXPECT_EQ(info.version, (schema_version{2, 1, 1}));
        EXPECT_GT(info.file_state.file_size, 0u);
    }
    EXPECT_EQ(log.lines_with("ignoring directory"), 1u);
    EXPECT_EQ(log.lines_with("ignoring a missing or invalid file"), 3u);
    // Each line says why the file was passed over.
    EXPECT_EQ(log.lines_with("00000000000c/sets.qmdb: it has no schema"), 1u);
    EXPECT_EQ(log.lines_with("00000000000d/sets.qmdb: application_id 0 is not ours"), 1u);
    EXPECT_EQ(log.lines_with("00000000000e/sets.qmdb: it cannot be opened"), 1u);
    EXPECT_EQ(log.lines_with("skipped 4 missing or invalid database(s) while scanning"), 1u);

    const auto not_a_folder = get_database_info(hosts / "Backup");
    ASSERT_FALSE(not_a_folder.has_value());
    EXPECT_EQ(not_a_folder.error().code, QuillmateErrorCode::invalid_argument);
    EXPECT_NE(not_a_folder.error().message.find("Backup"), std::string::npos);
    const auto invalid = get_database_info(hosts / "6f1c2a3b-0000-4000-8000-00000000000e");
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().code, QuillmateErrorCode::corrupt);
    EXPECT_NE(invalid.error().message.find("6f1c2a3b-0000-4000-8000-00000000000e"),
              std::string::npos);
    EXPECT_TRUE(enumerate_quillmate_databases(root_ / "missing").empty());
}

TEST_F(DiscoveryTest, FileStateChangesWithACommit) {
    const fs::path hosts = folder("hosts");
    const fs::path dir = folder("hosts/" + std::string{host_a});
    db_handle db = new_database(dir);

    const auto first = enumerate_quillmate_databases(hosts);
    const auto second = enumerate_quillmate_databases(hosts);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first.begin()->file_state, second.begin()->file_state);

    const auto before = get_database_file_state(dir);
    ASSERT_TRUE(before);
    EXPECT_EQ(get_database_file_state(db), before);
    const std::array<std::string_view, 1> statements = {
        "INSERT INTO settings VALUES (1, 'key', '1');"};
    db = internal::run_transaction(std::move(db), statements);
    ASSERT_TRUE(db);
    const auto after = get_database_file_state(dir);
    ASSERT_TRUE(after);
    EXPECT_NE(after->change_counter, before->change_counter);
    EXPECT_NE(*after, *before);
}

TEST_F(DiscoveryTest, EmptyFileHasNoState) {
    const fs::path dir = folder("db");
    write_file(get_database_path(dir), "");
    EXPECT_FALSE(get_database_file_state(dir));
    EXPECT_FALSE(get_database_file_state(empty_handle()));
}

using CleanupTest = DatabaseTest;

std::string uuid_literal(std::string_view text) {
    return internal::sqlite_to_blob_literal(uuid_from_string(text));
}

// A 32-byte digest whose last byte names it.
std::string blob_literal(char blob) {
    return fmt::format("X'{:062}{:02x}'", 0, static_cast<int>(blob));
}

std::string rule_row(std::string_view uuid, int timestamp, char blob, int deleted) {
    return fmt::format(
        "INSERT INTO rules VALUES ({0}, {1}, {1}, '', {2}, {2}, 'text/plain', 'text/plain', X'', "
        "'abbr', {3}, 1.0, '[]', 1, {4}, NULL);",
        uuid_literal(uuid), timestamp, uuid_literal(host_a), blob_literal(blob), deleted);
}

std::string blob_row(char blob) {
    return fmt::format("INSERT INTO expansion_blobs VALUES ({}, 1, 1, X'00');", blob_literal(blob));
}

TEST_F(CleanupTest, OneRowPerRecordAndOnlyReferencedBlobsRemain) {
    const fs::path dir = folder("db");
    db_handle db = new_database(dir);
    constexpr std::string_view rule_1 = "00000000-0000-0000-0000-000000000001";
    constexpr std::string_view rule_2 = "00000000-0000-0000-0000-000000000002";
    const std::vector<std::string> rows = {
        // Rule 1: three versions, the newest deleted; blob 1 only it uses.
        rule_row(rule_1, 10, 1, 0), rule_row(rule_1, 20, 2, 0), rule_row(rule_1, 30, 1, 1),
        // Rule 2: current and not deleted, on blob 2, which rule 1 once used.
        rule_row(rule_2, 15, 3, 0), rule_row(rule_2, 25, 2, 0), blob_row(1), blob_row(2),
        blob_row(3), blob_row(4),
        // A host with two versions; settings are versioned by key and kept.
        fmt::format("INSERT INTO hosts VALUES ({0}, 1, 1, X'', X'', X'', X'', 1, 0), "
                    "({0}, 2, 2, X'', X'', X'', X'', 1, 0);",
                    uuid_literal(host_a)),
        "INSERT INTO settings VALUES (1, 'k', '1'), (2, 'k', '2');"};
    const std::vector<std::string_view> statements(rows.begin(), rows.end());
    db = internal::run_transaction(std::move(db), statements);
    ASSERT_TRUE(db);

    db = delete_all_outdated_entries(std::move(db));
    ASSERT_TRUE(db);
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(timestamp || ':' || deleted) FROM (SELECT * "
                         "FROM rules ORDER BY timestamp);"),
              "25:0,30:1");
    EXPECT_EQ(query_text(db,
                         "SELECT group_concat(hex(substr(sha, 32))) FROM (SELECT sha FROM "
                         "expansion_blobs ORDER BY sha);"),
              "02");
    EXPECT_EQ(query_integer(db, "SELECT count(*) FROM hosts;"), 1);
    EXPECT_EQ(query_integer(db, "SELECT count(*) FROM settings;"), 2);
}

}  // namespace
}  // namespace quillmate::test
