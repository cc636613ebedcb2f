// SQL literals and the column codecs.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "DBTestSupport.h"
#include "LiteralParsers.h"
#include "db/QuillmateDBLiterals.h"
#include "db/QuillmateDBRead.h"
#include "db/QuillmateDBRowReader.h"
#include "db/QuillmateDBTransaction.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"
#include "support/Digest.h"
#include "support/TextCodecs.h"
#include "support/Urls.h"

namespace quillmate::test {
namespace {

using namespace internal;
using std::chrono::microseconds;

db_handle literals_database() {
    sqlite3* raw = nullptr;
    sqlite3_open(":memory:", &raw);
    return db_handle{raw, sqlite3_close_v2};
}

// Runs `select` and applies `extract` to its single row.
template <typename Extract>
auto first_row(const std::string& select, Extract extract) {
    using Result = decltype(extract(std::declval<const db_record&>()));
    const db_handle db = literals_database();
    auto rows = load_records<Result>(db, "", select, extract);
    EXPECT_EQ(rows.size(), 1u) << select;
    return rows.empty() ? Result{} : rows.front();
}

Digest digest_of(unsigned char first) {
    Digest digest;
    for (std::size_t i = 0; i < digest.bytes.size(); ++i) {
        digest.bytes[i] = static_cast<unsigned char>(first + i);
    }
    return digest;
}

TEST(LiteralWriterTest, StringLiterals) {
    const std::pair<std::string, std::string> cases[] = {
        {"O'Neil's", "'O''Neil''s'"},
        {"", "''"},
        {"line\nbreak \\ \"quoted\" é", "'line\nbreak \\ \"quoted\" é'"},
        {std::string{"a\0b", 3}, "CAST(X'610062' AS TEXT)"},
    };
    for (const auto& [text, literal] : cases) {
        EXPECT_EQ(sqlite_to_string_literal(text), literal);
        EXPECT_EQ(sqlite_from_string_literal(literal), text) << literal;
    }
}

TEST(LiteralWriterTest, BlobLiterals) {
    EXPECT_EQ(sqlite_to_blob_literal("", false, false), "X''");
    EXPECT_EQ(sqlite_to_blob_literal(std::string_view{"\x00\xff\x10", 3}, false, false),
              "X'00ff10'");
    const Digest digest = digest_of(0xa0);
    EXPECT_EQ(
        sqlite_to_blob_literal(digest),
        "X'" +
            hex_encode_string(std::string_view{reinterpret_cast<const char*>(digest.data()), 32}) +
            "'");
    const QuillmateUUID uuid = uuid_from_string("00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(sqlite_to_blob_literal(uuid), "X'00112233445566778899aabbccddeeff'");
    // Both flags: even nothing becomes a (scrambled) frame.
    EXPECT_GT(sqlite_to_blob_literal("", true, true).size(), 3u);
}

struct LiteralParseCase {
    std::string literal;
    std::optional<std::string> bytes;  // nothing: invalid
    const char* log;
};

TEST(LiteralParserTest, StringLiterals) {
    const LiteralParseCase cases[] = {
        {"'it''s'", "it's", ""},
        {"''", "", ""},
        {"'a'b'", std::nullopt, "unescaped quote in string literal ''a'b''"},
        {"'a''", std::nullopt, "unescaped quote"},
        {"abc", std::nullopt, "bad string literal syntax 'abc'"},
        {"'", std::nullopt, "bad string literal syntax '''"},
        {"CAST(X'0G' AS TEXT)", std::nullopt, "bad string literal syntax"},
    };
    for (const auto& c : cases) {
        const LogCapture log;
        const auto parsed = sqlite_from_string_literal(c.literal);
        if (c.bytes) {
            EXPECT_EQ(parsed, *c.bytes) << c.literal;
            EXPECT_TRUE(log.empty());
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.literal;
            EXPECT_EQ(parsed.error().code, QuillmateErrorCode::invalid_argument) << c.literal;
            EXPECT_NE(parsed.error().message.find(c.log), std::string::npos) << c.literal;
            EXPECT_EQ(log.lines_with(c.log), 1u) << ::testing::PrintToString(log.lines());
        }
    }
}

TEST(LiteralParserTest, BlobLiterals) {
    const LiteralParseCase cases[] = {
        {"x'0A'", "\n", ""},
        {"X''", "", ""},
        {"'ab''c'", "ab''c", ""},
        {"Zm9v", "foo", ""},
        {"X'0G'", std::nullopt, "invalid blob literal: X'0G'"},
        {"", std::nullopt, "invalid blob literal"},
    };
    for (const auto& c : cases) {
        const LogCapture log;
        const auto parsed = sqlite_from_blob_literal(c.literal);
        if (c.bytes) {
            EXPECT_EQ(parsed, *c.bytes) << c.literal;
        } else {
            ASSERT_FALSE(parsed.has_value()) << c.literal;
            EXPECT_EQ(parsed.error().code, QuillmateErrorCode::invalid_argument) << c.literal;
            EXPECT_NE(parsed.error().message.find(c.log), std::string::npos) << c.literal;
            EXPECT_EQ(log.lines_with(c.log), 1u) << ::testing::PrintToString(log.lines());
        }
    }
}

using LiteralDatabaseTest = DatabaseTest;

// Every text, a NUL byte included, survives a save and a load, and one odd
// text does not break the texts saved with it.
TEST_F(LiteralDatabaseTest, TextsRoundTripThroughTheDatabase) {
    db_handle db = new_database(folder("db"));
    ASSERT_EQ(exec(db, "CREATE TABLE t(n INTEGER, v TEXT NOT NULL) STRICT;"), SQLITE_OK);
    const std::string texts[] = {"plain",
                                 std::string{"nul\0inside", 10},
                                 "it's",
                                 "line\nbreak",
                                 std::string{"\0", 1},
                                 "emoji 😀 and é",
                                 std::string{"'\0'", 3},
                                 "last"};
    std::vector<std::string> statements;
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        statements.push_back(
            fmt::format("INSERT INTO t VALUES ({}, {});", i, sqlite_to_string_literal(texts[i])));
    }
    const std::vector<std::string_view> views(statements.begin(), statements.end());
    db = run_transaction(std::move(db), views);
    ASSERT_TRUE(db);
    const auto loaded = load_records<std::string>(
        db, count_records_sql("t"), "SELECT v FROM t ORDER BY n;",
        [](const db_record& record) { return extract_string(record, "v", "?"); });
    ASSERT_EQ(loaded.size(), std::size(texts));
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        EXPECT_EQ(loaded[i], texts[i]) << i;
    }
}

TEST_F(LiteralDatabaseTest, PackedTextsAndBlobsRoundTrip) {
    db_handle db = new_database(folder("db"));
    ASSERT_EQ(exec(db, "CREATE TABLE b(v BLOB NOT NULL) STRICT;"), SQLITE_OK);
    const std::string text = "a packed text, compressed then scrambled";
    const std::string packed = sqlite_to_blob_literal(text, true, true);
    const std::string empty = sqlite_to_blob_literal("", true, true);
    const std::string statement = "INSERT INTO b VALUES (" + packed + "), (" + empty + ");";
    const std::array<std::string_view, 1> statements = {statement};
    db = run_transaction(std::move(db), statements);
    ASSERT_TRUE(db);
    string_pool pool;
    const auto loaded = load_records<std::string_view>(
        db, "", "SELECT v FROM b ORDER BY rowid;", [&](const db_record& record) {
            return extract_blob_string_view(record, pool, "v", true, true);
        });
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0], text);
    EXPECT_EQ(loaded[1], "");
    EXPECT_NE(query_text(db, "SELECT v FROM b LIMIT 1;").find("packed"), 0u);  // not stored plain
}

