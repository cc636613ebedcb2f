// The user's data under harm from outside: a process killed in the middle of
// a save, bytes changed in a stored expansion, an index that lost an entry, a
// synced database of another host with one damaged value, a local database
// deleted while the core runs, and idle hosts polling a shared folder. Each
// fixture is made here, by writing the files the way the harm would.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "../context/ContextTestSupport.h"
#include "context/QuillmateContextDemo.h"
#include "context/QuillmateContextLoad.h"
#include "context/QuillmateContextReleasedExpansions.h"
#include "context/QuillmateContextSave.h"
#include "context/QuillmateContextSettings.h"
#include "context/QuillmateContextSync.h"
#include "context/QuillmateDamageReport.h"
#include "context/QuillmateListings.h"
#include "db/QuillmateDBBackgroundCheck.h"
#include "db/QuillmateDBCheckStop.h"
#include "db/QuillmateDBLiterals.h"
#include "db/QuillmateDBModel.h"
#include "db/QuillmateDBRecordChecks.h"
#include "db/QuillmateDBSchema.h"
#include "json/QuillmateJSONReadModel.h"
#include "model/QuillmateModelFingerPrints.h"
#include "model/QuillmateModelOrdering.h"
#include "model/QuillmateUUIDs.h"
#include "quillmate/quillmate.h"

namespace quillmate::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* set_uuid = "5a000000-0000-4000-8000-000000000001";
constexpr const char* peer_host = "7e000000-0000-4000-8000-000000000001";
constexpr const char* synced_dir_uuid = "d1000000-0000-4000-8000-000000000001";
constexpr const char* early = "2025-01-01T00:00:00.000Z";
constexpr const char* later = "2025-06-01T00:00:00.000Z";

std::string rule_uuid(int n) {
    return fmt::format("5a000000-0000-4000-8000-1000{:08d}", n);
}

// Printable text that compresses badly, so its stored bytes are as long as
// the text and can be found in the file.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string text(size, '\0');
    for (char& c : text) {
        c = static_cast<char>('a' + generator() % 26);
    }
    return text;
}

std::string rule_json(int n, const std::string& expansion, std::string_view time = early) {
    return fmt::format(
        R"({{"uuid":"{}","timestamp":"{}","abbreviation":"ab{}","abbreviation_type":"text/plain",)"
        R"("expansion_type":"text/plain","expansion":"{}"}})",
        rule_uuid(n), time, n, expansion);
}

std::string model_json(std::string_view host, const std::string& rules) {
    return fmt::format(
        R"({{"timestamp":"{}","host_uuid":"{}","sets":[{{"uuid":"{}","name":"Mail",)"
        R"("timestamp":"{}","rule_type":"abbreviation_rules","purpose":"shortcut_expansion",)"
        R"("options":[],"rules":[{}]}}]}})",
        early, host, set_uuid, early, rules);
}

std::string bytes_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A connection of SQLite alone, as a foreign program would have.
struct RawDatabase {
    explicit RawDatabase(const fs::path& file) {
        EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    }
    ~RawDatabase() { sqlite3_close(db); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    std::string text(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        std::string answer;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            const auto* value = sqlite3_column_text(statement, 0);
            answer = value != nullptr ? reinterpret_cast<const char*>(value) : "";
        }
        sqlite3_finalize(statement);
        return answer;
    }
    int exec(const std::string& sql) {
        return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }

    sqlite3* db = nullptr;
};

// Changes one byte in the middle of the stored bytes of the longest stored
// expansion, found in the file by a piece of its (scrambled) bytes.
void damage_longest_value(const fs::path& file) {
    std::string stored;
    {
        RawDatabase raw(file);
        const std::string hex =
            raw.text("SELECT hex(data) FROM expansion_blobs ORDER BY length(data) DESC LIMIT 1;");
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            stored.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
    }
    ASSERT_GT(stored.size(), 64u);
    const std::string piece = stored.substr(stored.size() / 2, 24);
    std::string bytes = bytes_of(file);
    const auto at = bytes.find(piece);
    ASSERT_NE(at, std::string::npos);
    bytes[at + 12] = static_cast<char>(bytes[at + 12] ^ 0x21);
    write_bytes(file, bytes);
}

struct ExpansionAnswer {
    std::size_t size = 0;
    std::string text;
    std::string mime;
    std::string rule;
};

ExpansionAnswer find_and_expand(const std::string& input) {
    ExpansionAnswer answer;
    std::string buffer(1 << 16, '\0');
    char mime[QUILLMATE_MIME_TYPE_BUFFER_SIZE] = {};
    char rule[QUILLMATE_UUID_BUFFER_SIZE] = {};
    char context_uuid[QUILLMATE_UUID_BUFFER_SIZE] = {};
    answer.size =
        find_and_expand_abbreviation(input.c_str(), "", buffer.data(), buffer.size(), rule, mime,
                                     context_uuid, nullptr, nullptr, nullptr, nullptr, nullptr);
    answer.text = buffer.c_str();
    answer.mime = mime;
    answer.rule = rule;
    return answer;
}

class DataSafetyTest : public ContextTest {
  protected:
    std::string host() { return uuid_to_string(context().host_uuid); }

    void save(const std::string& rules) {
        const std::string answer = save_model(model_json(host(), rules), false);
        ASSERT_TRUE(answer.starts_with("{")) << answer;
    }

    bool has_rule(int n) { return context().model.rules.contains(uuid_from_string(rule_uuid(n))); }
};

TEST_F(DataSafetyTest, SaveKilledInsideItsTransactionIsRolledBackAtTheNextStart) {
    init();
    std::string rules;
    for (int n = 0; n < 300; ++n) {
        rules += (n == 0 ? "" : ",") + rule_json(n, noise(900, static_cast<unsigned>(n)));
    }
    save(rules);
    const fs::path file = database_file();
    const QuillmateUUID host_before = context().host_uuid;
    shut_down();

    // A writer that dies with its transaction open, after SQLite had to
    // write changed pages into the file itself (a tiny page cache).
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db,
                     "PRAGMA cache_size = 2; BEGIN IMMEDIATE; "
                     "UPDATE rules SET abbreviation = abbreviation || 'x'; "
                     "DELETE FROM expansion_blobs;",
                     nullptr, nullptr, nullptr);
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(fs::exists(fs::path{file.string() + "-journal"}));

    ContextLogCapture log;
    ASSERT_EQ(set_base_dirs(base.text(), false, true), 0) << get_diagnostic_info();
    EXPECT_EQ(context().host_uuid, host_before);
    EXPECT_EQ(context().model.rules.size(), 300u);
    EXPECT_TRUE(log.contains("rolled back"));
    const ExpansionAnswer answer = find_and_expand("hello ab7");
    EXPECT_EQ(answer.text, noise(900, 7));
    EXPECT_EQ(answer.mime, "text/plain");
    {
        RawDatabase raw(file);
        EXPECT_EQ(raw.text("PRAGMA integrity_check;"), "ok");
        EXPECT_EQ(raw.text("SELECT count(*) FROM rules WHERE abbreviation LIKE '%x';"), "0");
    }
}

