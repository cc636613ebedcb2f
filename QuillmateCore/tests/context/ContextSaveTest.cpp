#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include <sqlite3.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/uuid/string_generator.hpp>

#include "../common/RunProgram.h"
#include "ContextTestSupport.h"
#include "context/QuillmateContextExpansionData.h"
#include "context/QuillmateContextLoad.h"
#include "context/QuillmateContextSave.h"
#include "context/QuillmateContextSettings.h"
#include "context/QuillmateContextStats.h"
#include "db/QuillmateDBModel.h"
#include "model/QuillmateModelConstruction.h"
#include "support/DateTime.h"

namespace quillmate::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* doc_host = "6a6b6c6d-0000-4000-8000-0000000000ff";
constexpr const char* set_uuid = "6a6b6c6d-0000-4000-8000-000000000001";

std::string rule_uuid(int n) {
    return fmt::format("6a6b6c6d-0000-4000-8000-1000000000{:02d}", n);
}

// A document with the set and one rule in it.
std::string set_with_rule(int n, std::string_view expansion, std::string_view time) {
    return fmt::format(
        R"({{"timestamp":"2025-01-01T00:00:00.000Z","host_uuid":"{}","sets":[{{"uuid":"{}","name":"Mail","timestamp":"2025-01-01T00:00:00.000Z",)"
        R"("rule_type":"abbreviation_rules","purpose":"shortcut_expansion","rules":[)"
        R"({{"uuid":"{}","timestamp":"{}","abbreviation":"ab{}","abbreviation_type":"text/plain",)"
        R"("expansion_type":"text/plain","expansion":"{}"}}]}}]}})",
        doc_host, set_uuid, rule_uuid(n), time, n, expansion);
}

// A document with one rule alone.
std::string rule_only(int n, std::string_view expansion, std::string_view time) {
    return fmt::format(
        R"({{"timestamp":"2025-01-01T00:00:00.000Z","host_uuid":"{}","rules":[{{"uuid":"{}","set_uuid":"{}","timestamp":"{}","abbreviation":"ab{}",)"
        R"("abbreviation_type":"text/plain","expansion_type":"text/plain","expansion":"{}"}}]}})",
        doc_host, rule_uuid(n), set_uuid, time, n, expansion);
}

QuillmateUUID uuid_of(const std::string& text) {
    return intern_uuid(boost::uuids::string_generator()(text));
}

class SaveTest : public ContextTest {
  protected:
    // Runs SQL in another process, as another writer of the database would.
    void write_from_another_process(const std::string& sql) {
        const fs::path output = base.path() / "sqlite3.out";
        ASSERT_EQ(run_program({"sqlite3", database_file().string(), sql}, output), 0)
            << read_file(output);
    }
    std::uint32_t change_counter() {
        return get_database_file_state(host_folder())->change_counter;
    }

    // Overwrites every page but the header, as a damaged disk or another
    // program might.
    void damage_all_pages_but_header() {
        const fs::path file = database_file();
        const auto size = fs::file_size(file);
        ASSERT_GT(size, 4096u);
        {
            std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(4096);
            out << std::string(size - 4096, '\xFF');
        }
        // File times advance by the clock's coarse tick: the later time makes
        // this damage show as a foreign write a moment after ours would.
        fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
    }

    // A temporary table lives in its own connection and never reaches the
    // file: it tells whether the kept connection is still the one marked.
    void mark_kept_connection() {
        sqlite3* db = context().kept_local_connection.db.get();
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TEMP TABLE kept_mark(x);", nullptr, nullptr, nullptr),
                  SQLITE_OK);
    }
    bool kept_connection_marked() {
        sqlite3* db = context().kept_local_connection.db.get();
        return db != nullptr && sqlite3_exec(db, "SELECT x FROM temp.kept_mark;", nullptr,
                                             nullptr, nullptr) == SQLITE_OK;
    }

    // A model read straight from the database file.
    QuillmateModel stored_model() {
        auto db = open_database(host_folder(), true);
        QuillmateModel empty = make_empty_model(context().host_uuid, context().string_pool);
        return *load_model_update_from_database(db, empty,
                                                expansion_preload_option::preload_1048576_bytes);
    }
};

