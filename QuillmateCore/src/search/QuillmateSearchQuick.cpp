#include "search/QuillmateSearchQuick.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <vector>

#include <boost/tokenizer.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "lang/QuillmateLangCalculation.h"
#include "lang/QuillmateLangNumberFormat.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateUUIDs.h"
#include "search/QuillmateSearch.h"
#include "search/QuillmateSearchText.h"
#include "support/DateTime.h"
#include "support/FuzzyScores.h"
#include "support/ParallelForEach.h"
#include "support/QuillmateLog.h"
#include "support/UnicodeText.h"

namespace quillmate::internal {

namespace {

// Hits must score more than this to be listed.
constexpr double minimum_listed_score = 10.0;

// The formats a calculation result is shown in, in this order.
constexpr std::array<QuillmateNumberFormat, 10> calculation_formats = {
    QuillmateNumberFormat::general,     QuillmateNumberFormat::integer,
    QuillmateNumberFormat::fixed2,      QuillmateNumberFormat::fixed3,
    QuillmateNumberFormat::fixed6,      QuillmateNumberFormat::scientific3,
    QuillmateNumberFormat::scientific6, QuillmateNumberFormat::binary,
    QuillmateNumberFormat::hexadecimal, QuillmateNumberFormat::roman,
};

bool includes_abbreviation(const QuillmateSearchOptions& options, const QuillmateSet* set) {
    if (options.ignore_abbreviation) {
        return false;
    }
    if (set == nullptr) {
        return true;
    }
    const auto option = set->quicksearch_inclusion_option;
    return option != QuillmateQuickSearchInclusionOption::quicksearch_include_none &&
           option != QuillmateQuickSearchInclusionOption::quicksearch_include_expansion;
}

bool includes_expansion(const QuillmateSearchOptions& options, const QuillmateSet* set) {
    if (options.ignore_expansion) {
        return false;
    }
    if (set == nullptr) {
        return true;
    }
    const auto option = set->quicksearch_inclusion_option;
    return option != QuillmateQuickSearchInclusionOption::quicksearch_include_none &&
           option != QuillmateQuickSearchInclusionOption::quicksearch_include_abbreviation;
}

const QuillmateSet* set_with_uuid(const QuillmateModel& model, const QuillmateUUID& set_uuid) {
    const auto found = model.sets.find(set_uuid);
    return found == model.sets.end() ? nullptr : &found->second;
}

bool any_keyword_matches(const QuillmateSearchContext& context, const QuillmateSet& set) {
    for (const std::string_view keyword : set.keywords) {
        for (const std::string_view term : context.keywords) {
            if (keywords_equal(context.options, keyword, term)) {
                return true;
            }
        }
    }
    return false;
}

boost::unordered_flat_set<QuillmateUUID, boost::hash<QuillmateUUID>> candidate_sets(
    const QuillmateModel& model, const QuillmateSearchContext& context) {
    boost::unordered_flat_set<QuillmateUUID, boost::hash<QuillmateUUID>> candidates;
    candidates.reserve(model.sets.size());
    for (const auto& [uuid, set] : model.sets) {
        if (set.deleted && !context.options.include_deleted) {
            continue;
        }
        bool kept = true;
        if (!context.options.ignore_keywords) {
            kept =
                set.keywords.empty() ? context.keywords.empty() : any_keyword_matches(context, set);
        }
        if (kept) {
            candidates.insert(uuid);
        }
    }
    return candidates;
}

}  // namespace

std::string escape_stray_backslashes(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size() + 4);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            escaped.push_back(c);
            continue;
        }
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (i + 1 < text.size() && (next == '"' || next == ' ' || next == '\\')) {
            // A real escape: keep the pair for the tokenizer.
            escaped.push_back(c);
            escaped.push_back(next);
            ++i;
        } else {
            escaped.append("\\\\");
        }
    }
    return escaped;
}

