#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>
#include <boost/uuid/string_generator.hpp>

#include "../common/RunProgram.h"
#include "../context/ContextTestSupport.h"
#include "context/QuillmateContextExpansion.h"
#include "context/QuillmateContextExpansionData.h"
#include "context/QuillmateContextExpansionReports.h"
#include "context/QuillmateContextSave.h"
#include "db/QuillmateDBModel.h"
#include "model/QuillmateModelConstruction.h"
#include "support/DateTime.h"
#include "support/Digest.h"

namespace quillmate::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* doc_host = "6a6b6c6d-0000-4000-8000-0000000000ff";
constexpr const char* set_uuid = "6a6b6c6d-0000-4000-8000-000000000001";
constexpr const char* sig_uuid = "6a6b6c6d-0000-4000-8000-100000000001";
constexpr const char* mood_uuid = "6a6b6c6d-0000-4000-8000-100000000002";
constexpr const char* nil_text = "00000000-0000-0000-0000-000000000000";

// One set with a plain rule «sig» and a rule «md» that assigns a variable.
std::string document() {
    return fmt::format(
        R"({{"timestamp":"2025-01-01T00:00:00.000Z","host_uuid":"{}","sets":[{{"uuid":"{}","name":"Mail","timestamp":"2025-01-01T00:00:00.000Z",)"
        R"("rule_type":"abbreviation_rules","purpose":"shortcut_expansion","rules":[)"
        R"({{"uuid":"{}","timestamp":"2025-02-01T00:00:00.000Z","abbreviation":"sig","abbreviation_type":"text/plain",)"
        R"("expansion_type":"text/plain","expansion":"Hello"}},)"
        R"({{"uuid":"{}","timestamp":"2025-02-01T00:00:00.000Z","abbreviation":"md","abbreviation_type":"text/plain",)"
        R"("expansion_type":"text/plain","expansion":"{{{{mood=glad}}}}ok"}}]}}]}})",
        doc_host, set_uuid, sig_uuid, mood_uuid);
}

QuillmateUUID uuid_of(const std::string& text) {
    return intern_uuid(boost::uuids::string_generator()(text));
}

boost::json::value parse(const std::string& text) {
    return boost::json::parse(text);
}

class ContextExpansionTest : public ContextTest {
  protected:
    void init_with_rules() {
        init();
        const std::string answer = save_model(document(), false);
        ASSERT_NE(answer.find(sig_uuid), std::string::npos) << answer;
    }
    QuillmateModel stored_model() {
        auto db = open_database(host_folder(), true);
        QuillmateModel empty = make_empty_model(context().host_uuid, context().string_pool);
        return *load_model_update_from_database(db, empty,
                                                expansion_preload_option::preload_1048576_bytes);
    }
    // A dump folder private to this user, as the dumps require.
    fs::path make_private_folder(const fs::path& folder) {
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        return folder;
    }
    static std::vector<fs::path> files_in(const fs::path& folder) {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            files.push_back(entry.path());
        return files;
    }
};

TEST_F(ContextExpansionTest, EveryOperationAnswersBeforeInitialisation) {
    ContextLogCapture log;
    EXPECT_EQ(find_and_expand_abbreviation("sig ", "app", false).expansion, "sig ");
    EXPECT_TRUE(find_and_expand_abbreviation("sig ", "app", false).rule_uuid.get().is_nil());
    EXPECT_EQ(expand_abbreviation("sig ", "app", sig_uuid, false).expansion,
              "QuillmateCore not initialized");
    EXPECT_TRUE(find_abbreviation("sig ", "app").get().is_nil());
    EXPECT_EQ(evaluate_quillmate_lang("x", "app", "", false).text, "QuillmateCore not initialized");
    EXPECT_FALSE(save_context_variables(nil_text, false));
    for (const std::string& text :
         {create_evaluation_context("app", nil_text), get_evaluation_context(nil_text),
          get_expansion_stats(), get_model_metadata()})
        EXPECT_EQ(text, "QuillmateCore not initialized");
    EXPECT_EQ(get_expansion_data(sig_uuid).error().code, QuillmateErrorCode::not_initialized);
    EXPECT_EQ(get_expansion_type(sig_uuid).error().code, QuillmateErrorCode::not_initialized);
    EXPECT_EQ(get_expansion_data_size(sig_uuid), 0u);
    EXPECT_EQ(get_blob_data(internal::sha256("x")).error().code,
              QuillmateErrorCode::not_initialized);
    EXPECT_EQ(save_blob_data("x", current_time_stamp()), std::nullopt);
    EXPECT_FALSE(set_rule_formatted_expansion(sig_uuid, "{\\rtf1 x}"));
    EXPECT_TRUE(log.contains("error QuillmateCore not initialized"));
}

