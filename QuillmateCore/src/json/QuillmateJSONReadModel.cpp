#include "json/QuillmateJSONReadModel.h"

#include <fmt/format.h>
#include <boost/json/monotonic_resource.hpp>

#include <array>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "json/QuillmateJSONReadCommon.h"
#include "json/QuillmateJSONReadRecords.h"
#include "json/QuillmateJSONStringLists.h"
#include "lang/QuillmateLangJSON.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateLocalIdentity.h"
#include "model/QuillmateModelConstruction.h"
#include "support/Base64.h"
#include "support/Compression.h"
#include "support/DateTime.h"
#include "support/Digest.h"
#include "support/JsonParse.h"
#include "support/ParallelForEach.h"
#include "support/QuillmateLog.h"
#include "support/TextCodecs.h"
#include "support/Urls.h"

namespace quillmate {

namespace json = boost::json;
using namespace internal;

namespace {

constexpr double lowest_rank = std::numeric_limits<double>::lowest();

QuillmateStringMap<bool> applications_from_object(const json::object& object) {
    QuillmateStringMap<bool> applications;
    applications.reserve(object.size());
    for (const auto& member : object) {
        const std::string_view key(member.key().data(), member.key().size());
        try {
            applications.try_emplace(std::string(key), member.value().as_bool());
        } catch (const std::exception& error) {
            QM_LOG_WARN("skipping value for key '{}' in map JSON: {}", key, error.what());
        }
    }
    return applications;
}

// The content of a rule's expansion, or no value when the rule carries none
// that can be stored (its digest then stays all zero bytes, or is the one
// the element names). Text that needs decoding is decoded into `decoded`;
// plain text is used where it lies.
struct ExpansionContent {
    std::optional<std::string_view> content;
    std::optional<Digest> named_digest;
};

ExpansionContent read_expansion(const json::object& object, std::string& decoded) {
    if (const json::value* expansion = object.if_contains("expansion")) {
        std::string_view encoding = "binary";
        if (const json::value* named = object.if_contains("expansion_encoding");
            named != nullptr && named->is_string()) {
            encoding = read_string(*named);
        }
        if (encoding == "binary") {
            return {read_string(*expansion), std::nullopt};
        }
        if (encoding == "base64") {
            // Text the decoder refuses is no empty expansion: storing it as
            // one would replace the user's content with nothing.
            std::optional<std::string> bytes = base64_decode(read_string(*expansion));
            if (!bytes) {
                throw std::invalid_argument("expansion is not valid base64");
            }
            decoded = std::move(*bytes);
            return {decoded, std::nullopt};
        }
        if (encoding == "quoted-printable") {
            decoded = quoted_printable_decode_string(read_string(*expansion));
            return {decoded, std::nullopt};
        }
        return {};
    }
    if (const json::value* tree = object.if_contains("expansion_json")) {
        if (tree->is_object()) {
            if (std::optional<std::string> text =
                    quillmate_lang_from_json_value(json::value(tree->get_object()))) {
                decoded = std::move(*text);
                return {decoded, std::nullopt};
            }
        }
        return {};
    }
    if (const json::value* sha = object.if_contains("expansion_sha")) {
        const std::string_view text = read_string(*sha);
        if (!text.empty()) {
            return {std::nullopt, sha_from_string(text)};
        }
        return {};
    }
    return {std::string_view{}, std::nullopt};
}

// Where a rule reader puts the content of the expansions it reads: into the
// expansion store at once (one rule read on its own), or, for a whole
// document, gathered and compressed together at the end, spread over a few
// threads. Compression costs more than everything else a reading does.
class ExpansionSink {
  public:
    ExpansionSink(QuillmateSHAMap<QuillmateExpansion>& expansions, bool deferred)
        : expansions_(expansions), deferred_(deferred) {}

    // `content` is either text of the document, which lives until flush(),
    // or `decoded`, which is then taken over.
    void add(const Digest& digest, std::string_view content, std::string& decoded) {
        if (expansions_.contains(digest)) {
            return;
        }
        if (content.empty()) {
            content = std::string_view{};
        }
        const bool is_decoded = !content.empty() && content.data() == decoded.data();
        if (!deferred_) {
            std::string compressed = compress_string(content);
            if (compressed.empty()) {
                throw std::runtime_error("compressing the expansion failed");
            }
            expansions_.emplace(digest, QuillmateExpansion{std::move(compressed)});
            return;
        }
        if (!pending_index_.emplace(digest, pending_.size()).second) {
            return;
        }
        Pending pending{digest, content, {}, {}};
        if (is_decoded) {
            pending.owned = std::move(decoded);
            pending.view = {};
            pending.owns = true;
        }
        pending_.push_back(std::move(pending));
    }

