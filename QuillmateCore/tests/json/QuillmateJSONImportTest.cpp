#include "json/QuillmateJSONImport.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include <optional>
#include <string>
#include <vector>

#include "JSONTestSupport.h"
#include "QuillmateJSONPayloadCases.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"

namespace quillmate {
namespace {

namespace json = boost::json;
using internal::CsvFormat;
using internal::kCsvNoHeaderRow;

TEST(ImportOptionsJSON, VerifierLines) {
    for (const auto& c : test::load_payload_cases("import_options_cases.json")) {
        EXPECT_EQ(verify_import_options_json_value(c.document), c.errors) << c.name;
    }
    test::LogCapture log;
    const std::string errors = verify_import_options_json_string("{\"has_header\": tru}");
    EXPECT_FALSE(errors.empty());
    EXPECT_TRUE(log.contains("parsing CSVFormat from JSON failed with error: " + errors));
}

TEST(ImportOptionsJSON, ReaderBuildsTheReaderFormat) {
    const std::vector<char> guessed = internal::guessing_csv_format().delimiters;
    ASSERT_EQ(guessed, (std::vector<char>{',', '|', '\t', ';', '^'}));
    const std::vector<std::string> named = {"abbreviation", "expansion"};

    struct Case {
        const char* document;
        std::vector<char> delimiters;
        int header_row;
        std::vector<std::string> column_names;
    };
    const Case cases[] = {
        {R"({})", guessed, kCsvNoHeaderRow, named},
        {R"({"value_separator": "comma"})", {','}, kCsvNoHeaderRow, named},
        {R"({"value_separator": "semicolon", "has_header": true})", {';'}, 0, {}},
        {R"({"value_separator": "tab", "has_header": false})", guessed, kCsvNoHeaderRow, {}},
        {R"({"value_separator": "Comma"})", guessed, kCsvNoHeaderRow, named},
    };
    for (const Case& c : cases) {
        const std::optional<CsvFormat> format =
            import_options_from_json_value(json::parse(c.document));
        ASSERT_TRUE(format.has_value()) << c.document;
        EXPECT_EQ(format->delimiters, c.delimiters) << c.document;
        EXPECT_EQ(format->header_row, c.header_row) << c.document;
        EXPECT_EQ(format->column_names, c.column_names) << c.document;
        EXPECT_TRUE(format->case_insensitive_names) << c.document;
        EXPECT_EQ(format->quote, '"') << c.document;
    }
}

TEST(ImportOptionsJSON, ReaderRefusesWrongKinds) {
    for (const char* document :
         {R"({"value_separator": 1})", R"({"has_header": "yes"})", R"(["comma"])", R"(null)"}) {
        test::LogCapture log;
        EXPECT_FALSE(import_options_from_json_value(json::parse(document)).has_value()) << document;
        EXPECT_TRUE(log.contains("converting CSVFormat from JSON failed with error: ")) << document;
    }
}

// The format the reader builds must be one the CSV reader accepts, and read
// as the options say.
TEST(ImportOptionsJSON, FormatReadsText) {
    const std::string text = "sig;Best regards\nty;Thank you\n";
    const auto format = import_options_from_json_value(json::parse(R"({})"));
    ASSERT_TRUE(format.has_value());
    const auto table = internal::read_csv(text, *format);
    ASSERT_TRUE(table.has_value()) << table.error().message;
    EXPECT_EQ(table->delimiter(), ';');
    ASSERT_EQ(table->row_count(), 2u);
    const auto expansion = table->row(1).field("EXPANSION");
    ASSERT_TRUE(expansion.has_value()) << expansion.error().message;
    EXPECT_EQ(*expansion, "Thank you");

    const auto with_header = import_options_from_json_value(json::parse(R"({"has_header": true})"));
    const auto headed = internal::read_csv("Abbreviation,Expansion\nsig,Best\n", *with_header);
    ASSERT_TRUE(headed.has_value()) << headed.error().message;
    ASSERT_EQ(headed->row_count(), 1u);
    EXPECT_EQ(*headed->row(0).field("abbreviation"), "sig");
}

TEST(IgnoredImportOptions, AcceptsObjectsAndReportsTheRest) {
    struct Case {
        std::string text;
        std::string expected;
        bool warns;
    };
    const Case cases[] = {
        {"", "", false},
        {"{}", "", false},
        {"// none\n{ /* empty */ }", "", false},
        {R"({"b": 1, "a": {"x": 2}})", "", true},
        {"[]", "invalid aText import options JSON: expected a JSON object", false},
        {"\"{}\"", "invalid aText import options JSON: expected a JSON object", false},
        {"\xEF\xBB\xBF{}", "invalid aText import options JSON: UTF8 begins with BOM", false},
        {"{\"a\": \"\xC3\x28\"}", "invalid aText import options JSON: invalid UTF8 input encoding",
         false},
        {"[1e400]", "invalid aText import options JSON: number out of range", false},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        EXPECT_EQ(verify_ignored_import_options_json(c.text, "aText"), c.expected) << c.text;
        EXPECT_EQ(log.contains("aText import ignores unsupported import options: b, a"), c.warns)
            << c.text;
    }
    const std::string syntax = verify_ignored_import_options_json("{", "Espanso");
    EXPECT_TRUE(syntax.starts_with("invalid Espanso import options JSON: ")) << syntax;
    EXPECT_GT(syntax.size(), std::string("invalid Espanso import options JSON: ").size());
    EXPECT_FALSE(syntax.ends_with("\n"));
}

TEST(ImportResultJSON, VerifierLines) {
    for (const auto& c : test::load_payload_cases("import_result_cases.json")) {
        EXPECT_EQ(verify_import_result_json_value(c.document), c.errors) << c.name;
    }
    test::LogCapture log;
    const std::string errors = verify_import_result_json_string("{");
    EXPECT_FALSE(errors.empty());
    EXPECT_TRUE(
        log.contains("parsing QuillmateCSVImportResult from JSON failed with error: " + errors));
}

TEST(ImportResultJSON, WriterShape) {
    QuillmateImportResult result;
    result.uuid = uuid_from_string("4DF837FA-F05E-11F0-BC7E-479A1374DA8E");
    result.timestamp = *from_utc_iso_time_stamp_str("2024-03-05T14:07:09.042Z");
    EXPECT_EQ(import_result_to_json_string(result),
              R"({"uuid":"4df837fa-f05e-11f0-bc7e-479a1374da8e",)"
              R"("timestamp":"2024-03-05T14:07:09.042Z","total_imported_count":0,)"
              R"("total_skipped_count":0,"imported_sets":[]})");
    EXPECT_EQ(verify_import_result_json_string(import_result_to_json_string(result)), "");

    QuillmateImportSetResult set;
    set.set_uuid = uuid_from_string("5df837fa-f05e-11f0-bc7e-479a1374da8e");
    set.set_name = "Mail \"work\"";
    set.imported_count = 2;
    set.skipped_count = 6;
    set.seen_abbreviations = {"sig", "ty"};
    for (const std::int32_t line : {3, 5, 8, 13, 21}) {
        set.skipped_lines.push_back(line);
    }
    set.skipped_rules.push_back({"", "empty abbreviation"});
    result.total_imported_count = 2;
    result.total_skipped_count = 6;
    result.imported_sets.push_back(set);
    result.imported_sets.push_back(QuillmateImportSetResult{});
    const std::string text = import_result_to_json_string(result);
    EXPECT_EQ(text,
              R"({"uuid":"4df837fa-f05e-11f0-bc7e-479a1374da8e",)"
              R"("timestamp":"2024-03-05T14:07:09.042Z","total_imported_count":2,)"
              R"("total_skipped_count":6,"imported_sets":[)"
              R"({"set_uuid":"5df837fa-f05e-11f0-bc7e-479a1374da8e","set_name":"Mail \"work\"",)"
              R"("imported_count":2,"skipped_count":6,"skipped_lines":[3,5,8,13,21],)"
              R"("skipped_rules":[{"abbreviation":"","reason":"empty abbreviation"}]},)"
              R"({"set_uuid":"00000000-0000-0000-0000-000000000000","set_name":"",)"
              R"("imported_count":0,"skipped_count":0,"skipped_lines":[],"skipped_rules":[]}]})");
    EXPECT_EQ(verify_import_result_json_string(text), "");
}

TEST(ImportResultJSON, DisabledRulesAreNamedWhenThereAreAny) {
    QuillmateImportResult result;
    result.uuid = uuid_from_string("4df837fa-f05e-11f0-bc7e-479a1374da8e");
    result.timestamp = *from_utc_iso_time_stamp_str("2024-03-05T14:07:09.042Z");
    QuillmateImportSetResult set;
    set.set_uuid = result.uuid;
    set.imported_count = 1;
    set.disabled_rules.push_back({":ip", "runs a shell command"});
    result.imported_sets.push_back(set);
    const std::string text = import_result_to_json_string(result);
    EXPECT_NE(text.find(R"("skipped_rules":[],"disabled_rules":[{"abbreviation":":ip",)"
                        R"("reason":"runs a shell command"}]})"),
              std::string::npos)
        << text;
    EXPECT_EQ(verify_import_result_json_string(text), "");
    std::string damaged = text;
    damaged.replace(damaged.find("\"reason\""), 8, "\"why\"");
    EXPECT_NE(verify_import_result_json_string(damaged), "");
}

}  // namespace
}  // namespace quillmate