TEST_F(ContextExpansionTest, FindAndExpandKeepsTheContextAndCountsTheExpansion) {
    init_with_rules();
    const QuillmateExpansionResult result = find_and_expand_abbreviation("dear sig ", "app", false);
    EXPECT_EQ(result.rule_uuid, uuid_of(sig_uuid));
    EXPECT_EQ(result.expansion, "Hello");
    EXPECT_EQ(result.mime_type, "text/plain");
    EXPECT_EQ(result.prefix_length, 5u);
    EXPECT_EQ(find_abbreviation("dear sig ", "app"), uuid_of(sig_uuid));

    // The context is kept and can be read back.
    const std::string kept = get_evaluation_context(uuid_to_string(result.evaluation_context_uuid));
    ASSERT_FALSE(kept.empty());
    EXPECT_NE(kept.find(uuid_to_string(result.evaluation_context_uuid)), std::string::npos);

    // No rule: the input stays and nothing is kept or counted.
    const std::size_t contexts = context().evaluation_contexts.size();
    const QuillmateExpansionResult none = find_and_expand_abbreviation("nothing", "app", false);
    EXPECT_TRUE(none.rule_uuid.get().is_nil());
    EXPECT_EQ(none.expansion, "nothing");
    EXPECT_EQ(context().evaluation_contexts.size(), contexts);

    // The one performed expansion reaches the report: 3 bytes typed, 5 made.
    const boost::json::value stats = parse(get_expansion_stats());
    EXPECT_EQ(stats.at("counts").at("expansion_count").as_int64(), 1);
    EXPECT_EQ(stats.at("counts").at("distinct_rules_used").as_int64(), 1);
    EXPECT_EQ(stats.at("keystrokes").at("expansion_input").as_int64(), 3);
    EXPECT_EQ(stats.at("keystrokes").at("expansion_output").as_int64(), 5);
    EXPECT_TRUE(stats.at("meta").at("begin_timestamp").is_string());
    EXPECT_EQ(stats.at("meta").at("host_uuid").as_string(), uuid_to_string(context().host_uuid));
}

TEST_F(ContextExpansionTest, SuggestionsForTypedText) {
    init_with_rules();
    struct Case {
        std::string input;
        std::uint64_t maximum;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"s", 5, {sig_uuid}}, {"dear si", 5, {sig_uuid}}, {"m", 5, {mood_uuid}}, {"s", 0, {}},
        {"x", 5, {}},         {"s\xFF", 5, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> found;
        for (const QuillmateUUID& uuid : find_applicable_abbreviations(c.input, "app", c.maximum))
            found.push_back(uuid_to_string(uuid));
        EXPECT_EQ(found, c.expected) << c.input << " " << c.maximum;
    }
}

TEST_F(ContextExpansionTest, ExpandingANamedRuleAndItsRefusals) {
    init_with_rules();
    const QuillmateExpansionResult result = expand_abbreviation("sig", "app", sig_uuid, false);
    EXPECT_EQ(result.expansion, "Hello");
    EXPECT_FALSE(result.evaluation_context_uuid.get().is_nil());

    const QuillmateExpansionResult malformed =
        expand_abbreviation("sig", "app", "not-a-uuid", false);
    EXPECT_EQ(malformed.expansion, "rule UUID not-a-uuid is malformed");
    EXPECT_TRUE(malformed.rule_uuid.get().is_nil());
    EXPECT_TRUE(malformed.mime_type.empty());
}

TEST_F(ContextExpansionTest, SavedVariablesReachTheDatabaseAndPreviewsSaveNothing) {
    init_with_rules();
    ContextLogCapture log;
    const QuillmateExpansionResult preview = expand_abbreviation("md", "app", mood_uuid, true);
    EXPECT_EQ(preview.expansion, "ok");
    EXPECT_TRUE(save_context_variables(uuid_to_string(preview.evaluation_context_uuid), false));
    EXPECT_TRUE(stored_model().variables.empty());

    const QuillmateExpansionResult real = find_and_expand_abbreviation("md ", "app", false);
    ASSERT_EQ(real.rule_uuid, uuid_of(mood_uuid));
    EXPECT_TRUE(save_context_variables(uuid_to_string(real.evaluation_context_uuid), true));
    const QuillmateModel stored = stored_model();
    ASSERT_EQ(stored.variables.size(), 1u);
    EXPECT_EQ(stored.variables.begin()->second.value, "glad");
    EXPECT_EQ(stored.variables.begin()->second.host_uuid, context().host_uuid);
    // The flush wrote the one real expansion; the preview was not counted.
    EXPECT_TRUE(context().cached_expansion_stats.empty());
    ASSERT_EQ(stored.expansion_stats.size(), 1u);
    EXPECT_EQ(stored.expansion_stats[0].expansion_count, 1u);

    EXPECT_FALSE(save_context_variables("not-a-uuid", false));
    EXPECT_TRUE(log.contains("evaluation context UUID not-a-uuid is malformed"));
    EXPECT_FALSE(save_context_variables(uuid_to_string(generate_uuid()), false));
}

