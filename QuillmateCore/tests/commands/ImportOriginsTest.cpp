// Every import through the core records the sets it filled as imported, in
// the host's local settings, whichever program called it; a demo import
// records nothing, and a run that imports nothing new records nothing new.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "../listings/LibraryFixture.h"
#include "context/QuillmateContextDemo.h"
#include "context/QuillmateContextSettings.h"
#include "import/QuillmateImportContext.h"
#include "import/QuillmateImportOrigins.h"
#include "model/QuillmateUUIDs.h"
#include "quillmate/quillmate.h"

namespace quillmate::test {
namespace {

namespace fs = std::filesystem;

class ImportOriginsTest : public LibraryTest {
  protected:
    std::string csv(const std::string& name, const std::string& rows) {
        const fs::path path = base.path() / name;
        std::ofstream(path) << rows;
        return path.string();
    }
    // The origin recorded for the first set of the import's result.
    std::string origin_of_first_set(const std::string& result) {
        const boost::json::value parsed = parse(result);
        const std::string uuid(parsed.at("imported_sets").at(0).at("set_uuid").as_string());
        return get_local_setting(std::string(set_origin_key_prefix) + uuid);
    }
};

TEST_F(ImportOriginsTest, ImportedSetsAreRecordedForEveryProgram) {
    init();
    const std::string first = import_csv(csv("Imported.csv", "xcl,\"{/Shell touch x}CLI\"\n"), "");
    EXPECT_EQ(origin_of_first_set(first), R"({"origin":"imported"})");

    // Rules imported into a set that is here already make it foreign too.
    const std::string more = import_csv(csv("Imported.csv", "xcl,a\nxc2,b\n"), "");
    EXPECT_EQ(origin_of_first_set(more), R"({"origin":"imported"})");

    // Nothing imported: no record for a set that did not receive anything.
    const boost::json::value none = parse(import_csv(csv("Other.csv", ""), ""));
    EXPECT_EQ(none.at("total_imported_count"), 0);
}

TEST_F(ImportOriginsTest, ADemoImportRecordsNothing) {
    init();
    ASSERT_TRUE(set_demo_mode(true));
    const std::string result = import_csv(csv("Demo.csv", "xd1,one\n"), "");
    ASSERT_TRUE(set_demo_mode(false));
    EXPECT_EQ(origin_of_first_set(result), "null");
}

TEST(ImportOriginsJson, OnlySetsThatReceivedRulesAreNamed) {
    QuillmateImportResult result;
    QuillmateImportSetResult filled;
    filled.set_uuid = uuid_from_string("6f9619ff-8b86-d011-b42d-00c04fc964ff");
    filled.imported_count = 2;
    QuillmateImportSetResult skipped;
    skipped.set_uuid = uuid_from_string("7f9619ff-8b86-d011-b42d-00c04fc964ff");
    skipped.skipped_count = 3;
    result.imported_sets.push_back(filled);
    result.imported_sets.push_back(skipped);
    EXPECT_EQ(internal::imported_set_origins_json(result),
              R"({"set_origin.6f9619ff-8b86-d011-b42d-00c04fc964ff":{"origin":"imported"}})");
    result.imported_sets.pop_back();
    result.imported_sets.front().imported_count = 0;
    EXPECT_EQ(internal::imported_set_origins_json(result), "");
}

}  // namespace
}  // namespace quillmate::test