QuillmateResult<void> prepare_quick_search_terms(const QuillmateModel& model,
                                                 QuillmateSearchContext& context) {
    std::vector<std::string_view> set_keywords;
    for (const auto& [uuid, set] : model.sets) {
        set_keywords.insert(set_keywords.end(), set.keywords.begin(), set.keywords.end());
    }

    const std::string text = escape_stray_backslashes(context.search_text);
    const boost::escaped_list_separator<char> separator('\\', ' ', '"');
    try {
        const boost::tokenizer<boost::escaped_list_separator<char>> tokens(text, separator);
        for (const std::string& token : tokens) {
            if (token.empty()) {
                continue;
            }
            const std::string_view term = context.string_pool->insert(token);
            std::string quoted;
            quoted.reserve(term.size() + 2);
            quoted.append("\"").append(term).append("\"");
            if (context.search_text.find(quoted) != std::string_view::npos) {
                context.quoted_terms.push_back(term);
                continue;
            }
            if (!context.options.ignore_keywords &&
                std::any_of(set_keywords.begin(), set_keywords.end(), [&](std::string_view k) {
                    return keywords_equal(context.options, term, k);
                })) {
                context.keywords.insert(term);
                continue;
            }
            context.words.push_back(term);
        }
    } catch (const std::exception& error) {
        // Stray backslashes are doubled above, so only an unforeseen
        // tokenizer failure lands here.
        return make_error(QuillmateErrorCode::invalid_argument,
                          fmt::format("invalid search text: {}", error.what()));
    }
    return {};
}

bool contains_all(const QuillmateSearchOptions& options,
                  const QuillmateVector<std::string_view>& terms,
                  const QuillmateSearchTexts& texts) {
    for (const std::string_view term : terms) {
        const bool found = std::any_of(texts.begin(), texts.end(), [&](std::string_view text) {
            return contains(options, text, term);
        });
        if (!found) {
            return false;
        }
    }
    return true;
}

double score(const QuillmateSearchOptions& options, std::string_view normalized_query,
             std::string_view text, bool is_abbreviation, bool is_expansion) {
    // Reused from text to text: scoring a library normalises many texts.
    thread_local std::string normalized;
    normalize_for_scoring_into(options, text, normalized);
    if (is_abbreviation) {
        if (normalized_query.empty() || normalized.find(normalized_query) != std::string::npos) {
            return 100.0;
        }
        return options.fuzzy_abbreviation ? partial_ratio(normalized_query, normalized)
                                          : indel_similarity(normalized_query, normalized);
    }
    if (is_expansion && options.fuzzy_expansion) {
        return partial_token_set_ratio(normalized_query, normalized);
    }
    return partial_ratio(normalized_query, normalized);
}

namespace {

// Whether `score` gives 100 because the normalised text contains the
// normalised query, found without normalising the text: for ASCII texts
// normalising only lower-cases, so a caseless search of the query in the
// raw text answers the same. False also when it cannot tell; the full
// computation then decides.
bool scores_hundred_by_containment(const QuillmateSearchOptions& options,
                                   std::string_view normalized_query, std::string_view text,
                                   bool is_abbreviation, bool is_expansion) {
    if (is_expansion && options.fuzzy_expansion) {
        return false;
    }
    if (is_abbreviation && normalized_query.empty()) {
        return true;
    }
    if (normalized_query.size() > text.size() || !is_ascii(text) || !is_ascii(normalized_query)) {
        return false;
    }
    return text_contains(text, normalized_query, options.case_sensitive);
}

}  // namespace

double calculate_score(const QuillmateSearchContext& context, std::string_view normalized_query,
                       const QuillmateSearchTexts& texts) {
    if (texts.empty() || !contains_all(context.options, context.quoted_terms, texts) ||
        !contains_all(context.options, context.words, texts)) {
        return 0.0;
    }
    double best = 0.0;
    for (const std::string_view text : texts) {
        best = std::max(best, score(context.options, normalized_query, text, false, false));
        if (best >= 100.0) {
            break;
        }
    }
    return best;
}

double calculate_score(const QuillmateSearchContext& context, std::string_view normalized_query,
                       const QuillmateHost& host) {
    QuillmateSearchTexts texts;
    for (const std::string_view text : {host.name, host.user_name, host.location}) {
        if (!is_blank(text)) {
            texts.push_back(text);
        }
    }
    return calculate_score(context, normalized_query, texts);
}