TEST_F(SaveTest, SavedRecordsAreAnsweredAsHeldAndWrittenOnce) {
    init();
    const std::string answer =
        save_model(set_with_rule(1, "Hello", "2025-02-01T00:00:00.000Z"), false);
    EXPECT_NE(answer.find(R"("name":"Mail")"), std::string::npos) << answer;
    EXPECT_NE(answer.find(rule_uuid(1)), std::string::npos);
    EXPECT_EQ(stored_model().rules.size(), 1u);
    EXPECT_FALSE(model_update_available());

    // The same document again merges nothing and writes nothing.
    const auto counter = change_counter();
    EXPECT_EQ(save_model(set_with_rule(1, "Hello", "2025-02-01T00:00:00.000Z"), false), answer);
    EXPECT_EQ(change_counter(), counter);

    // An older version is not taken: the answer shows the stored rule.
    const std::string older = save_model(rule_only(1, "Old", "2024-01-01T00:00:00.000Z"), false);
    EXPECT_EQ(change_counter(), counter);
    EXPECT_NE(older.find("Hello"), std::string::npos) << older;
    EXPECT_EQ(older.find("Old"), std::string::npos);
    // A rules-only document answers with the rules alone.
    EXPECT_NE(older.find(R"("sets":[])"), std::string::npos) << older;

    // A newer version replaces the rule; its old expansion data goes when no
    // rule refers to it any more.
    const Digest hello = context().model.rules.at(uuid_of(rule_uuid(1))).expansion_sha;
    EXPECT_TRUE(context().model.expansions.contains(hello));
    const std::string newer = save_model(rule_only(1, "World", "2025-03-01T00:00:00.000Z"), false);
    EXPECT_NE(newer.find("World"), std::string::npos) << newer;
    EXPECT_FALSE(context().model.expansions.contains(hello));
    EXPECT_EQ(context().model.rules.size(), 1u);
    EXPECT_EQ(stored_model().rules.at(uuid_of(rule_uuid(1))).timestamp,
              context().model.rules.at(uuid_of(rule_uuid(1))).timestamp);
    const auto counter_after = change_counter();

    // The empty text answers with an empty model of this host.
    const std::string empty = save_model("", false);
    EXPECT_NE(empty.find(uuid_to_string(get_host_uuid())), std::string::npos) << empty;
    EXPECT_EQ(change_counter(), counter_after);
}

TEST_F(SaveTest, InputIsCheckedBeforeAnythingIsMerged) {
    EXPECT_EQ(save_model("{}", false), "QuillmateCore not initialized");
    init();
    const std::string valid = set_with_rule(1, "x", "2025-02-01T00:00:00.000Z");
    EXPECT_EQ(save_model("\xEF\xBB\xBF" + valid, false), "invalid UTF8 input begins with BOM");
    EXPECT_EQ(save_model("{\"sets\":[\"\xC3\x28\"]}", false), "invalid UTF8 input encoding");
    EXPECT_EQ(save_model(R"({"sets": [)", false).find("{"), std::string::npos);
    EXPECT_TRUE(context().model.sets.empty());
}

TEST_F(SaveTest, AnotherProcessWritingIsNoticedAndOwnWritesAreNot) {
    init();
    save_model(set_with_rule(1, "Hello", "2025-02-01T00:00:00.000Z"), false);
    EXPECT_FALSE(model_update_available());

    write_from_another_process("INSERT INTO settings VALUES (1, 'foreign', '1');");
    EXPECT_TRUE(model_update_available());
    EXPECT_TRUE(update_model(false));
    EXPECT_FALSE(model_update_available());
    EXPECT_FALSE(update_model(false));

    // Our own statistics flush is not a foreign change either.
    internal::update_expansion_stats(context(), uuid_of(rule_uuid(1)),
                                     context().model.rules.begin()->second.timestamp);
    EXPECT_TRUE(flush_expansion_stats());
    EXPECT_FALSE(model_update_available());

    // Nor are our own settings writes (the first start stores set origins
    // there), while a foreign write before one is still found.
    EXPECT_EQ(update_local_settings(R"({"a":1})"), 1);
    EXPECT_FALSE(model_update_available());
    EXPECT_TRUE(delete_all_local_settings());
    EXPECT_FALSE(model_update_available());
    // Nor is a new rule's expansion data, written before its record: the
    // record's save would read the whole file again (at the program's end,
    // a large base's end waited for it).
    const std::size_t versions_read = context().database_metadata_caches.size();
    EXPECT_TRUE(save_blob_data("the expansion of a rule added now", current_time_stamp()));
    EXPECT_FALSE(model_update_available());
    EXPECT_EQ(context().database_metadata_caches.size(), versions_read);
    write_from_another_process("INSERT INTO settings VALUES (2, 'foreign', '1');");
    EXPECT_EQ(update_local_settings(R"({"b":1})"), 1);
    EXPECT_TRUE(model_update_available());
}

