// The rule database's file as a class, through the start itself (the C
// interface the application calls): a small home damaged in every shape the
// damage generator makes (the generator itself runs), by one to three random
// pages at once (the seed is in the case's name), a named pipe
// as the file or as its journal, a file the user may not read and one
// another connection holds locked. One table of cases; each asserts that
//   - nothing blocks (a watchdog ends the process on a case that hangs);
//   - no rule is lost unnamed: every rule of the base is listed exactly as
//     it was (whole rule), or the health says the file is damaged and not
//     proven, with at least as many records missing as the listing lacks;
//   - a file not usable now is never called damaged, rebuilt, set aside or
//     replaced by a backup, and all its rules come back once the cause is gone;
//   - the damaged file is either left byte for byte or kept aside byte for
//     byte beside a rebuilt file that holds every row;
//   - the profile is never taken for new (no first sets are made).
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/json.hpp>

#include "../common/PageDamage.h"
#include "../common/RunProgram.h"
#include "quillmate/QuillmateCoreWrapper.h"
#include "quillmate/quillmate.h"

extern char** environ;

namespace quillmate::test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using Wrapper = QuillmateCoreWrapper;

constexpr long long health_page_size = 4096;

std::string health_read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void health_write(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void health_patch(const fs::path& file, long long offset, const std::string& bytes) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(offset);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A connection of SQLite alone, as another program has it.
struct HealthRaw {
    explicit HealthRaw(const fs::path& file, int flags = SQLITE_OPEN_READONLY) {
        sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    }
    ~HealthRaw() { sqlite3_close(db); }
    HealthRaw(const HealthRaw&) = delete;
    HealthRaw& operator=(const HealthRaw&) = delete;

    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
        while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
                row.push_back(
                    std::to_string(sqlite3_column_type(statement, i)) + ":" +
                    std::string(bytes != nullptr ? bytes : "",
                                static_cast<std::size_t>(sqlite3_column_bytes(statement, i))));
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(statement);
        return out;
    }
    long long number(const std::string& sql) {
        const auto found = rows(sql);
        return found.empty() || found[0].empty() ? -1 : std::stoll(found[0][0].substr(2));
    }

    sqlite3* db = nullptr;
};

// Every row of every table, as typed values, sorted: the whole file.
std::vector<std::string> health_every_row(const fs::path& file) {
    HealthRaw raw(file);
    std::vector<std::string> rows;
    for (const auto& table :
         raw.rows("SELECT name FROM sqlite_schema WHERE type = 'table' AND name <> "
                  "'table_witness' ORDER BY name;")) {
        const std::string name = table[0].substr(2);
        for (const auto& row : raw.rows("SELECT * FROM \"" + name + "\" NOT INDEXED;")) {
            std::string text = name;
            for (const std::string& value : row) {
                text += '|' + std::to_string(value.size()) + ':' + value;
            }
            rows.push_back(std::move(text));
        }
    }
    std::ranges::sort(rows);
    return rows;
}

long long health_root_of(const fs::path& file, const std::string& name) {
    HealthRaw raw(file);
    return raw.number(fmt::format("SELECT rootpage FROM sqlite_schema WHERE name = '{}';", name));
}

// The damage the program's files met, made by the hostile inputs' own
// generator (tests/data/db/mk_db_damage.py, kept as it came) with Debian's
// Python: `damage` is one of its names.
std::string damage_by_generator(const fs::path& file, const std::string& damage) {
    const fs::path generator = fs::path{QM_TEST_DATA_DIR} / "db" / "mk_db_damage.py";
    const fs::path said = file.parent_path().parent_path() / "generator-said.txt";
    EXPECT_EQ(run_program({"/usr/bin/python3", generator.string(), damage, file.string()}, said), 0)
        << "mk_db_damage.py " << damage << " failed: " << health_read(said);
    fs::remove(said);
    return {};
}