double calculate_score(const QuillmateSearchContext& context, std::string_view normalized_query,
                       const QuillmateVariable& variable) {
    QuillmateSearchTexts texts;
    for (const std::string_view text : {variable.name, std::string_view{variable.value}}) {
        if (!is_blank(text)) {
            texts.push_back(text);
        }
    }
    return calculate_score(context, normalized_query, texts);
}

namespace {

// The rule's score. With a `buffer`, an expansion text the text cache
// lacks is read (and kept in the cache while it has room, else left in the
// buffer) and `has_expansion` tells whether a text was found. Without one
// the caches are only read, so several threads may score at once; a rule
// whose expansion text the text cache lacks then gets no score (nullopt)
// and must be scored again with a buffer.
std::optional<double> rule_score(const QuillmateSearchContext& context,
                                 std::string_view normalized_query, const QuillmateModel& model,
                                 const QuillmateRule& rule, const QuillmateSet* set,
                                 std::string* buffer, bool& has_expansion) {
    const QuillmateSearchOptions& options = context.options;
    QuillmateSearchTexts texts;
    has_expansion = false;
    std::string_view expansion;

    const std::string_view description = rule.extras.description();
    const bool has_description = !is_blank(description);
    if (has_description) {
        texts.push_back(description);
    }
    if (includes_expansion(options, set) && rule_expansion_is_text(rule)) {
        std::optional<std::string_view> text;
        if (buffer != nullptr) {
            text = lookup_expansion_view(rule, model, context.expansion_cache,
                                         context.expansion_text_cache, *buffer);
        } else {
            const auto& cached = context.expansion_text_cache.texts;
            const auto found = cached.find(rule.expansion_sha);
            if (found == cached.end()) {
                return std::nullopt;
            }
            text = std::string_view{found->second};
        }
        if (text) {
            has_expansion = true;
            expansion = *text;
        }
    }
    std::optional<EffectiveAbbreviationView> abbreviation;
    if (includes_abbreviation(options, set)) {
        abbreviation.emplace(model, rule, set, options.case_sensitive);
        texts.push_back(abbreviation->view());
    }
    if (has_expansion) {
        texts.push_back(expansion);
    }

    if (texts.empty() || !contains_all(options, context.quoted_terms, texts) ||
        !contains_all(options, context.words, texts)) {
        return 0.0;
    }
    // No score exceeds 100: a text that contains the query decides at once.
    if ((has_description &&
         scores_hundred_by_containment(options, normalized_query, description, false, false)) ||
        (abbreviation && scores_hundred_by_containment(options, normalized_query,
                                                       abbreviation->view(), true, false)) ||
        (has_expansion &&
         scores_hundred_by_containment(options, normalized_query, expansion, false, true))) {
        return 100.0;
    }
    double best = 0.0;
    if (has_description) {
        best = std::max(best, score(options, normalized_query, description, false, false));
    }
    if (abbreviation && best < 100.0) {
        best = std::max(best, score(options, normalized_query, abbreviation->view(), true, false));
    }
    if (has_expansion && best < 100.0) {
        best = std::max(best, score(options, normalized_query, expansion, false, true));
    }
    return best;
}

}  // namespace

QuillmateRuleScore calculate_score(const QuillmateSearchContext& context,
                                   std::string_view normalized_query, const QuillmateModel& model,
                                   const QuillmateRule& rule, const QuillmateSet* set) {
    QuillmateRuleScore result;
    std::string buffer;
    bool has_expansion = false;
    result.score = *rule_score(context, normalized_query, model, rule, set, &buffer, has_expansion);
    if (has_expansion) {
        result.expansion = lookup_expansion_data(rule, model, context.expansion_cache);
    }
    return result;
}

QuillmateRuleScore calculate_score(const QuillmateSearchContext& context,
                                   std::string_view normalized_query, const QuillmateModel& model,
                                   const QuillmateRule& rule) {
    return calculate_score(context, normalized_query, model, rule,
                           set_with_uuid(model, rule.set_uuid()));
}