TEST_F(DataSafetyTest, RefusedStartSaysWhyInTheDiagnosticReport) {
    init();
    const fs::path file = database_file();
    shut_down();
    write_bytes(file, "this is no database at all, only text that took its place");
    EXPECT_EQ(set_base_dirs(base.text(), false, true), -1);
    const std::string report = get_diagnostic_info();
    EXPECT_TRUE(report.starts_with("QuillmateCore not initialized")) << report;
    EXPECT_NE(report.find("\nINIT_REFUSED\t"), std::string::npos) << report;
    EXPECT_NE(report.find(file.string()), std::string::npos) << report;
}

// A value kept in memory after the load (short) and one left on disk (longer
// than the preload size, and one long enough to be checked in pieces) are
// each found damaged by the load, named in the report, and answered in the
// error form: no MIME type, the reason as text.
TEST_F(DataSafetyTest, DamagedExpansionIsNeverServedAsText) {
    for (const std::size_t length : {std::size_t{3000}, std::size_t{40000}, std::size_t{1100000}}) {
        SCOPED_TRACE(length);
        TempFolder folder;
        ASSERT_EQ(set_base_dirs(folder.text(), false, true), 0);
        save(rule_json(1, noise(length, 1)) + "," + rule_json(2, "fine"));
        const fs::path file = get_database_path(
            internal::quillmate_host_path(context().local_directory, context().host_uuid));
        shut_down();
        damage_longest_value(file);

        ContextLogCapture log;
        ASSERT_EQ(set_base_dirs(folder.text(), false, true), 0);
        EXPECT_TRUE(log.contains("holds 1 rules with damaged expansion data")) << log.text();
        const std::string report = get_diagnostic_info();
        EXPECT_NE(report.find("DAMAGED_RULES\tcount=1\n"), std::string::npos) << report;
        EXPECT_NE(report.find("DAMAGED_RULE\t" + rule_uuid(1) + "\t"), std::string::npos);

        const ExpansionAnswer damaged = find_and_expand("x ab1");
        EXPECT_GT(damaged.size, 0u);
        EXPECT_EQ(damaged.rule, rule_uuid(1));
        EXPECT_EQ(damaged.mime, "");
        EXPECT_NE(damaged.text.find("damaged"), std::string::npos) << damaged.text;
        EXPECT_EQ(damaged.text.find("data missing"), std::string::npos);

        std::string buffer(1 << 16, '\0');
        char mime[QUILLMATE_MIME_TYPE_BUFFER_SIZE] = {};
        char context_uuid[QUILLMATE_UUID_BUFFER_SIZE] = {};
        expand_abbreviation("x ab1", "", rule_uuid(1).c_str(), buffer.data(), buffer.size(), mime,
                            context_uuid, nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_STREQ(mime, "");
        EXPECT_NE(std::string{buffer.c_str()}.find("damaged"), std::string::npos);
        get_expansion_data(rule_uuid(1).c_str(), buffer.data(), buffer.size(), mime);
        EXPECT_STREQ(mime, "");
        EXPECT_NE(std::string{buffer.c_str()}.find("damaged"), std::string::npos);

        const ExpansionAnswer fine = find_and_expand("x ab2");
        EXPECT_EQ(fine.text, "fine");
        EXPECT_EQ(fine.mime, "text/plain");
        shut_down();
    }
}

// One changed byte inside a rule record's own fields (its abbreviation, or
// its UUID wherever the file holds it): the rule is never listed with the
// changed value, the damage is reported, and once the core has met it no
// save is confirmed into the file while the damaged record is in it.
TEST_F(DataSafetyTest, DamagedRecordFieldsAreNeverListedNorWrittenOver) {
    const std::string abbreviation = "sm12recordfield";
    const std::string damaged_rule = fmt::format(
        R"({{"uuid":"{}","timestamp":"{}","abbreviation":"{}","abbreviation_type":"text/plain",)"
        R"("expansion_type":"text/plain","expansion":"kept apart"}})",
        rule_uuid(1), early, abbreviation);
    const std::string uuid_bytes_of_rule =
        std::string(internal::uuid_bytes(uuid_from_string(rule_uuid(1))));
    const struct {
        const char* name;
        bool uuid;  // else the abbreviation
    } cases[] = {
        {"abbreviation", false},
        {"uuid", true},
    };
    for (const auto& harm : cases) {
        SCOPED_TRACE(harm.name);
        TempFolder folder;
        ASSERT_EQ(set_base_dirs(folder.text(), false, true), 0);
        save(damaged_rule + "," + rule_json(2, "fine"));
        const fs::path file = get_database_path(
            internal::quillmate_host_path(context().local_directory, context().host_uuid));
        shut_down();
        std::string bytes = bytes_of(file);
        const std::string needle = harm.uuid ? uuid_bytes_of_rule : abbreviation;
        std::size_t changed = 0;
        for (auto at = bytes.find(needle); at != std::string::npos;
             at = bytes.find(needle, at + 1)) {
            bytes[at + 1] = static_cast<char>(bytes[at + 1] ^ 0x04);  // "sm12" becomes "si12"
            ++changed;
        }
        ASSERT_GT(changed, 0u);
        write_bytes(file, bytes);
        if (!harm.uuid) {
            RawDatabase raw(file);
            ASSERT_EQ(raw.text("PRAGMA integrity_check;"), "ok")
                << "only a record's own fields changed";
        }

        ASSERT_EQ(set_base_dirs(folder.text(), false, true), 0);
        // Only the undamaged rule is listed: never a changed UUID or abbreviation.
        for (const auto& [uuid, rule] : context().model.rules) {
            EXPECT_EQ(uuid_to_string(uuid), rule_uuid(2));
            EXPECT_EQ(rule.abbreviation, "ab2");
        }
        EXPECT_TRUE(has_rule(2));
        EXPECT_NE(get_diagnostic_info().find("DAMAGED_RECORDS\t" +
                                             file.lexically_normal().string() + "\t"),
                  std::string::npos);

        const std::string answer = save_model(model_json(host(), rule_json(3, "three")), false);
        EXPECT_FALSE(answer.starts_with("{")) << answer;
        EXPECT_NE(answer.find("damaged"), std::string::npos) << answer;
        shut_down();
        RawDatabase raw(file);
        EXPECT_EQ(raw.text("SELECT count(*) FROM rules WHERE abbreviation = 'ab3';"), "0");
    }
}

// The same for a set record: one changed byte in its rule type (a field its
// check covers) never lists the set with the changed value, is reported, and
// no save is confirmed into the file while the damaged record is in it.
TEST_F(DataSafetyTest, DamagedSetRecordFieldsAreNeverListedNorWrittenOver) {
    TempFolder folder;
    ASSERT_EQ(set_base_dirs(folder.text(), false, true), 0);
    save(rule_json(1, "one"));
    const fs::path file = get_database_path(
        internal::quillmate_host_path(context().local_directory, context().host_uuid));
    shut_down();
    std::string bytes = bytes_of(file);
    const std::string needle = "abbreviation_rules";
    std::size_t changed = 0;
    for (auto at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) {
        bytes[at + 1] = static_cast<char>(bytes[at + 1] ^ 0x04);  // "abbr" becomes "afbr"
        ++changed;
    }
    ASSERT_GT(changed, 0u);
    write_bytes(file, bytes);
    {
        RawDatabase raw(file);
        ASSERT_EQ(raw.text("PRAGMA integrity_check;"), "ok")
            << "only a record's own fields changed";
    }

    ASSERT_EQ(set_base_dirs(folder.text(), false, true), 0);
    for (const auto& [uuid, set] : context().model.sets) {
        EXPECT_EQ(set.rule_type, "abbreviation_rules") << uuid_to_string(uuid);
    }
    EXPECT_FALSE(context().model.sets.contains(uuid_from_string(set_uuid)));
    EXPECT_NE(
        get_diagnostic_info().find("DAMAGED_RECORDS\t" + file.lexically_normal().string() + "\t"),
        std::string::npos);

    const std::string answer = save_model(model_json(host(), rule_json(2, "two")), false);
    EXPECT_FALSE(answer.starts_with("{")) << answer;
    EXPECT_NE(answer.find("damaged"), std::string::npos) << answer;
    shut_down();
    RawDatabase raw(file);
    EXPECT_EQ(raw.text("SELECT count(*) FROM rules WHERE abbreviation = 'ab2';"), "0");
}

// The core's list of damaged files as a client reads it with its sets: the
// one entry for `file`, or null.
boost::json::object damage_listed_for(const fs::path& file) {
    const boost::json::value listing = boost::json::parse(get_all_quillmate_sets("", false));
    const auto* list = listing.as_object().if_contains("damaged_databases");
    const boost::json::value own = boost::json::parse(get_damaged_databases());
    EXPECT_EQ(list != nullptr ? boost::json::serialize(*list) : std::string{"[]"},
              boost::json::serialize(own))
        << "the listing and the call answer one list";
    for (const auto& entry : own.as_array()) {
        if (entry.as_object().at("path").as_string() == file.lexically_normal().string()) {
            return entry.as_object();
        }
    }
    return {};
}

std::vector<fs::path> kept_copies(const fs::path& file) {
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with(file.filename().string() + ".damaged-")) {
            copies.push_back(entry.path());
        }
    }
    return copies;
}