TEST_F(SaveTest, OwnSettingsWriteKeepsTheStoredVersionsForTheNextSave) {
    init();
    save_model(set_with_rule(1, "Hello", "2025-02-01T00:00:00.000Z"), false);
    const auto file_state = [this] {
        auto db = open_database(host_folder(), true);
        return get_database_file_state(db);
    };
    ASSERT_EQ(context().database_metadata_caches.size(), 1u);
    // A settings write leaves the model records alone: what the save read
    // of the stored versions follows the file, so the next save need not
    // read every version again.
    EXPECT_EQ(update_local_settings(R"({"a":1})"), 1);
    ASSERT_EQ(context().database_metadata_caches.size(), 1u);
    EXPECT_EQ(context().database_metadata_caches.begin()->second.file_state, file_state());
    EXPECT_TRUE(delete_all_local_settings());
    ASSERT_EQ(context().database_metadata_caches.size(), 1u);
    EXPECT_EQ(context().database_metadata_caches.begin()->second.file_state, file_state());
    // Another writer got in first: what was read no longer vouches for the file.
    write_from_another_process("INSERT INTO settings VALUES (1, 'foreign', '1');");
    EXPECT_EQ(update_local_settings(R"({"b":1})"), 1);
    EXPECT_TRUE(context().database_metadata_caches.empty());
    save_model(set_with_rule(2, "Second", "2025-02-02T00:00:00.000Z"), false);
    EXPECT_EQ(context().database_metadata_caches.size(), 1u);
}

TEST_F(SaveTest, ForeignWriteBetweenReloadAndOwnWriteStaysVisible) {
    init();
    save_model(set_with_rule(1, "Hello", "2025-02-01T00:00:00.000Z"), false);
    ASSERT_FALSE(model_update_available());
    // Another process writes after our last read; then we write.
    write_from_another_process("INSERT INTO settings VALUES (1, 'foreign', '1');");
    {
        const std::lock_guard lock(context().mutex);
        ASSERT_TRUE(internal::update_context_from_model(
            context(), std::get<QuillmateModel>(internal::parse_model_json_string(
                           context(), set_with_rule(2, "Second", "2025-02-02T00:00:00.000Z")))));
        ASSERT_TRUE(internal::save_context_to_local(context()));
    }
    EXPECT_TRUE(model_update_available());
}