QuillmateSearchResult to_result(QuillmateSearchContext& context, const QuillmateHost& host,
                                double score) {
    string_pool& pool = *context.string_pool;
    QuillmateSearchResult result;
    result.kind = QuillmateSearchResultKind::host;
    result.uuid = host.uuid;
    result.timestamp = host.timestamp;
    result.title = pool.insert(host.user_id);
    result.text = pool.insert(host.user_name);
    result.score = score;
    return result;
}

QuillmateSearchResult to_result(QuillmateSearchContext& context, const QuillmateModel& model,
                                const QuillmateRule& rule, double score,
                                const std::optional<std::string>& expansion) {
    string_pool& pool = *context.string_pool;
    QuillmateSearchResult result;
    result.kind = QuillmateSearchResultKind::rule;
    result.uuid = rule.uuid;
    result.timestamp = rule.timestamp;
    ++pool.insert_count;
    result.title = pool.emplace(make_effective_abbreviation(model, rule));
    result.set_uuid = rule.set_uuid();
    if (const QuillmateSet* set = set_with_uuid(model, rule.set_uuid())) {
        result.set_name = pool.insert(set->name);
    }
    result.description = pool.insert(rule.extras.description());
    if (expansion) {
        result.expansion = pool.insert(*expansion);
    } else if (rule_expansion_is_text(rule) && !context.options.ignore_expansion &&
               !rule_expansion_is_quicksearch_ignored(model, rule)) {
        QM_LOG_WARN("no expansion data for rule {} {}", uuid_to_string(rule.uuid),
                    to_utc_iso_time_stamp_str_millis(rule.timestamp));
    }
    result.expansion_type = pool.insert(rule.expansion_type.view());
    result.score = score;
    return result;
}

QuillmateSearchResult to_result(QuillmateSearchContext& context, const QuillmateVariable& variable,
                                double score) {
    string_pool& pool = *context.string_pool;
    QuillmateSearchResult result;
    result.kind = QuillmateSearchResultKind::variable;
    result.uuid = variable.uuid;
    result.timestamp = variable.timestamp;
    result.title = pool.insert(variable.name);
    result.text = pool.insert(variable.value);
    result.score = score;
    return result;
}

QuillmateSearchResult to_result(QuillmateSearchContext& context, std::string_view text,
                                std::string_view title, double score) {
    string_pool& pool = *context.string_pool;
    QuillmateSearchResult result;
    result.kind = QuillmateSearchResultKind::calculation_result;
    result.title = pool.insert(title);
    result.text = pool.insert(text);
    result.score = score;
    return result;
}

namespace {

// A record that scored above the threshold, before its result is built:
// only the best ones are ever built.
struct QuickSearchHit {
    double score = 0.0;
    std::uint32_t order = 0;  // production order, for ties
    QuillmateSearchResultKind kind = QuillmateSearchResultKind::none;
    const void* record = nullptr;
};

struct RuleToScore {
    const QuillmateRule* rule = nullptr;
    const QuillmateSet* set = nullptr;
};

// Scoring threads take blocks of this many rules; a search spreads over
// threads only when each gets several blocks, so that starting a thread
// costs little next to its share.
constexpr std::size_t rules_per_block = 1024;
constexpr std::size_t blocks_per_thread = 4;

}  // namespace

