// The CSV import: the hand-written fixtures, the header decision it shares
// with the preflight, the option columns, repeated and failed imports, and
// the checks of the file and the options.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "../common/LogCapture.h"
#include "ImportTestSupport.h"
#include "import/QuillmateImportCSV.h"
#include "import/QuillmateImportFramework.h"
#include "json/QuillmateJSONImport.h"

namespace quillmate::test {
namespace {

using internal::CsvHeaderChoice;

std::vector<std::int32_t> lines_of(const QuillmateImportSetResult& set) {
    return {set.skipped_lines.begin(), set.skipped_lines.end()};
}

class CsvImportTest : public ImportTest {
  protected:
    QuillmateResult<QuillmateImportResult> import(const fs::path& path,
                                                  std::string_view options = {}) {
        QuillmateImportTarget into = target();
        return import_csv_into(into, path.string(), options);
    }
};

TEST_F(CsvImportTest, TextExpanderExportIsTranslated) {
    const auto result = import(import_data("textexpander_snippets.csv"));
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->imported_sets.size(), 1u);
    const QuillmateImportSetResult& set = result->imported_sets[0];
    EXPECT_EQ(set.set_name, "textexpander_snippets");
    EXPECT_EQ(set.imported_count, 8);
    EXPECT_EQ(set.skipped_count, 0);

    const std::vector<std::pair<std::string_view, std::string_view>> expected = {
        {";sig", "Best regards,\nAnna Berger\n{clip}"},
        {";date", "Today is {WW} {D} {NN} {YYYY}"},
        {";ts", "{YYYY}-{MM}-{DD} {h024}:{m}:{s}"},
        {";meet",
         "Meeting on {{?Day(Monday|Tuesday|Wednesday)<Monday>}} at {{?Time<9am>}} {.room.}{^}"},
        {";ps", "Thanks!{{?PS[P.S. Call me.]<1>}}"},
        {";due", "Due {{dayDelta=+7}}{WW}{{dayDelta=-7}}"},
        {";pct", "Discount 100% guaranteed"},
        {";addr", "{\"sig\"} and more{tab}"},
    };
    for (const auto& [abbreviation, text] : expected) {
        EXPECT_EQ(expansion(abbreviation), text) << abbreviation;
        const QuillmateRule* found = rule(abbreviation);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->case_option, QuillmateRuleCaseOption::case_match);
        EXPECT_EQ(found->expand_option, QuillmateRuleExpandOption::expand_on_match);
        EXPECT_EQ(found->expansion_type, QuillmateExpansionType::text_plain);
        EXPECT_EQ(found->set_uuid(), set.set_uuid);
    }
    EXPECT_EQ(rule(";sig")->extras.description(), "Mail signature");
    EXPECT_EQ(stored_versions().size(), 9u);  // the set and its eight rules
}

TEST_F(CsvImportTest, HeaderCaseAndWordColumns) {
    const auto result = import(import_data("mail_rules.csv"));
    ASSERT_TRUE(result) << result.error().message;
    const QuillmateImportSetResult& set = result->imported_sets.at(0);
    EXPECT_EQ(set.imported_count, 4);
    EXPECT_EQ(set.skipped_count, 3);
    EXPECT_EQ(lines_of(set), (std::vector<std::int32_t>{5, 6, 7}));
    EXPECT_TRUE(set.skipped_rules.empty());

    struct Expected {
        std::string_view abbreviation, expansion;
        QuillmateRuleCaseOption case_option;
        QuillmateRuleExpandOption expand_option;
        std::string_view description;
    };
    using C = QuillmateRuleCaseOption;
    using W = QuillmateRuleExpandOption;
    for (const Expected& e : std::vector<Expected>{
             {"btw", "by the way", C::case_ignore, W::expand_at_word_break, "Common phrase"},
             {"BTW", "BY THE WAY", C::case_match, W::expand_on_match, "Upper case twin"},
             {"omw", "on my way,\nsee you soon", C::case_apply, W::expand_at_word_break, ""},
             // Plain CSV holds template text of its own: taken as written.
             {"addr", "Main Street 5; {floor}", C::case_match, W::expand_on_match, "Address"},
         }) {
        const QuillmateRule* found = rule(e.abbreviation);
        ASSERT_NE(found, nullptr) << e.abbreviation;
        EXPECT_EQ(expansion(e.abbreviation), e.expansion);
        EXPECT_EQ(found->case_option, e.case_option) << e.abbreviation;
        EXPECT_EQ(found->expand_option, e.expand_option) << e.abbreviation;
        EXPECT_EQ(found->extras.description(), e.description);
    }
}

