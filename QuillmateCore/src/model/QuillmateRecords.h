#pragma once
// The plain records of the core's model: hosts, sets, rules, subscriptions,
// persistent variables, data extensions, expansion data and statistics, the
// metadata records that describe what a database holds, and the model that
// holds them all.
//
// Conventions:
//   - Every versioned record begins with `uuid`, `timestamp` and
//     `base_timestamp`, and (except statistics) carries `enabled` and
//     `deleted`; deleted records stay as tombstones.
//   - std::string_view fields point into the model's string pool and are
//     valid while the pool lives; std::string fields are owned.
//   - Option bytes hold the enumerations of QuillmateEnums.h; 0 means unset
//     (for rule options: inherit from the set), except the permission.
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/container/flat_map.hpp>
#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered_map.hpp>
#include <boost/url/url.hpp>

#include "model/QuillmateEnums.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateStringPool.h"
#include "support/Digest.h"
#include "support/TimeStamp.h"

namespace quillmate {

// ---------------------------------------------------------------- containers

// A small vector with room for four elements inside the object.
template <typename T>
using QuillmateVector = boost::container::small_vector<T, 4>;

// A flat map sorted by the keys' byte order; looked up by view too.
template <typename V>
using QuillmateStringMap = boost::container::flat_map<std::string, V, std::less<>>;

// A flat hash map keyed by interned UUID (hashes and compares the address).
template <typename T>
using QuillmateUUIDMap = boost::unordered_flat_map<QuillmateUUID, T, boost::hash<QuillmateUUID>>;

// A flat hash map keyed by SHA-256 digest.
template <typename T>
using QuillmateSHAMap = boost::unordered_flat_map<Digest, T, DigestHash>;

// A node-based hash map keyed by interned UUID: values keep their addresses
// while the map grows, so lists of references into it stay valid. `at`
// reports a missing key as std::out_of_range "key was not found in
// unordered_node_map".
template <typename T>
class QuillmateUUIDNodeMap
    : public boost::unordered_map<QuillmateUUID, T, boost::hash<QuillmateUUID>> {
    using base = boost::unordered_map<QuillmateUUID, T, boost::hash<QuillmateUUID>>;

  public:
    using base::base;

    T& at(const QuillmateUUID& key) {
        auto found = this->find(key);
        if (found == this->end())
            throw std::out_of_range("key was not found in unordered_node_map");
        return found->second;
    }
    const T& at(const QuillmateUUID& key) const {
        auto found = this->find(key);
        if (found == this->end())
            throw std::out_of_range("key was not found in unordered_node_map");
        return found->second;
    }
};

// ------------------------------------------------------------------- records

struct QuillmateHost {
    QuillmateUUID uuid;
    TimeStamp timestamp{};
    TimeStamp base_timestamp{};
    std::string_view name;
    std::string_view user_name;
    std::string_view location;
    std::string_view user_id;  // the user's account name
    bool enabled = true;
    bool deleted = false;
};

inline constexpr std::string_view SET_RULE_TYPE_ABBREVIATION_RULES = "abbreviation_rules";
inline constexpr std::string_view SET_RULE_TYPE_REGULAR_EXPRESSION_RULES =
    "regular_expression_rules";
inline constexpr std::string_view SET_PURPOSE_SHORTCUT_EXPANSION = "shortcut_expansion";
inline constexpr std::string_view SET_PURPOSE_SPELLING_CORRECTION = "spelling_correction";

struct QuillmateSet {
    QuillmateUUID uuid;
    TimeStamp timestamp{};
    TimeStamp base_timestamp{};
    std::string_view external_id;  // identifier in an outside source
    QuillmateUUID host_uuid;
    std::string_view owner_id;  // kept by the database only
    std::string_view name;
    std::string_view rule_type;  // SET_RULE_TYPE_*
    std::string_view purpose;    // SET_PURPOSE_*
    std::string_view common_prefix;
    std::string_view common_suffix;
    std::string_view feedback_sound;
    std::string_view description;
    TimeStamp import_timestamp{};       // nil when no time is recorded
    TimeStamp publication_timestamp{};  // nil when never published
    std::uint32_t publication_recommended_interval_secs = 0;
    QuillmateVector<std::string_view> keywords;
    QuillmateStringMap<bool> applications;  // application id -> active there
    QuillmateStringMap<std::string_view> macros;
    std::string_view publication_file_path;
    std::string_view publication_script_path;
    boost::urls::url publication_url;
    double rank = std::numeric_limits<double>::lowest();
    std::int32_t rules_count = 0;          // filled only when sets are listed
    std::int32_t deleted_rules_count = 0;  // likewise
    QuillmateRuleExpandOption expand_option{};
    QuillmateRuleCaseOption case_option{};
    QuillmateRuleChainOption chain_option{};
    QuillmateAccessOption access_option{};
    QuillmateSetPermissionOption permission_option{};
    QuillmateQuickSearchInclusionOption quicksearch_inclusion_option{};
    bool enabled = true;
    bool deleted = false;
};

// One word inside a rule: the rule's interned placement and, only when the
// rule has them, its rarely used texts. The word is either
//   - an untagged pointer (lowest bit 0) to the interned placement value, or
//     null for the placement "none"; or
//   - a tagged pointer (lowest bit 1) to a block owned by the rule holding
//     the placement pointer, `external_id` and `description`.
// The block exists only while `external_id` or `description` is non-empty.
class QuillmateRuleExtras {
  public:
    QuillmateRuleExtras() noexcept = default;
    QuillmateRuleExtras(const QuillmateRuleExtras& other);
    QuillmateRuleExtras(QuillmateRuleExtras&& other) noexcept;
    QuillmateRuleExtras& operator=(const QuillmateRuleExtras& other);
    QuillmateRuleExtras& operator=(QuillmateRuleExtras&& other) noexcept;
    ~QuillmateRuleExtras();

