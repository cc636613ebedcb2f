#include "support/TimeZoneNames.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/DateTime.h"

namespace quillmate {
namespace {

namespace fs = std::filesystem;

// A new 0700 folder with a unique name in the temporary folder.
fs::path make_private_folder() {
    std::string pattern = (fs::temp_directory_path() / "quillmate-zone-test-XXXXXX").string();
    return mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
}

bool has_zone_name(std::string_view name) {
    return std::ranges::binary_search(internal::time_zones, name);
}

TEST(TimeZoneNames, NameTableHoldsEveryZoneAndLinkInByteOrder) {
    const auto& names = internal::time_zones;
    EXPECT_EQ(names.front(), "Africa/Abidjan");
    EXPECT_EQ(names.back(), "Zulu");
    for (const char* name : {"America/Coyhaique", "Canada/Pacific", "Europe/Kiev", "Europe/Kyiv",
                             "Etc/GMT-14", "Factory", "GMT", "UTC", "US/Eastern", "Navajo"}) {
        EXPECT_TRUE(has_zone_name(name)) << name;
    }
    const auto etc_count = std::ranges::count_if(
        names, [](std::string_view name) { return name.starts_with("Etc/"); });
    EXPECT_EQ(etc_count, 35);
}

struct LookupCase {
    const char* name;
    const char* zone;
};

TEST(TimeZoneNames, LookupFindsZonesByNameOrPartOfName) {
    const LookupCase cases[] = {
        {"America/New_York", "America/New_York"},
        {"UTC", "UTC"},
        {"New York", "America/New_York"},
        {"Pacific", "Canada/Pacific"},
        {"Eastern", "Canada/Eastern"},
        {"Buenos Aires", "America/Argentina/Buenos_Aires"},
        {"Kyiv", "Europe/Kyiv"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lookup_time_zone(c.name).name(), c.zone) << c.name;
    }
}

TEST(TimeZoneNames, LookupFallsBackToTheLocalZone) {
    const std::string local = local_time_zone().name();
    // Names the loader must not see as paths fall back too: zone names from
    // documents and templates only reach the zone folder.
    for (const char* name : {"", "berlin", "Nowhere/At_All", "../../../etc/passwd",
                             "/usr/share/zoneinfo/Europe/Berlin", "file:/etc/localtime"}) {
        EXPECT_EQ(lookup_time_zone(name).name(), local) << name;
    }
    EXPECT_EQ(lookup_time_zone(local).name(), local);
}

TEST(TimeZoneNames, LoadableZoneNames) {
    for (const char* name : {"Europe/Berlin", "Etc/GMT+5", "America/Port-au-Prince", "UTC"}) {
        EXPECT_TRUE(internal::is_loadable_zone_name(name)) << name;
    }
    for (const char* name : {"", "/etc/localtime", "../etc/passwd", "Europe/../../x",
                             "file:Europe/Berlin", "Europe/Berlin\n"}) {
        EXPECT_FALSE(internal::is_loadable_zone_name(name)) << name;
    }
}

TEST(TimeZoneNames, ZoneNameFromZoneinfoPath) {
    const LookupCase cases[] = {
        {"/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
        {"../usr/share/zoneinfo/America/New_York", "America/New_York"},
        {"/usr/share/zoneinfo/posix/Asia/Tokyo", "Asia/Tokyo"},
        {"zoneinfo/UTC", "UTC"},
        {"/etc/zone", ""},
        {"/opt/myzoneinfo/UTC", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(internal::zone_name_from_zoneinfo_path(c.name), c.zone) << c.name;
    }
}

TEST(TimeZoneNames, ZoneDataSelfTest) {
    EXPECT_TRUE(is_zoneinfo_ok());
    EXPECT_EQ(utc_time_zone().name(), "UTC");
}

// A private folder standing in for /etc.
class LocalTimeZoneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = make_private_folder();
        ASSERT_FALSE(folder_.empty());
        sources_.localtime_link = folder_ / "localtime";
        sources_.timezone_file = folder_ / "timezone";
    }
    void TearDown() override { fs::remove_all(folder_); }

    void write_timezone_file(const char* text) { std::ofstream(sources_.timezone_file) << text; }

    fs::path folder_;
    internal::LocalTimeZoneSources sources_;
};

TEST_F(LocalTimeZoneTest, TzVariableComesFirst) {
    fs::create_symlink("/usr/share/zoneinfo/Europe/Berlin", sources_.localtime_link);
    const LookupCase cases[] = {
        {"America/New_York", "America/New_York"},
        {":Asia/Tokyo", "Asia/Tokyo"},
        {"/usr/share/zoneinfo/Europe/Paris", "Europe/Paris"},
        {"", "UTC"},
        {"Not/A_Zone", "UTC"},
        {"localtime", "Europe/Berlin"},
    };
    for (const auto& c : cases) {
        sources_.tz_variable = c.name;
        EXPECT_EQ(internal::determine_local_time_zone(sources_).name(), c.zone) << c.name;
    }
}

TEST_F(LocalTimeZoneTest, LinkTargetNamesTheZone) {
    fs::create_symlink("../usr/share/zoneinfo/America/Santiago", sources_.localtime_link);
    write_timezone_file("Europe/Berlin\n");  // the link wins
    EXPECT_EQ(internal::determine_local_time_zone(sources_).name(), "America/Santiago");
}

TEST_F(LocalTimeZoneTest, WithoutLocalSettingTheZoneIsUtc) {
    write_timezone_file("Europe/Berlin\n");
    EXPECT_EQ(internal::determine_local_time_zone(sources_).name(), "UTC");
    fs::create_symlink(folder_ / "missing", sources_.localtime_link);
    EXPECT_EQ(internal::determine_local_time_zone(sources_).name(), "UTC");
}

TEST_F(LocalTimeZoneTest, CopiedZoneFileIsNamedByTimezoneFileOrPath) {
    fs::copy_file("/usr/share/zoneinfo/Europe/Paris", sources_.localtime_link);
    const absl::Time summer = absl::FromUnixSeconds(1'720'000'000);  // July 2024

    const absl::TimeZone unnamed = internal::determine_local_time_zone(sources_);
    EXPECT_EQ(unnamed.name(), sources_.localtime_link.string());
    EXPECT_EQ(unnamed.At(summer).offset, 7200);

    write_timezone_file("  Europe/Paris \n");
    EXPECT_EQ(internal::determine_local_time_zone(sources_).name(), "Europe/Paris");
}

TEST(TzdataFolderTest, FoundBesideOrAboveTheProgram) {
    const fs::path root = make_private_folder();
    ASSERT_FALSE(root.empty());
    const fs::path program_folder = root / "a" / "b" / "bin";
    fs::create_directories(program_folder);

    const bool in_current_directory = fs::is_directory("tzdata");
    if (!in_current_directory) {
        EXPECT_EQ(internal::find_tzdata_folder(program_folder), std::nullopt);
    }
    fs::create_directories(root / "a" / "tzdata");
    EXPECT_EQ(internal::find_tzdata_folder(program_folder), root / "a" / "tzdata");
    fs::create_directories(program_folder / "tzdata");
    EXPECT_EQ(internal::find_tzdata_folder(program_folder), program_folder / "tzdata");
    fs::remove_all(root);
}

}  // namespace
}  // namespace quillmate