// Damage found by the load or by a read under a running process is on the
// road a client reads anyway (the set listing, the diagnostic report), and
// a save into the file is refused, or keeps a copy of the file as the reads
// found it before it answers; it never answers success over damage unsaid.
TEST_F(DataSafetyTest, DamageFoundByReadsIsListedAndNoSaveGoesOverItUnsaid) {
    constexpr int rule_count = 400;
    const std::string abbreviation = "sm12recordfield";
    enum class Harm { btree_byte, end_cut, overflow_byte_while_running };
    const struct {
        const char* name;
        Harm harm;
        std::size_t cut = 0;
    } cases[] = {
        {"a byte of a rule record in its b-tree page", Harm::btree_byte},
        {"the last pages cut off", Harm::end_cut, 3 * 4096},
        {"the last bytes cut off", Harm::end_cut, 100},
        {"a byte of an overflow page under a running process", Harm::overflow_byte_while_running},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        ASSERT_EQ(set_base_dirs(folder.text(), false, true), 0);
        std::string rules = fmt::format(
            R"({{"uuid":"{}","timestamp":"{}","abbreviation":"{}","abbreviation_type":"text/plain",)"
            R"("expansion_type":"text/plain","expansion":"{}"}})",
            rule_uuid(1), early, abbreviation, noise(40000, 1));
        for (int n = 2; n <= rule_count; ++n) {
            rules += "," + rule_json(n, noise(300, static_cast<unsigned>(n)));
        }
        save(rules);
        const fs::path file = get_database_path(
            internal::quillmate_host_path(context().local_directory, context().host_uuid));

        if (c.harm == Harm::overflow_byte_while_running) {
            damage_longest_value(file);
            const std::string damaged = bytes_of(file);
            // The read refuses the value ...
            EXPECT_NE(find_and_expand("x " + abbreviation).text.find("damaged"), std::string::npos);
            const boost::json::object listed = damage_listed_for(file);
            ASSERT_FALSE(listed.empty()) << get_damaged_databases();
            EXPECT_EQ(listed.at("damaged_values").as_int64(), 1);
            // One rule uses it: the one that expands to nothing now.
            EXPECT_EQ(listed.at("damaged_value_rules").as_int64(), 1);
            EXPECT_EQ(listed.at("kept_copy").as_string(), "");
            // ... and the save that follows keeps the file as it was first.
            const std::string answer =
                save_model(model_json(host(), rule_json(9999, "new")), false);
            EXPECT_TRUE(answer.starts_with("{")) << answer;
            const std::string copy{damage_listed_for(file).at("kept_copy").as_string()};
            ASSERT_FALSE(copy.empty());
            EXPECT_EQ(bytes_of(copy), damaged);
            EXPECT_NE(get_diagnostic_info().find(
                          "DAMAGED_COPY\t" + file.lexically_normal().string() + "\t" + copy + "\n"),
                      std::string::npos);
            // One copy for one finding; a few at most however often.
            save(rule_json(2, "again", later));
            EXPECT_EQ(kept_copies(file).size(), 1u);
            for (int i = 0; i < 5; ++i) {
                const db_handle db = open_database(file.parent_path(), true);
                ASSERT_TRUE(internal::keep_copy_of_damaged_file(db, file));
            }
            EXPECT_EQ(kept_copies(file).size(),
                      static_cast<std::size_t>(internal::kept_damaged_copies));
            shut_down();
            continue;
        }

        shut_down();
        std::string bytes = bytes_of(file);
        if (c.harm == Harm::btree_byte) {
            const auto at = bytes.find(abbreviation);
            ASSERT_NE(at, std::string::npos);
            bytes[at + 1] = static_cast<char>(bytes[at + 1] ^ 0x04);
        } else {
            bytes.resize(bytes.size() - c.cut);
        }
        write_bytes(file, bytes);

        const int started = set_base_dirs(folder.text(), false, true);
        if (started != 0) {
            // A file the load cannot read at all refuses the start and says why.
            const std::string report = get_diagnostic_info();
            EXPECT_NE(report.find("\nINIT_REFUSED\t"), std::string::npos) << report;
            EXPECT_EQ(bytes_of(file), bytes);
            continue;
        }
        // Every stored rule is either listed or counted as damaged.
        const boost::json::object listed = damage_listed_for(file);
        const std::size_t missing =
            static_cast<std::size_t>(rule_count) - context().model.rules.size();
        if (c.harm == Harm::btree_byte) {
            EXPECT_EQ(missing, 1u);
        }
        if (missing > 0) {
            ASSERT_FALSE(listed.empty()) << get_damaged_databases();
            EXPECT_EQ(static_cast<std::size_t>(listed.at("damaged_records").as_int64()), missing);
            const std::string report = get_diagnostic_info();
            EXPECT_NE(report.find(fmt::format("DAMAGED_RULES\tcount={}\n",
                                              std::min<std::size_t>(missing, 20))),
                      std::string::npos)
                << report;
            if (c.harm == Harm::btree_byte) {
                EXPECT_EQ(
                    listed.at("damaged_rules").as_array().at(0).as_object().at("uuid").as_string(),
                    rule_uuid(1));
                EXPECT_NE(report.find("DAMAGED_RULE\t" + rule_uuid(1) + "\t"), std::string::npos);
            }
        }
        // No save is confirmed into the damaged file, and it stays as it was.
        const std::string answer = save_model(model_json(host(), rule_json(9999, "new")), false);
        EXPECT_FALSE(answer.starts_with("{")) << answer;
        EXPECT_NE(answer.find("restore a backup"), std::string::npos) << answer;
        EXPECT_EQ(bytes_of(file), bytes);
        shut_down();
    }
}

