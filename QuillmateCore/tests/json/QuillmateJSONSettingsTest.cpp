#include "json/QuillmateJSONSettings.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <limits>
#include <string>
#include <vector>

#include "JSONTestSupport.h"
#include "QuillmateJSONPayloadCases.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"

namespace quillmate {
namespace {

namespace json = boost::json;

constexpr std::string_view personal_key = "personal_synced_directories";
constexpr std::string_view team_key = "team_synced_directories";

QuillmateUUID uuid(std::string_view text) {
    return uuid_from_string(text);
}
const char* const uuid_a = "4df837fa-f05e-11f0-bc7e-479a1374da8e";
const char* const uuid_b = "5df837fa-f05e-11f0-bc7e-479a1374da8e";
const char* const uuid_c = "6df837fa-f05e-11f0-bc7e-479a1374da8e";

QuillmateDirectory make_directory(const char* id, QuillmateDirectoryKind kind,
                                  QuillmateDirectoryOption option) {
    QuillmateDirectory directory;
    directory.uuid = uuid(id);
    directory.timestamp = *from_utc_iso_time_stamp_str("2024-03-05T14:07:09.042Z");
    directory.label = std::string("label ") + id;
    directory.synced_dir = std::string("/sync/") + id;
    directory.kind = kind;
    directory.synced_dir_mode = option;
    return directory;
}

TEST(SyncedDirectoriesJSON, VerifierLines) {
    for (const auto& c : test::load_payload_cases("synced_directories_cases.json")) {
        EXPECT_EQ(verify_synced_directories_json_value(c.document), c.errors) << c.name;
    }
    test::LogCapture log;
    const std::string errors = verify_synced_directories_json_string("[{]");
    EXPECT_FALSE(errors.empty());
    EXPECT_TRUE(
        log.contains("parsing QuillmateSyncedDirectory from JSON failed with error: " + errors));
    EXPECT_EQ(verify_synced_directories_json_string("[] // none"), "");
}

TEST(SyncedDirectoriesJSON, ReaderFillsDefaults) {
    const json::value document = json::parse(R"([
        {"uuid": "4DF837FA-F05E-11F0-BC7E-479A1374DA8E", "timestamp": "2024-03-05T14:07:09.042Z",
         "label": "A", "synced_dir": "/a"},
        {"uuid": "5df837fa-f05e-11f0-bc7e-479a1374da8e", "timestamp": "2024-03-05T14:07:09Z",
         "label": "B", "synced_dir": "/b", "synced_dir_mode": "r",
         "sets": ["6df837fa-f05e-11f0-bc7e-479a1374da8e", "6DF837FA-F05E-11F0-BC7E-479A1374DA8E"]},
        "skipped",
        {"uuid": "4df837fa-f05e-11f0-bc7e-479a1374da8e", "timestamp": "2024-03-05T14:07:09Z",
         "label": "A again", "synced_dir": "/a2", "synced_dir_mode": "r"}
    ])");
    const auto directories = synced_directories_from_json_value(document, team_key);
    ASSERT_EQ(directories.size(), 2u);

    const QuillmateDirectory& a = directories.at(uuid(uuid_a));
    EXPECT_EQ(a.label, "A");  // the first of two equal UUIDs wins
    EXPECT_EQ(a.synced_dir, "/a");
    EXPECT_EQ(a.kind, QuillmateDirectoryKind::team_synced_directories);
    EXPECT_EQ(a.synced_dir_mode, QuillmateDirectoryOption::rw);
    EXPECT_TRUE(a.sets.empty());
    EXPECT_TRUE(a.path.empty());
    EXPECT_EQ(to_utc_iso_time_stamp_str_millis(a.timestamp), "2024-03-05T14:07:09.042Z");

    const QuillmateDirectory& b = directories.at(uuid(uuid_b));
    EXPECT_EQ(b.synced_dir_mode, QuillmateDirectoryOption::r);
    EXPECT_EQ(b.sets.size(), 1u);
    EXPECT_TRUE(b.sets.contains(uuid(uuid_c)));

