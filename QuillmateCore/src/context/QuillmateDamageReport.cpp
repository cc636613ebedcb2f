#include "context/QuillmateDamageReport.h"

#include <set>
#include <string_view>

#include <fmt/format.h>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "context/QuillmateContextPaths.h"
#include "db/QuillmateDBBackgroundCheck.h"
#include "db/QuillmateDBRecordChecks.h"
#include "support/QuillmateError.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace internal {

namespace {

// "<UUID>\t<reason>" split at its first tab.
std::pair<std::string_view, std::string_view> split_note(std::string_view note) {
    const auto tab = note.find('\t');
    if (tab == std::string_view::npos) {
        return {std::string_view{}, note};
    }
    return {note.substr(0, tab), note.substr(tab + 1)};
}

}  // namespace

std::size_t rules_served_empty(const QuillmateContext& context, const std::string& path) {
    const auto refused = damaged_value_digests(path);
    if (refused.empty()) {
        return 0;
    }
    std::size_t count = 0;
    for (const auto& [uuid, rule] : context.model.rules) {
        if (!rule.deleted && refused.contains(rule.expansion_sha) &&
            !context.model.expansions.contains(rule.expansion_sha)) {
            ++count;
        }
    }
    return count;
}

boost::json::array damaged_databases_json(const QuillmateContext& context,
                                          const boost::json::storage_ptr& storage) {
    boost::json::array files(storage);
    const std::string backups = context.initialized
                                    ? quillmate_backups_path(context.local_directory).string()
                                    : std::string{};
    for (const damaged_database& damage : damaged_databases()) {
        if (damage.records == 0 && damage.values == 0 && damage.rebuilt_set_aside.empty() &&
            damage.unreadable_reason.empty()) {
            continue;
        }
        boost::json::object file(storage);
        file.emplace("path", damage.path);
        file.emplace("damaged_records", damage.records);
        file.emplace("damaged_values", damage.values);
        if (damage.values > 0) {
            // What the person misses is the rules that use a refused
            // expansion: a refused old version no rule uses loses nothing.
            file.emplace("damaged_value_rules", rules_served_empty(context, damage.path));
        }
        boost::json::array rules(storage);
        for (const std::string& note : damage.record_notes) {
            const auto [uuid, reason] = split_note(note);
            boost::json::object rule(storage);
            rule.emplace("uuid", uuid);
            rule.emplace("reason", reason);
            rules.push_back(std::move(rule));
        }
        file.emplace("damaged_rules", std::move(rules));
        file.emplace("kept_copy", damage.kept_copy);
        if (!damage.rebuilt_set_aside.empty()) {
            file.emplace("rebuilt_set_aside", damage.rebuilt_set_aside);
            file.emplace("rebuilt_witnessed", damage.rebuilt_witnessed);
        }
        if (!damage.records_by_table.empty()) {
            boost::json::object by_table(storage);
            for (const auto& [table, count] : damage.records_by_table) {
                by_table.emplace(table, count);
            }
            file.emplace("damaged_records_by_table", std::move(by_table));
        }
        if (!damage.unreadable_reason.empty()) {
            file.emplace("unreadable", damage.unreadable_reason);
            file.emplace("unreadable_records", damage.unreadable_records);
            boost::json::object by_table(storage);
            for (const auto& [table, count] : damage.unreadable_by_table) {
                by_table.emplace(table, count);
            }
            file.emplace("unreadable_by_table", std::move(by_table));
            file.emplace("unreadable_counted", damage.unreadable_counted);
        }
        file.emplace("backups", backups);
        files.push_back(std::move(file));
    }
    return files;
}

std::size_t damaged_record_rule_count() {
    std::size_t count = 0;
    for (const damaged_database& damage : damaged_databases()) {
        count += damage.record_notes.size();
    }
    return count;
}

void append_damaged_database_lines(std::string& out) {
    for (const damaged_database& damage : damaged_databases()) {
        for (const std::string& note : damage.record_notes) {
            const auto [uuid, reason] = split_note(note);
            out += fmt::format("DAMAGED_RULE\t{}\t{} ({})\n", uuid, reason, damage.path);
        }
    }
    for (const damaged_database& damage : damaged_databases()) {
        if (damage.records > 0) {
            out += fmt::format("DAMAGED_RECORDS\t{}\tcount={}\n", damage.path, damage.records);
        }
        if (damage.values > 0) {
            out += fmt::format("DAMAGED_VALUES\t{}\tcount={}\n", damage.path, damage.values);
        }
        if (!damage.kept_copy.empty()) {
            out += fmt::format("DAMAGED_COPY\t{}\t{}\n", damage.path, damage.kept_copy);
        }
        if (!damage.rebuilt_set_aside.empty()) {
            out += fmt::format("REBUILT_FROM_RECORDS\t{}\t{}\n", damage.path,
                               damage.rebuilt_set_aside);
        }
        if (!damage.unreadable_reason.empty()) {
            out += fmt::format("UNREADABLE\t{}\tmissing={}\t{}\n", damage.path,
                               damage.unreadable_records, damage.unreadable_reason);
        }
    }
}

}  // namespace internal

std::string get_damaged_databases() {
    const auto& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return std::string{not_initialized_message};
    }
    return boost::json::serialize(
        internal::damaged_databases_json(context, boost::json::storage_ptr{}));
}

void wait_for_start_check() {
    std::filesystem::path file;
    {
        auto& context = internal::current_context();
        const std::lock_guard lock(context.mutex);
        if (!context.initialized) {
            return;
        }
        file = get_database_path(
                   internal::quillmate_host_path(context.local_directory, context.host_uuid))
                   .lexically_normal();
    }
    internal::wait_for_background_check(file);
}

}  // namespace quillmate
