#include "search/QuillmateSearch.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/circular_buffer.hpp>
#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "db/QuillmateDBBlobsRead.h"
#include "db/QuillmateDBConnection.h"
#include "json/QuillmateJSONPayloadSupport.h"
#include "json/QuillmateJSONSearch.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelFilters.h"
#include "model/QuillmateModelUUIDSet.h"
#include "model/QuillmateUUIDs.h"
#include "search/QuillmateSearchQuick.h"
#include "search/QuillmateSearchText.h"
#include "support/Compression.h"
#include "support/DateTime.h"
#include "support/QuillmateLog.h"
#include "support/UnicodeText.h"
#include "support/Utf.h"

namespace quillmate {

namespace {

struct SearchState {
    std::mutex mutex;
    boost::circular_buffer<QuillmateSearchContext> contexts{kept_search_context_count};
    QuillmateSHAMap<QuillmateExpansion> expansion_cache;
    QuillmateExpansionTextCache expansion_texts{{}, 0, search_expansion_text_cache_limit, false};
};

SearchState& search_state() {
    static SearchState state;
    return state;
}

// Whether a rule counts as deleted: its own flag, else its set's. Rules of
// one set come in runs, so the answer for the last placement is remembered.
class RuleIsDeleted {
  public:
    explicit RuleIsDeleted(const QuillmateModel& model) : model_(model) {}

    bool operator()(const QuillmateRule& rule) {
        if (rule.deleted) {
            return true;
        }
        const void* placement = rule.extras.placement_ptr();
        if (!remembered_ || placement != placement_) {
            const auto found = model_.sets.find(rule.set_uuid());
            answer_ = found != model_.sets.end() && found->second.deleted;
            placement_ = placement;
            remembered_ = true;
        }
        return answer_;
    }

  private:
    const QuillmateModel& model_;
    const void* placement_ = nullptr;
    bool remembered_ = false;
    bool answer_ = false;
};

// Whether a quick search leaves a rule's expansion out, remembered per
// placement like RuleIsDeleted.
class ExpansionIsQuicksearchIgnored {
  public:
    explicit ExpansionIsQuicksearchIgnored(const QuillmateModel& model) : model_(model) {}

    bool operator()(const QuillmateRule& rule) {
        const void* placement = rule.extras.placement_ptr();
        if (!remembered_ || placement != placement_) {
            answer_ = rule_expansion_is_quicksearch_ignored(model_, rule);
            placement_ = placement;
            remembered_ = true;
        }
        return answer_;
    }