TEST_F(CsvImportTest, SecondImportChangesNothing) {
    ASSERT_TRUE(import(import_data("mail_rules.csv")));
    const auto model_before = model_versions();
    const auto stored_before = stored_versions();

    const auto again = import(import_data("mail_rules.csv"));
    ASSERT_TRUE(again) << again.error().message;
    const QuillmateImportSetResult& set = again->imported_sets.at(0);
    EXPECT_EQ(set.imported_count, 0);
    EXPECT_EQ(set.skipped_count, 7);  // four live rules and three refused rows
    EXPECT_EQ(lines_of(set), (std::vector<std::int32_t>{5, 6, 7}));
    // The rules the set holds already are named, as every skipped rule is.
    ASSERT_EQ(set.skipped_rules.size(), 4u);
    for (const QuillmateImportSkippedRule& skipped : set.skipped_rules) {
        EXPECT_FALSE(skipped.abbreviation.empty());
        EXPECT_EQ(skipped.reason, "the set holds this abbreviation already");
    }
    EXPECT_EQ(model_versions(), model_before);
    EXPECT_EQ(stored_versions(), stored_before);
    EXPECT_EQ(verify_import_result_json_string(import_result_to_json_string(*again)), "");
}

TEST_F(CsvImportTest, FailedImportLeavesModelAndDatabase) {
    ASSERT_TRUE(import(import_data("mail_rules.csv")));
    const auto model_before = model_versions();
    const auto stored_before = stored_versions();

    // A demanded header without the named columns, and a row too short for
    // them after rules were already built: both end the run.
    const fs::path no_columns = write_file("a.csv", "x,y\nnew,rule\n");
    const fs::path short_row =
        write_file("mail_rules.csv", "z,abbreviation,expansion\n,n1,e1\nn2\n,n3\n");
    const auto first = import(no_columns, R"({"has_header": true})");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message,
              "CSV import failed, the header row has no column named 'abbreviation'");
    const auto second = import(short_row);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message,
              "CSV import failed, row 4 of 2 fields is too short for the named columns");
    EXPECT_EQ(model_versions(), model_before);
    EXPECT_EQ(stored_versions(), stored_before);

    // A database that cannot take the rules: the model stays as it was.
    QuillmateImportTarget missing{model_, root_ / "no-such-host"};
    const auto unsaved = import_csv_into(missing, write_file("b.csv", "fresh,rule\n").string(), "");
    ASSERT_FALSE(unsaved);
    EXPECT_TRUE(unsaved.error().message.starts_with("CSV import failed, the host database"));
    EXPECT_EQ(model_versions(), model_before);
}