void perform_quick_search(const QuillmateModel& model, QuillmateSearchContext& context) {
    if (is_blank(context.search_text)) {
        return;
    }
    const QuillmateSearchOptions& options = context.options;
    const std::string normalized_query = normalize_for_scoring(options, context.search_text);
    std::vector<QuickSearchHit> hits;
    const auto add_hit = [&](double hit_score, QuillmateSearchResultKind kind, const void* record) {
        if (hit_score > minimum_listed_score) {
            hits.push_back({hit_score, static_cast<std::uint32_t>(hits.size()), kind, record});
        }
    };

    for (const auto& [uuid, host] : model.hosts) {
        if (!host.deleted || options.include_deleted) {
            add_hit(calculate_score(context, normalized_query, host),
                    QuillmateSearchResultKind::host, &host);
        }
    }

    // The rules to score, in the order they are met, each with its set.
    const auto candidates = candidate_sets(model, context);
    // Rules of one set usually come in runs sharing one placement: its set,
    // and whether that set is searched, are looked up once per run.
    const void* remembered_placement = nullptr;
    bool remembered_valid = false;
    const QuillmateSet* set = nullptr;
    bool set_searched = false;
    std::vector<RuleToScore> rules;
    rules.reserve(model.rules.size());
    for (const auto& [uuid, rule] : model.rules) {
        const void* placement = rule.extras.placement_ptr();
        if (!remembered_valid || placement != remembered_placement) {
            set = set_with_uuid(model, rule.set_uuid());
            set_searched = candidates.contains(rule.set_uuid());
            remembered_placement = placement;
            remembered_valid = true;
        }
        if (!options.include_deleted && (rule.deleted || (set != nullptr && set->deleted))) {
            continue;
        }
        if (set_searched) {
            rules.push_back({&rule, set});
        }
    }

    // Scanning the texts of a large library dominates a query. The rules
    // whose texts are all at hand are scored on several threads, in blocks
    // that each fill their own slots; the few whose expansion text must be
    // read first are scored afterwards on this thread, in their order, so
    // that the text cache fills exactly as a single pass would fill it.
    std::vector<std::optional<double>> rule_scores(rules.size());
    const std::size_t blocks = (rules.size() + rules_per_block - 1) / rules_per_block;
    parallel_for_each_index(blocks, blocks_per_thread, [&](std::size_t block) {
        const std::size_t end = std::min(rules.size(), (block + 1) * rules_per_block);
        for (std::size_t i = block * rules_per_block; i < end; ++i) {
            bool has_expansion = false;
            rule_scores[i] = rule_score(context, normalized_query, model, *rules[i].rule,
                                        rules[i].set, nullptr, has_expansion);
        }
    });
    std::string expansion;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (!rule_scores[i]) {
            bool has_expansion = false;
            rule_scores[i] = rule_score(context, normalized_query, model, *rules[i].rule,
                                        rules[i].set, &expansion, has_expansion);
        }
        add_hit(*rule_scores[i], QuillmateSearchResultKind::rule, rules[i].rule);
    }

    for (const auto& [uuid, variable] : model.variables) {
        if (!variable.deleted || options.include_deleted) {
            add_hit(calculate_score(context, normalized_query, variable),
                    QuillmateSearchResultKind::variable, &variable);
        }
    }

    // Calculation results score 100, the most any hit can, and come first
    // among equals: they lead the list in format order.
    const double value = evaluate_expression(context.variables, context.search_text);
    if (std::isfinite(value)) {
        for (const QuillmateNumberFormat format : calculation_formats) {
            const std::string text = format_expression_result(value, format, {});
            if (!text.empty()) {
                context.results.push_back(to_result(context, text, to_string(format), 100.0));
            }
        }
    }

    // Only the best results can ever be read, so only those are ranked in
    // full and built; ties keep the order in which records were met, as a
    // stable sort of all hits would.
    const std::size_t wanted =
        std::min(hits.size(), kept_search_result_count -
                                  std::min(kept_search_result_count, context.results.size()));
    const auto better = [](const QuickSearchHit& a, const QuickSearchHit& b) {
        return a.score != b.score ? a.score > b.score : a.order < b.order;
    };
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(wanted), hits.end(),
                      better);
    for (std::size_t i = 0; i < wanted; ++i) {
        const QuickSearchHit& hit = hits[i];
        switch (hit.kind) {
            case QuillmateSearchResultKind::host:
                context.results.push_back(
                    to_result(context, *static_cast<const QuillmateHost*>(hit.record), hit.score));
                break;
            case QuillmateSearchResultKind::rule: {
                const auto& rule = *static_cast<const QuillmateRule*>(hit.record);
                std::optional<std::string> text;
                if (includes_expansion(options, set_with_uuid(model, rule.set_uuid())) &&
                    rule_expansion_is_text(rule)) {
                    text = lookup_expansion_data(rule, model, context.expansion_cache);
                }
                context.results.push_back(to_result(context, model, rule, hit.score, text));
                break;
            }
            case QuillmateSearchResultKind::variable:
                context.results.push_back(to_result(
                    context, *static_cast<const QuillmateVariable*>(hit.record), hit.score));
                break;
            default:
                break;
        }
    }
}

}  // namespace quillmate::internal
