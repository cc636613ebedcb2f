#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../common/LogCapture.h"
#include "../listings/LibraryFixture.h"
#include "commands/QuillmateCommandHandler.h"
#include "context/QuillmateContextDemo.h"

namespace quillmate::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string fruit_set = fixture_uuid('0', 1);

std::string command(std::string_view kind, std::string_view payload = "{}") {
    return fmt::format(R"({{"kind":"{}","payload":{}}})", kind, payload);
}

class CommandHandlerTest : public LibraryTest {
  protected:
    void save_fruit() {
        save_library({{fruit_set,
                       "Fruit",
                       1,
                       true,
                       false,
                       {{"apple", "red"}, {"pear", "green"}, {"plum", "blue"}}}});
    }

    fs::path write_file(const std::string& name, const std::string& content) {
        const fs::path path = base.path() / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
};

TEST_F(CommandHandlerTest, EnvelopeErrors) {
    EXPECT_EQ(handle_command(command("get_all_local_settings")), "QuillmateCore not initialized");
    init();
    struct Case {
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        {"", ""},
        {"\xC3", "invalid UTF8 input encoding"},
        {"\xEF\xBB\xBF{}", "invalid UTF8 input begins with BOM"},
        {command("get_installed_fonts"), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(handle_command(c.input), c.output) << c.input;

    LogCapture log;
    const std::string missing_kind = handle_command("{}");
    EXPECT_THAT(missing_kind, HasSubstr("kind"));
    EXPECT_TRUE(log.contains("command JSON verification failed:"));
    EXPECT_FALSE(handle_command("not json").empty());
    EXPECT_THAT(handle_command(command("no_such_kind")), HasSubstr("kind"));
}

TEST_F(CommandHandlerTest, SettingsKinds) {
    init();
    EXPECT_EQ(handle_command(command("update_local_settings",
                                     R"({"local_settings_json":{"colour":"blue","size":3}})")),
              "2");
    EXPECT_EQ(handle_command(command("get_local_setting", R"({"settings_key":"colour"})")),
              R"("blue")");
    EXPECT_THAT(handle_command(command("get_all_local_settings")), HasSubstr(R"("size":3)"));
    EXPECT_EQ(handle_command(command("delete_all_local_settings")), "1");
    EXPECT_EQ(handle_command(command("get_local_setting", R"({"settings_key":"colour"})")), "null");
}

TEST_F(CommandHandlerTest, ListingKinds) {
    save_fruit();
    const boost::json::value sets =
        parse(handle_command(command("get_all_quillmate_sets", R"({"include_deleted":false})")));
    EXPECT_THAT(set_names(sets.at("local_sets")), ::testing::ElementsAre("Fruit"));

    const std::string page = handle_command(
        command("get_all_quillmate_set_rules",
                fmt::format(R"({{"set_uuid":"{}","include_deleted":false,"from_index_incl":1,)"
                            R"("to_index_excl":3}})",
                            fruit_set)));
    EXPECT_THAT(abbreviations(page), ::testing::ElementsAre("pear", "plum"));

    // Without a set the rules of a search come flat, with their set's name.
    const std::string search =
        handle_command(command("create_search_context",
                               R"({"search_text":"p","search_options_json":{"kind":"regular"}})"));
    ASSERT_EQ(search.size(), 36u) << search;
    const boost::json::value flat = parse(handle_command(
        command("get_all_quillmate_set_rules",
                fmt::format(R"({{"search_context_uuid":"{}","include_deleted":false,)"
                            R"("from_index_incl":0,"to_index_excl":10}})",
                            search))));
    ASSERT_EQ(flat.as_array().size(), 3u);
    EXPECT_EQ(flat.at(0).at("set_name"), "Fruit");
    // An empty "set_uuid" asks for the same flat list.
    const std::string flat_with_empty_set = handle_command(
        command("get_all_quillmate_set_rules",
                fmt::format(R"({{"set_uuid":"","search_context_uuid":"{}","include_deleted":false,)"
                            R"("from_index_incl":0,"to_index_excl":10}})",
                            search)));
    EXPECT_EQ(parse(flat_with_empty_set), flat) << flat_with_empty_set;

    // The verifier refuses a fractional index with its own text; an integer
    // beyond 32 bits passes it, and the JSON library's error leaves the
    // handler for the C interface to report.
    EXPECT_THAT(handle_command(command("get_all_quillmate_set_rules",
                                       fmt::format(R"({{"set_uuid":"{}","include_deleted":false,)"
                                                   R"("from_index_incl":1.5,"to_index_excl":3}})",
                                                   fruit_set))),
                HasSubstr("from_index_incl"));
    EXPECT_THROW(
        handle_command(command("get_all_quillmate_set_rules",
                               fmt::format(R"({{"set_uuid":"{}","include_deleted":false,)"
                                           R"("from_index_incl":4294967296,"to_index_excl":3}})",
                                           fruit_set))),
        std::exception);
}

TEST_F(CommandHandlerTest, RecordAndLanguageKinds) {
    save_fruit();
    const boost::json::value details = parse(
        handle_command(command("get_quillmate_rule_details",
                               fmt::format(R"({{"rule_uuid":"{}"}})", fixture_uuid('1', 1)))));
    EXPECT_EQ(details.at("expansion"), "red");
    EXPECT_EQ(handle_command(command("get_all_quillmate_variables", R"({"include_deleted":true})")),
              "[]");
    EXPECT_THAT(
        handle_command(command("quillmate_lang_to_json", R"({"quillmate_lang_input":"a{clip}"})")),
        StartsWith("{"));
}

TEST_F(CommandHandlerTest, QuickSearchThroughCommands) {
    save_fruit();
    const std::string search = handle_command(
        command("create_search_context",
                R"({"search_text":"apple","search_options_json":{"kind":"quick"}})"));
    ASSERT_EQ(search.size(), 36u) << search;
    const std::string results = handle_command(
        command("get_search_result",
                fmt::format(R"({{"search_context_uuid":"{}","search_result_options_json":{{}}}})",
                            search)));
    EXPECT_THAT(results, HasSubstr(fixture_uuid('1', 1)));
}

TEST_F(CommandHandlerTest, ImportChoosesTheImporterByFormat) {
    init();
    const fs::path csv =
        write_file("Greetings.csv", "abbreviation,expansion\nhi,Hello\nbye,Goodbye\n");
    const std::string imported =
        handle_command(command("import", fmt::format(R"({{"file_path":"{}"}})", csv.string())));
    const boost::json::value result = parse(imported);
    EXPECT_EQ(result.at("total_imported_count"), 2);
    EXPECT_EQ(result.at("imported_sets").at(0).at("set_name"), "Greetings");
    // The new rules are listed and found by the expansion model's states.
    const boost::json::value sets =
        parse(handle_command(command("get_all_quillmate_sets", R"({"include_deleted":false})")));
    EXPECT_EQ(sets.at("personal_sets").at(0).at("rules_count"), 2);

    const fs::path text = write_file("notes.txt", "just some words\n");
    LogCapture log;
    EXPECT_EQ(
        handle_command(command("import", fmt::format(R"({{"file_path":"{}"}})", text.string()))),
        "can't import, unrecognized file format");
    EXPECT_TRUE(log.contains("can't import " + text.string() + ", unrecognized file format"));

    // A match file without matches still goes to the Espanso import.
    const fs::path yml = write_file("empty.yml", "matches: []\n");
    const boost::json::value espanso = parse(
        handle_command(command("import", fmt::format(R"({{"file_path":"{}"}})", yml.string()))));
    EXPECT_EQ(espanso.at("total_imported_count"), 0);

    // An aText document (told apart by its content) goes to the aText import.
    const fs::path atext = base.path() / "library.json";
    fs::copy_file(fs::path(QM_TEST_DATA_DIR) / "atext" / "library.json", atext);
    const boost::json::value from_atext = parse(
        handle_command(command("import", fmt::format(R"({{"file_path":"{}"}})", atext.string()))));
    EXPECT_GT(from_atext.at("total_imported_count").as_int64(), 0);

    const boost::json::value preflight = parse(handle_command(
        command("import_preflight", fmt::format(R"({{"file_path":"{}"}})", csv.string()))));
    EXPECT_EQ(preflight.at("format"), "csv");
}

TEST_F(CommandHandlerTest, ExportThenImportQset) {
    save_fruit();
    const fs::path file = base.path() / "fruit.qset";
    const std::string exported =
        handle_command(command("export", fmt::format(R"({{"file_path":"{}","set_uuids":["{}"]}})",
                                                     file.string(), fruit_set)));
    ASSERT_THAT(exported, StartsWith("{")) << exported;
    EXPECT_EQ(parse(exported).at("rule_count"), 3);
    // Importing what is already there changes nothing.
    const std::string imported =
        handle_command(command("import", fmt::format(R"({{"file_path":"{}"}})", file.string())));
    ASSERT_THAT(imported, StartsWith("{")) << imported;
    EXPECT_EQ(parse(imported).at("total_imported_count"), 0);

    EXPECT_THAT(
        handle_command(command(
            "export", fmt::format(R"({{"file_path":"{}","set_uuids":["nope"]}})", file.string()))),
        ::testing::Not(StartsWith("{")));
}

class SaveModelCommandTest : public CommandHandlerTest {
  protected:
    std::string save_command(std::string_view directory, std::string_view sets) {
        return command("save_quillmate_model",
                       fmt::format(R"({{"input_json":{{"timestamp":"2025-01-01T00:00:00.000Z",)"
                                   R"("host_uuid":"{}","synced_directory_uuid":"{}","sets":{}}}}})",
                                   uuid_to_string(context().host_uuid), directory, sets));
    }
    static constexpr std::string_view new_set =
        R"([{"name":"Shared","timestamp":"2025-01-01T00:00:00.000Z",)"
        R"("rule_type":"abbreviation_rules","purpose":"shortcut_expansion","rules":[]}])";
};

TEST_F(SaveModelCommandTest, SetsOfAKnownDirectoryGetAUuidAndAreFiled) {
    init();
    const QuillmateUUID team =
        add_synced_directory(QuillmateDirectoryKind::team_synced_directories, "Team", {});
    const std::string saved = handle_command(save_command(uuid_to_string(team), new_set));
    ASSERT_THAT(saved, StartsWith("{")) << saved;
    const std::string set_uuid(parse(saved).at("sets").at(0).at("uuid").as_string());
    const auto& filed = context().synced_directories.at(team).sets;
    EXPECT_TRUE(filed.contains(uuid_from_string(set_uuid)));
    EXPECT_TRUE(context().model.sets.contains(uuid_from_string(set_uuid)));
    EXPECT_THAT(handle_command(command("get_all_local_settings")),
                HasSubstr("team_synced_directories"));
}

TEST_F(SaveModelCommandTest, AMalformedDirectoryIsRefusedByTheVerifier) {
    init();
    const std::string saved = handle_command(save_command("abc", new_set));
    EXPECT_THAT(saved, HasSubstr("/synced_directory_uuid UUID string expected"));
    EXPECT_TRUE(context().model.sets.empty());
}

TEST_F(SaveModelCommandTest, AnUnknownDirectoryIsWarnedAboutAndTheModelSaved) {
    init();
    LogCapture log;
    const std::string unknown = fixture_uuid('7', 1);
    EXPECT_THAT(handle_command(save_command(unknown, new_set)), StartsWith("{"));
    EXPECT_TRUE(log.contains("synced set UUID " + unknown + " not found"));
    EXPECT_EQ(context().model.sets.size(), 1u);
}

TEST_F(SaveModelCommandTest, ARefusedSaveChangesNeitherDirectoryNorSettings) {
    init();
    const QuillmateUUID team =
        add_synced_directory(QuillmateDirectoryKind::team_synced_directories, "Team", {});
    ASSERT_TRUE(set_demo_mode(true));
    EXPECT_EQ(handle_command(save_command(uuid_to_string(team), new_set)),
              "QuillmateCore in demo mode");
    EXPECT_TRUE(context().synced_directories.at(team).sets.empty());
    ASSERT_TRUE(set_demo_mode(false));
    EXPECT_THAT(handle_command(command("get_all_local_settings")),
                ::testing::Not(HasSubstr("team_synced_directories")));
}

TEST_F(CommandHandlerTest, SyncedDirectorySettings) {
    init();
    const fs::path cloud = base.path() / "cloud";
    fs::create_directories(cloud);
    const auto settings = [&](const fs::path& folder) {
        return command(
            "update_synced_dirs_settings",
            fmt::format(R"({{"synced_dirs_json":{{"personal_synced_directories":[{{"uuid":"{}",)"
                        R"("timestamp":"2025-01-01T00:00:00.000Z","label":"Cloud",)"
                        R"("synced_dir":"{}"}}]}}}})",
                        fixture_uuid('8', 1), folder.string()));
    };
    EXPECT_EQ(handle_command(settings(base.path() / "missing")), "path_not_found");
    EXPECT_EQ(handle_command(settings(cloud)), "");
    EXPECT_EQ(context().synced_directories.size(), 1u);
}

TEST_F(CommandHandlerTest, EvaluationKinds) {
    init();
    const boost::json::value first = parse(handle_command(command(
        "evaluate_quillmate_lang", R"({"quillmate_lang_input":"plain","application_id":"a"})")));
    EXPECT_EQ(first.at("output"), "plain");
    const std::string uuid(first.at("evaluation_context_uuid").as_string());
    EXPECT_EQ(uuid.size(), 36u);
    std::vector<std::string> keys;
    for (const auto& member : first.as_object())
        keys.emplace_back(member.key());
    EXPECT_THAT(keys, ::testing::ElementsAre("output", "evaluation_context_uuid"));
    // Continuing the kept context runs in it.
    const boost::json::value again = parse(handle_command(
        command("evaluate_quillmate_lang",
                fmt::format(R"({{"quillmate_lang_input":"more","application_id":"a",)"
                            R"("evaluation_context_uuid":"{}"}})",
                            uuid))));
    EXPECT_EQ(again.at("output"), "more");
    EXPECT_EQ(text_of(again.at("evaluation_context_uuid")), uuid);
    // A UUID that names no kept context evaluates like one without the key.
    const boost::json::value unknown = parse(
        handle_command(command("preview_quillmate_lang",
                               fmt::format(R"({{"quillmate_lang_input":"x","application_id":"a",)"
                                           R"("evaluation_context_uuid":"{}"}})",
                                           fixture_uuid('6', 1)))));
    EXPECT_EQ(unknown.at("output"), "x");
    EXPECT_THAT(handle_command(command("get_quillmate_expansion_stats")), StartsWith("{"));
}

}  // namespace
}  // namespace quillmate::test