// The first leaf of the stored expansions written over the last leaf of the
// rules, one misplaced 4 KB write: the rules table then gives rows that are
// no rule (expansions read as rules), with the rowids of rules it still
// holds. Each lost rule is counted once; the foreign rows, and the sound
// rules that share a rowid with one, are not counted as rules missing.
std::string expansions_leaf_over_rules_leaf(const fs::path& file) {
    std::vector<long long> rules;
    std::vector<long long> expansions;
    {
        HealthRaw raw(file);
        for (const auto& [table, pages] :
             {std::pair{"rules", &rules}, std::pair{"expansion_blobs", &expansions}}) {
            for (const auto& row :
                 raw.rows(fmt::format("SELECT pageno FROM dbstat WHERE name = '{}' AND pagetype = "
                                      "'leaf' ORDER BY pageno;",
                                      table))) {
                pages->push_back(std::stoll(row[0].substr(2)));
            }
        }
    }
    EXPECT_GE(rules.size(), 2u) << "the base's rules fill more than one leaf";
    EXPECT_FALSE(expansions.empty());
    if (rules.size() < 2 || expansions.empty()) {
        return {};
    }
    const std::string bytes = health_read(file);
    health_patch(file, (rules.back() - 1) * health_page_size,
                 bytes.substr(static_cast<std::size_t>((expansions.front() - 1) * health_page_size),
                              health_page_size));
    return fmt::format("page {} over {}", expansions.front(), rules.back());
}

// A named pipe as the file's journal beside a sound file.
void pipe_as_journal(const fs::path& file) {
    ASSERT_EQ(::mkfifo((file.string() + "-journal").c_str(), 0600), 0);
}

// One to three random pages at once, as the seed makes them.
std::string damage_pages(const fs::path& file, unsigned seed) {
    std::string bytes = health_read(file);
    const page_damage_plan plan = random_page_damage(bytes, seed);
    apply_page_damage(bytes, plan);
    health_write(file, bytes);
    return plan.description;
}

// Ends the process when a case does not end: a start that blocks is the
// fault this catches, and the name says which case it was.
class Watchdog {
  public:
    explicit Watchdog(std::string name) : name_(std::move(name)) {
        thread_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (!done_.wait_for(lock, std::chrono::seconds(120), [this] { return ended_; })) {
                std::fprintf(stderr, "case \"%s\" blocked: no answer within 120 s\n",
                             name_.c_str());
                std::_Exit(3);
            }
        });
    }
    ~Watchdog() {
        {
            const std::lock_guard lock(mutex_);
            ended_ = true;
        }
        done_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    std::string name_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool ended_ = false;
    std::thread thread_;
};

// What a start made of a home: its answer, the health, the sets and rules
// listed (each rule as its whole JSON, by UUID), whether the profile
// counts as new.
struct StartAnswer {
    int started = -1;
    json::object health;
    std::map<std::string, json::value> sets;
    std::map<std::string, json::value> rules;
    int profile_new = -1;
};

std::map<std::string, json::value> health_by_uuid(const json::array& records) {
    std::map<std::string, json::value> by_uuid;
    for (const json::value& record : records) {
        json::object object = record.as_object();
        // Counts follow from the rules, compared one by one; a rule's state
        // (active, overridden by a longer one) from the rules beside it.
        object.erase("rules_count");
        object.erase("deleted_rules_count");
        object.erase("states");
        by_uuid.emplace(json::value_to<std::string>(object.at("uuid")), std::move(object));
    }
    return by_uuid;
}

StartAnswer start_on(const fs::path& home) {
    StartAnswer answer;
    answer.started = Wrapper::setQuillmateLocalBaseDir(home.string());
    if (auto health = Wrapper::databaseHealth(true); health && health->is_object()) {
        answer.health = health->as_object();
    }
    if (answer.started == 0) {
        answer.profile_new = Wrapper::profileIsNew();
        const auto sets = Wrapper::allQuillmateSetsIncludeDeleted(true);
        if (sets && sets->is_object()) {
            for (const char* kind : {"local_sets", "personal_sets", "team_sets"}) {
                if (const auto* list = sets->as_object().if_contains(kind);
                    list && list->is_array()) {
                    for (auto& [uuid, set] : health_by_uuid(list->as_array())) {
                        answer.sets.emplace(uuid, set);
                        const auto rules = Wrapper::rulesInSetInRangeIncludeDeleted(
                            uuid, QuillmateRange{0, 100000}, true);
                        if (rules && rules->is_array()) {
                            answer.rules.merge(health_by_uuid(rules->as_array()));
                        }
                    }
                }
            }
        }
    }
    Wrapper::shutDownQuillmate();
    return answer;
}