    // The rule's placement, or the placement "none" when it stores none.
    const QuillmateRulePlacementValue& placement() const;
    // The stored interned placement, null for "none". Two rules share one
    // placement exactly when these pointers are equal.
    const QuillmateRulePlacementValue* placement_ptr() const noexcept;

    const QuillmateUUID& set_uuid() const { return placement().set_uuid; }
    const QuillmateUUID& host_uuid() const { return placement().host_uuid; }
    // The database directory text, empty when none; valid for the process.
    std::string_view database_dir() const { return placement().database_dir_text(); }

    // Replace one member of the placement: the new triple is interned and
    // stored where the current placement was; the empty triple is stored as
    // no placement.
    void set_set_uuid(const QuillmateUUID& set_uuid);
    void set_host_uuid(const QuillmateUUID& host_uuid);
    void set_database_dir(const QuillmateDatabaseDir& database_dir);
    void set_database_dir(std::string_view database_dir);
    // Replace the whole placement at once.
    void set_placement(const QuillmateRulePlacement& placement);

    // Views into the model's string pool; empty when the rule has none.
    std::string_view external_id() const noexcept;
    std::string_view description() const noexcept;
    void set_external_id(std::string_view external_id);
    void set_description(std::string_view description);

    // True while the word points to a block.
    bool has_block() const noexcept { return (word_ & tag_bit) != 0; }

  private:
    struct Block {
        const QuillmateRulePlacementValue* placement = nullptr;
        std::string_view external_id;
        std::string_view description;
    };
    static constexpr std::uintptr_t tag_bit = 1;

    Block* block() const noexcept { return reinterpret_cast<Block*>(word_ & ~tag_bit); }
    void store_placement(const QuillmateRulePlacementValue* placement) noexcept;
    void set_texts(std::string_view external_id, std::string_view description);
    void free_block() noexcept;