    // The kind comes from the text it is given, as a settings key reads.
    for (const auto& [text, kind] :
         {std::pair{personal_key, QuillmateDirectoryKind::personal_synced_directories},
          std::pair{std::string_view(""), QuillmateDirectoryKind::personal_synced_directories},
          std::pair{std::string_view("local_directory"),
                    QuillmateDirectoryKind::local_directory}}) {
        EXPECT_EQ(synced_directories_from_json_value(document, text).at(uuid(uuid_a)).kind, kind);
    }
}

TEST(SyncedDirectoriesJSON, ReaderIsAllOrNothing) {
    const char* const cases[] = {
        // The second object lacks "label".
        R"([{"uuid": "4df837fa-f05e-11f0-bc7e-479a1374da8e", "timestamp": "2024-03-05T14:07:09Z",
             "label": "A", "synced_dir": "/a"},
            {"uuid": "5df837fa-f05e-11f0-bc7e-479a1374da8e", "timestamp": "2024-03-05T14:07:09Z",
             "synced_dir": "/b"}])",
        R"([{"uuid": "4df837fa-f05e-11f0-bc7e-479a1374da8e", "timestamp": "soon",
             "label": "A", "synced_dir": "/a"}])",
        R"([{"uuid": "4df837fa-f05e-11f0-bc7e-479a1374da8e", "timestamp": "2024-03-05T14:07:09Z",
             "label": "A", "synced_dir": "/a", "sets": [1]}])",
        R"([{"uuid": "4df837fa-f05e-11f0-bc7e-479a1374da8e", "timestamp": "2024-03-05T14:07:09Z",
             "label": "A", "synced_dir": "/a", "synced_dir_mode": true}])",
    };
    for (const char* text : cases) {
        test::LogCapture log;
        EXPECT_TRUE(synced_directories_from_json_value(json::parse(text), personal_key).empty())
            << text;
        EXPECT_EQ(log.count("converting QuillmateSyncedDirectory from JSON failed with error: "),
                  1u)
            << text;
    }
    EXPECT_TRUE(synced_directories_from_json_value(json::parse("{}"), personal_key).empty());
    EXPECT_TRUE(synced_directories_from_json_value(json::parse("[]"), personal_key).empty());
}

TEST(SyncedDirectoriesJSON, WriterShape) {
    using Kind = QuillmateDirectoryKind;
    using Option = QuillmateDirectoryOption;
    struct Case {
        Kind kind;
        Option option;
        const char* mode;  // written "synced_dir_mode", null when absent
    };
    const Case cases[] = {
        {Kind::personal_synced_directories, Option::r, nullptr},
        {Kind::personal_synced_directories, Option::rw, nullptr},
        {Kind::team_synced_directories, Option::r, "r"},
        {Kind::team_synced_directories, Option::rw, "rw"},
    };
    for (const Case& c : cases) {
        QuillmateUUIDMap<QuillmateDirectory> directories;
        QuillmateDirectory directory = make_directory(uuid_a, c.kind, c.option);
        directory.sets.insert(uuid(uuid_c));
        directory.path = "/not/written";
        directories.emplace(directory.uuid, directory);
        const std::string mode =
            c.mode ? std::string(R"("synced_dir_mode":")") + c.mode + "\"," : std::string();
        EXPECT_EQ(synced_directories_to_json_string(directories),
                  std::string(R"([{"uuid":"4df837fa-f05e-11f0-bc7e-479a1374da8e",)") +
                      R"("timestamp":"2024-03-05T14:07:09.042Z",)" +
                      R"("label":"label 4df837fa-f05e-11f0-bc7e-479a1374da8e",)" +
                      R"("synced_dir":"/sync/4df837fa-f05e-11f0-bc7e-479a1374da8e",)" + mode +
                      R"("sets":["6df837fa-f05e-11f0-bc7e-479a1374da8e"]}])");
    }
    EXPECT_EQ(synced_directories_to_json_string({}), "[]");
}