// The index is hidden from SQLite while a row is added, then shown again:
// the table holds a row the index does not list, which the page check alone
// does not see.
void hide_a_row_from_the_rules_index(const fs::path& file) {
    std::string root;
    {
        RawDatabase raw(file);
        root = raw.text("SELECT rootpage FROM sqlite_schema WHERE name = 'rules_idx';");
        ASSERT_FALSE(root.empty());
        ASSERT_EQ(raw.exec("PRAGMA writable_schema = ON; "
                           "DELETE FROM sqlite_schema WHERE name = 'rules_idx';"),
                  SQLITE_OK);
    }
    {
        RawDatabase raw(file);
        ASSERT_EQ(raw.exec("INSERT INTO rules SELECT * FROM rules LIMIT 1;"), SQLITE_OK);
        ASSERT_EQ(raw.exec(fmt::format(
                      "PRAGMA writable_schema = ON; INSERT INTO sqlite_schema VALUES('index', "
                      "'rules_idx', 'rules', {}, 'CREATE INDEX rules_idx ON rules (uuid, "
                      "timestamp)');",
                      root)),
                  SQLITE_OK);
    }
    RawDatabase raw(file);
    ASSERT_EQ(raw.text("PRAGMA quick_check;"), "ok");
    ASSERT_NE(raw.text("PRAGMA integrity_check;"), "ok");
}

// The bytes of the one file kept aside beside `file` ("" when there is none
// or more than one).
std::string kept_aside_bytes(const fs::path& file) {
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with(file.filename().string() + ".set-aside-") &&
            !entry.path().filename().string().ends_with("-journal")) {
            kept.push_back(entry.path());
        }
    }
    return kept.size() == 1 ? bytes_of(kept.front()) : std::string{};
}

// Every record of such a file still reads through its table: the file is
// made again from them before anything is written, the damaged one kept
// aside as it was, and the save goes to the sound file.
TEST_F(DataSafetyTest, AFileWhoseIndexLostAnEntryIsRebuiltFromItsRecordsBeforeASave) {
    init();
    save(rule_json(1, "one") + "," + rule_json(2, "two"));
    const fs::path file = database_file();
    shut_down();
    hide_a_row_from_the_rules_index(file);
    const std::string before = bytes_of(file);

    init();
    const std::string answer = save_model(model_json(host(), rule_json(3, "three")), false);
    EXPECT_TRUE(answer.starts_with("{")) << answer;
    shut_down();
    EXPECT_EQ(kept_aside_bytes(file), before);
    RawDatabase raw(file);
    EXPECT_EQ(raw.text("PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(raw.text("SELECT count(DISTINCT abbreviation) FROM rules WHERE abbreviation IN "
                       "('ab1', 'ab2', 'ab3');"),
              "3");
}

// Holds the full check every start makes on a thread of its own until
// released, so that a write comes while it runs.
class HeldStartChecks {
  public:
    HeldStartChecks() {
        internal::set_background_check_gate(
            [released = released_.get_future().share()] { released.wait(); });
    }
    ~HeldStartChecks() {
        release();
        internal::set_background_check_gate({});
    }
    HeldStartChecks(const HeldStartChecks&) = delete;
    HeldStartChecks& operator=(const HeldStartChecks&) = delete;
    void release() {
        if (!released_once_) {
            released_once_ = true;
            released_.set_value();
        }
    }

  private:
    std::promise<void> released_;
    bool released_once_ = false;
};