TEST_F(SaveTest, FailedLocalWriteKeepsTheMergeAndRetries) {
    init();
    save_model(set_with_rule(1, "Hello", "2025-02-01T00:00:00.000Z"), false);
    // A large expansion, beyond what is kept in memory for stored rules.
    std::string large;
    std::uint32_t seed = 12345;
    while (large.size() < 60000) {
        seed = seed * 1664525u + 1013904223u;
        large.push_back(static_cast<char>('a' + (seed >> 24) % 26));
    }

    // Another connection holds the write lock: the save cannot write.
    auto blocker = open_database(host_folder(), false);
    ASSERT_EQ(sqlite3_exec(blocker.get(), "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    const std::string answer =
        save_model(set_with_rule(2, large, "2025-02-02T00:00:00.000Z"), false);
    EXPECT_TRUE(answer.starts_with("the local model could not be saved")) << answer.substr(0, 200);
    EXPECT_TRUE(context().model.rules.contains(uuid_of(rule_uuid(2))));
    const Digest sha = context().model.rules.at(uuid_of(rule_uuid(2))).expansion_sha;
    EXPECT_TRUE(context().model.expansions.contains(sha)) << "unstored data was trimmed";
    ASSERT_EQ(sqlite3_exec(blocker.get(), "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
    blocker.reset();

    // The next save, even of nothing new, writes what is pending.
    const std::string retried = save_model("", false);
    EXPECT_EQ(retried.find("could not be saved"), std::string::npos) << retried;
    const QuillmateModel stored = stored_model();
    EXPECT_TRUE(stored.rules.contains(uuid_of(rule_uuid(2))));
    EXPECT_TRUE(stored.expansions.contains(sha));
    // Once stored, the large data leaves memory; it loads from the database.
    EXPECT_FALSE(context().model.expansions.contains(sha));
    EXPECT_FALSE(context().model.rules.at(uuid_of(rule_uuid(2))).extras.database_dir().empty());
}

TEST_F(SaveTest, FileDamagedBetweenSavesIsCheckedAgainAndNotWritten) {
    init();
    // Several saves in a row go through one connection, which only the
    // file's own state vouches for between them.
    for (int n = 1; n <= 3; ++n) {
        const std::string answer = save_model(
            set_with_rule(n, "Hello", fmt::format("2025-02-0{}T00:00:00.000Z", n)), false);
        ASSERT_EQ(answer.find("could not be saved"), std::string::npos) << answer;
    }
    EXPECT_EQ(stored_model().rules.size(), 3u);

    // Someone else damages every page but the header.
    damage_all_pages_but_header();
    const fs::path file = database_file();
    const std::string before = read_file(file);

    ContextLogCapture log;
    const std::string answer =
        save_model(set_with_rule(4, "Hello", "2025-02-04T00:00:00.000Z"), false);
    EXPECT_TRUE(answer.starts_with("the local model could not be saved")) << answer;
    // Refused by the check an opening makes, not by chance in the write.
    EXPECT_TRUE(log.contains("is damaged and is not written to")) << log.text();
    EXPECT_EQ(read_file(file), before);
    EXPECT_TRUE(context().model.rules.contains(uuid_of(rule_uuid(4))));
}

TEST_F(SaveTest, OtherLocalWritesKeepTheConnectionForTheNextSave) {
    struct Case {
        const char* name;
        std::function<void(internal::QuillmateContext&)> write;
    };
    const Case cases[] = {
        {"statistics flush",
         [](internal::QuillmateContext& context) {
             internal::update_expansion_stats(context, uuid_of(rule_uuid(1)), current_time_stamp());
             ASSERT_TRUE(flush_expansion_stats());
         }},
        {"settings write",
         [](internal::QuillmateContext&) { ASSERT_EQ(update_local_settings(R"({"a":1})"), 1); }},
        {"settings deletion",
         [](internal::QuillmateContext&) { ASSERT_TRUE(delete_all_local_settings()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shut_down();
        const TempFolder folder;
        ASSERT_EQ(set_base_dirs(folder.text(), false, true), 0);
        ASSERT_EQ(save_model(set_with_rule(1, "Hello", "2025-02-01T00:00:00.000Z"), false)
                      .find("could not be saved"),
                  std::string::npos);
        mark_kept_connection();

        c.write(context());
        EXPECT_TRUE(kept_connection_marked());
        const std::string answer =
            save_model(set_with_rule(2, "Hello", "2025-02-02T00:00:00.000Z"), false);
        ASSERT_EQ(answer.find("could not be saved"), std::string::npos) << answer;
        EXPECT_TRUE(kept_connection_marked());
        EXPECT_EQ(stored_model().rules.size(), 2u);

        // Damage after such a write is still found by a fresh, checked opening.
        c.write(context());
        damage_all_pages_but_header();
        ContextLogCapture log;
        EXPECT_TRUE(save_model(set_with_rule(3, "Hello", "2025-02-03T00:00:00.000Z"), false)
                        .starts_with("the local model could not be saved"));
        EXPECT_TRUE(log.contains("is damaged and is not written to")) << log.text();
        EXPECT_FALSE(kept_connection_marked());

        shut_down();
        EXPECT_EQ(context().kept_local_connection.db, nullptr);
    }
}

// Saving an edited rule stamps its set again: only a set whose content
// changed may make the expansion model be built whole.
TEST_F(SaveTest, OnlySetsChangedInWhatDecidesMatchingCountAsChangedSets) {
    init();
    ASSERT_EQ(save_model(set_with_rule(1, "Hello", "2025-02-01T00:00:00.000Z"), false).find('{'), 0u);
    const auto set_alone = [](std::string_view name, std::string_view time,
                              std::string_view extra = "") {
        return fmt::format(
            R"({{"timestamp":"2025-01-01T00:00:00.000Z","host_uuid":"{}","sets":[{{"uuid":"{}","name":"{}",)"
            R"("timestamp":"{}","base_timestamp":"2025-01-01T00:00:00.000Z",{})"
            R"("rule_type":"abbreviation_rules","purpose":"shortcut_expansion"}}]}})",
            doc_host, set_uuid, name, time, extra);
    };
    const auto merge = [this](const std::string& document) {
        auto parsed = internal::parse_model_json_string(context(), document);
        QuillmateModelChange change;
        EXPECT_TRUE(internal::update_context_from_model(
            context(), std::get<QuillmateModel>(parsed), &change));
        return change;
    };
    const TimeStamp first = context().model.sets.at(uuid_of(set_uuid)).timestamp;
    const QuillmateModelChange stamped = merge(set_alone("Mail", "2025-03-01T00:00:00.000Z"));
    EXPECT_TRUE(stamped.set_uuids.empty());
    EXPECT_GT(context().model.sets.at(uuid_of(set_uuid)).timestamp, first);
    // A rename or a new ID changes no match.
    const QuillmateModelChange renamed =
        merge(set_alone("Post", "2025-04-01T00:00:00.000Z", R"("external_id":"ID-3",)"));
    EXPECT_TRUE(renamed.set_uuids.empty());
    EXPECT_EQ(context().model.sets.at(uuid_of(set_uuid)).name, "Post");
    const QuillmateModelChange prefixed =
        merge(set_alone("Post", "2025-05-01T00:00:00.000Z", R"("common_prefix":";",)"));
    EXPECT_TRUE(prefixed.set_uuids.contains(uuid_of(set_uuid)));
}

TEST(SetMacros, ParsedFromDescriptionLines) {
    struct Case {
        const char* description;
        std::vector<std::pair<std::string, std::string>> macros;
    };
    const Case cases[] = {
        {"NAME = [A-Z]+;", {{"NAME", " [A-Z]+"}}},
        {"NAME = [A-Z]+; ", {}},
        {"= value;", {}},
        {";NAME=x;", {}},
        {"A=1;\nB=2;\r\nA=3;", {{"A", "3"}, {"B", "2"}}},
        {"  DIGITS\t=\\d+;  \t", {}},
        {"\tDIGITS\t=\\d+;", {{"DIGITS", "\\d+"}}},
        {"X;=y;", {{"X;", "y;"}}},
        {"K;Y=z;", {{"K;Y", "z;"}}},
        {"plain text without macros", {}},
    };
    auto pool = std::make_shared<string_pool>();
    for (const auto& c : cases) {
        QuillmateModel model = make_empty_model(QuillmateUUID{}, pool);
        QuillmateSet set;
        set.uuid = uuid_of(set_uuid);
        set.description = pool->insert(c.description);
        model.sets.emplace(set.uuid, set);
        internal::parse_macros_from_description(*pool, model);
        const auto& macros = model.sets.begin()->second.macros;
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& [name, value] : macros) {
            got.emplace_back(name, std::string{value});
        }
        EXPECT_EQ(got, c.macros) << c.description;
    }
    // A set with macros keeps them.
    QuillmateModel model = make_empty_model(QuillmateUUID{}, pool);
    QuillmateSet set;
    set.uuid = uuid_of(set_uuid);
    set.description = pool->insert("A=1;");
    set.macros.emplace("KEEP", pool->insert("me"));
    model.sets.emplace(set.uuid, set);
    internal::parse_macros_from_description(*pool, model);
    EXPECT_EQ(model.sets.begin()->second.macros.size(), 1u);
    EXPECT_EQ(model.sets.begin()->second.macros.begin()->first, "KEEP");
}

}  // namespace
}  // namespace quillmate::test