// Hash maps iterate in no fixed order; the stored text must not follow it.
TEST(SyncedDirectoriesJSON, WriterOrdersByUUID) {
    QuillmateUUIDMap<QuillmateDirectory> directories;
    for (const char* id : {uuid_c, uuid_a, uuid_b}) {
        QuillmateDirectory directory = make_directory(
            id, QuillmateDirectoryKind::personal_synced_directories, QuillmateDirectoryOption::rw);
        for (const char* set : {uuid_b, uuid_c, uuid_a}) {
            directory.sets.insert(uuid(set));
        }
        directories.emplace(directory.uuid, directory);
    }
    const json::value written = json::parse(synced_directories_to_json_string(directories));
    const json::array& array = written.as_array();
    ASSERT_EQ(array.size(), 3u);
    const char* const sorted[] = {uuid_a, uuid_b, uuid_c};
    for (std::size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(array[index].at("uuid").as_string(), sorted[index]);
        EXPECT_EQ(json::serialize(array[index].at("sets")),
                  std::string("[\"") + uuid_a + "\",\"" + uuid_b + "\",\"" + uuid_c + "\"]");
    }
}

TEST(SettingsJSON, FromObject) {
    test::LogCapture log;
    const auto settings =
        settings_from_json_string(R"({"": 2, "a": 1, "b": {"x": [true, null]}, "c": null})");
    ASSERT_EQ(settings.size(), 3u);
    EXPECT_EQ(log.count("skipping empty settings key"), 1u);
    EXPECT_EQ(settings[0].key, "a");
    EXPECT_EQ(settings[0].value, "1");
    EXPECT_EQ(settings[1].key, "b");
    EXPECT_EQ(settings[1].value, R"({"x":[true,null]})");
    EXPECT_EQ(settings[2].value, "null");
    EXPECT_EQ(settings[0].timestamp, settings[2].timestamp);
    EXPECT_NE(settings[0].timestamp, TimeStamp{});

    for (const char* text : {"[]", "\"a\"", "3"}) {
        EXPECT_TRUE(settings_from_json_string(text).empty()) << text;
    }
    EXPECT_TRUE(settings_from_json_string("{").empty());
    EXPECT_TRUE(log.contains("parsing QuillmateSetting from JSON failed with error: "));
}

// A value built in memory may hold an infinity; stored as text it would
// become a bare word that no reader takes back.
TEST(SettingsJSON, FromObjectRefusesNonFiniteNumbers) {
    json::object object;
    object["a"] = 1;
    object["b"] = json::array{std::numeric_limits<double>::infinity()};
    test::LogCapture log;
    EXPECT_TRUE(settings_from_json_value(object).empty());
    EXPECT_TRUE(log.contains("converting QuillmateSetting from JSON failed with error: "));
}

TEST(SettingsJSON, ToObject) {
    const QuillmateSetting settings[] = {
        {{}, "a", "1"},       {{}, "b", R"({"x": [1, 2]})"}, {{}, "a", R"("second")"},
        {{}, "gone", "null"}, {{}, "text", "not json"},      {{}, "c", "[]"},
        {{}, "c", "null"},  // a later null removes an earlier value
    };
    test::LogCapture log;
    EXPECT_EQ(json::serialize(settings_to_json_value(settings, {})),
              R"({"a":"second","b":{"x":[1,2]},"text":"not json"})");
    EXPECT_EQ(log.count("parsing QuillmateSettings value from JSON failed with error: "), 1u);

    EXPECT_EQ(json::serialize(setting_to_json_value({{}, "k", "null"}, {})), R"({"k":null})");
    EXPECT_EQ(json::serialize(setting_to_json_value({{}, "k", "1e400"}, {})), R"({"k":"1e400"})");
    EXPECT_EQ(json::serialize(settings_to_json_value({}, {})), "{}");
}

