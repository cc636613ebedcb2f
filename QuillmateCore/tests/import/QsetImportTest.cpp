#include <array>
#include <fstream>
#include <iterator>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "ImportTestSupport.h"
#include "import/QuillmateImportExportQset.h"
#include "import/QuillmateQsetFile.h"
#include "model/QuillmateModelConstruction.h"

namespace quillmate::test {
namespace {

class QsetImportTest : public ImportTest {
  protected:
    void SetUp() override {
        ImportTest::SetUp();
        set_ = create_quillmate_rule_set(model_, "shared");
        model_.sets.insert_or_assign(set_.uuid, set_);
        for (const auto* name : {"a", "b"}) {
            QuillmateRule rule =
                create_quillmate_rule(model_, set_, name, std::string("text ") + name);
            model_.expansions[rule.expansion_sha] =
                QuillmateExpansion{compress_string(std::string("text ") + name)};
            model_.rules.insert_or_assign(rule.uuid, rule);
        }
        QuillmateRule gone = create_quillmate_rule(model_, set_, "gone", "old");
        gone.deleted = true;
        model_.rules.insert_or_assign(gone.uuid, gone);
        file_ = (root_ / "shared.qset").string();
        const std::array<fs::path, 0> none{};
        const auto exported =
            export_qset(model_, {}, none, "[\"" + uuid_to_string(set_.uuid) + "\"]", "", file_);
        ASSERT_TRUE(exported.has_value()) << exported.error().message;
    }
    QuillmateResult<QuillmateImportResult> import(std::string_view options) {
        auto target_ = target();
        return import_qset_into(target_, file_, options);
    }
    std::size_t rules_in(const QuillmateUUID& set) const {
        std::size_t n = 0;
        for (const auto& [uuid, rule] : model_.rules)
            n += rule.set_uuid() == set && !rule.deleted;
        return n;
    }
    QuillmateSet set_;
    std::string file_;
};

TEST_F(QsetImportTest, PoliciesAgainstTheModelTheFileCameFrom) {
    struct Case {
        const char* options;
        int imported, skipped;
    };
    const Case cases[] = {
        {"", 0, 3},
        {R"({"conflict_policy":"skip-existing"})", 0, 3},
        {R"({"conflict_policy":"overwrite-always"})", 2, 1},
        {R"({"conflict_policy":"always-new"})", 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const auto result = import(c.options);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->total_imported_count, c.imported);
        EXPECT_EQ(result->total_skipped_count, c.skipped);
        ASSERT_EQ(result->imported_sets.size(), 1u);
    }
    // always-new added a second set with its own copies.
    EXPECT_EQ(model_.sets.size(), 2u);
    EXPECT_EQ(rules_in(set_.uuid), 2u);
    EXPECT_EQ(model_.rules.size(), 5u);
}

TEST_F(QsetImportTest, ReadsTheFileIntoAnEmptyModelAndTheDatabase) {
    model_ = make_empty_model(host_uuid_, model_.string_pool);
    const auto result = import(R"({"set_uuids":[")" + uuid_to_string(set_.uuid) + "\"]}");
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->total_imported_count, 2);
    EXPECT_EQ(result->total_skipped_count, 1);
    EXPECT_EQ(expansion("a"), "text a");
    EXPECT_EQ(expansion("b"), "text b");
    ASSERT_TRUE(model_.sets.contains(set_.uuid));
    EXPECT_EQ(model_.sets.at(set_.uuid).host_uuid, host_uuid_);
    EXPECT_EQ(rule("a")->host_uuid(), host_uuid_);
    EXPECT_FALSE(stored_versions().empty());

    // A second run changes nothing.
    const auto again = import("");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->total_imported_count, 0);
}

TEST_F(QsetImportTest, ARuleOfAnotherSetIsNotReplaced) {
    // The local rule "a" moves to another set; the file's "a" keeps its UUID
    // and must come in beside it, not overwrite it.
    QuillmateSet other = create_quillmate_rule_set(model_, "other");
    model_.sets.insert_or_assign(other.uuid, other);
    for (auto& [uuid, rule] : model_.rules) {
        if (rule.abbreviation == "a")
            rule.extras.set_set_uuid(other.uuid);
    }
    const auto result = import(R"({"conflict_policy":"overwrite-always"})");
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(rules_in(other.uuid), 1u);
    EXPECT_EQ(rules_in(set_.uuid), 2u);
}