    std::uintptr_t word_ = 0;
};

struct QuillmateRule {
    QuillmateUUID uuid;
    TimeStamp timestamp{};
    TimeStamp base_timestamp{};
    std::string abbreviation;  // as written, before the set's prefix and suffix
    Digest expansion_sha{};    // SHA-256 of the uncompressed expansion content
    QuillmateRuleExtras extras;
    double rank = std::numeric_limits<double>::lowest();
    QuillmateRuleExpandOption expand_option{};  // unset: take the set's
    QuillmateRuleCaseOption case_option{};      // unset: take the set's
    QuillmateRuleChainOption chain_option{};    // unset: take the set's
    // Whether the expansion can be produced here: 0 not yet known, 1 yes,
    // 2 no. Reset whenever a rule is created or loaded; filled on first use.
    std::uint8_t expansion_supported = 0;
    bool enabled = true;
    bool deleted = false;
    bool abbreviation_is_regex = false;  // "text/regex" rather than "text/plain"
    QuillmateExpansionType expansion_type;

    const QuillmateUUID& set_uuid() const { return extras.set_uuid(); }
    const QuillmateUUID& host_uuid() const { return extras.host_uuid(); }
};

struct QuillmateSetSubscription {
    QuillmateUUID uuid;
    TimeStamp timestamp{};
    TimeStamp base_timestamp{};
    std::string_view external_id;
    QuillmateUUID set_uuid;  // the local set that receives the published rules
    QuillmateUUID host_uuid;
    std::string_view name;
    boost::urls::url subscription_url;
    boost::urls::url redirection_url;  // empty when none
    TimeStamp publication_timestamp{};
    TimeStamp latest_check_timestamp{};
    std::uint32_t recommended_check_interval_secs = 0;
    std::uint32_t check_interval_secs = 0;
    std::uint32_t latest_failed_checks_count = 0;
    std::string_view latest_failed_message;
    TimeStamp latest_failed_timestamp{};
    QuillmateAccessOption access_option{};
    QuillmateActivityOption activity_option{};
    bool enabled = true;
    bool deleted = false;
};

// A persistent variable of the template language, keyed by (scope, name).
struct QuillmateVariable {
    QuillmateUUID uuid;
    TimeStamp timestamp{};
    TimeStamp base_timestamp{};
    QuillmateUUID host_uuid;
    std::string_view scope;  // "expansion", "placeholders", "quicksearch" or a UUID text
    std::string_view name;
    std::string value;
    QuillmateAccessOption access_option{};  // synchronised only when synced
    bool enabled = true;
    bool deleted = false;
};

// A keyed piece of JSON data attached to a set or rule.
struct QuillmateDataExtension {
    QuillmateUUID uuid;
    TimeStamp timestamp{};
    TimeStamp base_timestamp{};
    QuillmateUUID host_uuid;
    QuillmateUUID reference_uuid;     // nil when attached to nothing
    std::string_view reference_kind;  // "QuillmateSet", "QuillmateRule" or "None"
    std::string_view user_id;
    std::string_view key;
    std::string_view value;  // serialized JSON
    bool enabled = true;
    bool deleted = false;
};

// The expansion count of one rule version over one period (not versioned).
struct QuillmateStats {
    QuillmateUUID host_uuid;
    QuillmateUUID rule_uuid;
    TimeStamp rule_timestamp{};
    TimeStamp begin_timestamp{};
    TimeStamp end_timestamp{};
    std::uint64_t expansion_count = 0;
};

// One expansion's content, compressed; keyed by the SHA-256 of the
// uncompressed content.
struct QuillmateExpansion {
    std::string data;
};

// One local setting; the value is compact JSON text.
struct QuillmateSetting {
    TimeStamp timestamp{};
    std::string key;
    std::string value;
};

// The version identity of one stored record.
struct QuillmateMetaData {
    QuillmateUUID uuid;
    TimeStamp timestamp{};
    TimeStamp base_timestamp{};
};

// What one database holds, per record kind.
struct QuillmateModelMetaData {
    QuillmateVector<QuillmateMetaData> hosts;
    QuillmateVector<QuillmateMetaData> sets;
    QuillmateVector<QuillmateMetaData> rules;
    QuillmateVector<QuillmateMetaData> subscriptions;
    QuillmateVector<QuillmateMetaData> variables;
    QuillmateVector<QuillmateMetaData> extensions;
};

// What is known of one stored expansion blob without its bytes.
struct QuillmateBlobMetaData {
    Digest sha{};
    std::int64_t size = 0;       // the stored size column (uncompressed bytes)
    std::int64_t data_size = 0;  // the stored data's length
    TimeStamp timestamp{};
};

// --------------------------------------------------------------------- model

struct QuillmateModel;

// The lazily built grouping of a model's rules: the UUIDs of all rules,
// grouped by set and ordered within each set. Only UUIDs are held, never
// references, so a list stays safe to read after the model changed (it is
// then merely stale). Copies share the built list. Whoever changes the rules
// of a model in place after the list may have been built calls invalidate().
class QuillmateRulesByGroupCache {
  public:
    using rule_uuid_list = QuillmateVector<QuillmateUUID>;