TEST_F(ContextExpansionTest, TheRingKeepsSixteenContexts) {
    init();
    std::vector<std::string> uuids;
    for (int i = 0; i < 17; ++i) {
        const boost::json::value json = parse(create_evaluation_context("app", nil_text));
        uuids.emplace_back(json.at("uuid").as_string());
    }
    EXPECT_TRUE(get_evaluation_context(uuids[0]).empty());
    EXPECT_FALSE(get_evaluation_context(uuids[1]).empty());
    EXPECT_EQ(parse(get_evaluation_context(uuids[16])).at("uuid").as_string(), uuids[16]);

    ContextLogCapture log;
    EXPECT_TRUE(get_evaluation_context("not-a-uuid").empty());
    EXPECT_TRUE(log.contains(fmt::format("evaluation context {} not found", nil_text)));
}

TEST_F(ContextExpansionTest, EvaluationsAreKeptAndContinued) {
    init();
    const QuillmateLangEvaluationResult first =
        evaluate_quillmate_lang("{{x=1}}a", "app", "", false);
    EXPECT_EQ(first.text, "a");
    const std::string json = get_evaluation_context(uuid_to_string(first.context_uuid));
    ASSERT_FALSE(json.empty());
    const QuillmateLangEvaluationResult second =
        evaluate_quillmate_lang("b{{x}}", "app", json, false);
    EXPECT_EQ(second.context_uuid, first.context_uuid);
    EXPECT_EQ(second.text, "b1");
    EXPECT_EQ(context().evaluation_contexts.size(), 1u);
    EXPECT_EQ(evaluate_quillmate_lang("\xFF", "app", "", false).text,
              "invalid UTF8 QuillmateLang input encoding");
}

TEST_F(ContextExpansionTest, StatisticsOfAnEmptyOrMissingDatabase) {
    init_with_rules();
    const std::string expected = fmt::format(
        R"({{"meta":{{"host_uuid":"{}","begin_timestamp":null,"end_timestamp":null}},)"
        R"("counts":{{"expansion_count":0,"correction_count":0,"distinct_rules_used":0}},)"
        R"("keystrokes":{{"expansion_input":0,"expansion_output":0,"correction_input":0,)"
        R"("correction_output":0}}}})",
        uuid_to_string(context().host_uuid));
    EXPECT_EQ(get_expansion_stats(), expected);

    ContextLogCapture log;
    fs::remove(database_file());
    EXPECT_EQ(get_expansion_stats(), expected);
    EXPECT_TRUE(log.contains("cannot open the local quillmate database"));
    EXPECT_FALSE(fs::exists(database_file()));
}

TEST_F(ContextExpansionTest, ModelMetadataReadsTheDatabaseWithoutWritingIt) {
    init_with_rules();
    const auto state = get_database_file_state(host_folder());
    const boost::json::value metadata = parse(get_model_metadata());
    EXPECT_EQ(get_database_file_state(host_folder()), state);
    ASSERT_EQ(metadata.at("rules").as_array().size(), 2u);
    EXPECT_EQ(metadata.at("sets").as_array().size(), 1u);
    EXPECT_EQ(metadata.at("blobs").as_array().size(), 2u);

    // A missing database is neither created nor reported as records.
    fs::remove(database_file());
    const boost::json::value empty = parse(get_model_metadata());
    for (const char* key :
         {"hosts", "rules", "sets", "subscriptions", "variables", "extensions", "blobs"})
        EXPECT_TRUE(empty.at(key).as_array().empty()) << key;
    EXPECT_FALSE(fs::exists(database_file()));
}