TEST_F(CsvImportTest, RevivesDeletedRulesAsPlainText) {
    ASSERT_TRUE(import(write_file("notes.csv", "sig,old text\nkeep,kept\n")));
    QuillmateRule* deleted = nullptr;
    for (auto& [uuid, rule] : model_.rules) {
        if (rule.abbreviation == "sig")
            deleted = &rule;
    }
    ASSERT_NE(deleted, nullptr);
    deleted->deleted = true;
    deleted->expansion_type = QuillmateExpansionType::text_html;
    deleted->rank = 7;
    const QuillmateUUID uuid = deleted->uuid;

    const auto result = import(write_file("notes.csv", "sig,new text\nkeep,other\n"));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->imported_sets.at(0).imported_count, 1);
    EXPECT_EQ(result->imported_sets.at(0).skipped_count, 1);
    const QuillmateRule* revived = rule("sig");
    EXPECT_EQ(revived->uuid, uuid);
    EXPECT_FALSE(revived->deleted);
    EXPECT_EQ(revived->rank, 7);
    EXPECT_EQ(revived->timestamp, result->timestamp);
    EXPECT_EQ(revived->expansion_type, QuillmateExpansionType::text_plain);
    EXPECT_EQ(expansion("sig"), "new text");
    EXPECT_EQ(expansion("keep"), "kept");
    // The revived rule's old text is referred to by no rule any more.
    EXPECT_FALSE(model_.expansions.contains(internal::sha256("old text")));
    EXPECT_EQ(model_.expansions.size(), 2u);
}

TEST_F(CsvImportTest, RevivesADeletedSetWithItsRules) {
    const auto first = import(write_file("team.csv", "a,one\nb,two\n"));
    ASSERT_TRUE(first);
    const QuillmateUUID set_uuid = first->imported_sets.at(0).set_uuid;
    const QuillmateUUID rule_uuid = rule("a")->uuid;
    model_.sets.at(set_uuid).deleted = true;

    // The set's rules count as deleted with it: all come back, under their
    // old UUIDs, in the revived set.
    const auto again = import(write_file("team.csv", "a,uno\nb,two\nc,three\n"));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->imported_sets.at(0).set_uuid, set_uuid);
    EXPECT_EQ(again->total_imported_count, 3);
    EXPECT_FALSE(model_.sets.at(set_uuid).deleted);
    EXPECT_EQ(model_.sets.at(set_uuid).timestamp, again->timestamp);
    EXPECT_EQ(rule("a")->uuid, rule_uuid);
    EXPECT_EQ(expansion("a"), "uno");
    EXPECT_EQ(model_.rules.size(), 3u);
}

TEST_F(CsvImportTest, HeaderIsDecidedByTheFirstRow) {
    struct Case {
        std::string_view text;
        CsvHeaderChoice choice;
        bool has_header;
        std::size_t abbreviation_column, expansion_column;
    };
    const std::vector<Case> cases = {
        {"abbreviation,expansion\na,b\n", CsvHeaderChoice::decide, true, 0, 1},
        {"Abbreviation;EXPANSION\na;b\n", CsvHeaderChoice::decide, true, 0, 1},
        {"note,expansion,abbreviation\nx,b,a\n", CsvHeaderChoice::decide, true, 2, 1},
        {"a,b\nc,d\n", CsvHeaderChoice::decide, false, 0, 1},
        {"abbreviation,text\na,b\n", CsvHeaderChoice::decide, false, 0, 1},
        {"abbreviation,expansion\n", CsvHeaderChoice::none, false, 0, 1},
        {"abbreviation,expansion\n", CsvHeaderChoice::header, true, 0, 1},
        {"", CsvHeaderChoice::decide, false, 0, 1},
    };
    for (const Case& c : cases) {
        internal::CsvFormat format;
        format.delimiters = {',', ';'};
        format.header_row = internal::kCsvNoHeaderRow;
        const auto table = internal::read_csv(c.text, format);
        ASSERT_TRUE(table);
        const auto layout = internal::decide_csv_layout(*table, c.choice);
        ASSERT_TRUE(layout) << c.text;
        EXPECT_EQ(layout->has_header, c.has_header) << c.text;
        EXPECT_EQ(layout->abbreviation_column, c.abbreviation_column) << c.text;
        EXPECT_EQ(layout->expansion_column, c.expansion_column) << c.text;
    }

    // A headerless file is imported from its first row, and the preflight's
    // count agrees.
    const fs::path headerless = write_file("plain.csv", "a,alpha\nb,beta\na,again\n");
    const auto inspected = inspect_csv_file(headerless);
    ASSERT_TRUE(inspected);
    EXPECT_EQ(inspected->name, "plain");
    EXPECT_EQ(inspected->rule_count, 2u);
    const auto result = import(headerless);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->total_imported_count, 2);
    EXPECT_EQ(lines_of(result->imported_sets.at(0)), (std::vector<std::int32_t>{3}));
    EXPECT_EQ(expansion("a"), "alpha");
}