std::string health_text(const json::object& health, const char* key) {
    const auto* value = health.if_contains(key);
    return value != nullptr && value->is_string() ? std::string(value->as_string()) : std::string{};
}

long long health_number(const json::object& health, const char* key) {
    const auto* value = health.if_contains(key);
    return value != nullptr && value->is_number() ? value->to_number<long long>() : 0;
}

bool health_flag(const json::object& health, const char* key) {
    const auto* value = health.if_contains(key);
    return value != nullptr && value->is_bool() && value->as_bool();
}

// What a case is to end in beyond the class's rules; most are free to end
// either way the class allows.
enum class Expect { any, rebuilt, damaged, not_usable };

struct HealthCase {
    std::string name;
    std::function<std::string(const fs::path& file)> damage;  // says what it did
    Expect expect = Expect::any;
    std::string reason = {};  // for not_usable
    // Damaged with a witness read whole (an index naming every row): the
    // loss must be counted, not called unknown.
    bool counted = false;
    // Damage that leaves most rules readable: the start goes on with them.
    bool lists_rules = false;
};

class DatabaseHealthClassTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        base_ = new Base();
        base_->make();
    }
    static void TearDownTestSuite() {
        delete base_;
        base_ = nullptr;
    }

    // The base home: three sets of rules with every kind of option, flag and
    // rank, a deleted rule, settings, and a backup to restore from.
    struct Base {
        fs::path root;
        fs::path home;
        std::string host;
        StartAnswer clean;
        std::vector<std::string> rows;
        // The file as it was one change earlier: its pages are what a write
        // lost on the way to the disk leaves in place of the newer ones.
        std::string older;

        Base() {
            std::string pattern = (fs::temp_directory_path() / "qm-health-XXXXXX").string();
            root = ::mkdtemp(pattern.data());
            home = root / "base";
            fs::create_directories(home);
        }
        ~Base() {
            std::error_code ec;
            fs::remove_all(root, ec);
        }

        void make() {
            ASSERT_EQ(Wrapper::setQuillmateLocalBaseDir(home.string()), 0);
            host = Wrapper::localHostUUID();
            std::string sets;
            const char* options[] = {R"(["case_match","expand_on_match"])",
                                     R"(["case_ignore","expand_at_word_break","chain_next"])",
                                     R"(["case_apply","chain_previous_next"])"};
            for (int s = 0; s < 3; ++s) {
                std::string rules;
                for (int r = 0; r < 24; ++r) {
                    const int n = s * 100 + r;
                    rules += fmt::format(
                        R"({}{{"uuid":"5b000000-0000-4000-8000-{:012d}","timestamp":"2025-03-0{}T10:00:00.{:03d}Z",)"
                        R"("abbreviation":"{}{}","abbreviation_type":"text/plain","expansion_type":"text/plain",)"
                        R"("rank":{},"options":{},"enabled":{},"deleted":{},)"
                        R"("expansion":"Expansion {} of set {}: {}"}})",
                        r == 0 ? "" : ",", n, 1 + s, r, n == 117 ? "xa" : "ab", n == 117 ? 17 : n,
                        r % 5 == 0 ? 1.5 + r : 0.0, options[(s + r) % 3],
                        r % 7 == 3 ? "false" : "true", n == 222 ? "true" : "false", n, s,
                        std::string(static_cast<std::size_t>(20 + (n * 37) % 300), 'a' + n % 26));
                }
                sets += fmt::format(
                    R"({}{{"uuid":"5a000000-0000-4000-8000-{:012d}","name":"Set {}","timestamp":"2025-03-0{}T09:00:00.000Z",)"
                    R"("rule_type":"abbreviation_rules","purpose":"shortcut_expansion","rank":{},)"
                    R"("options":["case_ignore","expand_at_word_break"],"enabled":true,"rules":[{}]}})",
                    s == 0 ? "" : ",", s, s, 1 + s, s + 1, rules);
            }
            const std::string model = fmt::format(
                R"({{"timestamp":"2025-03-01T00:00:00.000Z","host_uuid":"{}","sets":[{}]}})", host,
                sets);
            const auto saved = Wrapper::saveQuillmateModel(model);
            ASSERT_TRUE(saved && saved->starts_with("{")) << saved.value_or("no answer");
            ASSERT_EQ(update_local_settings(R"({"theme":"dark","volume":7,"recent":["a","b"]})"),
                      3);
            ASSERT_EQ(force_backup_local_quillmate_database(), 1);
            Wrapper::shutDownQuillmate();
            older = health_read(file_of(home));
            ASSERT_EQ(Wrapper::setQuillmateLocalBaseDir(home.string()), 0);
            ASSERT_EQ(update_local_settings(R"({"theme":"light","volume":3,"recent":["c"]})"), 3);
            Wrapper::shutDownQuillmate();
            clean = start_on(home);
            ASSERT_EQ(clean.started, 0);
            ASSERT_EQ(clean.rules.size(), 72u);
            ASSERT_EQ(clean.sets.size(), 3u);
            ASSERT_EQ(health_text(clean.health, "state"), "sound") << json::serialize(clean.health);
            rows = health_every_row(file_of(home));
        }

        fs::path file_of(const fs::path& some_home) const {
            return some_home / "AppData" / "hosts" / host / "sets.qmdb";
        }
    };

    // A copy of the base home for one case.
    fs::path case_home(const std::string& name) {
        const fs::path home = base_->root / fmt::format("case-{}", ++cases_);
        fs::copy(base_->home, home, fs::copy_options::recursive);
        (void)name;
        return home;
    }

    // The files beside the database that only a rebuild, a restore or a
    // kept copy would leave.
    static std::vector<std::string> left_beside(const fs::path& file) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name != "sets.qmdb" && name != "sets.qmdb-journal") {
                names.push_back(name);
            }
        }
        std::ranges::sort(names);
        return names;
    }

    // The class's rules for one damaged (or not) file.
    void check_case(const HealthCase& c) {
        const fs::path home = case_home(c.name);
        const fs::path file = base_->file_of(home);
        const std::string did = c.damage(file);
        SCOPED_TRACE(c.name + (did.empty() ? "" : " (" + did + ")"));
        const bool regular = fs::is_regular_file(fs::symlink_status(file));
        const std::string damaged_bytes = regular ? health_read(file) : std::string{};

        StartAnswer answer;
        {
            const Watchdog watchdog{c.name + " " + did};
            answer = start_on(home);
        }
        const std::string state = health_text(answer.health, "state");
        const std::string health = json::serialize(answer.health);
        EXPECT_NE(answer.profile_new, 1) << "a profile that has sets is never new";
        EXPECT_TRUE(state == "sound" || state == "unchecked" || state == "damaged" ||
                    state == "not_usable")
            << health;

        const std::vector<std::string> beside = left_beside(file);
        std::vector<std::string> set_aside;
        for (const std::string& name : beside) {
            if (name.starts_with("sets.qmdb.set-aside-")) {
                set_aside.push_back(name);
            }
        }
        if (state == "not_usable") {
            EXPECT_EQ(answer.started, -1);
            EXPECT_TRUE(beside.empty()) << "nothing is set aside, rebuilt or restored: "
                                        << fmt::format("{}", fmt::join(beside, ", "));
            if (regular) {
                EXPECT_EQ(health_read(file), damaged_bytes) << "the file stays as it is";
            }
            EXPECT_EQ(Wrapper::restoreNewestBackup(home.string())->find("restored_from"),
                      std::string::npos)
                << "no backup is put in place of a file that is not damaged";
            if (!c.reason.empty()) {
                EXPECT_EQ(health_text(answer.health, "reason"), c.reason) << health;
            }
            EXPECT_EQ(c.expect, Expect::not_usable) << health;
            return;
        }
        EXPECT_NE(c.expect, Expect::not_usable) << health;

        // Rules listed differently from the base, and rules not listed. A
        // rule may be served without its expansion (a stored value that
        // cannot be read), never with any other field other than stored.
        std::size_t missing = 0;
        std::size_t missing_deleted = 0;
        std::size_t served_empty = 0;
        for (const auto& [uuid, rule] : base_->clean.rules) {
            const auto found = answer.rules.find(uuid);
            if (found == answer.rules.end()) {
                ++missing;
                missing_deleted += rule.as_object().at("deleted").as_bool() ? 1 : 0;
                continue;
            }
            if (found->second == rule) {
                continue;
            }
            std::string keys;
            bool only_expansion = true;
            for (const auto& [key, value] : rule.as_object()) {
                const auto* now = found->second.as_object().if_contains(key);
                if (now == nullptr || *now != value) {
                    keys += std::string(key) + "=" + json::serialize(value) + " now " +
                            (now != nullptr ? json::serialize(*now) : std::string("none")) + "; ";
                    only_expansion = only_expansion && now == nullptr &&
                                     (key == "expansion" || key == "expansion_encoding");
                }
            }
            if (only_expansion) {
                ++served_empty;
            } else {
                ADD_FAILURE() << "rule " << uuid << " listed other than stored: " << keys;
            }
        }
        for (const auto& [uuid, rule] : answer.rules) {
            EXPECT_TRUE(base_->clean.rules.contains(uuid)) << "a rule nobody stored is listed";
        }
        for (const auto& [uuid, set] : answer.sets) {
            EXPECT_TRUE(base_->clean.sets.contains(uuid)) << "a set nobody stored is listed";
        }

        if (c.lists_rules) {
            EXPECT_EQ(answer.started, 0) << health;
            EXPECT_GT(answer.rules.size(), base_->clean.rules.size() / 2) << health;
        }
        if (state == "damaged") {
            EXPECT_FALSE(health_flag(answer.health, "proven")) << health;
            EXPECT_TRUE(set_aside.empty()) << "an unproven file is not replaced";
            if (regular && answer.started == 0) {
                EXPECT_EQ(health_read(file), damaged_bytes) << "the damaged file stays as it is";
            }
            if (c.counted) {
                EXPECT_TRUE(health_flag(answer.health, "missing_counted")) << health;
            }
            if (health_flag(answer.health, "missing_counted")) {
                // Counted as the person meets them: the rules lost or
                // misread, and the live rules listed under no set (a
                // deleted rule of a lost set is not shown anyway).
                const auto* by_table = answer.health.if_contains("missing_by_table");
                const long long rules = by_table != nullptr && by_table->is_object()
                                            ? health_number(by_table->as_object(), "rules")
                                            : 0;
                const auto counted =
                    static_cast<std::size_t>(rules + health_number(answer.health, "hidden_rules"));
                EXPECT_GE(counted, missing - missing_deleted)
                    << "the rules missing from the listing are counted: " << health;
                EXPECT_LE(counted, missing)
                    << "no more rules are counted than are missing: " << health;
            }
            EXPECT_GE(static_cast<std::size_t>(health_number(answer.health, "served_empty_rules")),
                      served_empty)
                << "every rule served empty is counted: " << health;
            EXPECT_NE(c.expect, Expect::rebuilt) << health;
            return;
        }
        // Sound or not yet judged: nothing may be missing or misread.
        EXPECT_EQ(answer.started, 0) << health;
        EXPECT_EQ(missing, 0u) << "rules lost with no word: " << health;
        EXPECT_EQ(served_empty, 0u) << "rules served empty with no word: " << health;
        EXPECT_EQ(answer.sets.size(), base_->clean.sets.size());
        EXPECT_NE(c.expect, Expect::damaged) << health;
        if (!set_aside.empty()) {
            EXPECT_FALSE(health_text(answer.health, "rebuilt_set_aside").empty()) << health;
            EXPECT_EQ(health_read(file.parent_path() / set_aside.front()), damaged_bytes)
                << "the damaged file is kept aside byte for byte";
            EXPECT_EQ(health_every_row(file), base_->rows) << "the rebuilt file holds every row";
        } else {
            EXPECT_NE(c.expect, Expect::rebuilt) << health;
        }
    }

    static inline Base* base_ = nullptr;
    static inline int cases_ = 0;
};

