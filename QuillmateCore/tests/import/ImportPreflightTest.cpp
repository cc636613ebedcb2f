#include <sys/stat.h>

#include "ImportTestSupport.h"
#include "import/QuillmateImportPreflight.h"
#include "import/QuillmateQsetFile.h"
#include "support/DateTime.h"

namespace quillmate::test {
namespace {

class ImportPreflightTest : public ImportTest {
  protected:
    std::string report(const fs::path& path) {
        return import_preflight_report_to_json_string(preflight_import_file(path.string(), model_));
    }
    std::string qset_with(std::vector<QsetManifestEntry> sets) {
        QsetHeader header;
        header.sets = std::move(sets);
        return encode_qset("{}", header);
    }
};

TEST_F(ImportPreflightTest, ReportsEachFormatAndReason) {
    const std::string magic(qset_magic.data(), qset_magic.size());
    const std::string le_v1 = std::string("\x01\x00\x03\x00", 4);
    struct Case {
        std::string name, content, expected;
    };
    const Case cases[] = {
        {"empty.qset", qset_with({}),
         R"({"importable":true,"format":"qset","format_version":1,"reason":"ok","sets":[]})"},
        {"a.bin", magic + std::string("\x02\x00\x03\x00\x00\x00\x00\x00", 8),
         R"({"importable":false,"format":"qset","reason":"unsupported_version","sets":[]})"},
        {"b.bin", magic + "\x01",
         R"({"importable":false,"format":"qset","reason":"truncated","sets":[]})"},
        {"c.bin", magic + le_v1 + std::string("\x01\x00\x00\x02", 4),
         R"({"importable":false,"format":"qset","format_version":1,"reason":"header_too_large","sets":[]})"},
        {"d.bin", magic + le_v1 + std::string("\x10\x00\x00\x00", 4) + "{}",
         R"({"importable":false,"format":"qset","format_version":1,"reason":"truncated","sets":[]})"},
        {"e.bin", magic + le_v1 + std::string("\x02\x00\x00\x00", 4) + "[]",
         R"({"importable":false,"format":"qset","format_version":1,"reason":"malformed_header","sets":[]})"},
        {"words.CSV", "hi,Hello\nyo,Hey\nhi,again\n",
         R"({"importable":true,"format":"csv","reason":"ok","sets":[{"uuid":"","name":"words","description":"",)"
         R"("rule_count":2,"local_status":"new"}]})"},
        {"base.yml", "matches:\n  - trigger: \":hi\"\n    replace: \"Hello\"\n",
         R"({"importable":true,"format":"espanso","reason":"ok","sets":[{"uuid":"","name":"base","description":"",)"
         R"("rule_count":1,"local_status":"new"}]})"},
        {"bad.yaml", "matches: [\n",
         R"({"importable":false,"format":"espanso","reason":"malformed_content","sets":[]})"},
        {"notes.txt", "hello",
         R"({"importable":false,"format":"unknown","reason":"unrecognized_format","sets":[]})"},
        {"other.json", R"({"a":1})",
         R"({"importable":false,"format":"unknown","reason":"unrecognized_format","sets":[]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(report(write_file(c.name, c.content)), c.expected);
    }
    EXPECT_EQ(report(root_ / "missing.qset"),
              R"({"importable":false,"format":"unknown","reason":"file_not_readable","sets":[]})");
    EXPECT_EQ(report(root_),
              R"({"importable":false,"format":"unknown","reason":"file_not_readable","sets":[]})");
    const fs::path fifo = root_ / "pipe.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(report(fifo),
              R"({"importable":false,"format":"unknown","reason":"file_not_readable","sets":[]})");
}

TEST_F(ImportPreflightTest, ComparesQsetSetsWithTheModel) {
    QuillmateSet set = create_quillmate_rule_set(model_, "mine");
    model_.sets.insert_or_assign(set.uuid, set);
    QuillmateSet gone = create_quillmate_rule_set(model_, "gone");
    gone.deleted = true;
    model_.sets.insert_or_assign(gone.uuid, gone);
    const std::string uuid = uuid_to_string(set.uuid);
    const auto at = [&](std::chrono::milliseconds offset) {
        return to_utc_iso_time_stamp_str_millis(set.timestamp + offset);
    };
    const auto file =
        write_file("x.qset", qset_with({{uuid, "same", "d", at({}), 3},
                                        {uuid, "newer", "", at(std::chrono::milliseconds(5)), 0},
                                        {uuid, "older", "", at(std::chrono::milliseconds(-5)), 0},
                                        {uuid, "odd time", "", "yesterday", 0},
                                        {uuid_to_string(gone.uuid), "gone", "", at({}), 0},
                                        {"not-a-uuid", "other", "", "", 0}}));
    const ImportPreflightReport result = preflight_import_file(file.string(), model_);
    ASSERT_EQ(result.sets.size(), 6u);
    const import_local_status expected[] = {import_local_status::existing_identical,
                                            import_local_status::existing_file_newer,
                                            import_local_status::existing_file_older,
                                            import_local_status::existing_identical,
                                            import_local_status::new_set,
                                            import_local_status::new_set};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(result.sets[i].name);
        EXPECT_EQ(result.sets[i].local_status, expected[i]);
    }
    EXPECT_EQ(result.sets[0].rule_count, 3);
    EXPECT_EQ(result.sets[0].description, "d");
}

TEST(ImportPreflightAText, RecognisesTheDocumentShape) {
    EXPECT_TRUE(internal::looks_like_atext_json("\xEF\xBB\xBF {\"0\" : \"x\", \"4\":\n[]}"));
    EXPECT_TRUE(internal::looks_like_atext_json(R"({"4":1,"0":"a","x":{"4": []}})"));
    EXPECT_FALSE(internal::looks_like_atext_json(R"([{"0":"a","4":[]}])"));
    EXPECT_FALSE(internal::looks_like_atext_json(R"({"0":1,"4":[]})"));
    EXPECT_FALSE(internal::looks_like_atext_json(""));
}

}  // namespace
}  // namespace quillmate::test