TEST(SettingsJSON, SyncedDirectoriesToSettings) {
    using Kind = QuillmateDirectoryKind;
    QuillmateUUIDMap<QuillmateDirectory> directories;
    directories.emplace(
        uuid(uuid_a), make_directory(uuid_a, Kind::local_directory, QuillmateDirectoryOption::rw));

    auto settings = settings_from_synced_directories(directories);
    ASSERT_EQ(settings.size(), 2u);
    EXPECT_EQ(settings[0].key, personal_key);
    EXPECT_EQ(settings[0].value, "[]");
    EXPECT_EQ(settings[1].key, team_key);
    EXPECT_EQ(settings[1].value, "[]");
    EXPECT_EQ(settings[0].timestamp, settings[1].timestamp);

    directories.emplace(uuid(uuid_b), make_directory(uuid_b, Kind::personal_synced_directories,
                                                     QuillmateDirectoryOption::rw));
    QuillmateDirectory team =
        make_directory(uuid_c, Kind::team_synced_directories, QuillmateDirectoryOption::r);
    team.sets.insert(uuid(uuid_a));
    directories.emplace(team.uuid, team);
    settings = settings_from_synced_directories(directories);

    // And back: the two settings give the two synced directories as they were.
    const auto update = synced_directories_from_settings(settings);
    ASSERT_TRUE(update.has_value()) << update.error().message;
    ASSERT_EQ(update->size(), 2u);
    const auto& personal = update->at(std::string(personal_key));
    ASSERT_EQ(personal.size(), 1u);
    const QuillmateDirectory& b = personal.at(uuid(uuid_b));
    EXPECT_EQ(b.kind, Kind::personal_synced_directories);
    EXPECT_EQ(b.synced_dir_mode, QuillmateDirectoryOption::rw);
    EXPECT_EQ(b.label, directories.at(uuid(uuid_b)).label);
    EXPECT_EQ(b.synced_dir, directories.at(uuid(uuid_b)).synced_dir);
    EXPECT_EQ(b.timestamp, directories.at(uuid(uuid_b)).timestamp);
    const auto& teams = update->at(std::string(team_key));
    ASSERT_EQ(teams.size(), 1u);
    const QuillmateDirectory& c = teams.at(uuid(uuid_c));
    EXPECT_EQ(c.kind, Kind::team_synced_directories);
    EXPECT_EQ(c.synced_dir_mode, QuillmateDirectoryOption::r);
    EXPECT_EQ(c.sets, team.sets);
}

TEST(SettingsJSON, SyncedDirectoriesFromSettings) {
    const std::string valid =
        R"([{"uuid": "4df837fa-f05e-11f0-bc7e-479a1374da8e", "timestamp": "2024-03-05T14:07:09Z",
             "label": "A", "synced_dir": "/a"}])";
    struct Case {
        const char* name;
        std::vector<QuillmateSetting> settings;
        std::vector<std::string_view> keys;  // entries of the result, when it is no error
        const char* error;                   // the error text, when it is one
    };
    const Case cases[] = {
        {"no synced keys", {{{}, "other", valid}}, {}, nullptr},
        {"empty and null values",
         {{{}, std::string(personal_key), ""}, {{}, std::string(team_key), "null"}},
         {},
         nullptr},
        {"first of two settings with one key",
         {{{}, std::string(team_key), "[]"}, {{}, std::string(team_key), "{}"}},
         {team_key},
         nullptr},
        {"both",
         {{{}, std::string(team_key), valid}, {{}, std::string(personal_key), valid}},
         {personal_key, team_key},
         nullptr},
        {"team value invalid",
         {{{}, std::string(personal_key), valid}, {{}, std::string(team_key), "[5]"}},
         {},
         "team_synced_directories JSON verification failed:\n/0 object expected but is: int64\n"},
        {"personal value no JSON",
         {{{}, std::string(personal_key), "[{"}},
         {},
         "personal_synced_directories JSON verification failed:\n/ is not an array\n"},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        QuillmateVector<QuillmateSetting> settings(c.settings.begin(), c.settings.end());
        const auto update = synced_directories_from_settings(settings);
        if (c.error != nullptr) {
            ASSERT_FALSE(update.has_value()) << c.name;
            EXPECT_EQ(update.error().message, c.error) << c.name;
            EXPECT_TRUE(log.contains(c.error)) << c.name;
            continue;
        }
        ASSERT_TRUE(update.has_value()) << c.name << ": " << update.error().message;
        std::vector<std::string_view> keys;
        for (const auto& [key, directories] : *update) {
            keys.push_back(key);
        }
        EXPECT_EQ(keys, c.keys) << c.name;
    }
}

}  // namespace
}  // namespace quillmate