    QuillmateRulesByGroupCache() = default;
    // Shares the source's list (taken under the source's mutex).
    QuillmateRulesByGroupCache(const QuillmateRulesByGroupCache& other);
    // Shares the source's list, both mutexes held together.
    QuillmateRulesByGroupCache& operator=(const QuillmateRulesByGroupCache& other);
    // Takes the source's list and leaves the source empty; the mutexes are
    // never moved, which is why a holder of this cache can default its own
    // moves.
    QuillmateRulesByGroupCache(QuillmateRulesByGroupCache&& other) noexcept;
    QuillmateRulesByGroupCache& operator=(QuillmateRulesByGroupCache&& other) noexcept;
    ~QuillmateRulesByGroupCache() = default;

    // The list, built from `model` when empty (defined with the orderings).
    std::shared_ptr<const rule_uuid_list> get(const QuillmateModel& model) const;

    // The list, built with `build()` (returning a rule_uuid_list) when empty.
    // Concurrent first calls build once; a failed build leaves it empty.
    template <typename Build>
    std::shared_ptr<const rule_uuid_list> get_or_build(Build&& build) const {
        std::lock_guard lock(mutex);
        if (!rule_uuids) {
            rule_uuids = std::make_shared<const rule_uuid_list>(std::forward<Build>(build)());
        }
        return rule_uuids;
    }

    // Beside the list, for each of its positions the number of rules before
    // it that are not marked deleted (one more entry for the list's end), so
    // that a page of a set's listed rules is found without walking the set's
    // run from its start.
    using undeleted_count_list = QuillmateVector<std::uint32_t>;
    struct with_counts {
        std::shared_ptr<const rule_uuid_list> rule_uuids;
        std::shared_ptr<const undeleted_count_list> undeleted_before;
    };
    // The list (built from `model` when empty) and its counts, built from
    // the same list, together (defined with the orderings).
    with_counts get_with_counts(const QuillmateModel& model) const;

    // The list if built, else null; never builds.
    std::shared_ptr<const rule_uuid_list> built() const;

    // Drops the list and its counts; holders of the old ones keep reading
    // them unchanged.
    void invalidate();