TEST(CsvColumns, CaseAndWordRules) {
    using C = QuillmateRuleCaseOption;
    using W = QuillmateRuleExpandOption;
    const std::vector<std::pair<std::string_view, C>> cases = {
        {"APPLY", C::case_apply},
        {"Match case", C::case_match},
        {"ignorecase", C::case_ignore},
        {"ignore, then apply", C::case_apply},
        {"", C::case_match},
        {"whatever", C::case_match},
    };
    for (const auto& [text, option] : cases)
        EXPECT_EQ(internal::csv_case_option(text), option) << text;
    const std::vector<std::pair<std::string_view, W>> words = {
        {"Part of word", W::expand_on_match},
        {"whole", W::expand_at_word_break},
        {"WORD", W::expand_at_word_break},
        {"1", W::expand_at_word_break},
        {"0", W::expand_on_match},
        {"", W::expand_on_match},
        {"yes", W::expand_on_match},
    };
    for (const auto& [text, option] : words)
        EXPECT_EQ(internal::csv_word_option(text), option) << text;
}

TEST_F(CsvImportTest, TextExpanderDetection) {
    struct Case {
        std::string_view text;
        bool textexpander;
    };
    for (const Case& c : std::vector<Case>{
             {"a,b,apply\nc,d,match\n", false},
             {"a,b,Apply\n", true},
             {"a,b,\nc,%Y,\n", true},
             {"a,b,ignore\nc,d,my note\n", true},
             {"a,%Y,x\nc,d\n", false},
             {"a,b,c,d\n", false},
         }) {
        internal::CsvFormat format;
        format.header_row = internal::kCsvNoHeaderRow;
        const auto table = internal::read_csv(c.text, format);
        ASSERT_TRUE(table);
        EXPECT_EQ(internal::csv_rows_are_textexpander_export(*table, 0), c.textexpander) << c.text;
    }
    // Every third field "apply" and no macro: an ordinary file.
    ASSERT_TRUE(import(write_file("apply.csv", "x,{x},apply\ny,why,apply\n")));
    EXPECT_EQ(rule("x")->case_option, QuillmateRuleCaseOption::case_apply);
    EXPECT_EQ(expansion("x"), "{x}");
}

TEST_F(CsvImportTest, OptionsAndLineEnds) {
    // The options name the separator and that there is no header row.
    const fs::path file = write_file(
        "rules.backup.csv",
        "abbreviation;expansion;Ignore Case;whole word;Short\r\nk;\"two\r\nlines\"\rz;last\r\n");
    const auto result = import(file, R"({"value_separator": "semicolon", "has_header": false})");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->imported_sets.at(0).set_name, "rules.backup");
    EXPECT_EQ(result->total_imported_count, 3);
    EXPECT_EQ(rule("abbreviation")->case_option, QuillmateRuleCaseOption::case_ignore);
    EXPECT_EQ(rule("abbreviation")->expand_option, QuillmateRuleExpandOption::expand_at_word_break);
    EXPECT_EQ(rule("abbreviation")->extras.description(), "Short");
    EXPECT_EQ(expansion("k"), "two\nlines");
    EXPECT_EQ(expansion("z"), "last");

    struct Case {
        std::string_view options, error;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"value_separator": "tab"})",
              "/value_separator one of [\"comma\",\"semicolon\"] expected, but is: tab"},
             {"not json", "/ is not an object"},
             {"\xFF", "invalid CSV import options JSON: invalid UTF8 input encoding"},
             {"\xEF\xBB\xBF{}", "invalid CSV import options JSON: UTF8 begins with BOM"},
         }) {
        const auto refused = import(file, c.options);
        ASSERT_FALSE(refused) << c.options;
        EXPECT_EQ(refused.error().message, c.error);
    }
}

