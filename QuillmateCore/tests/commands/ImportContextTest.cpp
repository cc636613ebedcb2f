#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../listings/LibraryFixture.h"
#include "context/QuillmateContextDemo.h"
#include "context/QuillmateContextPaths.h"
#include "context/QuillmateListings.h"
#include "db/QuillmateDBBackups.h"
#include "db/QuillmateDBModel.h"
#include "import/QuillmateImportContext.h"
#include "model/QuillmateModelConstruction.h"
#include "quillmate/quillmate.h"

namespace quillmate::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class ImportContextTest : public LibraryTest {
  protected:
    fs::path write_csv(const std::string& name) {
        const fs::path path = base.path() / name;
        std::ofstream(path) << "abbreviation,expansion\nzq1,First\nzq2,Second\n";
        return path;
    }
    std::size_t stored_rule_count() {
        auto db = open_database(host_folder(), true);
        QuillmateModel empty = make_empty_model(context().host_uuid, context().string_pool);
        return load_model_update_from_database(db, empty,
                                               expansion_preload_option::preload_256_bytes)
            ->rules.size();
    }
};

TEST_F(ImportContextTest, NotInitialised) {
    const std::string message = "QuillmateCore not initialized";
    EXPECT_EQ(import_csv("x.csv", ""), message);
    EXPECT_EQ(import_espanso("x.yml", ""), message);
    EXPECT_EQ(import_atext("x.atext", ""), message);
    EXPECT_EQ(import_qset("x.qset", ""), message);
    EXPECT_EQ(export_qset("[]", "", "x.qset"), message);
    EXPECT_EQ(import_preflight("x.csv"), message);
}

TEST_F(ImportContextTest, AnImportIsSavedAndReachesTheExpansionModel) {
    init();
    const std::string result = import_csv(write_csv("Words.csv").string(), "");
    ASSERT_THAT(result, StartsWith("{")) << result;
    EXPECT_EQ(stored_rule_count(), 2u);
    EXPECT_EQ(count_quillmate_sets(false), 1);
    // The rebuilt expansion model knows the new rules: their listing shows
    // a state for every application cache.
    const boost::json::value sets = parse(get_all_quillmate_sets("", false));
    const std::string set_uuid(sets.at("personal_sets").at(0).at("uuid").as_string());
    const boost::json::value page = parse(get_all_quillmate_set_rules("", set_uuid, false, 0, 10));
    ASSERT_EQ(page.as_array().size(), 2u);
    EXPECT_FALSE(page.at(0).at("states").as_object().empty());
    // Importing the same file again brings nothing.
    const boost::json::value again = parse(import_csv(write_csv("Words.csv").string(), ""));
    EXPECT_EQ(again.at("total_imported_count"), 0);
    EXPECT_EQ(again.at("total_skipped_count"), 2);
}

TEST_F(ImportContextTest, InDemoModeTheImportStaysInMemory) {
    init();
    ASSERT_TRUE(set_demo_mode(true));
    const std::size_t before = context().model.rules.size();
    const boost::json::value result = parse(import_csv(write_csv("Demo.csv").string(), ""));
    EXPECT_EQ(result.at("total_imported_count"), 2);
    EXPECT_EQ(context().model.rules.size(), before + 2);
    ASSERT_TRUE(set_demo_mode(false));
    EXPECT_EQ(stored_rule_count(), 0u);
}

TEST_F(ImportContextTest, ErrorsComeBackAsText) {
    save_library({{fixture_uuid('0', 1), "One", 1, true, false, {{"ab", "x"}}}});
    EXPECT_EQ(import_csv((base.path() / "absent.csv").string(), ""), "CSV file does not exist");
    EXPECT_EQ(import_preflight("\xFF"), "invalid import file path: invalid UTF8 input encoding");
    EXPECT_EQ(import_atext((base.path() / "absent.atext").string(), ""),
              "aText file does not exist");
    // The core's own folders take no exports.
    const std::string inside = (host_folder() / "out.qset").string();
    const std::string refused =
        export_qset(fmt::format(R"(["{}"])", fixture_uuid('0', 1)), "", inside);
    EXPECT_THAT(refused, ::testing::Not(StartsWith("{")));
    EXPECT_FALSE(fs::exists(inside));
}

// A caller whose buffer is too small calls again with the size it was told;
// that retry answers from the first run instead of importing again.
TEST_F(ImportContextTest, ARetryWithALargerBufferDoesNotRunTheImportAgain) {
    save_library({{fixture_uuid('0', 1), "One", 1, true, false, {{"ab", "x"}}},
                  {fixture_uuid('0', 2), "Two", 2, true, false, {{"cd", "y"}}}});
    const auto call_twice = [](auto&& call) {
        const std::size_t needed = call(nullptr, 0);
        std::string text(needed, '\0');
        EXPECT_EQ(call(text.data(), text.size()), needed);
        text.resize(needed - 1);
        return text;
    };

    const std::string csv = write_csv("Twice.csv").string();
    const boost::json::value imported = parse(call_twice([&](char* buffer, std::size_t size) {
        return import_csv_file(csv.c_str(), "", buffer, size);
    }));
    EXPECT_EQ(imported.at("total_imported_count"), 2);
    EXPECT_EQ(imported.at("total_skipped_count"), 0);

    const std::string file = (base.path() / "two.qset").string();
    const std::string uuids =
        fmt::format(R"(["{}","{}"])", fixture_uuid('0', 1), fixture_uuid('0', 2));
    const std::string exported = call_twice([&](char* buffer, std::size_t size) {
        return export_qset_file(uuids.c_str(), "", file.c_str(), buffer, size);
    });
    ASSERT_THAT(exported, StartsWith("{")) << exported;

    const int sets_before = count_quillmate_sets(false);
    const std::string options = R"({"conflict_policy":"always-new"})";
    const std::string result = call_twice([&](char* buffer, std::size_t size) {
        return import_qset_file(file.c_str(), options.c_str(), buffer, size);
    });
    ASSERT_THAT(result, StartsWith("{")) << result;
    EXPECT_EQ(count_quillmate_sets(false), sets_before + 2);

    // A new request is not answered from an older one.
    const boost::json::value again = parse(call_twice([&](char* buffer, std::size_t size) {
        return import_csv_file(csv.c_str(), "", buffer, size);
    }));
    EXPECT_EQ(again.at("total_imported_count"), 0);
}

// Two forced backups within one second each get a folder of their own.
TEST_F(ImportContextTest, ForcedBackupsInTheSameSecondBothSucceed) {
    save_library({{fixture_uuid('0', 1), "One", 1, true, false, {{"ab", "x"}}}});
    const fs::path backups = internal::quillmate_backups_path(context().local_directory);
    const int before = internal::count_backup_databases(backups);
    EXPECT_EQ(force_backup_local_quillmate_database(), 1);
    EXPECT_EQ(force_backup_local_quillmate_database(), 1);
    EXPECT_EQ(force_backup_local_quillmate_database(), 1);
    // A forced backup keeps the three newest copies beside itself.
    EXPECT_EQ(internal::count_backup_databases(backups), std::min(before + 3, 4));
}

}  // namespace
}  // namespace quillmate::test
