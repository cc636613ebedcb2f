#include "model/QuillmateModelDirectories.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QuillmateModelTestSupport.h"

namespace quillmate {
namespace {

using namespace quillmate::test;
using Kind = QuillmateDirectoryKind;
using Option = QuillmateDirectoryOption;

QuillmateDirectory directory(unsigned char byte, Kind kind, Option option = Option::rw) {
    QuillmateDirectory result;
    result.uuid = uuid_of(byte);
    result.label = "dir " + std::to_string(byte);
    result.kind = kind;
    result.synced_dir_mode = option;
    return result;
}

QuillmateUUIDMap<QuillmateDirectory> map_of(std::vector<QuillmateDirectory> directories) {
    QuillmateUUIDMap<QuillmateDirectory> map;
    for (auto& entry : directories)
        map.emplace(entry.uuid, entry);
    return map;
}

TEST(ModelDirectories, Texts) {
    struct KindCase {
        std::string_view text;
        Kind kind;
    };
    for (const auto& c :
         std::vector<KindCase>{{"local_directory", Kind::local_directory},
                               {"team_synced_directories", Kind::team_synced_directories},
                               {"personal_synced_directories", Kind::personal_synced_directories},
                               {"", Kind::personal_synced_directories},
                               {"Team_synced_directories", Kind::personal_synced_directories}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(directory_kind_from_string(c.text), c.kind);
    }
    EXPECT_EQ(to_string(Kind::team_synced_directories), "team_synced_directories");
    EXPECT_EQ(to_string(static_cast<Kind>(3)), "");

    EXPECT_EQ(directory_option_from_string("R"), Option::r);
    EXPECT_EQ(directory_option_from_string("rw"), Option::rw);
    EXPECT_EQ(directory_option_from_string(""), Option::rw);
    EXPECT_EQ(to_string(Option::rw), "rw");

    EXPECT_EQ(to_string(synced_directory_error::none), "");
    EXPECT_EQ(to_string(synced_directory_error::path_other_error), "path_other_error");
    EXPECT_EQ(to_string(static_cast<synced_directory_error>(7)), "");
    EXPECT_EQ(synced_directory_error_from_string("path_readonly"),
              synced_directory_error::path_readonly);
    EXPECT_EQ(synced_directory_error_from_string("Path_readonly"), synced_directory_error::none);
}

TEST(ModelDirectories, Predicates) {
    struct Case {
        Kind kind;
        Option option;
        bool personal, personal_r, personal_rw, team, team_r, team_rw;
    };
    const std::vector<Case> cases{
        {Kind::local_directory, Option::rw, false, false, false, false, false, false},
        {Kind::personal_synced_directories, Option::r, true, true, false, false, false, false},
        {Kind::personal_synced_directories, Option::rw, true, false, true, false, false, false},
        {Kind::team_synced_directories, Option::r, false, false, false, true, true, false},
        {Kind::team_synced_directories, Option::rw, false, false, false, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{to_string(c.kind)} + " " + std::string{to_string(c.option)});
        const QuillmateDirectory d = directory(1, c.kind, c.option);
        EXPECT_EQ(directory_is_personal_synced(d), c.personal);
        EXPECT_EQ(directory_is_personal_synced_readonly(d), c.personal_r);
        EXPECT_EQ(directory_is_personal_synced_readwrite(d), c.personal_rw);
        EXPECT_EQ(directory_is_team_synced(d), c.team);
        EXPECT_EQ(directory_is_team_synced_readonly(d), c.team_r);
        EXPECT_EQ(directory_is_team_synced_readwrite(d), c.team_rw);
    }
}

TEST(ModelDirectories, UpdateByKind) {
    const auto current = map_of(
        {directory(1, Kind::local_directory), directory(2, Kind::personal_synced_directories),
         directory(3, Kind::team_synced_directories), directory(4, Kind::team_synced_directories)});
    auto uuids = [](const QuillmateUUIDMap<QuillmateDirectory>& map) {
        std::vector<unsigned char> bytes;
        for (const auto& [uuid, d] : map)
            bytes.push_back(uuid.get().data[15]);
        std::sort(bytes.begin(), bytes.end());
        return bytes;
    };
    struct Case {
        const char* name;
        QuillmateDirectoryUpdate update;
        std::vector<unsigned char> expected;
    };
    const std::vector<Case> cases{
        {"no keys", {}, {1, 2, 3, 4}},
        {"team replaced",
         {{"team_synced_directories", map_of({directory(5, Kind::team_synced_directories)})}},
         {1, 2, 5}},
        {"team emptied", {{"team_synced_directories", {}}}, {1, 2}},
        {"personal replaced",
         {{"personal_synced_directories",
           map_of({directory(6, Kind::personal_synced_directories)})}},
         {1, 3, 4, 6}},
        {"UUID of a kept team directory",
         {{"personal_synced_directories",
           map_of({directory(3, Kind::personal_synced_directories)})}},
         {1, 3, 4}},
        {"local key ignored", {{"local_directory", {}}}, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = update_directories(current, c.update);
        EXPECT_EQ(uuids(result), c.expected);
    }
    // The kept directory is the team one, not the update's personal one.
    const auto kept = update_directories(current, cases[4].update);
    EXPECT_EQ(kept.at(uuid_of(3)).kind, Kind::team_synced_directories);
}

TEST(ModelDirectories, ReferenceSetsAndMoves) {
    QuillmateDirectory d = directory(1, Kind::team_synced_directories);
    d.sets.insert(uuid_of(10));
    QuillmateUUIDMap<QuillmateSet> sets;
    for (unsigned char byte : {10, 11, 12}) {
        QuillmateSet set;
        set.uuid = uuid_of(byte);
        set.deleted = byte == 12;
        sets.emplace(set.uuid, set);
    }
    EXPECT_EQ(update_reference_sets(d, sets), 2u);
    EXPECT_EQ(update_reference_sets(d, sets), 0u);
    EXPECT_EQ(d.sets.size(), 3u);

    d.synced_dir = "~/Sync";
    d.path = "/home/u/Sync";
    QuillmateDirectory copy = d;
    QuillmateDirectory moved = std::move(d);
    EXPECT_EQ(moved.sets, copy.sets);
    EXPECT_EQ(moved.synced_dir, "~/Sync");
    EXPECT_TRUE(d.label.empty() && d.synced_dir.empty() && d.path.empty() && d.sets.empty());
    d = std::move(moved);
    EXPECT_EQ(d.path, copy.path);
    EXPECT_TRUE(moved.sets.empty() && moved.label.empty());
}

}  // namespace
}  // namespace quillmate