  private:
    const QuillmateModel& model_;
    const void* placement_ = nullptr;
    bool remembered_ = false;
    bool answer_ = false;
};

// Calls `visit(rule)` for every rule whose expansion text the search may
// read from a database: not deleted (unless asked), text, stored in a
// database, and (quick search) not left out by its set.
template <typename Visit>
void for_each_searchable_stored_rule(const QuillmateModel& model,
                                     const QuillmateSearchOptions& options, Visit&& visit) {
    RuleIsDeleted is_deleted(model);
    ExpansionIsQuicksearchIgnored is_ignored(model);
    const bool quick = options.kind == QuillmateSearchKind::quick;
    for (const auto& [uuid, rule] : model.rules) {
        if (!options.include_deleted && is_deleted(rule)) {
            continue;
        }
        if (!rule_expansion_is_text(rule) || rule.extras.database_dir().empty()) {
            continue;
        }
        if (quick && is_ignored(rule)) {
            continue;
        }
        visit(rule);
    }
}

std::size_t stored_bytes(const QuillmateSHAMap<QuillmateExpansion>& cache) {
    std::size_t total = 0;
    for (const auto& [sha, expansion] : cache) {
        total += expansion.data.size();
    }
    return total;
}

// Returns the borrowed caches to the shared state. Another search that ran
// meanwhile may have returned its own: the two are merged (the text cache
// then keeps the larger of the two).
void give_back_caches(SearchState& state, QuillmateSearchContext& context) {
    if (state.expansion_cache.empty()) {
        state.expansion_cache = std::move(context.expansion_cache);
    } else {
        for (auto& [sha, expansion] : context.expansion_cache) {
            state.expansion_cache.try_emplace(sha, std::move(expansion));
        }
    }
    context.expansion_cache.clear();
    if (context.expansion_text_cache.bytes >= state.expansion_texts.bytes) {
        state.expansion_texts = std::move(context.expansion_text_cache);
    }
    context.expansion_text_cache = {};
}

QuillmateResult<QuillmateSearchOptions> parse_options(std::string_view options_text,
                                                      string_pool& pool) {
    QuillmateSearchOptions options;
    if (options_text.empty()) {
        return options;
    }
    internal::TransientArena arena;
    const boost::json::value document =
        parse_search_options_json_string(options_text, arena.storage());
    const std::string errors = verify_search_options_json_value(document);
    if (!errors.empty()) {
        QM_LOG_ERROR("search options JSON verification failed:\n{}", errors);
        return make_error(QuillmateErrorCode::invalid_argument,
                          "search options JSON verification failed:\n" + errors);
    }
    if (auto parsed = search_options_from_json_value(document, pool)) {
        options = *parsed;
    } else {
        QM_LOG_WARN("unable to parse search options JSON using default");
    }
    return options;
}

QuillmateResult<QuillmateUUID> refuse(std::string message) {
    QM_LOG_ERROR("{}", message);
    return make_error(QuillmateErrorCode::invalid_argument, std::move(message));
}

QuillmateResult<QuillmateUUID> run_search(const QuillmateModel& model, std::string_view search_text,
                                          std::string_view options_text) {
    if (!internal::is_valid_utf8(search_text)) {
        return refuse("invalid search text input: invalid UTF8 input encoding");
    }
    if (!internal::is_valid_utf8(options_text)) {
        return refuse("invalid search options input JSON: invalid UTF8 input encoding");
    }
    if (options_text.starts_with("\xEF\xBB\xBF")) {
        return refuse("invalid search options input JSON: UTF8 begins with BOM");
    }

    QuillmateSearchContext context;
    context.uuid = generate_uuid();
    context.timestamp = current_time_stamp();
    context.string_pool = std::make_shared<string_pool>();
    context.search_text = context.string_pool->insert(search_text);
    auto options = parse_options(options_text, *context.string_pool);
    if (!options) {
        return std::unexpected(std::move(options.error()));
    }
    context.options = *options;

    SearchState& state = search_state();
    std::size_t count_before = 0;
    {
        std::lock_guard lock(state.mutex);
        context.expansion_cache = std::move(state.expansion_cache);
        state.expansion_cache.clear();
        count_before = context.expansion_cache.size();
        context.expansion_text_cache = std::move(state.expansion_texts);
        state.expansion_texts = {{}, 0, search_expansion_text_cache_limit, false};
    }
    // Whatever happens below, the cache goes back: losing it would only make
    // the next search read every expansion again.
    struct CacheReturn {
        SearchState& state;
        QuillmateSearchContext& context;
        ~CacheReturn() {
            if (!context.expansion_cache.empty() || !context.expansion_text_cache.texts.empty()) {
                std::lock_guard lock(state.mutex);
                give_back_caches(state, context);
            }
        }
    } cache_return{state, context};

    if (!context.options.ignore_expansion) {
        internal::preload_search_expansions(model, context);
    }

    if (context.options.kind == QuillmateSearchKind::regular) {
        internal::perform_regular_search(model, context);
    } else {
        if (auto prepared = internal::prepare_quick_search_terms(model, context); !prepared) {
            QM_LOG_ERROR("{}", prepared.error().message);
            return std::unexpected(std::move(prepared.error()));
        }
        internal::perform_quick_search(model, context);
    }

    const QuillmateSearchOptions search_options = context.options;
    const auto used_digests = [&] {
        QuillmateSHASet used;
        for_each_searchable_stored_rule(model, search_options, [&](const QuillmateRule& rule) {
            used.insert(rule.expansion_sha);
        });
        return used;
    };
    internal::trim_search_expansion_cache(context.expansion_cache, count_before,
                                          search_expansion_cache_limit, used_digests);
    internal::trim_search_expansion_text_cache(context.expansion_text_cache, used_digests);

    const QuillmateUUID uuid = context.uuid;
    std::lock_guard lock(state.mutex);
    give_back_caches(state, context);
    state.contexts.push_back(std::move(context));
    return uuid;
}

QuillmateSearchContext* find_kept_context(SearchState& state, const QuillmateUUID& uuid) {
    for (QuillmateSearchContext& context : state.contexts) {
        if (context.uuid == uuid) {
            return &context;
        }
    }
    return nullptr;
}

}  // namespace

QuillmateResult<QuillmateUUID> create_search_context(const QuillmateModel& model,
                                                     std::string_view search_text,
                                                     std::string_view options_text) {
    try {
        return run_search(model, search_text, options_text);
    } catch (const std::exception& error) {
        QM_LOG_ERROR("search failed: {}", error.what());
        return make_error(QuillmateErrorCode::internal,
                          std::string("search failed: ") + error.what());
    }
}

std::string get_search_result(std::string_view uuid_text, std::string_view) {
    const auto parsed = parse_record_uuid("search context", uuid_text);
    if (!parsed) {
        QM_LOG_ERROR("{}", parsed.error().message);
        return parsed.error().message;
    }
    const QuillmateUUID uuid = *parsed;
    SearchState& state = search_state();
    std::lock_guard lock(state.mutex);
    const QuillmateSearchContext* context = find_kept_context(state, uuid);
    if (context == nullptr) {
        QM_LOG_WARN("QuillmateSearchContext {} not found", uuid_text);
        return "[]";
    }
    if (context->options.kind != QuillmateSearchKind::quick) {
        QM_LOG_WARN("QuillmateSearchContext context {} is not a quicksearch", uuid_text);
        return "[]";
    }
    internal::TransientArena arena;
    boost::json::array array(arena.storage());
    const std::size_t count = std::min(context->results.size(), internal::kept_search_result_count);
    array.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        array.push_back(search_result_to_json_value(context->results[i], arena.storage()));
    }
    return boost::json::serialize(array);
}