struct IntegerCase {
    const char* value;  // SQL expression selected as column v
    unsigned expected;
    const char* log;
};

TEST(ExtractTest, IntegerBoundariesForOneByte) {
    constexpr unsigned char fallback = 42;
    const IntegerCase cases[] = {
        {"255", 255, ""},
        {"256", fallback, "extract key 'v' as integer: 256 out of range"},
        {"-1", fallback, "extract key 'v' as integer: -1 out of range"},
        {"255.9", 255, ""},
        {"256.0", fallback, "out of range"},
        {"-0.5", 0, ""},
        {"'7 days'", 7, ""},
        {"'007'", 7, ""},
        {"'-1'", fallback, "extract key 'v' as integer: '-1' conversion error: Invalid argument"},
        {"'300'", fallback, "conversion error: Numerical result out of range"},
        {"''", fallback, ""},
        {"NULL", fallback, ""},
    };
    for (const auto& c : cases) {
        const LogCapture log;
        const auto value = first_row(
            fmt::format("SELECT {} AS v;", c.value),
            [](const db_record& r) { return extract_integer<unsigned char>(r, "v", fallback); });
        EXPECT_EQ(value, c.expected) << c.value;
        expect_logged(log, c.log, c.value);
    }
    EXPECT_EQ(
        first_row("SELECT 1 AS w;",
                  [](const db_record& r) { return extract_integer<unsigned char>(r, "v", 9); }),
        9);
}