    void flush() {
        parallel_for_each_index(pending_.size(), 64, [this](std::size_t index) {
            Pending& pending = pending_[index];
            pending.compressed =
                compress_string(pending.owns ? std::string_view(pending.owned) : pending.view);
        });
        for (Pending& pending : pending_) {
            if (pending.compressed.empty()) {
                QM_LOG_ERROR("compressing expansion {} failed; its data is left out",
                             sha_to_string(pending.digest));
                continue;
            }
            expansions_.emplace(pending.digest, QuillmateExpansion{std::move(pending.compressed)});
        }
        pending_.clear();
        pending_index_.clear();
    }

  private:
    struct Pending {
        Digest digest;
        std::string_view view;
        std::string owned;
        std::string compressed;
        bool owns = false;
    };

    QuillmateSHAMap<QuillmateExpansion>& expansions_;
    bool deferred_;
    std::vector<Pending> pending_;
    QuillmateSHAMap<std::size_t> pending_index_;
};

std::optional<QuillmateRule> read_rule(const json::value& value, string_pool& pool,
                                       QuillmateFingerPrintMap& finger_prints,
                                       ExpansionSink& expansions, const QuillmateSet* set);

}  // namespace

std::optional<QuillmateHost> host_from_json_value(const json::value& value, string_pool& pool,
                                                  QuillmateFingerPrintMap& finger_prints) {
    return read_record("QuillmateHost", [&] {
        const json::object& object = value.as_object();
        QuillmateHost host;
        if (const json::value* uuid = object.if_contains("uuid")) {
            host.uuid = read_uuid(*uuid);
        }
        host.timestamp = read_time_stamp(object.at("timestamp"));
        host.base_timestamp = host.timestamp;
        if (const json::value* base = non_empty_string_member(object, "base_timestamp")) {
            host.base_timestamp = read_time_stamp(*base);
        }
        host.name = read_pooled_text(object.at("name"), pool);
        host.user_name = read_pooled_text(object.at("user_name"), pool);
        host.location = read_pooled_text(object.at("location"), pool);
        if (const json::value* user_id = object.if_contains("user_id")) {
            host.user_id = read_pooled_text(*user_id, pool);
        }
        if (is_nil_uuid(host.uuid)) {
            host.uuid = generate_uuid_with_finger_print(finger_prints, sync_finger_print(host));
        }
        return host;
    });
}

std::optional<QuillmateHost> host_from_json_string(const std::string_view& text, string_pool& pool,
                                                   QuillmateFingerPrintMap& finger_prints) {
    std::array<unsigned char, small_arena_first_block> first_block;
    json::monotonic_resource arena(first_block.data(), first_block.size());
    auto document = parse_json_text(text, &arena);
    if (!document) {
        QM_LOG_ERROR("parsing Quillmate host from JSON failed with error: {}",
                     document.error().message);
        return std::nullopt;
    }
    return host_from_json_value(*document, pool, finger_prints);
}

std::optional<QuillmateSet> set_from_json_value(const json::value& value, string_pool& pool,
                                                QuillmateFingerPrintMap& finger_prints) {
    return read_record("QuillmateSet", [&] {
        const json::object& object = value.as_object();
        QuillmateSet set;
        set.expand_option = QuillmateRuleExpandOption::expand_at_word_break;
        set.case_option = QuillmateRuleCaseOption::case_ignore;
        set.chain_option = QuillmateRuleChainOption::chain_none;

        if (const json::value* uuid = object.if_contains("uuid")) {
            set.uuid = read_uuid(*uuid);
        }
        if (const json::value* time = non_empty_string_member(object, "timestamp")) {
            set.timestamp = read_time_stamp(*time);
            set.base_timestamp = set.timestamp;
        }
        if (const json::value* base = non_empty_string_member(object, "base_timestamp")) {
            set.base_timestamp = read_time_stamp(*base);
        }
        if (const json::value* external_id = non_empty_string_member(object, "external_id")) {
            set.external_id = read_pooled_text(*external_id, pool);
        }
        if (const json::value* host_uuid = object.if_contains("host_uuid")) {
            set.host_uuid = read_uuid(*host_uuid);
        }
        if (const json::value* name = object.if_contains("name")) {
            set.name = read_pooled_text(*name, pool);
        }
        set.rule_type = read_pooled_text(object.at("rule_type"), pool);
        set.purpose = read_pooled_text(object.at("purpose"), pool);
        if (const json::value* text = object.if_contains("common_prefix")) {
            set.common_prefix = read_pooled_text(*text, pool);
        }
        if (const json::value* text = object.if_contains("common_suffix")) {
            set.common_suffix = read_pooled_text(*text, pool);
        }
        if (const json::value* text = object.if_contains("feedback_sound")) {
            set.feedback_sound = read_pooled_text(*text, pool);
        }
        if (const json::value* text = object.if_contains("description")) {
            set.description = read_pooled_text(*text, pool);
        }
        if (const json::value* options = object.if_contains("options")) {
            init_options(set, vector_from_json_array(options->as_array(), pool));
        }
        if (const json::value* keywords = object.if_contains("keywords")) {
            const json::array& array = keywords->as_array();
            if (!array.empty()) {
                set.keywords = vector_from_json_array(array, pool);
            }
        }
        if (const json::value* applications = object.if_contains("applications")) {
            if (applications->is_array()) {
                set.applications.clear();
                const auto names = vector_from_json_array(applications->get_array(), pool);
                for (const std::string_view name : names) {
                    set.applications.try_emplace(std::string(name), true);
                }
            } else if (applications->is_object()) {
                set.applications = applications_from_object(applications->get_object());
            }
        }
        if (const json::value* macros = object.if_contains("macros")) {
            set.macros = map_from_json_object(macros->as_object(), pool);
        }
        if (const json::value* rank = object.if_contains("rank")) {
            set.rank = read_double(*rank);
        }
        if (const json::value* enabled = object.if_contains("enabled")) {
            set.enabled = enabled->as_bool();
        }
        if (const json::value* deleted = object.if_contains("deleted")) {
            set.deleted = deleted->as_bool();
        }
        if (const json::value* time = non_empty_string_member(object, "import_timestamp")) {
            set.import_timestamp = read_time_stamp(*time);
        }
        if (const json::value* time = non_empty_string_member(object, "publication_timestamp")) {
            set.publication_timestamp = read_time_stamp(*time);
        }
        if (const json::value* interval =
                object.if_contains("publication_recommended_interval_secs")) {
            set.publication_recommended_interval_secs = read_uint32(*interval);
        }
        if (const json::value* text = object.if_contains("publication_file_path")) {
            set.publication_file_path = read_pooled_text(*text, pool);
        }
        if (const json::value* text = object.if_contains("publication_script_path")) {
            set.publication_script_path = read_pooled_text(*text, pool);
        }
        if (const json::value* url = non_empty_string_member(object, "publication_url")) {
            set.publication_url = url_from_string(read_string(*url));
        }

        if (is_nil_uuid(set.host_uuid)) {
            set.host_uuid = get_host_uuid();
        }
        if (set.timestamp == nil_time_stamp) {
            set.timestamp = current_time_stamp();
        }
        if (set.base_timestamp == nil_time_stamp) {
            set.base_timestamp = set.timestamp;
        }
        if (set.rank == lowest_rank) {
            if (set.rule_type == SET_RULE_TYPE_ABBREVIATION_RULES) {
                set.rank = 1.0;
            } else if (set.rule_type == SET_RULE_TYPE_REGULAR_EXPRESSION_RULES) {
                set.rank = 1001.0;
            }
        }
        if (set.publication_recommended_interval_secs == 0) {
            set.publication_recommended_interval_secs = 86400;
        }
        if (set.applications.empty()) {
            set.applications.try_emplace("*", true);
        }
        if (is_nil_uuid(set.uuid)) {
            set.uuid = generate_uuid_with_finger_print(finger_prints, sync_finger_print(set));
        }
        return set;
    });
}

std::optional<QuillmateRule> rule_from_json_value(const json::value& value, string_pool& pool,
                                                  QuillmateFingerPrintMap& finger_prints,
                                                  QuillmateSHAMap<QuillmateExpansion>& expansions,
                                                  const QuillmateSet* set) {
    ExpansionSink sink(expansions, false);
    return read_rule(value, pool, finger_prints, sink, set);
}

namespace {

std::optional<QuillmateRule> read_rule(const json::value& value, string_pool& pool,
                                       QuillmateFingerPrintMap& finger_prints,
                                       ExpansionSink& expansions, const QuillmateSet* set) {
    return read_record("QuillmateRule", [&] {
        const json::object& object = value.as_object();
        QuillmateRule rule;
        QuillmateUUID set_uuid;
        QuillmateUUID host_uuid;

        if (const json::value* uuid = object.if_contains("uuid")) {
            rule.uuid = read_uuid(*uuid);
        }
        if (set != nullptr && !is_nil_uuid(set->uuid)) {
            set_uuid = set->uuid;
        } else if (const json::value* named = non_empty_string_member(object, "set_uuid")) {
            set_uuid = read_uuid(*named);
        }
        if (const json::value* time = non_empty_string_member(object, "timestamp")) {
            rule.timestamp = read_time_stamp(*time);
            rule.base_timestamp = rule.timestamp;
        }
        if (const json::value* base = non_empty_string_member(object, "base_timestamp")) {
            rule.base_timestamp = read_time_stamp(*base);
        }
        std::string_view external_id;
        if (const json::value* text = non_empty_string_member(object, "external_id")) {
            external_id = read_pooled_text(*text, pool);
        }
        if (const json::value* host = object.if_contains("host_uuid")) {
            host_uuid = read_uuid(*host);
        }
        if (const json::value* rank = object.if_contains("rank")) {
            rule.rank = read_double(*rank);
        }
        if (const json::value* abbreviation = object.if_contains("abbreviation")) {
            rule.abbreviation = std::string(read_string(*abbreviation));
        }
        const json::value* abbreviation_type = object.if_contains("abbreviation_type");
        if (abbreviation_type != nullptr) {
            rule.abbreviation_is_regex = read_string(*abbreviation_type) == "text/regex";
        }
        if (const json::value* type = object.if_contains("expansion_type")) {
            rule.expansion_type = QuillmateExpansionType(read_string(*type));
        }

        std::string decoded;
        const ExpansionContent expansion = read_expansion(object, decoded);
        if (expansion.content) {
            rule.expansion_sha = internal::sha256(*expansion.content);
            expansions.add(rule.expansion_sha, *expansion.content, decoded);
        } else if (expansion.named_digest) {
            rule.expansion_sha = *expansion.named_digest;
        }
        rule.expansion_supported = 0;

        std::string_view description;
        if (const json::value* text = object.if_contains("description")) {
            description = read_pooled_text(*text, pool);
        }
        const json::value* options = object.if_contains("options");
        if (options != nullptr) {
            init_options(rule, vector_from_json_array(options->as_array(), pool));
        }
        if (const json::value* enabled = object.if_contains("enabled")) {
            rule.enabled = enabled->as_bool();
        }
        if (const json::value* deleted = object.if_contains("deleted")) {
            rule.deleted = deleted->as_bool();
        }

        if (is_nil_uuid(host_uuid)) {
            host_uuid = get_host_uuid();
        }
        // One interning of the whole placement instead of one per member.
        rule.extras.set_placement(intern_rule_placement(std::nullopt, host_uuid, set_uuid));
        rule.extras.set_external_id(external_id);
        rule.extras.set_description(description);
        if (rule.timestamp == nil_time_stamp) {
            rule.timestamp = current_time_stamp();
        }
        if (rule.base_timestamp == nil_time_stamp) {
            rule.base_timestamp = rule.timestamp;
        }
        if (abbreviation_type == nullptr) {
            rule.abbreviation_is_regex =
                set != nullptr && set->rule_type == SET_RULE_TYPE_REGULAR_EXPRESSION_RULES;
        }
        if (rule.rank == lowest_rank) {
            rule.rank = rule.abbreviation_is_regex ? 1.0 : 0.0;
        }
        if (rule.expansion_type.is_none()) {
            rule.expansion_type = QuillmateExpansionType::text_plain;
        }
        if (options == nullptr) {
            if (set != nullptr) {
                rule.expand_option = set->expand_option;
                rule.case_option = set->case_option;
                rule.chain_option = set->chain_option;
            } else {
                rule.expand_option = QuillmateRuleExpandOption::expand_at_word_break;
                rule.case_option = QuillmateRuleCaseOption::case_ignore;
                rule.chain_option = QuillmateRuleChainOption::chain_none;
            }
        }
        if (is_nil_uuid(rule.uuid)) {
            rule.uuid = generate_uuid_with_finger_print(finger_prints, sync_finger_print(rule));
        }
        return rule;
    });
}

}  // namespace

QuillmateResult<QuillmateModel> model_from_json_value(const json::value& document,
                                                      std::shared_ptr<string_pool> pool,
                                                      QuillmateFingerPrintMap& finger_prints) {
    try {
        const json::object& object = document.as_object();
        QuillmateModel model;
        if (pool)
            model.string_pool = std::move(pool);
        string_pool& texts = *model.string_pool;

        model.timestamp = read_time_stamp(object.at("timestamp"));
        model.host_uuid = read_uuid(object.at("host_uuid"));
        ExpansionSink expansions(model.expansions, true);

        if (const json::value* hosts = object.if_contains("hosts")) {
            const json::array& array = hosts->as_array();
            model.hosts.reserve(array.size());
            for (const json::value& element : array) {
                if (auto host = host_from_json_value(element, texts, finger_prints)) {
                    store_if_newer(model.hosts, std::move(*host), "QuillmateHost");
                }
            }
        }
        if (const json::value* sets = object.if_contains("sets")) {
            const json::array& array = sets->as_array();
            model.sets.reserve(array.size());
            std::size_t nested_rules = 0;
            for (const json::value& element : array) {
                if (const json::value* rules = element.as_object().if_contains("rules")) {
                    nested_rules += rules->as_array().size();
                }
            }
            model.rules.reserve(nested_rules);
            for (const json::value& element : array) {
                auto set = set_from_json_value(element, texts, finger_prints);
                if (!set) {
                    continue;
                }
                if (const json::value* rules = element.as_object().if_contains("rules")) {
                    for (const json::value& rule_element : rules->as_array()) {
                        if (auto rule =
                                read_rule(rule_element, texts, finger_prints, expansions, &*set)) {
                            store_if_newer(model.rules, std::move(*rule), "QuillmateRule");
                        }
                    }
                }
                store_if_newer(model.sets, std::move(*set), "QuillmateSet");
            }
        }
        if (const json::value* rules = object.if_contains("rules")) {
            for (const json::value& element : rules->as_array()) {
                if (auto rule = read_rule(element, texts, finger_prints, expansions, nullptr)) {
                    store_if_newer(model.rules, std::move(*rule), "QuillmateRule");
                }
            }
        }
        if (const json::value* subscriptions = object.if_contains("subscriptions")) {
            const json::array& array = subscriptions->as_array();
            model.subscriptions.reserve(array.size());
            for (const json::value& element : array) {
                if (auto subscription =
                        subscription_from_json_value(element, texts, finger_prints)) {
                    store_if_newer(model.subscriptions, std::move(*subscription),
                                   "QuillmateSetSubscription");
                }
            }
        }
        if (const json::value* variables = object.if_contains("variables")) {
            const json::array& array = variables->as_array();
            model.variables.reserve(array.size());
            for (const json::value& element : array) {
                if (auto variable = variable_from_json_value(element, texts, finger_prints)) {
                    const std::string key = fmt::format("{}::{}", variable->scope, variable->name);
                    store_if_newer(model.variables, std::move(*variable), "QuillmateVariable", key);
                }
            }
        }
        if (const json::value* extensions = object.if_contains("extensions")) {
            const json::array& array = extensions->as_array();
            model.extensions.reserve(array.size());
            for (const json::value& element : array) {
                if (auto extension = extension_from_json_value(element, texts, finger_prints)) {
                    store_if_newer(model.extensions, std::move(*extension),
                                   "QuillmateDataExtension");
                }
            }
        }
        if (const json::value* stats = object.if_contains("expansion_stats")) {
            const json::array& array = stats->as_array();
            model.expansion_stats.reserve(array.size());
            for (const json::value& element : array) {
                if (auto record = stats_from_json_value(element)) {
                    model.expansion_stats.push_back(std::move(*record));
                }
            }
        }
        expansions.flush();
        init_missing_host_uuids(model, model.host_uuid);
        return model;
    } catch (const std::exception& error) {
        QM_LOG_ERROR("converting QuillmateModel from JSON failed with error: {}", error.what());
        return make_error(
            QuillmateErrorCode::invalid_argument,
            fmt::format("converting QuillmateModel from JSON failed with error: {}", error.what()));
    }
}

QuillmateResult<QuillmateModel> model_from_json_string(std::string_view text,
                                                       std::shared_ptr<string_pool> pool,
                                                       QuillmateFingerPrintMap& finger_prints) {
    json::monotonic_resource arena(model_arena_first_block);
    auto document = parse_json_text(text, &arena);
    if (!document) {
        QM_LOG_ERROR("parsing QuillmateModel from JSON failed with error: {}",
                     document.error().message);
        return std::unexpected(std::move(document.error()));
    }
    return model_from_json_value(*document, std::move(pool), finger_prints);
}

}  // namespace quillmate
