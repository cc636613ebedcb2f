#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <array>

#include "ImportTestSupport.h"
#include "import/QuillmateImportExportQset.h"
#include "import/QuillmateQsetFile.h"
#include "support/TextFiles.h"

namespace quillmate::test {
namespace {

namespace json = boost::json;

class QsetExportTest : public ImportTest {
  protected:
    QuillmateSet& add_set(std::string_view name) {
        QuillmateSet set = create_quillmate_rule_set(model_, name);
        return model_.sets.insert_or_assign(set.uuid, set).first->second;
    }
    QuillmateRule& add_rule(const QuillmateSet& set, std::string_view abbreviation,
                            std::string_view expansion, bool deleted = false) {
        QuillmateRule rule = create_quillmate_rule(model_, set, abbreviation, expansion);
        rule.deleted = deleted;
        model_.expansions[rule.expansion_sha] = QuillmateExpansion{compress_string(expansion)};
        return model_.rules.insert_or_assign(rule.uuid, rule).first->second;
    }
    QuillmateResult<std::string> run(std::string_view uuids, std::string_view options = "",
                                     std::string path = {}) {
        if (path.empty())
            path = (root_ / "out.qset").string();
        const std::array<fs::path, 1> core_folders{database_dir_};
        return export_qset(model_, {}, core_folders, uuids, options, path);
    }
    QsetFile read_back(const fs::path& path = {}) {
        std::ifstream in(path.empty() ? root_ / "out.qset" : path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        auto decoded =
            decode_qset(bytes, {qset_import_max_header_size, qset_import_max_payload_size});
        EXPECT_TRUE(decoded.has_value());
        return decoded.value_or(QsetFile{});
    }
    static std::string list(std::initializer_list<QuillmateUUID> uuids) {
        std::string text = "[";
        for (const auto& uuid : uuids)
            text += (text.size() > 1 ? ",\"" : "\"") + uuid_to_string(uuid) + "\"";
        return text + "]";
    }
};

TEST_F(QsetExportTest, WritesSanitisedSetsThatDecodeBack) {
    QuillmateSet& set = add_set(std::string(300, 'n'));
    add_rule(set, "a1", "one");
    add_rule(set, "a2", "two");
    const QuillmateRule& gone = add_rule(set, "a3", "three", true);

    const auto result = run(list({set.uuid, set.uuid}),
                            R"({"generator":"tester","redirect_url":"","check_interval":86400})");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    const json::object answer = json::parse(*result).as_object();
    EXPECT_EQ(answer.at("path").as_string(), (root_ / "out.qset").string());
    EXPECT_EQ(answer.at("set_count").to_number<int>(), 1);
    EXPECT_EQ(answer.at("rule_count").to_number<int>(), 2);

    const QsetFile file = read_back();
    EXPECT_EQ(file.header.generator, "tester");
    EXPECT_FALSE(file.header.redirect_url);
    EXPECT_EQ(file.header.check_interval, 86400u);
    EXPECT_EQ(file.header.payload_hash, answer.at("payload_hash").as_string());
    ASSERT_EQ(file.header.sets.size(), 1u);
    EXPECT_EQ(file.header.sets[0].name, std::string(256, 'n'));
    EXPECT_EQ(file.header.sets[0].rule_count, 2);

    const json::object payload = json::parse(file.payload).as_object();
    EXPECT_EQ(payload.at("format_version").as_int64(), 1);
    const json::object& exported = payload.at("sets").as_array().at(0).as_object();
    EXPECT_EQ(exported.at("name").as_string(), std::string(300, 'n'));
    EXPECT_EQ(exported.at("rules_count").as_int64(), 2);
    EXPECT_EQ(exported.at("deleted_rules_count").as_int64(), 1);
    EXPECT_FALSE(exported.contains("host_uuid"));
    for (const auto& rule : exported.at("rules").as_array()) {
        EXPECT_FALSE(rule.as_object().contains("host_uuid"));
        if (rule.as_object().at("uuid").as_string() == uuid_to_string(gone.uuid)) {
            EXPECT_TRUE(rule.as_object().at("deleted").as_bool());
            EXPECT_FALSE(rule.as_object().contains("abbreviation"));
        }
    }
}

TEST_F(QsetExportTest, RefusesBadRequestsWithTheirTexts) {
    QuillmateSet& live = add_set("live");
    add_rule(live, "x", "y");
    QuillmateSet& dead = add_set("dead");
    dead.deleted = true;
    const std::string missing = list({generate_uuid()});
    struct Case {
        std::string uuids, options, path, expected;
    };
    const Case cases[] = {
        {"[]", "", "", "no sets selected for export"},
        {"{}", "", "", "invalid set UUIDs JSON: expected an array of UUID strings"},
        {"[1]", "", "", "invalid set UUIDs JSON: array must contain UUID strings"},
        {R"(["nope"])", "", "", "set UUID nope is malformed"},
        {"\xff", "", "", "invalid set UUIDs JSON: invalid UTF8 input encoding"},
        {list({live.uuid}), "\xff", "", "invalid export options JSON: invalid UTF8 input encoding"},
        {list({live.uuid}), "[]", "", "invalid export options JSON: expected an object"},
        {list({live.uuid}), "", "\xff", "invalid export file path: invalid UTF8 input encoding"},
        {missing, "", "", "none of the selected sets exist"},
        {list({dead.uuid}), "", "", "all selected sets are deleted, nothing to export"},
        {list({live.uuid}), "", (root_ / "no" / "such" / "dir.qset").string(),
         "qset export failed, can't create file " + (root_ / "no" / "such" / "dir.qset").string()},
        {list({live.uuid}), "", root_.string(),
         "qset export failed, " + root_.string() + " is not a regular file"},
        {list({live.uuid}), "", (database_dir_ / "x.qset").string(),
         "qset export failed, " + (database_dir_ / "x.qset").string() +
             " lies in the application's own data folders"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const auto result = c.path == "\xff"
                                ? export_qset(model_, {}, {}, c.uuids, c.options, "\xff")
                                : run(c.uuids, c.options, c.path);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, c.expected);
    }
    EXPECT_FALSE(fs::exists(database_dir_ / "x.qset"));
}

TEST_F(QsetExportTest, ReplacesAnEarlierFileWholeAndLeavesNoTemporaryFile) {
    QuillmateSet& set = add_set("s");
    add_rule(set, "k", "v");
    const fs::path target = write_file("out.qset", "old content");
    // An unknown UUID together with a known one exports the known one only.
    ASSERT_TRUE(run(list({set.uuid, generate_uuid()})).has_value());
    EXPECT_EQ(read_back(target).header.sets.size(), 1u);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root_))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST(QsetExportHelpers, TruncateAndSanitize) {
    EXPECT_EQ(truncate_code_points("h\xc3\xa9llo", 2), "h\xc3\xa9");
    EXPECT_EQ(truncate_code_points("abc", 5), "abc");
    json::object set =
        json::parse(R"({"publication_url":"u","publication_script_path":"/bin/x","host_uuid":"h",)"
                    R"("rules":[1,{"uuid":"a","host_uuid":"h"},{"uuid":"b","set_uuid":"s",)"
                    R"("abbreviation":"z","deleted":true}],"rules_count":9})")
            .as_object();
    EXPECT_EQ(sanitize_exported_set(set), 1);
    EXPECT_EQ(
        json::serialize(set),
        R"({"rules":[1,{"uuid":"a"},{"uuid":"b","set_uuid":"s","deleted":true}],"rules_count":1,)"
        R"("deleted_rules_count":1})");
}

}  // namespace
}  // namespace quillmate::test