TEST(ExtractTest, IntegerBoundariesForWiderTypes) {
    const auto u32 = [](const char* sql) {
        return first_row(sql,
                         [](const db_record& r) { return extract_integer<unsigned>(r, "v", 7u); });
    };
    const auto u64 = [](const char* sql) {
        return first_row(sql, [](const db_record& r) {
            return extract_integer<unsigned long long>(r, "v", 7ull);
        });
    };
    EXPECT_EQ(u32("SELECT 4294967295 AS v;"), 4294967295u);
    EXPECT_EQ(u32("SELECT 4294967296 AS v;"), 7u);
    EXPECT_EQ(u64("SELECT 9223372036854775807 AS v;"), 9223372036854775807ull);
    EXPECT_EQ(u64("SELECT -1 AS v;"), 7ull);
    EXPECT_EQ(u64("SELECT '18446744073709551615' AS v;"), 18446744073709551615ull);
    EXPECT_EQ(u64("SELECT 1.9e19 AS v;"), 7ull);
}

TEST(ExtractTest, FloatingPoint) {
    const auto real = [](const char* sql) {
        return first_row(
            sql, [](const db_record& r) { return extract_floating_point<double>(r, "v", -1.0); });
    };
    EXPECT_EQ(real("SELECT 3 AS v;"), 3.0);
    EXPECT_EQ(real("SELECT 0.25 AS v;"), 0.25);
    EXPECT_EQ(real("SELECT '1.5e3x' AS v;"), 1500.0);
    EXPECT_TRUE(std::isinf(real("SELECT 'INF' AS v;")));
    EXPECT_EQ(real("SELECT NULL AS v;"), -1.0);
    const LogCapture log;
    EXPECT_EQ(real("SELECT '+1' AS v;"), -1.0);
    EXPECT_EQ(log.lines_with("extract key 'v' as floating point: '+1' conversion error"), 1u);
}

TEST(ExtractTest, StringsKeepTheDefaultOnlyForAMissingColumn) {
    const auto text = [](const char* sql) {
        return first_row(sql, [](const db_record& r) { return extract_string(r, "v", "default"); });
    };
    EXPECT_EQ(text("SELECT 'x' AS v;"), "x");
    EXPECT_EQ(text("SELECT NULL AS v;"), "");
    EXPECT_EQ(text("SELECT 5 AS v;"), "");
    EXPECT_EQ(text("SELECT 'x' AS w;"), "default");
}

struct TimeStampCase {
    const char* value;
    std::optional<long long> micros;  // nothing: the default
    const char* log;
};