TEST_F(DataSafetyTest, AWriteComingWhileTheStartCheckRunsWaitsForItsAnswer) {
    struct Case {
        const char* name;
        bool damaged;
    };
    for (const Case c : {Case{"sound file", false}, Case{"index lost an entry", true}}) {
        SCOPED_TRACE(c.name);
        const TempFolder folder;
        ASSERT_EQ(set_base_dirs(folder.text(), false, true), 0);
        save(rule_json(1, "one") + "," + rule_json(2, "two"));
        const fs::path file = database_file();
        shut_down();
        if (c.damaged) {
            hide_a_row_from_the_rules_index(file);
        }
        const std::string before = bytes_of(file);

        HeldStartChecks held;
        ASSERT_EQ(set_base_dirs(folder.text(), false, true), 0);
        ContextLogCapture log;
        auto saving = std::async(std::launch::async, [this] {
            return save_model(model_json(host(), rule_json(3, "three")), false);
        });
        // It cannot finish while the check is held.
        EXPECT_EQ(saving.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
        held.release();
        const std::string answer = saving.get();
        if (c.damaged) {
            // The check vouches for no damaged file: it rebuilds it from its
            // records beside the start (the damaged one kept aside as it
            // was), and the write goes to the sound file once that is done.
            EXPECT_TRUE(answer.starts_with("{")) << answer;
            EXPECT_TRUE(log.contains("it was rebuilt from its records")) << log.text();
            EXPECT_FALSE(log.contains("checked whole beside the start"));
            EXPECT_EQ(kept_aside_bytes(file), before);
        } else {
            EXPECT_TRUE(answer.starts_with("{")) << answer;
            EXPECT_TRUE(log.contains("checked whole beside the start")) << log.text();
        }
        shut_down();
        RawDatabase raw(file);
        EXPECT_EQ(raw.text("SELECT count(*) FROM rules WHERE abbreviation = 'ab3';"), "1");
    }
}

// Writes that come while the check runs wait for it without holding the
// core: a read of the settings answers meanwhile, and both writes land after.
// So too through the C interface the program calls, whose exports share one
// lock: a write waiting for the check there would keep the program's read of
// a setting waiting for the whole file's check.
TEST_F(DataSafetyTest, WritesWaitingForTheStartCheckLeaveTheCoreToReaders) {
    // A text answer of the C interface, given room enough.
    static constexpr auto interface_text = [](const auto& call) {
        std::string answer(1 << 20, '\0');
        const std::size_t needed = call(answer.data(), answer.size());
        answer.resize(needed > 0 && needed <= answer.size() ? needed - 1 : 0);
        return answer;
    };
    struct Case {
        const char* name;
        std::function<int(const char*)> write_setting;
        std::function<std::string(const std::string&)> save;
        std::function<std::string()> read_settings;
    };
    const Case cases[] = {
        {"the core's own calls", [](const char* json) { return update_local_settings(json); },
         [](const std::string& document) { return save_model(document, false); },
         [] { return get_all_local_settings(); }},
        {"the C interface", [](const char* json) { return ::update_local_settings(json); },
         [](const std::string& document) {
             return interface_text([&](char* buffer, std::size_t size) {
                 return ::save_quillmate_model_brief(document.c_str(), buffer, size);
             });
         },
         [] { return interface_text(::get_all_local_settings); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder folder;
        ASSERT_EQ(set_base_dirs(folder.text(), false, true), 0);
        save(rule_json(1, "one"));
        shut_down();
        HeldStartChecks held;
        ASSERT_EQ(set_base_dirs(folder.text(), false, true), 0);
        auto setting = std::async(std::launch::async,
                                  [&c] { return c.write_setting(R"({"colour":"blue"})"); });
        const std::string document = model_json(host(), rule_json(2, "two"));
        auto saving = std::async(std::launch::async, [&c, &document] { return c.save(document); });
        EXPECT_EQ(setting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        EXPECT_EQ(saving.wait_for(std::chrono::milliseconds(1)), std::future_status::timeout);
        auto reading = std::async(std::launch::async, [&c] { return c.read_settings(); });
        EXPECT_EQ(reading.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        held.release();
        EXPECT_EQ(setting.get(), 1);
        EXPECT_TRUE(saving.get().starts_with("{"));
        EXPECT_TRUE(reading.get().starts_with("{"));
        EXPECT_NE(get_local_setting("colour").find("blue"), std::string::npos);
        EXPECT_TRUE(has_rule(2));
        shut_down();
    }
}

TEST_F(DataSafetyTest, AFileChangedAfterTheStartCheckIsCheckedAgainByTheWrite) {
    init();
    save(rule_json(1, "one") + "," + rule_json(2, "two"));
    const fs::path file = database_file();
    shut_down();
    init();
    // Waits for the check; the versions it read list the stored rules.
    const auto versions = internal::take_background_check_versions(file);
    ASSERT_TRUE(versions);
    EXPECT_EQ(versions->metadata.rules.size(), 2u);

    // Damaged by someone else after the check found the file sound: the
    // write's own check finds it, and the write goes to the file rebuilt
    // from the records, the damaged one kept aside as it was.
    hide_a_row_from_the_rules_index(file);
    const std::string before = bytes_of(file);
    ContextLogCapture log;
    const std::string answer = save_model(model_json(host(), rule_json(3, "three")), false);
    EXPECT_TRUE(answer.starts_with("{")) << answer;
    EXPECT_TRUE(log.contains("is damaged and is not written to")) << log.text();
    EXPECT_FALSE(log.contains("checked whole beside the start")) << log.text();
    EXPECT_EQ(kept_aside_bytes(file), before);
    EXPECT_TRUE(has_rule(3));
}

// The program ends (a logout) before the full check of a sound file gave its
// verdict: the last change is still written, into the file as the start read
// it whole; a file someone else changed since the start, or one whose
// reading at the start found damage, is not written.
TEST_F(DataSafetyTest, ASaveAtTheEndBeforeTheCheckSpokeIsMadeIntoTheFileTheStartReadWhole) {
    struct Case {
        const char* name;
        bool changed_by_another_program;
        bool damaged_value;
    };
    for (const Case c :
         {Case{"as the start read it", false, false}, Case{"changed since by another", true, false},
          Case{"a stored value the start found damaged", false, true}}) {
        SCOPED_TRACE(c.name);
        const bool refused = c.changed_by_another_program || c.damaged_value;
        const TempFolder folder;
        ASSERT_EQ(set_base_dirs(folder.text(), false, true), 0);
        save(rule_json(1, c.damaged_value ? noise(4000, 7) : "one"));
        const fs::path file = database_file();
        shut_down();
        if (c.damaged_value) {
            ASSERT_NO_FATAL_FAILURE(damage_longest_value(file));
        }
        {
            // Written last by another program: as a new process finds it,
            // no write of this one vouches for the file.
            RawDatabase other(file);
            ASSERT_EQ(
                other.exec("INSERT INTO settings(timestamp, key, value) VALUES (0, 'k', '0');"),
                SQLITE_OK);
        }
        {
            HeldStartChecks held;
            ASSERT_EQ(set_base_dirs(folder.text(), false, true), 0);
            if (c.changed_by_another_program) {
                RawDatabase other(file);
                ASSERT_EQ(
                    other.exec("INSERT INTO settings(timestamp, key, value) VALUES (1, 'k', '1');"),
                    SQLITE_OK);
            }
            const std::string before = bytes_of(file);
            internal::stop_file_checks(true);
            held.release();
            ContextLogCapture log;
            const std::string answer = save_model(model_json(host(), rule_json(2, "two")), false);
            internal::stop_file_checks(false);
            EXPECT_EQ(answer.starts_with("{"), !refused) << answer;
            EXPECT_EQ(log.contains("written as the start read it whole"), !refused) << log.text();
            EXPECT_EQ(log.contains("its check was stopped, the program is ending"), refused)
                << log.text();
            if (refused) {
                EXPECT_EQ(bytes_of(file), before) << "nothing is written into the file";
                EXPECT_TRUE(kept_copies(file).empty());
            }
            shut_down();
        }
        RawDatabase raw(file);
        EXPECT_EQ(raw.text("SELECT count(*) FROM rules WHERE abbreviation = 'ab2';"),
                  refused ? "0" : "1");
        EXPECT_EQ(raw.text("PRAGMA integrity_check;"), "ok");
    }
}

// A start begun after the program was told it ends reads nothing and
// judges nothing: it is refused at once, and the file stays as it was.
TEST_F(DataSafetyTest, AStartAfterTheEndIsRefusedAtOnceAndLeavesTheFileAlone) {
    init();
    save(rule_json(1, "one"));
    const fs::path file = database_file();
    shut_down();
    const std::string before = bytes_of(file);
    internal::stop_file_checks(true);
    const int started = set_base_dirs(base.text(), false, true);
    internal::stop_file_checks(false);
    EXPECT_EQ(started, -1);
    EXPECT_NE(get_diagnostic_info().find("the program is ending"), std::string::npos)
        << get_diagnostic_info();
    EXPECT_EQ(bytes_of(file), before);
    init();
    EXPECT_TRUE(has_rule(1));
}

// Overwrites the head of the rules table's root page with bytes of no
// meaning, as a failing disk or a stray program would.
void overwrite_rules_root_page(const fs::path& file) {
    long long page = 0;
    long long page_size = 0;
    {
        RawDatabase raw(file);
        page = std::stoll(raw.text("SELECT rootpage FROM sqlite_schema WHERE name = 'rules';"));
        page_size = std::stoll(raw.text("PRAGMA page_size;"));
    }
    ASSERT_GT(page, 1);
    std::string bytes = bytes_of(file);
    const auto start = static_cast<std::size_t>((page - 1) * page_size);
    ASSERT_LT(start + 16, bytes.size());
    for (std::size_t i = 0; i < 12; ++i) {
        bytes[start + i] = static_cast<char>(0xEE);
    }
    write_bytes(file, bytes);
}

// A write the core made through another of its connections (its own import)
// leaves the file vouched for: the next write opens it afresh without the
// whole file's check. A change from outside after it, or even while that
// connection is open, is still checked: refused when pages are damaged, and
// rebuilt from the records first (the damaged file kept aside) when only an
// index lost an entry.
TEST_F(DataSafetyTest, OwnWritesThroughAnotherConnectionVouchForTheFileAndOutsideChangesDoNot) {
    enum class Outcome { stored, rebuilt, refused };
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder, const fs::path& file)> after_import;
        Outcome outcome;
    };
    const Case cases[] = {
        {"nothing else", [](const fs::path&, const fs::path&) {}, Outcome::stored},
        {"another program's commit",
         [](const fs::path&, const fs::path& file) { hide_a_row_from_the_rules_index(file); },
         Outcome::rebuilt},
        {"bytes damaged on disk",
         [](const fs::path&, const fs::path& file) {
             // Long enough for the file's write time to move on any clock.
             std::this_thread::sleep_for(std::chrono::milliseconds(50));
             overwrite_rules_root_page(file);
         },
         Outcome::refused},
        {"another program's commit while a connection of ours is open",
         [](const fs::path& folder, const fs::path& file) {
             db_handle ours = open_database(folder, false);
             ASSERT_TRUE(ours);
             hide_a_row_from_the_rules_index(file);
             // Our connection then commits a write of its own on top (the
             // version marks written again as they are).
             const auto version = internal::read_database_version(ours);
             ASSERT_TRUE(version);
             const std::string rewrite =
                 fmt::format("PRAGMA user_version = {};", pack_schema_version(*version));
             ASSERT_EQ(sqlite3_exec(ours.get(), rewrite.c_str(), nullptr, nullptr, nullptr),
                       SQLITE_OK);
         },
         Outcome::rebuilt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder folder;
        ASSERT_EQ(set_base_dirs(folder.text(), false, true), 0);
        save(rule_json(1, "one") + "," + rule_json(2, "two"));
        const fs::path file = database_file();
        const fs::path csv = folder.path() / "Imported.csv";
        write_bytes(csv, "abbreviation,expansion\nim1,first\nim2,second\n");
        std::string imported(1 << 16, '\0');
        {
            // The import's own connection, and the one the core opens
            // after it, open without the check.
            ContextLogCapture import_log;
            imported.resize(::import_csv_file(csv.c_str(), "", imported.data(), imported.size()));
            EXPECT_TRUE(import_log.contains("as a checked write of this process left it"))
                << import_log.text();
        }
        ASSERT_NE(imported.find("\"total_imported_count\":2"), std::string::npos) << imported;

        c.after_import(host_folder(), file);
        const std::string before = bytes_of(file);
        ContextLogCapture log;
        const std::string answer = save_model(model_json(host(), rule_json(3, "three")), false);
        EXPECT_FALSE(log.contains("checked whole beside the start")) << log.text();
        if (c.outcome == Outcome::refused) {
            EXPECT_NE(answer.find("damaged"), std::string::npos) << answer;
            EXPECT_TRUE(log.contains("is damaged and is not written to")) << log.text();
            EXPECT_FALSE(log.contains("as a checked write of this process left it")) << log.text();
            EXPECT_EQ(bytes_of(file), before);
        } else if (c.outcome == Outcome::rebuilt) {
            EXPECT_TRUE(answer.starts_with("{")) << answer;
            EXPECT_TRUE(log.contains("is damaged and is not written to")) << log.text();
            EXPECT_TRUE(log.contains("it was rebuilt from its records")) << log.text();
            EXPECT_FALSE(log.contains("as a checked write of this process left it")) << log.text();
            EXPECT_EQ(kept_aside_bytes(file), before);
            EXPECT_TRUE(has_rule(3));
        } else {
            EXPECT_TRUE(answer.starts_with("{")) << answer;
            EXPECT_FALSE(log.contains("is damaged")) << log.text();
            EXPECT_TRUE(has_rule(3));
        }
        shut_down();
    }
}

// The context is a static: when a process ends without shutting the core
// down, its kept connection closes among the statics' destructors, and still
// notes what its writes left.
TEST_F(DataSafetyTest, TheProcessEndsCleanlyWhileAWriteConnectionIsKept) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            init();
            save(rule_json(1, "one"));
            // Nothing else cleans up after an exit.
            std::error_code ec;
            fs::remove_all(base.path(), ec);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DataSafetyTest, DeletedLocalDatabaseIsMadeAgainByTheNextSave) {
    init();
    save(rule_json(1, "one"));
    const QuillmateUUID host_before = context().host_uuid;
    const fs::path file = database_file();
    ASSERT_TRUE(fs::remove(file));

    ContextLogCapture log;
    save(rule_json(2, "two"));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(log.contains("is missing: it is made again")) << log.text();
    shut_down();

    ASSERT_EQ(set_base_dirs(base.text(), false, true), 0);
    EXPECT_EQ(context().host_uuid, host_before);
    EXPECT_TRUE(has_rule(1));
    EXPECT_TRUE(has_rule(2));
    EXPECT_EQ(find_and_expand("x ab1").text, "one");
}

TEST_F(DataSafetyTest, DeletedLocalDatabaseIsWrittenBackAtShutDown) {
    init();
    save(rule_json(1, "one"));
    const QuillmateUUID host_before = context().host_uuid;
    ASSERT_TRUE(fs::remove(database_file()));
    shut_down();

    ASSERT_EQ(set_base_dirs(base.text(), false, true), 0) << get_diagnostic_info();
    EXPECT_EQ(context().host_uuid, host_before);
    EXPECT_TRUE(has_rule(1));
}

// A client that holds every expansion lets the core give up its loaded copy:
// listings then carry no data, expansions are read from the database, and a
// database deleted behind our back is still made again with every expansion
// (the released ones and one saved after the release).
TEST_F(DataSafetyTest, ReleasedExpansionDataStaysReadableAndMakesADeletedDatabaseAgain) {
    init();
    save(rule_json(1, "one") + "," + rule_json(2, "two"));
    shut_down();
    ASSERT_EQ(set_base_dirs(base.text(), false, true), 0) << get_diagnostic_info();
    ASSERT_TRUE(context().listed_expansions);
    EXPECT_EQ(context().listed_expansions->size(), 2u);
    EXPECT_NE(get_all_quillmate_set_rules_compact(set_uuid, false, 0, 10).find("\"one\""),
              std::string::npos);

    ASSERT_EQ(release_quillmate_loaded_expansion_data(), 1);
    EXPECT_TRUE(context().model.expansions.empty());
    EXPECT_FALSE(context().listed_expansions);
    EXPECT_FALSE(context().released_expansion_frames.empty());
    EXPECT_EQ(get_all_quillmate_set_rules_compact(set_uuid, false, 0, 10).find("\"one\""),
              std::string::npos);
    EXPECT_EQ(find_and_expand("x ab1").text, "one");
    save(rule_json(3, "three"));
    EXPECT_TRUE(context().model.expansions.empty());
    EXPECT_EQ(find_and_expand("x ab3").text, "three");
    // A change by another writer is loaded without reading data ahead.
    update_model(true);
    EXPECT_TRUE(context().model.expansions.empty());

    ASSERT_TRUE(fs::remove(database_file()));
    save(rule_json(4, "four"));
    EXPECT_TRUE(fs::exists(database_file()));
    shut_down();
    ASSERT_EQ(set_base_dirs(base.text(), false, true), 0) << get_diagnostic_info();
    const std::vector<std::pair<std::string, std::string>> expected{
        {"x ab1", "one"}, {"x ab2", "two"}, {"x ab3", "three"}, {"x ab4", "four"}};
    for (const auto& [typed, text] : expected) {
        EXPECT_EQ(find_and_expand(typed).text, text) << typed;
    }
}

// The load packs the data it read into one text instead of the model's map:
// every listing carries the same texts from it, a database deleted before
// the release is made again with that data (and the listings read it from
// the model then, giving the same page), and the release keeps it
// compressed.
TEST_F(DataSafetyTest, TheLoadsPackedDataServesEveryListingAndMakesADeletedDatabaseAgain) {
    init();
    save(rule_json(1, "one") + "," + rule_json(2, std::string(300, 'w')));
    shut_down();
    ASSERT_EQ(set_base_dirs(base.text(), false, true), 0) << get_diagnostic_info();
    EXPECT_TRUE(context().model.expansions.empty());
    ASSERT_TRUE(context().listed_expansions);
    EXPECT_EQ(context().listed_expansions->size(), 2u);

    const std::string full = get_all_quillmate_set_rules({}, set_uuid, false, 0, 10);
    const std::string compact = get_all_quillmate_set_rules_compact(set_uuid, false, 0, 10);
    for (const std::string& page : {full, compact}) {
        EXPECT_NE(page.find("\"one\""), std::string::npos) << page;
        EXPECT_NE(page.find(std::string(300, 'w')), std::string::npos) << page;
    }
    EXPECT_EQ(find_and_expand("x ab1").text, "one");

    ASSERT_TRUE(fs::remove(database_file()));
    save(rule_json(3, "three"));
    EXPECT_TRUE(fs::exists(database_file()));
    EXPECT_EQ(get_all_quillmate_set_rules_compact(set_uuid, false, 0, 2), compact);

    ASSERT_EQ(release_quillmate_loaded_expansion_data(), 1);
    EXPECT_FALSE(context().listed_expansions);
    EXPECT_FALSE(context().released_expansion_frames.empty());
    EXPECT_EQ(get_all_quillmate_set_rules_compact(set_uuid, false, 0, 10).find("\"one\""),
              std::string::npos);
    ASSERT_TRUE(fs::remove(database_file()));
    save(rule_json(4, "four"));
    shut_down();
    ASSERT_EQ(set_base_dirs(base.text(), false, true), 0) << get_diagnostic_info();
    const std::vector<std::pair<std::string, std::string>> expected{
        {"x ab1", "one"}, {"x ab2", std::string(300, 'w')}, {"x ab3", "three"}, {"x ab4", "four"}};
    for (const auto& [typed, text] : expected) {
        EXPECT_EQ(find_and_expand(typed).text, text) << typed;
    }
}

// The frames read beside the load are packed there; the listings still hold
// only what a rule uses, also when the file keeps frames no rule uses (an
// older version of an edited rule).
TEST_F(DataSafetyTest, TheLoadPacksOnlyTheExpansionsItsRulesUse) {
    struct Case {
        const char* name;
        bool edited;
        std::size_t listed;
    };
    for (const Case& c : {Case{"every stored frame used", false, 2}, Case{"an edited rule", true, 2}}) {
        SCOPED_TRACE(c.name);
        init(true);
        save(rule_json(1, "one") + "," + rule_json(2, "two"));
        if (c.edited) {
            save(rule_json(1, "uno", later));
        }
        shut_down();
        ASSERT_EQ(set_base_dirs(base.text(), false, true), 0) << get_diagnostic_info();
        ASSERT_TRUE(context().listed_expansions);
        EXPECT_EQ(context().listed_expansions->size(), c.listed);
        // The load ordered its rules for the listings as a sort of the
        // loaded model does (the edited rule once, in its newest version).
        const auto grouped = context().model.rules_by_group_cache.built();
        ASSERT_TRUE(grouped);
        EXPECT_EQ(*grouped, rules_grouped_by_set_uuid_and_ordered_by_rank(context().model));
        EXPECT_EQ(grouped->size(), 2u);
        const std::string page = get_all_quillmate_set_rules_compact(set_uuid, false, 0, 10);
        EXPECT_NE(page.find(c.edited ? "\"uno\"" : "\"one\""), std::string::npos) << page;
        EXPECT_NE(page.find("\"two\""), std::string::npos) << page;
        EXPECT_EQ(find_and_expand("x ab1").text, c.edited ? "uno" : "one");
        shut_down();
    }
}

// The release packs without the lock: a database made again meanwhile takes
// the data being packed from where it is.
TEST_F(DataSafetyTest, ADatabaseMadeAgainWhileAReleasePacksKeepsTheDataBeingPacked) {
    init();
    save(rule_json(1, "one"));
    shut_down();
    ASSERT_EQ(set_base_dirs(base.text(), false, true), 0) << get_diagnostic_info();
    const auto taken = begin_expansion_release();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->size(), 1u);
    EXPECT_TRUE(context().model.expansions.empty());

    ASSERT_TRUE(fs::remove(database_file()));
    save(rule_json(2, "two"));
    EXPECT_TRUE(finish_expansion_release(taken, pack_expansion_release(*taken)));
    shut_down();
    ASSERT_EQ(set_base_dirs(base.text(), false, true), 0) << get_diagnostic_info();
    EXPECT_EQ(find_and_expand("x ab1").text, "one");
    EXPECT_EQ(find_and_expand("x ab2").text, "two");
}

TEST_F(DataSafetyTest, HostFolderLeftEmptyKeepsItsIdentity) {
    init();
    const QuillmateUUID host_before = context().host_uuid;
    const fs::path file = database_file();
    shut_down();
    ASSERT_TRUE(fs::remove(file));
    ASSERT_EQ(set_base_dirs(base.text(), false, true), 0) << get_diagnostic_info();
    EXPECT_EQ(context().host_uuid, host_before);
}

// Writes another host's database into a synced folder, as that host would.
void write_peer(const fs::path& cloud, const std::string& json) {
    const fs::path dir = cloud / "QuillmateSync" / "hosts" / peer_host;
    fs::create_directories(dir);
    QuillmateFingerPrintMap finger_prints;
    auto model = model_from_json_string(json, std::make_shared<string_pool>(), finger_prints);
    ASSERT_TRUE(model) << json;
    db_handle db = create_empty_database(dir);
    db = setup_database_schema(std::move(db), false);
    db = save_model_to_database(*model, std::move(db));
    ASSERT_TRUE(db) << dir;
}

class SyncedSafetyTest : public DataSafetyTest {
  protected:
    void init_synced() {
        ASSERT_EQ(set_base_dirs(base.text(), false, false), 0);
        const std::string settings = fmt::format(
            R"({{"personal_synced_directories":[{{"uuid":"{}","timestamp":"{}","label":"Cloud",)"
            R"("synced_dir":"{}"}}]}})",
            synced_dir_uuid, early, cloud.path().string());
        ASSERT_EQ(update_synced_dirs_settings(settings), "");
    }
    fs::path peer_file() {
        return get_database_path(cloud.path() / "QuillmateSync" / "hosts" / peer_host);
    }
    fs::path owned_file() {
        return get_database_path(cloud.path() / "QuillmateSync" / "hosts" / host());
    }

    TempFolder cloud;
};

TEST_F(SyncedSafetyTest, DamagedPeerRecordIsSkippedAndTheOwnVersionKept) {
    init_synced();
    save(rule_json(1, "mine") + "," + rule_json(2, "also mine"));
    update_model(false);
    // The other host holds newer versions of rule 1 (damaged below) and 2,
    // and a rule 3 of its own.
    write_peer(cloud.path(), model_json(peer_host, rule_json(1, noise(5000, 3), later) + "," +
                                                       rule_json(2, "theirs", later) + "," +
                                                       rule_json(3, "new", later)));
    damage_longest_value(peer_file());

    ContextLogCapture log;
    EXPECT_TRUE(update_model(false));
    EXPECT_TRUE(log.contains("skipped QuillmateRule " + rule_uuid(1))) << log.text();
    EXPECT_EQ(find_and_expand("x ab1").text, "mine");
    EXPECT_EQ(find_and_expand("x ab2").text, "theirs");
    EXPECT_EQ(find_and_expand("x ab3").text, "new");
    const std::string report = get_diagnostic_info();
    EXPECT_NE(report.find("SKIPPED_PEER_RECORD	"), std::string::npos) << report;
    EXPECT_NE(report.find(rule_uuid(1)), std::string::npos) << report;
    const fs::path local = database_file();
    const fs::path owned = owned_file();
    shut_down();

    // Neither of this host's databases took the damaged version; the
    // intact one arrived in both.
    constexpr long long later_millis = 1748736000000LL;
    for (const fs::path& file : {local, owned}) {
        RawDatabase raw(file);
        EXPECT_EQ(raw.text(fmt::format(
                      "SELECT count(*) FROM rules WHERE abbreviation = 'ab1' AND timestamp = {};",
                      later_millis)),
                  "0")
            << file;
        EXPECT_EQ(raw.text(fmt::format(
                      "SELECT count(*) FROM rules WHERE abbreviation = 'ab2' AND timestamp = {};",
                      later_millis)),
                  "1")
            << file;
    }
}

TEST_F(SyncedSafetyTest, IdleHostWritesNothingAndAnswersNoChange) {
    init_synced();
    save(rule_json(1, "one"));
    write_peer(cloud.path(), model_json(peer_host, rule_json(2, "two", later)));
    EXPECT_TRUE(update_model(false));
    update_model(false);
    const auto local_time = fs::last_write_time(database_file());
    const auto owned_time = fs::last_write_time(owned_file());
    const std::string local_bytes = bytes_of(database_file());
    const std::string owned_bytes = bytes_of(owned_file());
    for (int poll = 0; poll < 5; ++poll) {
        SCOPED_TRACE(poll);
        // The other host (or its file-sync service) touches its file
        // without changing it, as hosts that moved the time on every pass
        // did.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        fs::last_write_time(peer_file(), fs::file_time_type::clock::now());
        EXPECT_TRUE(model_update_available());
        EXPECT_FALSE(update_model(false));
        EXPECT_FALSE(model_update_available());
        EXPECT_EQ(fs::last_write_time(database_file()), local_time);
        EXPECT_EQ(fs::last_write_time(owned_file()), owned_time);
    }
    EXPECT_EQ(bytes_of(database_file()), local_bytes);
    EXPECT_EQ(bytes_of(owned_file()), owned_bytes);
}

}  // namespace
}  // namespace quillmate::test
