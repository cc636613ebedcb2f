#include "context/QuillmateContextDemo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "context/QuillmateContext.h"
#include "context/QuillmateContextInit.h"
#include "context/QuillmateContextLoad.h"
#include "context/QuillmateContextSave.h"
#include "context/QuillmateContextStats.h"
#include "context/QuillmateDamageReport.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelMerge.h"
#include "model/QuillmateUUIDs.h"
#include "support/DateTime.h"
#include "support/QuillmateError.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace {

using internal::QuillmateContext;

void append_database_line(std::string& out, std::string_view prefix,
                          const QuillmateDatabaseInfo& info) {
    out += fmt::format("{}\t{}\tschema={}\tmodified={}\tpath={}", prefix, uuid_to_string(info.uuid),
                       pack_schema_version(info.version),
                       to_utc_iso_time_stamp_str_millis(info.file_state.last_write_time),
                       info.path.string());
}

void append_directory_lines(std::string& out, std::string_view prefix,
                            const QuillmateDirectory& directory) {
    out += fmt::format("{}\t{}\t{}\t{}\n", prefix, to_string(directory.synced_dir_mode),
                       directory.label, directory.synced_dir);
    std::error_code ec;
    const auto status = std::filesystem::status(directory.synced_dir, ec);
    out += fmt::format("{}_STATUS\texists={}\tdirectory={}", prefix,
                       std::filesystem::exists(status) ? 1 : 0,
                       std::filesystem::is_directory(status) ? 1 : 0);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        out += fmt::format("\terror={}", ec.message());
    }
    out += fmt::format("\treferenced_sets={}\n", directory.sets.size());
}

// The rules whose current version refers to damaged expansion data: their
// count, then one line each with the UUID and the reason.
void append_damaged_rule_lines(std::string& out, const QuillmateContext& context) {
    std::vector<std::pair<std::string, const std::string*>> rules;
    if (!context.damaged_expansions.empty()) {
        for (const auto& [uuid, rule] : context.model.rules) {
            if (rule.deleted) {
                continue;
            }
            if (const auto found = context.damaged_expansions.find(rule.expansion_sha);
                found != context.damaged_expansions.end()) {
                rules.emplace_back(uuid_to_string(uuid), &found->second);
            }
        }
    }
    std::ranges::sort(rules);
    // Rows whose own fields were damaged were not read at all: they count
    // here too, named by the UUID they were stored with.
    out += fmt::format("DAMAGED_RULES\tcount={}\n",
                       rules.size() + internal::damaged_record_rule_count());
    for (const auto& [uuid, reason] : rules) {
        out += fmt::format("DAMAGED_RULE\t{}\t{}\n", uuid, *reason);
    }
    internal::append_damaged_database_lines(out);
}

}  // namespace

bool set_demo_mode(bool enable) {
    auto& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return false;
    }
    if (context.demo_mode == enable) {
        QM_LOG_INFO("demo mode is already {}", enable ? "enabled" : "disabled");
        return true;
    }
    const std::lock_guard lock(context.mutex);
    if (enable) {
        auto parsed =
            internal::parse_model_json_string(context, std::string_view{demo_data, demo_data_size});
        auto* demo = std::get_if<QuillmateModel>(&parsed);
        if (demo == nullptr) {
            QM_LOG_ERROR("the demo model is invalid");
            return false;
        }
        internal::flush_cached_expansion_stats(context);
        context.model =
            model_union(make_empty_model(context.host_uuid, context.string_pool), *demo);
        internal::update_context_expansion_model(context);
        internal::clear_context_caches(context);
        context.demo_mode = true;
        QM_LOG_INFO("demo mode enabled");
        return true;
    }
    context.model = make_empty_model(context.host_uuid, context.string_pool);
    if (!internal::update_context_from_local(context, true)) {
        QM_LOG_ERROR("the local model is invalid");
        return false;
    }
    add_local_host(context.model);
    internal::update_context_expansion_model(context);
    internal::clear_context_caches(context);
    context.demo_mode = false;
    QM_LOG_INFO("demo mode disabled");
    return true;
}

std::string get_diagnostic_info() {
    auto& context = internal::current_context();
    if (!context.initialized) {
        std::string out{not_initialized_message};
        const std::lock_guard lock(context.mutex);
        if (!context.initialized && !context.init_refusal.empty()) {
            out += fmt::format("\nINIT_REFUSED\t{}\n", context.init_refusal);
        }
        return out;
    }
    const std::lock_guard lock(context.mutex);
    std::string out;
    out += fmt::format("API_VERSION\t{}.{}.{}\n", 0, API_VERSION_NUMBER / 100,
                       API_VERSION_NUMBER % 100);
    out += fmt::format("HOST {}\n", uuid_to_string(get_host_uuid()));
    out += fmt::format("MODE\t{}\tPRELOAD_SIZE\t{}\n", context.demo_mode ? "demo" : "normal",
                       expansion_preload_option_to_size(context.expansion_preload));
    const QuillmateModel& model = context.model;
    out += fmt::format(
        "MODEL\thosts={}\tsets={}\trules={}\tvariables={}\textensions={}\texpansions={}\tstats={}"
        "\n",
        model.hosts.size(), model.sets.size(), model.rules.size(), model.variables.size(),
        model.extensions.size(), model.expansions.size(), model.expansion_stats.size());

    const internal::QuillmateExpansionModelFigures figures =
        internal::expansion_model_figures(internal::context_expansion_model(context));
    std::size_t cached_stats = 0;
    {
        const std::lock_guard stats_lock(context.stats_mutex);
        cached_stats = context.cached_expansion_stats.size();
    }
    out += fmt::format(
        "CACHE\tcompiled_expansions={}\tapplication_expansion_models={}\t"
        "cached_expansion_statistics={}\n",
        figures.compiled_expansions, figures.application_caches.size(), cached_stats);
    for (const auto& cache : figures.application_caches) {
        out += fmt::format(
            "CACHE_APP\tapplication={}\trule_states={}\trule_state_references={}\t"
            "literal_consider_case={}\tliteral_ignore_case={}\tranked_regexes={}\t"
            "matched_regexes={}\n",
            cache.application_id, cache.rule_states, cache.rule_state_references,
            cache.literal_consider_case, cache.literal_ignore_case, cache.ranked_regexes,
            cache.matched_regexes);
    }

    append_database_line(out, "LOCAL_DB", context.local_database_info);
    out += fmt::format("\tknown_synced_databases={}\n", context.known_synced_databases.size());
    for (const auto& info : context.known_synced_databases) {
        append_database_line(out, "SYNCED_DB", info);
        out += '\n';
    }
    for (const auto& [folder, reason] : context.synced_pass_state.failed_load_reasons) {
        out += fmt::format("SYNCED_DB_FAILED\t{}\t{}\n", folder.string(), reason);
    }
    for (const std::string& record : context.synced_pass_state.skipped_peer_records) {
        out += fmt::format("SKIPPED_PEER_RECORD\t{}\n", record);
    }
    append_damaged_rule_lines(out, context);
    append_directory_lines(out, "LD", context.local_directory);
    for (const auto& [uuid, directory] : context.synced_directories) {
        append_directory_lines(out, directory_is_team_synced(directory) ? "TSD" : "PSD", directory);
    }
    return out;
}

}  // namespace quillmate
