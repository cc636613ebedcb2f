#include "context/QuillmateContextHealth.h"

#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "context/QuillmateContext.h"
#include "context/QuillmateContextPaths.h"
#include "context/QuillmateDamageReport.h"
#include "db/QuillmateDBBackgroundCheck.h"
#include "db/QuillmateDBCheckStop.h"
#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBFileHealth.h"
#include "db/QuillmateDBRecordChecks.h"
#include "db/QuillmateDBWitness.h"
#include "support/QuillmateError.h"

namespace quillmate {

namespace {

using internal::QuillmateContext;

// What the account needs of the start, kept apart from the context so that
// it answers while a start or a save holds the context.
struct start_snapshot {
    std::mutex mutex;
    bool starting = false;
    bool initialized = false;
    std::filesystem::path local_file;
    QuillmateContext::refused_file refused;
    std::string refusal;
};

start_snapshot& snapshot() {
    static start_snapshot instance;
    return instance;
}

boost::json::object health_answer(std::string_view state, std::string_view path,
                                  std::string_view message) {
    boost::json::object answer;
    answer.emplace("state", state);
    answer.emplace("reason", "");
    answer.emplace("message", message);
    answer.emplace("path", path);
    return answer;
}

// The account of a damaged file: records shown missing or misread (rows
// its witnesses name that its tables lack, rows that fail their check; the
// proof counts both, a load the second), whether that is the whole loss,
// and the stored expansions refused.
void health_add_damage(boost::json::object& answer, const internal::damaged_database* damage) {
    answer["state"] = "damaged";
    answer.emplace("proven", false);
    std::map<std::string, std::size_t> by_table;
    bool counted = true;
    std::size_t values = 0;
    if (damage != nullptr) {
        if (!damage->unreadable_reason.empty()) {
            by_table = damage->unreadable_by_table;
            counted = damage->unreadable_counted;
        }
        // A load counts the rows it read that fail their check. A page
        // written over a table's page gives it rows that are no record of
        // it at all (an expansions leaf read as rules): where the proof
        // counted every table through a witness, each record lost or
        // misread is counted once there and those rows not at all, so the
        // load's count would name more rules missing than the lists lack.
        const bool proof_counted = !damage->unreadable_reason.empty() && damage->unreadable_counted;
        for (const auto& [table, count] : damage->records_by_table) {
            if (proof_counted) {
                break;
            }
            std::size_t& noted = by_table[table];
            noted = std::max(noted, count);
        }
        values = damage->values;
    }
    std::size_t missing = 0;
    boost::json::object tables;
    for (const auto& [table, count] : by_table) {
        missing += count;
        tables.emplace(table, count);
    }
    answer.emplace("missing_records", missing);
    answer.emplace("missing_by_table", std::move(tables));
    answer.emplace("missing_counted", counted);
    answer.emplace("damaged_values", values);
}

// What the person meets of the damage in the lists: live rules listed under
// no set (their set's record is missing or misread), and rules listed whose
// expansion is served empty.
void health_add_listed(boost::json::object& answer, const QuillmateContext& context,
                       const std::string& path) {
    std::size_t hidden = 0;
    for (const auto& [uuid, rule] : context.model.rules) {
        if (!rule.deleted && !context.model.sets.contains(rule.set_uuid())) {
            ++hidden;
        }
    }
    answer.emplace("hidden_rules", hidden);
    answer.emplace("served_empty_rules", internal::rules_served_empty(context, path));
}

std::optional<internal::damaged_database> health_damage_of(const std::filesystem::path& file) {
    const std::string key = file.lexically_normal().string();
    for (internal::damaged_database& damage : internal::damaged_databases()) {
        if (damage.path == key) {
            return std::move(damage);
        }
    }
    return std::nullopt;
}

// Before an initialisation: why the last one was refused.
std::string refused_start_health(const QuillmateContext::refused_file& refused,
                                 const std::string& refusal) {
    using kind = QuillmateContext::refused_file::kind;
    switch (refused.state) {
        case kind::not_usable: {
            boost::json::object answer = health_answer("not_usable", refused.path, refusal);
            answer["reason"] = internal::to_string(refused.reason);
            return boost::json::serialize(answer);
        }
        case kind::damaged: {
            boost::json::object answer = health_answer("damaged", refused.path, refusal);
            const auto damage = health_damage_of(refused.path);
            health_add_damage(answer, damage ? &*damage : nullptr);
            // Nothing of the file is listed: the loss is the whole file,
            // whatever of it a proof could count.
            answer["missing_counted"] = false;
            return boost::json::serialize(answer);
        }
        case kind::ending:
        case kind::none:
            break;
    }
    return boost::json::serialize(health_answer("none", refused.path, refusal));
}

std::filesystem::path health_local_file(const QuillmateContext& context) {
    return get_database_path(
        internal::quillmate_host_path(context.local_directory, context.host_uuid));
}

// A new profile's file holds a few pages; a larger one without sets is no
// new profile but a riddle, and is not taken for empty.
constexpr std::uintmax_t new_profile_size_limit = std::uintmax_t{8} << 20;

// Whether the file, read through its tables themselves, holds no set and
// no rule, and passes the full check.
bool file_holds_no_sets(const std::filesystem::path& file) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size >= new_profile_size_limit) {
        return false;
    }
    const db_handle db = internal::open_database_file_read_only(file);
    if (!db) {
        return false;
    }
    if (sqlite3_exec(db.get(), "BEGIN; SELECT count(*) FROM sqlite_schema;", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        sqlite3_exec(db.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
        return false;
    }
    bool empty = true;
    for (const char* sql : {"SELECT EXISTS (SELECT 1 FROM sets NOT INDEXED);",
                            "SELECT EXISTS (SELECT 1 FROM rules NOT INDEXED);"}) {
        sqlite3_stmt* raw = nullptr;
        const int prepared = sqlite3_prepare_v2(db.get(), sql, -1, &raw, nullptr);
        const internal::statement_handle statement{raw};
        if (prepared != SQLITE_OK || sqlite3_step(statement.get()) != SQLITE_ROW ||
            sqlite3_column_int(statement.get(), 0) != 0) {
            empty = false;
            break;
        }
    }
    // A file whose witness counts rows its tables no longer give is no new
    // profile either.
    const bool sound = empty && internal::full_check_database(db).has_value();
    sqlite3_exec(db.get(), "ROLLBACK;", nullptr, nullptr, nullptr);
    return empty && sound;
}

}  // namespace

std::string get_database_health(bool wait_for_check) {
    auto& context = internal::current_context();
    if (wait_for_check) {
        // A start under way ends first.
        const std::lock_guard lock(context.mutex);
    }
    std::filesystem::path file;
    {
        start_snapshot& start = snapshot();
        const std::lock_guard lock(start.mutex);
        if (start.starting) {
            // A start tried again while the file is out of reach (locked,
            // unreadable, not a file) keeps the last verdict until it has
            // its own: the account does not flip to "none" at every try.
            if (!start.initialized &&
                start.refused.state == QuillmateContext::refused_file::kind::not_usable) {
                return refused_start_health(start.refused, start.refusal);
            }
            return boost::json::serialize(
                health_answer("none", start.local_file.string(), "the start is under way"));
        }
        if (!start.initialized) {
            return refused_start_health(start.refused, start.refusal);
        }
        file = start.local_file;
    }
    if (wait_for_check) {
        wait_for_start_check();
    }
    // Now, without waiting for any lock: a file made unreadable, or put
    // out of reach, while the program runs.
    const internal::database_usability usability = internal::probe_database_file(file, false);
    if (!usability.usable()) {
        boost::json::object answer = health_answer("not_usable", file.string(), usability.message);
        answer["reason"] = internal::to_string(usability.reason);
        return boost::json::serialize(answer);
    }
    const auto damage = health_damage_of(file);
    if (damage &&
        (!damage->unreadable_reason.empty() || damage->records > 0 || damage->values > 0)) {
        std::string message = damage->unreadable_reason;
        if (message.empty()) {
            message = damage->records > 0 ? fmt::format("{} holds {} damaged records",
                                                        file.string(), damage->records)
                                          : fmt::format("{} holds {} damaged stored expansions",
                                                        file.string(), damage->values);
        }
        boost::json::object answer = health_answer("damaged", file.string(), message);
        health_add_damage(answer, &*damage);
        // The lists' counts go through every rule of the model, holding it
        // (tens of milliseconds on a base of 100,000 rules, more on a busy
        // machine): only for a caller that waits anyway. A quick look (a
        // program's status, asked on the thread that serves the person,
        // often) leaves them out.
        if (wait_for_check) {
            const std::lock_guard lock(context.mutex);
            if (context.initialized) {
                health_add_listed(answer, context, damage->path);
            }
        }
        return boost::json::serialize(answer);
    }
    const internal::background_check_verdict verdict = internal::background_check_verdict_of(file);
    const bool rebuilt = damage && !damage->rebuilt_set_aside.empty();
    if (verdict == internal::background_check_verdict::damaged && !rebuilt) {
        boost::json::object answer =
            health_answer("damaged", file.string(), fmt::format("{} is damaged", file.string()));
        health_add_damage(answer, nullptr);
        answer["missing_counted"] = false;
        return boost::json::serialize(answer);
    }
    const bool sound = verdict == internal::background_check_verdict::sound || rebuilt;
    boost::json::object answer = health_answer(
        sound ? "sound" : "unchecked", file.string(),
        sound ? std::string{}
              : fmt::format("{} has no verdict of its full check yet", file.string()));
    if (rebuilt) {
        answer.emplace("rebuilt_set_aside", damage->rebuilt_set_aside);
        answer.emplace("proven", true);
        // Every table matched the witness of its rows, kept outside their
        // own pages; without it, only as far as indexes and references reach.
        answer.emplace("witnessed", damage->rebuilt_witnessed);
    }
    return boost::json::serialize(answer);
}

int profile_is_new() {
    auto& context = internal::current_context();
    if (!context.initialized) {
        return -1;
    }
    if (context.demo_mode) {
        return 0;
    }
    std::filesystem::path file;
    {
        const std::lock_guard lock(context.mutex);
        if (!context.model.sets.empty() || !context.model.rules.empty()) {
            return 0;
        }
        file = health_local_file(context).lexically_normal();
    }
    const internal::database_usability usability = internal::probe_database_file(file);
    if (!usability.usable() || usability.missing || internal::damage_seen(file)) {
        return 0;
    }
    return file_holds_no_sets(file) ? 1 : 0;
}

namespace internal {

void note_start_begun() {
    start_snapshot& start = snapshot();
    const std::lock_guard lock(start.mutex);
    start.starting = true;
}

void note_start_ended(bool initialized, const std::filesystem::path& local_file) {
    const QuillmateContext& context = current_context();
    start_snapshot& start = snapshot();
    const std::lock_guard lock(start.mutex);
    start.starting = false;
    start.initialized = initialized;
    start.local_file = local_file.lexically_normal();
    start.refused = context.init_refused_file;
    start.refusal = context.init_refusal;
}

void note_shut_down() {
    start_snapshot& start = snapshot();
    const std::lock_guard lock(start.mutex);
    start.initialized = false;
    start.refused = {};
    start.refusal.clear();
}

}  // namespace internal

}  // namespace quillmate