TEST_F(QsetImportTest, RefusesBadOptionsAndFiles) {
    struct Case {
        std::string options, expected;
    };
    const Case cases[] = {
        {"[]", "invalid import options JSON: expected an object"},
        {R"({"set_uuids":1})",
         "invalid import options JSON: set_uuids must be an array of UUID strings"},
        {R"({"set_uuids":[1]})",
         "invalid import options JSON: set_uuids must contain UUID strings"},
        {R"({"set_uuids":["x"]})", "set UUID x is malformed"},
        {R"({"set_uuids":[]})", "no matching sets to import"},
        {R"({"conflict_policy":"Overwrite-Older"})", "unknown conflict policy Overwrite-Older"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const auto result = import(c.options);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, c.expected);
    }
    auto target_ = target();
    EXPECT_EQ(import_qset_into(target_, root_.string(), "").error().message,
              "can't import, " + root_.string() + " doesn't exist");

    std::string bytes;
    {
        std::ifstream in(file_, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    bytes.back() = static_cast<char>(bytes.back() ^ 0x20);
    const auto changed = write_file("changed.qset", bytes);
    const std::size_t rules_before = model_.rules.size();
    EXPECT_EQ(import_qset_into(target_, changed.string(), "").error().message,
              "can't import .qset file, payload hash mismatch (file is corrupted)");
    EXPECT_EQ(model_.rules.size(), rules_before);

    for (const auto& [payload, expected] :
         std::initializer_list<std::pair<std::string, std::string>>{
             {R"({"sets":[]})", "can't import .qset file, missing payload format version"},
             {R"({"format_version":2,"sets":[]})",
              "can't import .qset file, unsupported payload format version 2"},
             {R"({"format_version":1.0})", "can't import .qset file, payload has no sets"},
             {R"([1])", "can't import .qset file, malformed payload"}}) {
        QsetHeader header;
        const auto path = write_file("p.qset", encode_qset(payload, header));
        EXPECT_EQ(import_qset_into(target_, path.string(), "").error().message, expected);
    }
}

// A file whose records carry time stamps from the future or UUIDs that are
// not UUIDs: a second import of it changes nothing (the first one used to
// be outdone by the second, or gain duplicates).
TEST_F(QsetImportTest, ASecondImportOfAnOddFileChangesNothing) {
    std::ifstream in(file_, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto decoded =
        decode_qset(bytes, {.max_header_size = 1u << 20, .max_payload_size = 1u << 20});
    ASSERT_TRUE(decoded.has_value());
    boost::json::value payload = boost::json::parse(decoded->payload);
    auto& set = payload.at("sets").at(0).as_object();
    set["timestamp"] = "2099-01-01T00:00:00.000Z";
    for (auto& element : set.at("rules").as_array()) {
        auto& rule = element.as_object();
        const auto* found = rule.if_contains("abbreviation");
        const std::string abbreviation = found != nullptr && found->is_string()
                                             ? std::string(found->get_string())
                                             : std::string();
        if (abbreviation == "a")
            rule["timestamp"] = "2099-01-01T00:00:00.000Z";
        if (abbreviation == "b")
            rule["uuid"] = "B-IS-NOT-A-UUID";
    }
    QsetHeader header = decoded->header;
    file_ = write_file("odd.qset", encode_qset(boost::json::serialize(payload), header)).string();

    model_ = make_empty_model(host_uuid_, model_.string_pool);
    const auto first = import("");
    ASSERT_TRUE(first.has_value()) << first.error().message;
    EXPECT_EQ(first->total_imported_count, 2);
    const auto rules_after_first = model_versions();
    const auto stored_after_first = stored_versions();

    for (int round = 0; round < 2; ++round) {
        const auto again = import("");
        ASSERT_TRUE(again.has_value()) << again.error().message;
        EXPECT_EQ(again->total_imported_count, 0);
        EXPECT_EQ(model_versions(), rules_after_first);
        EXPECT_EQ(stored_versions(), stored_after_first);
    }
    EXPECT_EQ(rules_in(set_.uuid), 2u);
}

TEST(QsetConflictPolicy, NamesAreExact) {
    EXPECT_EQ(qset_conflict_policy_from_string("always-new"), qset_conflict_policy::always_new);
    EXPECT_EQ(qset_conflict_policy_from_string("skip-existing"),
              qset_conflict_policy::skip_existing);
    EXPECT_FALSE(qset_conflict_policy_from_string("Always-New"));
    EXPECT_FALSE(qset_conflict_policy_from_string(""));
}

}  // namespace
}  // namespace quillmate::test