TEST_F(DatabaseHealthClassTest, EveryDamageEndsInTheWholeListOrANamedLossAndNothingBlocks) {
    std::vector<HealthCase> cases;
    const auto named = [](std::string name) {
        return [name](const fs::path& file) { return damage_by_generator(file, name); };
    };
    for (const char* name : {"truncate_last_page", "truncate_unaligned", "zero_length",
                             "wrong_magic", "flip_blob_pages", "rules_leaf_over_blobs",
                             "text_edited_in_place", "freelist_pointer_huge"}) {
        cases.push_back({name, named(name), Expect::any});
    }
    // The damage of the last round, each with the end it must have: an
    // emptied index is mended with every row kept; an emptied table whose
    // index is whole is not proven, and its index counts the loss; a table
    // whose only witness is damaged too is not proven; a pipe is no file.
    cases.push_back({"sets_index_emptied", named("sets_index_emptied"), Expect::rebuilt, ""});
    cases.push_back({"rules_root_emptied", named("rules_root_emptied"), Expect::damaged, "", true});
    cases.push_back({"rules_root_and_index", named("rules_root_and_index"), Expect::damaged, ""});
    cases.push_back({"expansions_leaf_over_rules_leaf", expansions_leaf_over_rules_leaf,
                     Expect::damaged, "", true});
    // A page the table cannot read as its last leaf: the rules before it
    // are listed, and the ones on it counted through the intact index.
    cases.push_back({"schema_over_last_rules_leaf", named("schema_over_last_rules_leaf"),
                     Expect::damaged, "", true, true});
    cases.push_back({"fifo", named("fifo"), Expect::not_usable, "not_regular_file"});
    cases.push_back({"fifo_journal",
                     [](const fs::path& file) {
                         pipe_as_journal(file);
                         return std::string{};
                     },
                     Expect::not_usable, "not_regular_file"});
    // QM_HEALTH_SEEDS=<n> runs the random cases 1 to n, for a longer search
    // by hand; <a>-<b> those from a to b (one that failed: <a>-<a>).
    unsigned first = 1;
    unsigned last = 40;
    if (const char* asked = std::getenv("QM_HEALTH_SEEDS")) {
        char* end = nullptr;
        last = static_cast<unsigned>(std::strtoul(asked, &end, 10));
        if (*end == '-') {
            first = last;
            last = static_cast<unsigned>(std::strtoul(end + 1, nullptr, 10));
        }
    }
    for (unsigned seed = first; seed <= last; ++seed) {
        cases.push_back({fmt::format("pages seed {}", seed),
                         [seed](const fs::path& file) { return damage_pages(file, seed); },
                         Expect::any, ""});
    }
    // QM_HEALTH_OLDER_SEEDS=<a>-<b> adds cases that copy one to three pages
    // of the file as it was one change earlier over the same pages (writes
    // lost on the way to the disk), for a search by hand.
    if (const char* asked = std::getenv("QM_HEALTH_OLDER_SEEDS")) {
        char* end = nullptr;
        const auto from = static_cast<unsigned>(std::strtoul(asked, &end, 10));
        const auto to =
            *end == '-' ? static_cast<unsigned>(std::strtoul(end + 1, nullptr, 10)) : from;
        for (unsigned seed = from; seed <= to; ++seed) {
            cases.push_back(
                {fmt::format("older pages seed {}", seed),
                 [seed](const fs::path& file) {
                     std::string bytes = health_read(file);
                     const std::string& older = base_->older;
                     std::mt19937 pick(seed);
                     // The pages the change wrote: the others are the same
                     // in both.
                     std::vector<long long> changed;
                     const auto pages = static_cast<long long>(
                         std::min(bytes.size(), older.size()) / health_page_size);
                     for (long long page = 1; page <= pages; ++page) {
                         const auto at = static_cast<std::size_t>((page - 1) * health_page_size);
                         if (bytes.compare(at, health_page_size, older, at, health_page_size) !=
                             0) {
                             changed.push_back(page);
                         }
                     }
                     std::string did;
                     for (int i = 1 + static_cast<int>(pick() % 3); i > 0 && !changed.empty();
                          --i) {
                         const long long page = changed[pick() % changed.size()];
                         const auto at = static_cast<std::size_t>((page - 1) * health_page_size);
                         bytes.replace(at, health_page_size, older, at, health_page_size);
                         did += fmt::format("{}page {} (of {} changed) from the older copy",
                                            did.empty() ? "" : ", ", page, changed.size());
                     }
                     health_write(file, bytes);
                     return did;
                 },
                 Expect::any, ""});
        }
    }
    for (const HealthCase& c : cases) {
        check_case(c);
    }
}