  private:
    mutable std::mutex mutex;
    mutable std::shared_ptr<const rule_uuid_list> rule_uuids;
    mutable std::shared_ptr<const undeleted_count_list> undeleted_before;
};

// One database's content, or a set of changes to apply to one. A model owns a
// string pool from construction; copies share it, and code that assigns
// another model's pool does so to share it on purpose. Moving leaves the
// source with empty maps and no pool: a moved-from model is only assigned to
// or destroyed.
struct QuillmateModel {
    std::shared_ptr<quillmate::string_pool> string_pool =
        std::make_shared<quillmate::string_pool>();
    TimeStamp timestamp{};
    QuillmateUUID host_uuid;
    QuillmateUUIDMap<QuillmateHost> hosts;
    QuillmateUUIDMap<QuillmateSet> sets;
    QuillmateUUIDNodeMap<QuillmateRule> rules;
    QuillmateUUIDMap<QuillmateSetSubscription> subscriptions;
    QuillmateUUIDMap<QuillmateVariable> variables;
    QuillmateUUIDMap<QuillmateDataExtension> extensions;
    QuillmateSHAMap<QuillmateExpansion> expansions;
    QuillmateVector<QuillmateStats> expansion_stats;
    QuillmateRulesByGroupCache rules_by_group_cache;