std::shared_ptr<const QuillmateModel> regular_search_result_model(const QuillmateUUID& uuid) {
    SearchState& state = search_state();
    std::lock_guard lock(state.mutex);
    const QuillmateSearchContext* context = find_kept_context(state, uuid);
    return context == nullptr ? nullptr : context->result_model;
}

QuillmateKeptSearchModel kept_search_result_model(const QuillmateUUID& uuid) {
    SearchState& state = search_state();
    std::lock_guard lock(state.mutex);
    const QuillmateSearchContext* context = find_kept_context(state, uuid);
    if (context == nullptr)
        return {};
    return {true, context->result_model};
}

void clear_search_contexts() {
    SearchState& state = search_state();
    std::lock_guard lock(state.mutex);
    state.contexts.clear();
    state.expansion_cache = {};
    state.expansion_texts = {{}, 0, search_expansion_text_cache_limit, false};
}

void update_search_context_model(const QuillmateModel& model) {
    SearchState& state = search_state();
    std::lock_guard lock(state.mutex);
    for (QuillmateSearchContext& context : state.contexts) {
        if (context.options.kind == QuillmateSearchKind::regular) {
            internal::update_search_context_model(model, context);
        }
    }
}

namespace internal {

std::pair<std::size_t, std::size_t> search_expansion_cache_size() {
    SearchState& state = search_state();
    std::lock_guard lock(state.mutex);
    return {state.expansion_cache.size(), stored_bytes(state.expansion_cache)};
}

namespace {

const QuillmateExpansion* find_expansion(const QuillmateRule& rule, const QuillmateModel& model,
                                         const QuillmateSHAMap<QuillmateExpansion>& cache) {
    if (const auto found = cache.find(rule.expansion_sha); found != cache.end()) {
        return &found->second;
    }
    if (const auto found = model.expansions.find(rule.expansion_sha);
        found != model.expansions.end()) {
        return &found->second;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> lookup_expansion_data(const QuillmateRule& rule,
                                                 const QuillmateModel& model,
                                                 const QuillmateSHAMap<QuillmateExpansion>& cache) {
    if (const QuillmateExpansion* expansion = find_expansion(rule, model, cache)) {
        return expand_string(expansion->data);
    }
    return std::nullopt;
}

std::optional<std::string_view> lookup_expansion_view(
    const QuillmateRule& rule, const QuillmateModel& model,
    const QuillmateSHAMap<QuillmateExpansion>& cache, QuillmateExpansionTextCache& texts,
    std::string& buffer) {
    if (const auto found = texts.texts.find(rule.expansion_sha); found != texts.texts.end()) {
        return std::string_view{found->second};
    }
    const QuillmateExpansion* expansion = find_expansion(rule, model, cache);
    if (expansion == nullptr) {
        return std::nullopt;
    }
    // Frames that declare no size, or an implausible one, take the checked
    // path that logs and gives the empty text.
    constexpr std::uint64_t buffer_limit = std::uint64_t{1} << 20;
    const std::uint64_t size = expanded_size(expansion->data);
    if (size == 0 || size > buffer_limit) {
        buffer = expand_string(expansion->data);
    } else {
        buffer.resize(static_cast<std::size_t>(size));
        if (expand_string_to_buffer(expansion->data, buffer).size() != buffer.size()) {
            buffer.clear();
        }
    }
    if (texts.bytes + buffer.size() > texts.limit) {
        texts.full = true;
        return std::string_view{buffer};
    }
    texts.bytes += buffer.size();
    const auto inserted = texts.texts.try_emplace(rule.expansion_sha, buffer);
    return std::string_view{inserted.first->second};
}

void trim_search_expansion_text_cache(QuillmateExpansionTextCache& texts,
                                      const std::function<QuillmateSHASet()>& used_digests) {
    if (!texts.full) {
        return;
    }
    const QuillmateSHASet used = used_digests();
    boost::unordered::erase_if(texts.texts, [&](const auto& entry) {
        if (used.contains(entry.first)) {
            return false;
        }
        texts.bytes -= entry.second.size();
        return true;
    });
    texts.full = false;
}

void preload_search_expansions(const QuillmateModel& model, QuillmateSearchContext& context) {
    boost::unordered_flat_map<std::string_view, QuillmateSHASet> wanted;
    for_each_searchable_stored_rule(model, context.options, [&](const QuillmateRule& rule) {
        if (!context.expansion_cache.contains(rule.expansion_sha)) {
            wanted[rule.extras.database_dir()].insert(rule.expansion_sha);
        }
    });
    for (auto& [dir, shas] : wanted) {
        const db_handle db = open_database(std::filesystem::path(dir), true);
        if (!db) {
            continue;
        }
        auto loaded = load_expansion_data_from_database(
            db, model, shas, expansion_preload_option::preload_1048576_bytes);
        for (auto& [sha, expansion] : loaded) {
            context.expansion_cache.try_emplace(sha, std::move(expansion));
        }
    }
}

void trim_search_expansion_cache(QuillmateSHAMap<QuillmateExpansion>& cache,
                                 std::size_t count_before, std::size_t limit,
                                 const std::function<QuillmateSHASet()>& used_digests) {
    if (cache.size() == count_before) {
        return;
    }
    std::size_t total = stored_bytes(cache);
    if (total <= limit) {
        return;
    }
    // Emptying the whole cache here would make every following search read
    // every expansion again; dropping what this search did not need first
    // keeps the next search like it warm.
    const QuillmateSHASet used = used_digests();
    const auto drop = [&](bool keep_used) {
        boost::unordered::erase_if(cache, [&](const auto& entry) {
            if (total <= limit || (keep_used && used.contains(entry.first))) {
                return false;
            }
            total -= entry.second.data.size();
            return true;
        });
    };
    drop(true);
    drop(false);
}

bool find_matches(const QuillmateSearchContext& context, const QuillmateModel& model,
                  const QuillmateRule& rule) {
    const auto found = model.sets.find(rule.set_uuid());
    const QuillmateSet* set = found == model.sets.end() ? nullptr : &found->second;
    const bool case_sensitive = context.options.case_sensitive;
    const EffectiveAbbreviationView abbreviation(model, rule, set, case_sensitive);
    if (text_contains(abbreviation.view(), context.search_text, case_sensitive)) {
        return true;
    }
    if (context.options.ignore_expansion || !rule_expansion_is_text(rule)) {
        return false;
    }
    thread_local std::string buffer;
    const auto expansion = lookup_expansion_view(rule, model, context.expansion_cache,
                                                 context.expansion_text_cache, buffer);
    return expansion && text_contains(*expansion, context.search_text, case_sensitive);
}

void perform_regular_search(const QuillmateModel& model, QuillmateSearchContext& context) {
    QuillmateUUIDSet hits;
    hits.reserve(model.rules.size());
    RuleIsDeleted is_deleted(model);
    for (const auto& [uuid, rule] : model.rules) {
        if (!context.options.include_deleted && is_deleted(rule)) {
            continue;
        }
        if (find_matches(context, model, rule)) {
            hits.insert(uuid);
        }
    }
    context.result_model =
        hits.empty() ? std::make_shared<const QuillmateModel>(
                           make_empty_model(model.host_uuid, model.string_pool))
                     : std::make_shared<const QuillmateModel>(model_filter_by_uuid(model, hits));
}

void update_search_context_model(const QuillmateModel& model, QuillmateSearchContext& context) {
    if (!context.result_model) {
        return;
    }
    QuillmateUUIDSet rule_uuids;
    rule_uuids.reserve(context.result_model->rules.size());
    for (const auto& [uuid, rule] : context.result_model->rules) {
        rule_uuids.insert(uuid);
    }
    context.result_model =
        rule_uuids.empty()
            ? std::make_shared<const QuillmateModel>(
                  make_empty_model(model.host_uuid, model.string_pool))
            : std::make_shared<const QuillmateModel>(model_filter_by_uuid(model, rule_uuids));
}

}  // namespace internal

}  // namespace quillmate