// Another program holds the file locked past the start's bounded wait: the
// start is refused as "in use" (not damaged, nothing replaced), and the same
// start works with every rule once the lock is gone.
TEST_F(DatabaseHealthClassTest, ALockedFileIsInUseAndLoadsWholeOnceFree) {
    const fs::path home = case_home("locked");
    const fs::path file = base_->file_of(home);
    {
        HealthRaw other(file, SQLITE_OPEN_READWRITE);
        ASSERT_EQ(sqlite3_exec(other.db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
        Wrapper::setLockWaitOfThisThread(50);
        StartAnswer answer;
        {
            const Watchdog watchdog{"locked"};
            answer = start_on(home);
        }
        Wrapper::setLockWaitOfThisThread(-1);
        EXPECT_EQ(answer.started, -1);
        EXPECT_EQ(health_text(answer.health, "state"), "not_usable")
            << json::serialize(answer.health);
        EXPECT_EQ(health_text(answer.health, "reason"), "in_use");
        EXPECT_TRUE(left_beside(file).empty());
        sqlite3_exec(other.db, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
    const StartAnswer freed = start_on(home);
    EXPECT_EQ(freed.started, 0);
    EXPECT_EQ(freed.rules, base_->clean.rules);
    EXPECT_NE(freed.profile_new, 1);
}

// The program tries a start again while another program holds the file:
// the account keeps telling "in use" through the try, never "none".
TEST_F(DatabaseHealthClassTest, ALockedFileStaysInUseInTheAccountWhileTheStartIsTriedAgain) {
    const fs::path home = case_home("locked, tried again");
    const fs::path file = base_->file_of(home);
    HealthRaw other(file, SQLITE_OPEN_READWRITE);
    ASSERT_EQ(sqlite3_exec(other.db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto start = [&home] {
        Wrapper::setLockWaitOfThisThread(300);
        const int started = Wrapper::setQuillmateLocalBaseDir(home.string());
        Wrapper::setLockWaitOfThisThread(-1);
        return started;
    };
    ASSERT_EQ(start(), -1);
    std::atomic<bool> tried{false};
    std::thread again([&] {
        EXPECT_EQ(start(), -1);
        tried = true;
    });
    std::set<std::string> told;
    while (!tried) {
        if (auto health = Wrapper::databaseHealth(false); health && health->is_object()) {
            told.insert(health_text(health->as_object(), "state"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    again.join();
    EXPECT_EQ(told, std::set<std::string>{"not_usable"});
    sqlite3_exec(other.db, "ROLLBACK;", nullptr, nullptr, nullptr);
    Wrapper::shutDownQuillmate();
}

// A pipe as the journal beside a sound file: refused without blocking;
// once the pipe is gone, every rule loads.
TEST_F(DatabaseHealthClassTest, APipeBesideASoundFileKeepsItsRules) {
    const fs::path home = case_home("pipe journal");
    const fs::path file = base_->file_of(home);
    pipe_as_journal(file);
    const std::string bytes = health_read(file);
    {
        const Watchdog watchdog{"pipe journal"};
        const StartAnswer answer = start_on(home);
        EXPECT_EQ(answer.started, -1);
        EXPECT_EQ(health_text(answer.health, "reason"), "not_regular_file");
    }
    EXPECT_EQ(health_read(file), bytes);
    fs::remove(file.string() + "-journal");
    EXPECT_EQ(start_on(home).rules, base_->clean.rules);
}

// First sets are made only into a profile whose file provably holds none:
// read through its tables themselves and found sound. A file whose tables
// lost their rows to damage is no new profile, nor is demo mode's model.
TEST_F(DatabaseHealthClassTest, OnlyAProvablyEmptyProfileIsNew) {
    const fs::path fresh = base_->root / "fresh";
    fs::create_directories(fresh);
    ASSERT_EQ(Wrapper::setQuillmateLocalBaseDir(fresh.string()), 0);
    EXPECT_EQ(Wrapper::profileIsNew(), 1);
    Wrapper::setQuillmateDemoMode(true);
    EXPECT_EQ(Wrapper::profileIsNew(), 0) << "demo mode's sets are not the profile's";
    Wrapper::setQuillmateDemoMode(false);
    Wrapper::shutDownQuillmate();

    const fs::path home = case_home("emptied tables");
    const fs::path file = base_->file_of(home);
    for (const char* table : {"rules", "sets"}) {
        const long long root = health_root_of(file, table);
        std::string empty(health_page_size, '\0');
        empty[0] = '\x0D';
        empty[5] = '\x10';
        health_patch(file, (root - 1) * health_page_size, empty);
    }
    const StartAnswer answer = start_on(home);
    EXPECT_TRUE(answer.rules.empty());
    EXPECT_EQ(answer.profile_new, 0) << json::serialize(answer.health);
    EXPECT_EQ(health_text(answer.health, "state"), "damaged") << json::serialize(answer.health);
}

// A stored expansion whose record claims a size it cannot hold (1.8 TB for
// a few bytes): the size told beforehand stays within what its data can
// expand to, and the data itself is served whole.
TEST_F(DatabaseHealthClassTest, ALyingSizeIsToldNoLargerThanTheRecordCanHold) {
    const fs::path home = case_home("lying size");
    const fs::path file = base_->file_of(home);
    std::string sha;
    long long stored = 0;
    {
        HealthRaw raw(file, SQLITE_OPEN_READWRITE);
        const auto row =
            raw.rows("SELECT lower(hex(sha)), length(data) FROM expansion_blobs LIMIT 1;");
        ASSERT_FALSE(row.empty());
        sha = "sha256:" + row[0][0].substr(2);
        stored = std::stoll(row[0][1].substr(2));
        ASSERT_EQ(sqlite3_exec(raw.db, "UPDATE expansion_blobs SET size = 1800000000000;", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
    }
    ASSERT_EQ(Wrapper::setQuillmateLocalBaseDir(home.string()), 0);
    const std::size_t told = get_blob_data_size(sha.c_str());
    EXPECT_GT(told, 0u);
    EXPECT_LE(told, static_cast<std::size_t>(stored + 64) * 32768u);
    const auto data = Wrapper::getBlobData(sha);
    ASSERT_TRUE(data.has_value());
    EXPECT_TRUE(std::string(data->begin(), data->end()).starts_with("Expansion "));
    Wrapper::shutDownQuillmate();
}

// The part of a start that runs as another user: the file is the only
// thing that user may not read (a test running as root drops to "nobody",
// for whom a file without read permission is unreadable).
TEST(DatabaseHealthUnreadableChild, StartsAsTold) {
    const char* home = std::getenv("QM_HEALTH_UNREADABLE_HOME");
    const char* result = std::getenv("QM_HEALTH_RESULT");
    if (home == nullptr || result == nullptr) {
        GTEST_SKIP() << "runs only as the child of the unreadable-file test";
    }
    if (::geteuid() == 0) {
        ASSERT_EQ(::setgroups(0, nullptr), 0);
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
    }
    const Watchdog watchdog{"unreadable"};
    const StartAnswer answer = start_on(home);
    json::object out = answer.health;
    out["started"] = answer.started;
    out["restore"] = Wrapper::restoreNewestBackup(home).value_or("");
    health_write(result, json::serialize(out));
}

TEST_F(DatabaseHealthClassTest, AFileTheUserMayNotReadIsNotDamaged) {
    const fs::path home = case_home("unreadable");
    const fs::path file = base_->file_of(home);
    const std::string bytes = health_read(file);
    const fs::path result = base_->root / "unreadable-result.json";
    // Everything of the home is the child's to use but the file itself.
    for (fs::path folder = base_->root; !folder.empty() && folder != folder.root_path();
         folder = folder.parent_path()) {
        fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
    }
    fs::permissions(base_->root, fs::perms::all);
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        fs::permissions(entry.path(), fs::perms::all);
    }
    fs::permissions(home, fs::perms::all);
    fs::permissions(file, fs::perms::none);

    std::vector<std::string> args = {"/proc/self/exe",
                                     "--gtest_filter=DatabaseHealthUnreadableChild.StartsAsTold"};
    std::vector<std::string> environment = {"QM_HEALTH_UNREADABLE_HOME=" + home.string(),
                                            "QM_HEALTH_RESULT=" + result.string()};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        environment.emplace_back(*variable);
    }
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child start failed";
    const json::object answer = json::parse(health_read(result)).as_object();
    EXPECT_EQ(answer.at("started").as_int64(), -1);
    EXPECT_EQ(health_text(answer, "state"), "not_usable") << json::serialize(answer);
    EXPECT_EQ(health_text(answer, "reason"), "permission");
    EXPECT_EQ(health_text(answer, "restore").find("restored_from"), std::string::npos);
    EXPECT_TRUE(left_beside(file).empty());

    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(health_read(file), bytes);
    EXPECT_EQ(start_on(home).rules, base_->clean.rules);
}

}  // namespace
}  // namespace quillmate::test
