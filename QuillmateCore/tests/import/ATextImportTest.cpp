// The aText import: the document with and without its LZ4 frame and header,
// groups flattened into sets, snippet kinds, scripts imported disabled,
// repeated and failed imports, the inspection and the preflight.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ImportTestSupport.h"
#include "import/QuillmateImportAText.h"
#include "import/QuillmateImportPreflight.h"
#include "json/QuillmateJSONImport.h"

namespace quillmate::test {
namespace {

fs::path atext_data(std::string_view name) {
    return fs::path(QM_TEST_DATA_DIR) / "atext" / name;
}

std::string read_fixture(std::string_view name) {
    std::ifstream in(atext_data(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ATextImportTest : public ImportTest {
  protected:
    QuillmateResult<QuillmateImportResult> import(const fs::path& path,
                                                  std::string_view options = "") {
        QuillmateImportTarget into = target();
        return import_atext_into(into, path.string(), options);
    }

    // One line per set: its name and the abbreviations of its rules.
    std::vector<std::string> rules_by_set() const {
        std::map<QuillmateUUID, std::vector<std::string>> sets;
        for (const auto& [uuid, rule] : model_.rules)
            sets[rule.set_uuid()].push_back(rule.abbreviation);
        std::vector<std::string> lines;
        for (auto& [uuid, abbreviations] : sets) {
            std::sort(abbreviations.begin(), abbreviations.end());
            std::string line = std::string(model_.sets.at(uuid).name) + ":";
            for (const std::string& abbreviation : abbreviations)
                line += " " + abbreviation;
            lines.push_back(std::move(line));
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }
};

TEST_F(ATextImportTest, ImportsTheLibraryWithAndWithoutItsFrame) {
    bool first = true;
    for (const std::string_view fixture :
         {"library.json", "library_frame.atext", "library_header.atext"}) {
        SCOPED_TRACE(fixture);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        const auto result = import(atext_data(fixture));
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->total_imported_count, 13);
        EXPECT_EQ(result->total_skipped_count, 3);
        ASSERT_EQ(result->imported_sets.size(), 4u);
        const QuillmateImportSetResult& work = result->imported_sets[0];
        EXPECT_EQ(work.set_name, "Work");
        EXPECT_EQ(work.imported_count, 10);
        EXPECT_EQ(work.skipped_count, 3);
        std::vector<std::string> skipped;
        for (const auto& rule : work.skipped_rules)
            skipped.push_back(rule.abbreviation + ": " + rule.reason);
        EXPECT_EQ(skipped,
                  (std::vector<std::string>{"sig: duplicate abbreviation in same set",
                                            "empty: invalid abbreviation or empty expansion",
                                            "tab\tbad: invalid abbreviation or empty expansion"}));
        std::vector<std::string> disabled;
        for (const auto& rule : work.disabled_rules)
            disabled.push_back(rule.abbreviation + ": " + rule.reason);
        EXPECT_EQ(disabled,
                  (std::vector<std::string>{
                      "sh: runs a shell script",
                      "py: runs a Python script with the interpreter /usr/bin/env python3",
                      "pyint: runs a Python script with the interpreter /opt/other/python",
                      "js: runs a JavaScript script"}));
        EXPECT_EQ(result->imported_sets[1].set_name, "Nested");
        EXPECT_EQ(result->imported_sets[2].set_name, "Imported from aText");
        EXPECT_EQ(result->imported_sets[3].set_name, "Imported from aText");
        EXPECT_NE(result->imported_sets[2].set_uuid, result->imported_sets[3].set_uuid);

        EXPECT_EQ(rules_by_set(),
                  (std::vector<std::string>{"Imported from aText: anon1",
                                            "Imported from aText: anon2", "Nested: inner",
                                            "Work: addr byid fmt fmtempty js py pyint rb sh sig"}))
            << "each group, nested or not, is a set of its own";

        EXPECT_EQ(expansion("sig"), "Best regards,\n{^} {.not a marker.}");
        EXPECT_EQ(expansion("addr"),
                  "See {\"sig\"} and {{--UNSUPPORTED: snippet reference 'ID-GONE' (no rule "
                  "imported for it)}}");
        EXPECT_EQ(expansion("byid"), "named by its identifier");
        EXPECT_EQ(expansion("fmt"), "<!-- HTML Expansion-->\n<b>bold</b> {YYYY}");
        EXPECT_EQ(rule("fmt")->expansion_type, QuillmateExpansionType::text_html);
        EXPECT_EQ(expansion("fmtempty"), "plain only");
        EXPECT_EQ(rule("fmtempty")->expansion_type, QuillmateExpansionType::text_plain);
        EXPECT_EQ(expansion("sh"), "{/Shell\necho ${HOME}\n}");
        EXPECT_EQ(expansion("py"), "{/Shell\n#!/usr/bin/env python3\nprint(1)\n}");
        EXPECT_EQ(expansion("pyint"), "{/Shell\n#!/opt/other/python\nprint(2)\n}");
        EXPECT_EQ(expansion("js"), "{/JavaScript\n1+1\n}");
        EXPECT_EQ(expansion("rb"),
                  "[aText ruby script \u2014 not supported on macOS]\nputs <atext "
                  "type=\"caret\"/>");
        for (const std::string_view script : {"sh", "py", "pyint", "js"})
            EXPECT_FALSE(rule(script)->enabled) << script;
        for (const std::string_view text : {"sig", "rb", "inner"})
            EXPECT_TRUE(rule(text)->enabled) << text;
        EXPECT_EQ(rule("sig")->extras.external_id(), "ID-SIG");
        EXPECT_EQ(rule("byid")->extras.external_id(), "byid");
        EXPECT_EQ(rule("fmt")->extras.external_id(), "");
        EXPECT_EQ(stored_versions().size(), model_.sets.size() + model_.rules.size());
    }
}

TEST_F(ATextImportTest, SecondImportFindsEverythingLive) {
    // Named groups: the second run finds each set and each rule live. (Two
    // unnamed groups both find the first set of the shared name.)
    const fs::path file = write_file(
        "named.json", R"({"0":"x","4":[{"99":1,"2":"A","13":[{"1":["a"],"4":"1"}]},)"
                      R"({"99":1,"2":"B","13":[{"1":["b"],"4":"2"},{"1":["b"],"4":"3"}]}]})");
    const auto first = import(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->total_imported_count, 2);
    EXPECT_EQ(first->total_skipped_count, 1);
    const auto before = model_versions();
    const auto again = import(file);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->imported_sets.empty());
    EXPECT_EQ(again->total_imported_count, 0);
    EXPECT_EQ(again->total_skipped_count, 0);
    EXPECT_EQ(model_versions(), before);
}

TEST_F(ATextImportTest, RefusesBadDocumentsAndLeavesTheModel) {
    ASSERT_TRUE(import(atext_data("library.json")));
    const auto before = model_versions();
    struct Case {
        std::string name, content, error;
    };
    const std::string frame = read_fixture("library_frame.atext");
    const std::vector<Case> cases = {
        {"nogroups.json", R"({"0":"x","4":{}})", "aText JSON has no groups array (key '4')"},
        {"scalar.json", "12", "aText document root is neither object nor array"},
        {"empty.atext", "", "aText import failed, "},
        {"comment.json", "[/* no */]", "aText import failed, "},
        {"trailing.json", "[1,]", "aText import failed, "},
        {"broken.atext", frame.substr(0, 11) + std::string(40, 'x'),
         "aText import failed, LZ4 decode failed"},
        {"bomb.atext", read_fixture("bomb.atext"),
         "aText import failed, LZ4 decode failed (a damaged frame, or more than 64 MiB of "
         "JSON)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = import(write_file(c.name, c.content));
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
        EXPECT_EQ(model_versions(), before);
    }
    const auto missing = import(root_ / "missing.atext");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "aText file does not exist");
    const auto options = import(atext_data("library.json"), "[1]");
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error().message, verify_ignored_import_options_json("[1]", "aText"));
}

// Every group of snippets becomes a set: a document of more groups than an
// import brings sets is refused before any set is built, with the limit named.
TEST_F(ATextImportTest, RefusesMoreGroupsThanAnImportBringsSets) {
    const auto groups = [](std::size_t count, std::size_t empty) {
        std::string text = "[";
        for (std::size_t i = 0; i < count + empty; ++i) {
            text += fmt::format(R"({}{{"99":1,"2":"g{}","13":[{}]}})", i == 0 ? "" : ",", i,
                                i < count ? fmt::format(R"({{"1":["a{}"],"4":"x"}})", i) : "");
        }
        return text + "]";
    };
    const auto before = model_versions();
    const auto refused = import(write_file("many.json", groups(max_import_sets + 1, 0)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "aText document holds 1001 groups of snippets; an import brings at most 1000 sets");
    EXPECT_EQ(model_versions(), before);
    // Groups without snippets bring no set and do not count.
    const auto taken = import(write_file("few.json", groups(3, max_import_sets)));
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_EQ(taken->imported_sets.size(), 3u);
}

TEST(ATextDocument, FindsTheFrameWithinTheFirst512Bytes) {
    const std::string frame = read_fixture("library_frame.atext");
    for (const std::size_t offset : {0u, 1u, 100u, 508u}) {
        const std::string bytes = std::string(offset, 'h') + frame + std::string(3, '\0');
        const auto document = internal::parse_atext_document(bytes);
        ASSERT_TRUE(document.is_object()) << offset;
        EXPECT_EQ(document.at("0"), "aText library");
    }
    // From byte 509 on the signature is not looked for: the bytes are JSON,
    // and fail as such.
    EXPECT_THROW(internal::parse_atext_document(std::string(509, ' ') + frame), std::runtime_error);
    // A byte-order mark and trailing NUL bytes around plain JSON are dropped.
    EXPECT_TRUE(internal::parse_atext_document(std::string("\xEF\xBB\xBF[1]\0\0", 8)).is_array());
    // The ceiling on the decoded JSON applies whatever the frame says.
    EXPECT_THROW(internal::parse_atext_document(frame, 100), std::runtime_error);
    EXPECT_THROW(internal::parse_atext_document("[1e400]"), std::runtime_error);
}

TEST(ATextDocument, GroupsAreObjectsWithNinetyNineEqualToOne) {
    struct Case {
        std::string_view json;
        bool group;
    };
    const std::vector<Case> cases = {
        {R"({"99":1})", true},    {R"({"99":1.0})", true},   {R"({"99":2})", false},
        {R"({"99":"1"})", false}, {R"({"99":true})", false}, {R"({})", false},
    };
    for (const Case& c : cases) {
        const auto value = internal::parse_atext_document(c.json);
        EXPECT_EQ(internal::atext_is_group(value.as_object()), c.group) << c.json;
    }
}

TEST_F(ATextImportTest, ScriptsWhoseBracesDoNotPairUpAreNamed) {
    const auto result = import(write_file(
        "odd.json",
        R"([{"99":1,"2":"S","13":[{"1":["u"],"3":"s","7":"sh","4":"echo }"},)"
        R"({"1":["nl"],"3":"s","7":"py","8":"/bin/x\nrm -rf","4":"1"},{"1":["ok"],"4":"fine"}]}])"));
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_EQ(result->imported_sets.size(), 1u);
    const auto& set = result->imported_sets[0];
    EXPECT_EQ(set.imported_count, 1);
    ASSERT_EQ(set.skipped_rules.size(), 2u);
    EXPECT_EQ(set.skipped_rules[0].abbreviation, "u");
    EXPECT_TRUE(set.skipped_rules[0].reason.starts_with("script cannot be imported"));
    EXPECT_EQ(set.skipped_rules[1].reason,
              "script cannot be imported: its interpreter holds a line break");
    EXPECT_EQ(rule("u"), nullptr);
}

TEST_F(ATextImportTest, InspectionAgreesWithTheImportAndThePreflightReportsIt) {
    // A rule that already exists is still counted by the inspection.
    ASSERT_TRUE(import(atext_data("library.json")));
    const auto inspected = inspect_atext_file(atext_data("library_header.atext"));
    ASSERT_TRUE(inspected) << inspected.error().message;
    std::vector<std::string> sets;
    for (const auto& set : *inspected)
        sets.push_back(set.name + "=" + std::to_string(set.rule_count));
    EXPECT_EQ(sets, (std::vector<std::string>{"Work=10", "Nested=1", "Imported from aText=1",
                                              "Imported from aText=1"}));

    const auto report = [&](const fs::path& path) {
        return import_preflight_report_to_json_string(preflight_import_file(path.string(), model_));
    };
    const std::string set_json = R"({"uuid":"","name":"Nested","description":"",)"
                                 R"("rule_count":1,"local_status":"new"})";
    fs::copy_file(atext_data("library.json"), root_ / "library.json");
    for (const fs::path& path : {atext_data("library_header.atext"),
                                 atext_data("library_frame.atext"), root_ / "library.json"}) {
        const std::string json = report(path);
        EXPECT_TRUE(
            json.starts_with(R"({"importable":true,"format":"atext","reason":"ok","sets":[)"))
            << json;
        EXPECT_NE(json.find(set_json), std::string::npos) << json;
    }
    EXPECT_EQ(report(write_file("bad.atext", "{")),
              R"({"importable":false,"format":"atext","reason":"malformed_content","sets":[]})");
    EXPECT_EQ(report(write_file("none.atext", R"({"0":"x","4":[]})")),
              R"({"importable":false,"format":"atext","reason":"ok","sets":[]})");
    EXPECT_EQ(report(atext_data("bomb.atext")),
              R"({"importable":false,"format":"atext","reason":"malformed_content","sets":[]})");
}

}  // namespace
}  // namespace quillmate::test
