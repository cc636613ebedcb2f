#include "context/QuillmateContext.h"

#include <vector>

#include <boost/uuid/nil_generator.hpp>

#include "db/QuillmateDBRecordChecks.h"
#include "db/QuillmateDBSqlLog.h"
#include "search/QuillmateSearch.h"
#include "support/QuillmateError.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace internal {

namespace {

// The registered seams. Registration happens at start-up, calls happen
// later on any thread, so both go through one lock and callers work on a
// copy.
struct context_seams {
    std::mutex mutex;
    std::vector<std::function<void()>> cache_clearers;
    std::vector<std::function<void(QuillmateContext&)>> search_model_refreshers;
    QuillmateExpansionModelHooks expansion_model_hooks;
};

context_seams& seams() {
    static context_seams instance;
    return instance;
}

}  // namespace

// The identity is built first, so it outlives the context at process exit.
QuillmateContext::QuillmateContext()
    : host_uuid(local_identity().host_uuid),
      user_id(local_identity().user_id),
      initialized(local_identity().initialized) {
    local_directory.uuid = QuillmateUUID(boost::uuids::nil_uuid());
    local_directory.kind = QuillmateDirectoryKind::local_directory;
    local_directory.synced_dir_mode = QuillmateDirectoryOption::r;
    local_database_info.uuid = QuillmateUUID(boost::uuids::nil_uuid());
    // Ordered the seams' life after the context's: the context's destructor
    // runs first at exit.
    seams();
}

QuillmateContext& current_context() {
    static QuillmateContext context;
    return context;
}

bool context_serves_databases(const QuillmateContext& context) {
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return false;
    }
    if (context.demo_mode) {
        QM_LOG_WARN("QuillmateCore in demo mode");
        return false;
    }
    return true;
}

void clear_context(QuillmateContext& context) {
    context.host_uuid = QuillmateUUID(boost::uuids::nil_uuid());
    // The old pool lives on as long as the model refers to it.
    context.string_pool = std::make_shared<quillmate::string_pool>();
    // Nothing is matched until the next initialisation, whose model the
    // first use builds its expansion model from.
    context.expansion_model.reset();
    context.synced_directories.clear();
    context.local_directory = QuillmateDirectory{};
    set_sql_dump_local_root({});
    context.local_directory.uuid = QuillmateUUID(boost::uuids::nil_uuid());
    context.local_directory.kind = QuillmateDirectoryKind::local_directory;
    context.local_directory.synced_dir_mode = QuillmateDirectoryOption::r;
    context.known_synced_databases.clear();
    context.synced_pass_state = {};
    context.local_database_info = QuillmateDatabaseInfo{};
    context.local_database_info.uuid = QuillmateUUID(boost::uuids::nil_uuid());
    context.initialized = false;
    context.demo_mode = false;
    context.local_write_pending = false;
    context.damaged_expansions.clear();
    forget_all_damage();
    clear_context_caches(context);
}

void clear_context_caches(QuillmateContext& context) {
    context.evaluation_contexts.clear();
    // The kept search contexts and their expansion cache go with the rest.
    clear_search_contexts();
    std::vector<std::function<void()>> clearers;
    {
        const std::lock_guard lock(seams().mutex);
        clearers = seams().cache_clearers;
    }
    for (const auto& clear : clearers) {
        clear();
    }
    {
        const std::lock_guard lock(context.stats_mutex);
        context.cached_expansion_stats.clear();
    }
    context.database_metadata_caches.clear();
    context.kept_local_connection = QuillmateKeptLocalConnection{};
}

void register_context_cache_clearer(std::function<void()> clearer) {
    const std::lock_guard lock(seams().mutex);
    seams().cache_clearers.push_back(std::move(clearer));
}

void register_search_model_refresher(std::function<void(QuillmateContext&)> refresher) {
    const std::lock_guard lock(seams().mutex);
    seams().search_model_refreshers.push_back(std::move(refresher));
}

void refresh_search_models(QuillmateContext& context) {
    update_search_context_model(context.model);
    std::vector<std::function<void(QuillmateContext&)>> refreshers;
    {
        const std::lock_guard lock(seams().mutex);
        refreshers = seams().search_model_refreshers;
    }
    for (const auto& refresh : refreshers) {
        refresh(context);
    }
}

void set_expansion_model_hooks(QuillmateExpansionModelHooks hooks) {
    const std::lock_guard lock(seams().mutex);
    seams().expansion_model_hooks = std::move(hooks);
}

QuillmateExpansionModelHooks expansion_model_hooks() {
    const std::lock_guard lock(seams().mutex);
    return seams().expansion_model_hooks;
}

std::vector<QuillmateExpansionCacheView> expansion_cache_views(
    const QuillmateExpansionModel& expansion_model) {
    if (auto views = expansion_model_hooks().cache_views) {
        return views(expansion_model);
    }
    return make_expansion_cache_views(expansion_model);
}

QuillmateExpansionModel& context_expansion_model(QuillmateContext& context) {
    if (!context.expansion_model) {
        context.expansion_model.emplace(make_expansion_model(context.model));
        log_expansion_model_stats(*context.expansion_model);
    }
    return *context.expansion_model;
}

QuillmateExpansionModelFigures expansion_model_figures(
    const QuillmateExpansionModel& expansion_model) {
    if (auto provide = expansion_model_hooks().figures) {
        return provide(expansion_model);
    }
    QuillmateExpansionModelFigures figures;
    figures.compiled_expansions = expansion_model.compiled_expansions.size();
    for (const QuillmateExpansionCache& cache : expansion_model.caches) {
        figures.application_caches.push_back(QuillmateApplicationCacheFigures{
            cache.application_id, cache.rule_states.states.size(), cache.overriding_rules.size(),
            cache.literal_abbreviations.size(), cache.caseless_literal_abbreviations.size(),
            cache.regex_abbreviations.size(), cache.regex_lookup_memo.size()});
    }
    return figures;
}

}  // namespace internal

}  // namespace quillmate
