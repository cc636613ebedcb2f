#include "support/Csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmate::internal {
namespace {

using Rows = std::vector<std::vector<std::string>>;

CsvFormat comma_format(int header_row) {
    CsvFormat format;
    format.header_row = header_row;
    return format;
}

Rows rows_of(const CsvTable& table) {
    Rows rows;
    for (CsvRow row : table) {
        rows.push_back(row.fields());
    }
    return rows;
}

TEST(Csv, ReadsRecordsAndFields) {
    struct Case {
        const char* what;
        std::string text;
        int header_row;
        std::vector<std::string> names;
        Rows rows;
    };
    const Case cases[] = {
        {"plain", "a,b\n1,2\n", 0, {"a", "b"}, {{"1", "2"}}},
        {"no header", "a,b\n1,2", kCsvNoHeaderRow, {}, {{"a", "b"}, {"1", "2"}}},
        {"header row 1 skips the first record", "x\na,b\n1,2", 1, {"a", "b"}, {{"1", "2"}}},
        {"delimiter in quotes", "a,\"b,c\",d\n", kCsvNoHeaderRow, {}, {{"a", "b,c", "d"}}},
        {"doubled quotes", "\"say \"\"hi\"\"\",x", kCsvNoHeaderRow, {}, {{"say \"hi\"", "x"}}},
        {"CR LF inside quotes",
         "\"one\r\ntwo\",x\r\ny,z\r\n",
         kCsvNoHeaderRow,
         {},
         {{"one\r\ntwo", "x"}, {"y", "z"}}},
        {"stray quote inside a field", "ab\"c,d", kCsvNoHeaderRow, {}, {{"ab\"c", "d"}}},
        {"quote after a blank is literal", " \"a\",b", kCsvNoHeaderRow, {}, {{" \"a\"", "b"}}},
        {"text after a closing quote", "\"ab\"cd,e", kCsvNoHeaderRow, {}, {{"abcd", "e"}}},
        {"empty quoted fields", "\"\",x\n\"\"", kCsvNoHeaderRow, {}, {{"", "x"}, {""}}},
        {"no trimming", " a , b ", kCsvNoHeaderRow, {}, {{" a ", " b "}}},
        {"trailing delimiter", "a,b,\n", kCsvNoHeaderRow, {}, {{"a", "b", ""}}},
        {"leading byte-order mark",
         "\xEF\xBB\xBF"
         "a,b\n1,2",
         0,
         {"a", "b"},
         {{"1", "2"}}},
        {"blank lines give no row", "\na,b\n\n\r\n1,2\n\n", 0, {"a", "b"}, {{"1", "2"}}},
        {"lone CR ends records", "a,b\r1,2\r", kCsvNoHeaderRow, {}, {{"a", "b"}, {"1", "2"}}},
        {"short and long rows kept",
         "a,b,c\n1\n1,2,3,4",
         0,
         {"a", "b", "c"},
         {{"1"}, {"1", "2", "3", "4"}}},
        {"empty text", "", 0, {}, {}},
        {"header only", "a,b\n", 0, {"a", "b"}, {}},
    };
    for (const Case& c : cases) {
        auto table = read_csv(c.text, comma_format(c.header_row));
        ASSERT_TRUE(table) << c.what << ": " << table.error().message;
        EXPECT_EQ(table->column_names(), c.names) << c.what;
        EXPECT_EQ(rows_of(*table), c.rows) << c.what;
        EXPECT_EQ(table->problem(), "") << c.what;
    }
}

TEST(Csv, UnterminatedQuoteKeepsTheTextAndReportsIt) {
    auto table = read_csv("a,b\nc,\"open\nstill open,\"\"", comma_format(kCsvNoHeaderRow));
    ASSERT_TRUE(table);
    EXPECT_EQ(rows_of(*table), (Rows{{"a", "b"}, {"c", "open\nstill open,\""}}));
    EXPECT_NE(table->problem().find("line 2"), std::string::npos) << table->problem();
}

TEST(Csv, GuessesTheDelimiter) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<char> candidates;
        char expected;
    };
    const Case cases[] = {
        {"semicolon header with a comma in a field",
         "abbreviation;expansion\nhw;Hello, world\n",
         {',', ';'},
         ';'},
        {"commas", "a,b,c\n1,2,3\n4,5,6", {',', ';'}, ','},
        {"a tie goes to the first candidate", "a,b;c\nd,e;f\n", {',', ';'}, ','},
        {"a tie goes to the first candidate, reversed", "a,b;c\nd,e;f\n", {';', ','}, ';'},
        {"quoted delimiters do not count", "\"a;b;c\",d\n\"e;f;g\",h\n", {';', ','}, ','},
        {"tabs among all candidates", "a\tb\tc\n1\t2\t3\n", {',', '|', '\t', ';', '^'}, '\t'},
        {"no delimiter anywhere", "abc\ndef\n", {';', ','}, ';'},
        {"empty text", "", {'|', ','}, '|'},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(guess_csv_delimiter(c.text, c.candidates, '"'), c.expected) << c.what;
    }

    auto table = read_csv("abbreviation;expansion\nhw;Hello, world\n", guessing_csv_format());
    ASSERT_TRUE(table);
    EXPECT_EQ(table->delimiter(), ';');
    EXPECT_EQ(rows_of(*table), (Rows{{"hw", "Hello, world"}}));
}