// A file cut off inside a quoted field: the reader would put every later row
// into that field. The import is refused with the line the quote opened on.
TEST_F(CsvImportTest, UnterminatedQuoteRefusesTheFile) {
    ASSERT_TRUE(import(write_file("notes.csv", "keep,kept\n")));
    const auto model_before = model_versions();
    const auto stored_before = stored_versions();
    for (const std::string_view text :
         {"xa,\"unterminated quote\nxb,second\n", "ok,fine\r\nxa,\"open\r\nxb,second\r\n"}) {
        const auto refused = import(write_file("notes.csv", text));
        ASSERT_FALSE(refused) << text;
        const std::string line = text.starts_with("ok") ? "2" : "1";
        EXPECT_EQ(refused.error().message, "CSV import failed, the quoted field opened on line " +
                                               line + " is never closed (is the file cut off?)");
    }
    EXPECT_EQ(model_versions(), model_before);
    EXPECT_EQ(stored_versions(), stored_before);
    // The preflight's reader says the same.
    EXPECT_FALSE(inspect_csv_file(write_file("cut.csv", "a,\"b\n")));
}

// Refused rows are counted in one warning, not one line each.
TEST_F(CsvImportTest, RefusedRowsAreSummedUpInOneLogLine) {
    std::string text = "a,first\n";
    for (int i = 0; i < 500; ++i)
        text += "lonely\n,no abbreviation\nnothing,\na,again\n";
    const LogCapture log(spdlog::level::warn);
    const auto result = import(write_file("damaged.csv", text));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->total_imported_count, 1);
    EXPECT_EQ(result->total_skipped_count, 2000);
    EXPECT_EQ(result->imported_sets.at(0).skipped_lines.size(), 2000u);
    ASSERT_EQ(log.lines().size(), 1u) << log.text();
    EXPECT_EQ(log.lines().at(0),
              "warning skipping 2000 CSV rows (the first is row 2): 500 with fewer than 2 "
              "columns, 500 with no/empty abbreviation, 500 with no/empty expansion, 500 with "
              "duplicate abbreviation");
}

// A file of thousands the set holds already names the first of them; the
// count holds them all.
TEST_F(CsvImportTest, ASecondImportOfThousandsNamesTheFirstItSkipped) {
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += "r" + std::to_string(i) + ",x\n";
    ASSERT_TRUE(import(write_file("many.csv", many)));
    const auto twice = import(write_file("many.csv", many));
    ASSERT_TRUE(twice) << twice.error().message;
    EXPECT_EQ(twice->imported_sets.at(0).skipped_count, 1000);
    ASSERT_EQ(twice->imported_sets.at(0).skipped_rules.size(), internal::kNamedAlreadyPresentRules);
    EXPECT_EQ(twice->imported_sets.at(0).skipped_rules.front().abbreviation, "r0");
}

TEST_F(CsvImportTest, RefusesWhatIsNoRegularFile) {
    const fs::path fifo = root_ / "pipe.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path, error;
    };
    for (const Case& c : std::vector<Case>{
             {(root_ / "missing.csv").string(), "CSV file does not exist"},
             {root_.string(), "CSV file is not a regular file"},
             {fifo.string(), "CSV file is not a regular file"},
             {"bad\xFF.csv", "invalid CSV file path: invalid UTF8 input encoding"},
         }) {
        QuillmateImportTarget into = target();
        const auto refused = import_csv_into(into, c.path, "");
        ASSERT_FALSE(refused) << c.path;
        EXPECT_EQ(refused.error().message, c.error);
    }
    const auto large = internal::check_import_file(
        write_file("big.csv", std::string(101, 'x')).string(), "CSV", 100);
    ASSERT_FALSE(large);
    EXPECT_EQ(large.error().code, QuillmateErrorCode::too_large);
    EXPECT_TRUE(model_.rules.empty());
}

}  // namespace
}  // namespace quillmate::test