TEST(ExtractTest, TimeStamps) {
    const TimeStamp fallback{microseconds{77}};
    const TimeStampCase cases[] = {
        {"1500", 1'500'000, ""},
        {"-5", -5'000, ""},
        {"2.9", 2'000, ""},
        {"'1500abc'", 1'500'000, ""},
        {"1e19", std::nullopt, "extract key 'v' as timestamp: 1e+19 out of range"},
        {"9223372036854775807", std::nullopt, "out of range"},
        {"'abc'", std::nullopt, "extract key 'v' as timestamp: 'abc' conversion failed"},
        {"NULL", std::nullopt, ""},
        {"''", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const LogCapture log;
        const TimeStamp value =
            first_row(fmt::format("SELECT {} AS v;", c.value),
                      [&](const db_record& r) { return extract_time_stamp(r, "v", fallback); });
        EXPECT_EQ(value, c.micros ? TimeStamp{microseconds{*c.micros}} : fallback) << c.value;
        expect_logged(log, c.log, c.value);
    }
}

// Floored, so that a time before 1970 is stored as the millisecond its
// millisecond text names.
TEST(ExtractTest, TimeStampsAreStoredAsWholeMillisecondsFloored) {
    for (const long long micros : {1'999LL, -1'500LL, 1'700'000'000'123'456LL}) {
        const TimeStamp written{microseconds{micros}};
        const TimeStamp read =
            first_row(fmt::format("SELECT {} AS v;", to_epoch_millis_str(written)),
                      [](const db_record& r) { return extract_time_stamp(r, "v", TimeStamp{}); });
        EXPECT_EQ(read, std::chrono::floor<std::chrono::milliseconds>(written)) << micros;
    }
}

TEST(ExtractTest, UuidsAndDigests) {
    const QuillmateUUID fallback_uuid = uuid_from_string("ffffffff-ffff-ffff-ffff-ffffffffffff");
    const QuillmateUUID uuid = uuid_from_string("00112233-4455-6677-8899-aabbccddeeff");
    const auto read_uuid = [&](const std::string& value) {
        return first_row("SELECT " + value + " AS v;", [&](const db_record& r) {
            return extract_blob_uuid(r, "v", fallback_uuid);
        });
    };
    EXPECT_EQ(read_uuid(sqlite_to_blob_literal(uuid)), uuid);
    EXPECT_EQ(read_uuid("NULL"), fallback_uuid);
    {
        const LogCapture log;
        EXPECT_EQ(read_uuid("zeroblob(15)"), fallback_uuid);
        EXPECT_EQ(log.lines_with("extract key 'v' as UUID: 15 bytes instead of 16"), 1u);
    }
    const Digest digest = digest_of(3);
    const auto read_sha = [&](const std::string& value) {
        return first_row("SELECT " + value + " AS v;",
                         [&](const db_record& r) { return extract_blob_sha(r, "v", Digest{}); });
    };
    EXPECT_EQ(read_sha(sqlite_to_blob_literal(digest)), digest);
    const LogCapture log;
    EXPECT_EQ(read_sha("zeroblob(31)"), Digest{});
    EXPECT_EQ(log.lines_with("extract key 'v' as SHA: 31 bytes instead of 32"), 1u);
}

TEST(ExtractTest, StatementColumns) {
    const db_handle db = literals_database();
    const QuillmateUUID uuid = uuid_from_string("00112233-4455-6677-8899-aabbccddeeff");
    const TimeStamp fallback{microseconds{5}};
    QuillmateUUID read;
    TimeStamp stamp_null;
    TimeStamp stamp_value;
    const LogCapture log;
    load_rows(
        db,
        "SELECT " + sqlite_to_blob_literal(uuid) + " AS u, NULL AS n, 1234 AS t, X'0102' AS bad;",
        [&](sqlite3_stmt* statement) {
            read = column_uuid(statement, 0);
            EXPECT_EQ(column_uuid(statement, 1), QuillmateUUID{});
            EXPECT_EQ(column_uuid(statement, 3), QuillmateUUID{});
            stamp_null = column_time_stamp(statement, 1, fallback);
            stamp_value = column_time_stamp(statement, 2, fallback);
        },
        [] {});
    EXPECT_EQ(read, uuid);
    EXPECT_EQ(stamp_null, fallback);
    EXPECT_EQ(stamp_value, TimeStamp{microseconds{1'234'000}});
    EXPECT_EQ(log.lines_with("column bad as UUID: 2 bytes instead of 16"), 1u);
}

TEST(ExtractTest, JsonListsAndMaps) {
    string_pool pool;
    const QuillmateVector<std::string_view> fallback{"default"};
    const auto list = [&](const char* sql) {
        return first_row(sql, [&](const db_record& r) {
            return extract_string_view_vector(r, pool, "v", fallback);
        });
    };
    EXPECT_EQ(list("SELECT '[\"a\",\"b\"]' AS v;"), (QuillmateVector<std::string_view>{"a", "b"}));
    EXPECT_EQ(list("SELECT NULL AS v;"), fallback);
    EXPECT_TRUE(list("SELECT 'not json' AS v;").empty());  // not the default
    const auto map = first_row("SELECT '{\"k\":\"v\",\"n\":1}' AS v;", [&](const db_record& r) {
        return extract_string_view_map(r, pool, "v", {});
    });
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("k"), "v");
}

TEST(ExtractTest, UnusableUrlDropsTheRow) {
    const db_handle db = literals_database();
    const LogCapture log;
    const auto urls = load_records<std::string>(
        db, "", "SELECT 'https://example.com/a' AS u UNION ALL SELECT 'not a url';",
        [](const db_record& r) {
            return std::string{url_to_string(extract_url(r, "u", boost::urls::url{}))};
        });
    EXPECT_EQ(urls, (QuillmateVector<std::string>{"https://example.com/a"}));
    EXPECT_EQ(log.lines_with("skipping a record that failed to convert: invalid URL not a url"),
              1u);
}

}  // namespace
}  // namespace quillmate::test