TEST(Csv, LooksUpColumnsByName) {
    CsvFormat exact = comma_format(0);
    CsvFormat caseless = exact;
    caseless.case_insensitive_names = true;
    const std::string text = "Abbreviation,EXPANSION,note\nhw,hello\n";

    auto table = read_csv(text, caseless);
    ASSERT_TRUE(table);
    const CsvRow row = table->row(0);
    EXPECT_EQ(row.field("abbreviation"), "hw");
    EXPECT_EQ(row.field("Expansion"), "hello");
    EXPECT_EQ(table->column_index("NOTE"), 2u);
    EXPECT_FALSE(row.field("note").has_value()) << "the row is too short for the third column";
    EXPECT_FALSE(row.field("missing").has_value());

    table = read_csv(text, exact);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->row(0).field("Abbreviation"), "hw");
    EXPECT_EQ(table->row(0).field("abbreviation").error().message,
              "there is no column named 'abbreviation'");
}

TEST(Csv, GivenNamesWithoutHeaderRow) {
    CsvFormat format = comma_format(kCsvNoHeaderRow);
    format.column_names = {"abbreviation", "expansion"};
    auto table = read_csv("hw,hello\nx\n", format);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->row_count(), 2u);
    EXPECT_EQ(table->row(0).field("expansion"), "hello");
    EXPECT_EQ(table->row(1).field("expansion").error().message,
              "a row of 1 field is too short for column 'expansion' (column 2)");
}

TEST(Csv, DropsRowsOfAnotherWidthWhenAsked) {
    CsvFormat format = comma_format(0);
    format.other_widths = CsvRowWidthPolicy::drop;
    auto table = read_csv("a,b\n1,2\n3\n4,5,6\n7,8", format);
    ASSERT_TRUE(table);
    EXPECT_EQ(rows_of(*table), (Rows{{"1", "2"}, {"7", "8"}}));
    EXPECT_EQ(table->dropped_row_count(), 2u);

    format.header_row = kCsvNoHeaderRow;  // the first row sets the width
    table = read_csv("1,2\n3\n4,5", format);
    ASSERT_TRUE(table);
    EXPECT_EQ(rows_of(*table), (Rows{{"1", "2"}, {"4", "5"}}));
}

TEST(Csv, RefusesUnusableFormats) {
    const auto with = [](auto change) {
        CsvFormat format;
        change(format);
        return format;
    };
    const CsvFormat formats[] = {
        with([](CsvFormat& f) { f.delimiters.clear(); }),
        with([](CsvFormat& f) { f.delimiters = {'\n'}; }),
        with([](CsvFormat& f) {
            f.delimiters = {',', '"'};
        }),
        with([](CsvFormat& f) { f.quote = '\r'; }),
        with([](CsvFormat& f) { f.header_row = -2; }),
        with([](CsvFormat& f) { f.column_names = {"a"}; }),
    };
    for (const CsvFormat& format : formats) {
        EXPECT_FALSE(read_csv("a,b", format).has_value());
    }
}

}  // namespace
}  // namespace quillmate::internal