    QuillmateModel() = default;
    QuillmateModel(const QuillmateModel& other) = default;
    QuillmateModel(QuillmateModel&& other) noexcept = default;
    QuillmateModel& operator=(const QuillmateModel& other) = default;
    QuillmateModel& operator=(QuillmateModel&& other) noexcept = default;
    ~QuillmateModel() = default;
};

// ------------------------------------------------------ the six record maps

// The kinds of versioned record a model holds in maps keyed by UUID.
enum class QuillmateRecordKind : std::uint8_t {
    host,
    set,
    rule,
    subscription,
    variable,
    extension,
};

// One record kind at compile time: where its map sits in a model, where its
// versions sit in the metadata of a database, and the plural name that
// the JSON documents, the database tables and the logs use for it.
template <QuillmateRecordKind Kind, auto ModelMember, auto MetaDataMember>
struct QuillmateRecordMapKind {
    static constexpr QuillmateRecordKind kind = Kind;
    static constexpr auto model_member = ModelMember;
    static constexpr auto metadata_member = MetaDataMember;
    static constexpr std::string_view name = [] {
        switch (Kind) {
            case QuillmateRecordKind::host:
                return std::string_view{"hosts"};
            case QuillmateRecordKind::set:
                return std::string_view{"sets"};
            case QuillmateRecordKind::rule:
                return std::string_view{"rules"};
            case QuillmateRecordKind::subscription:
                return std::string_view{"subscriptions"};
            case QuillmateRecordKind::variable:
                return std::string_view{"variables"};
            case QuillmateRecordKind::extension:
                return std::string_view{"extensions"};
        }
        return std::string_view{};
    }();
};

// Calls `visit(kind)` for each record kind, in the order hosts, sets, rules,
// subscriptions, variables, data extensions (the order in which records are
// loaded and written, so that a set exists before its rules). `kind` is a
// QuillmateRecordMapKind, for code that walks the same kind in several
// models or metadata values at once.
template <typename Visitor>
constexpr void for_each_record_kind(Visitor&& visit) {
    using enum QuillmateRecordKind;
    visit(QuillmateRecordMapKind<host, &QuillmateModel::hosts, &QuillmateModelMetaData::hosts>{});
    visit(QuillmateRecordMapKind<set, &QuillmateModel::sets, &QuillmateModelMetaData::sets>{});
    visit(QuillmateRecordMapKind<rule, &QuillmateModel::rules, &QuillmateModelMetaData::rules>{});
    visit(QuillmateRecordMapKind<subscription, &QuillmateModel::subscriptions,
                                 &QuillmateModelMetaData::subscriptions>{});
    visit(QuillmateRecordMapKind<variable, &QuillmateModel::variables,
                                 &QuillmateModelMetaData::variables>{});
    visit(QuillmateRecordMapKind<extension, &QuillmateModel::extensions,
                                 &QuillmateModelMetaData::extensions>{});
}

// Calls `visit(map, kind)` with each of the six record maps of `model` (const
// or not) and its QuillmateRecordMapKind, in the order of
// for_each_record_kind.
template <typename Model, typename Visitor>
requires std::same_as<std::remove_const_t<Model>, QuillmateModel>
constexpr void for_each_record_map(Model& model, Visitor&& visit) {
    for_each_record_kind([&](auto kind) { visit(model.*kind.model_member, kind); });
}

// Calls `visit(versions, kind)` with each of the six version lists of
// `metadata` (const or not), in the same order.
template <typename MetaData, typename Visitor>
requires std::same_as<std::remove_const_t<MetaData>, QuillmateModelMetaData>
constexpr void for_each_record_map(MetaData& metadata, Visitor&& visit) {
    for_each_record_kind([&](auto kind) { visit(metadata.*kind.metadata_member, kind); });
}

// ------------------------------------------------------ options as strings

// The texts of the option fields that are set, in the record's fixed order:
//   rule: case, expand, chain;
//   set: access, case, expand, chain, permission (always), quick-search;
//   subscription: access, activity;
//   variable: access.
QuillmateVector<std::string_view> get_options(const QuillmateRule& rule);
QuillmateVector<std::string_view> get_options(const QuillmateSet& set);
QuillmateVector<std::string_view> get_options(const QuillmateSetSubscription& subscription);
QuillmateVector<std::string_view> get_options(const QuillmateVariable& variable);

// Sets the option fields from texts; per option the last recognised text
// wins, unrecognised texts are ignored.
void init_options(QuillmateRule& rule, const QuillmateVector<std::string_view>& options);
void init_options(QuillmateSet& set, const QuillmateVector<std::string_view>& options);
void init_options(QuillmateSetSubscription& subscription,
                  const QuillmateVector<std::string_view>& options);
void init_options(QuillmateVariable& variable, const QuillmateVector<std::string_view>& options);

// ------------------------------------------------- rule predicates

inline bool rule_abbreviation_is_regex(const QuillmateRule& rule) noexcept {
    return rule.abbreviation_is_regex;
}
inline bool rule_abbreviation_is_literal(const QuillmateRule& rule) noexcept {
    return !rule.abbreviation_is_regex;
}
// "text/regex" or "text/plain".
std::string_view rule_abbreviation_type(const QuillmateRule& rule) noexcept;
// The expansion is "text/..." (false for no type).
inline bool rule_expansion_is_text(const QuillmateRule& rule) noexcept {
    return rule.expansion_type.is_text();
}
// The expansion is "image/..." or PDF.
inline bool rule_expansion_is_image(const QuillmateRule& rule) noexcept {
    return rule.expansion_type.is_image();
}
// The rule's `enabled`, and its set's when the set is in the model.
// Whether two versions of a set differ in anything that decides how its
// rules match: a set saved only to stamp a change of its rules, or to change
// its name, ID, description, keywords, sound or publication details, leaves
// the expansion model built from it as it was (a large set's rules are not
// judged again for a rename).
bool set_matching_differs(const QuillmateSet& a, const QuillmateSet& b);

bool rule_is_enabled(const QuillmateModel& model, const QuillmateRule& rule);
// The rule's set is in the model and leaves abbreviations out of quick search.
bool rule_abbreviation_is_quicksearch_ignored(const QuillmateModel& model,
                                              const QuillmateRule& rule);
// The rule's set is in the model and leaves expansions out of quick search.
bool rule_expansion_is_quicksearch_ignored(const QuillmateModel& model, const QuillmateRule& rule);

// The one rule for versions of a record: `record` goes into `map` unless the
// map holds a version with the same UUID whose time stamp is the same or
// newer. Returns the element holding the UUID after the call and whether the
// record was stored; a record passed as an rvalue is moved in only when taken.
template <typename Map, typename Record>
std::pair<typename Map::iterator, bool> keep_newest(Map& map, Record&& record) {
    const QuillmateUUID uuid = record.uuid;
    auto found = map.find(uuid);
    if (found == map.end())
        return {map.emplace(uuid, std::forward<Record>(record)).first, true};
    if (record.timestamp <= found->second.timestamp)
        return {found, false};
    found->second = std::forward<Record>(record);
    return {found, true};
}

}  // namespace quillmate