TEST_F(ContextExpansionTest, ExpansionDataTypeAndSize) {
    init_with_rules();
    EXPECT_EQ(get_expansion_data(sig_uuid).value(), "Hello");
    EXPECT_EQ(get_expansion_type(sig_uuid).value(), "text/plain");
    EXPECT_EQ(get_expansion_data_size(sig_uuid), 5u);
    EXPECT_EQ(get_expansion_sha(sig_uuid), internal::sha256("Hello"));

    // An unknown rule is no error; a malformed UUID is one, never data.
    const std::string unknown = uuid_to_string(generate_uuid());
    EXPECT_EQ(get_expansion_data(unknown).value(), "");
    EXPECT_EQ(get_expansion_type(unknown).value(), "");
    EXPECT_EQ(get_expansion_data_size(unknown), 0u);
    EXPECT_EQ(get_expansion_sha(unknown), std::nullopt);
    EXPECT_EQ(get_expansion_data("bad").error().message, "rule UUID bad is malformed");
    EXPECT_EQ(get_expansion_type("bad").error().code, QuillmateErrorCode::invalid_argument);
    EXPECT_EQ(get_expansion_data_size("bad"), 0u);
}

TEST_F(ContextExpansionTest, SizeAgreesWithTheDataOfARuleFromAnotherDatabase) {
    init_with_rules();
    // The rule's data only in the database it came from, as for a rule of
    // another host's synced folder whose data was not preloaded.
    const fs::path other = base.path() / "other" / uuid_to_string(generate_uuid());
    fs::create_directories(other);
    fs::copy_file(database_file(), get_database_path(other));
    const fs::path output = base.path() / "sqlite3.out";
    ASSERT_EQ(
        run_program({"sqlite3", database_file().string(), "DELETE FROM expansion_blobs;"}, output),
        0)
        << read_file(output);
    QuillmateRule& rule = context().model.rules.at(uuid_of(sig_uuid));
    context().model.expansions.erase(rule.expansion_sha);
    rule.extras.set_database_dir(other.string());

    EXPECT_EQ(get_expansion_data(sig_uuid).value(), "Hello");
    EXPECT_EQ(get_expansion_data_size(sig_uuid), 5u);
    // Nowhere at all: no size.
    fs::remove(get_database_path(other));
    EXPECT_EQ(get_expansion_data_size(sig_uuid), 0u);
}

TEST_F(ContextExpansionTest, BlobsAndFormattedExpansions) {
    init_with_rules();
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\0');
    const std::optional<Digest> sha = save_blob_data(png, current_time_stamp());
    ASSERT_TRUE(sha.has_value());
    EXPECT_EQ(save_blob_data(png, current_time_stamp()), sha);
    EXPECT_EQ(get_blob_data(*sha).value(), png);
    EXPECT_EQ(get_blob_data_size(*sha), png.size());
    EXPECT_EQ(get_blob_data(internal::sha256("absent")).error().code,
              QuillmateErrorCode::not_found);

    const std::string rtf = "{\\rtf1\\ansi Hello}";
    EXPECT_FALSE(set_rule_formatted_expansion(sig_uuid, ""));
    EXPECT_FALSE(set_rule_formatted_expansion(uuid_to_string(generate_uuid()), rtf));
    ASSERT_TRUE(set_rule_formatted_expansion(sig_uuid, rtf));
    EXPECT_EQ(get_expansion_type(sig_uuid).value(), "text/rtf");
    EXPECT_EQ(get_expansion_data(sig_uuid).value(), rtf);
    EXPECT_EQ(stored_model().rules.at(uuid_of(sig_uuid)).expansion_sha, internal::sha256(rtf));
}

TEST_F(ContextExpansionTest, DumpsGoOnlyIntoPrivateFoldersOfTheLocalRoot) {
    init();
    const fs::path root = internal::quillmate_root_path(context().local_directory);
    // Without the folders nothing is written or created.
    save_model(document(), false);
    EXPECT_FALSE(fs::exists(root / "sqls"));
    EXPECT_FALSE(fs::exists(root / "jsons"));

    const fs::path sqls = make_private_folder(root / "sqls");
    const fs::path jsons = make_private_folder(root / "jsons");
    get_expansion_stats();
    get_model_metadata();
    create_evaluation_context("app", nil_text);
    evaluate_quillmate_lang("x", "app", "{}", false);
    EXPECT_FALSE(files_in(sqls).empty());
    std::vector<std::string> tags;
    for (const fs::path& file : files_in(jsons))
        tags.push_back(file.filename().string().substr(file.filename().string().find('_') + 1));
    for (const char* tag : {"expansion_statistics_output.json", "model_metadata_output.json",
                            "evaluation_context_output.json", "evaluation_context_input.json"})
        EXPECT_NE(std::find(tags.begin(), tags.end(), tag), tags.end()) << tag;

    // A folder others can read gets nothing.
    for (const fs::path& file : files_in(sqls))
        fs::remove(file);
    ::chmod(sqls.c_str(), 0755);
    get_model_metadata();
    EXPECT_TRUE(files_in(sqls).empty());
}

}  // namespace
}  // namespace quillmate::test
