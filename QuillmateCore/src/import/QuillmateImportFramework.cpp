#include "import/QuillmateImportFramework.h"

#include <fmt/format.h>

#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBModel.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelMerge.h"
#include "model/QuillmateUUIDs.h"
#include "support/Compression.h"
#include "support/DateTime.h"
#include "support/Digest.h"
#include "support/QuillmateLog.h"
#include "support/TextFiles.h"
#include "support/Utf.h"

namespace quillmate::internal {

namespace fs = std::filesystem;

namespace {

// Of two tombstones the newer is revived; equal time stamps fall back to the
// UUID so that the choice never depends on hash-map order.
bool newer_tombstone(const QuillmateRule& candidate, const QuillmateRule& chosen) {
    if (candidate.timestamp != chosen.timestamp)
        return candidate.timestamp > chosen.timestamp;
    return candidate.uuid.get() < chosen.uuid.get();
}

QuillmateError logged(QuillmateErrorCode code, std::string message) {
    QM_LOG_ERROR("{}", message);
    return QuillmateError{code, std::move(message)};
}

}  // namespace

QuillmateResult<fs::path> check_import_file(std::string_view path, std::string_view format,
                                            std::uint64_t max_size) {
    if (!internal::is_valid_utf8(path)) {
        return std::unexpected(
            logged(QuillmateErrorCode::invalid_argument,
                   fmt::format("invalid {} file path: invalid UTF8 input encoding", format)));
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(fs::path(std::string(path)), error);
    if (error) {
        return std::unexpected(
            logged(QuillmateErrorCode::io,
                   fmt::format("{} file path cannot be resolved: {}", format, error.message())));
    }
    const fs::file_status status = fs::status(absolute, error);
    if (!fs::exists(status)) {
        return std::unexpected(
            logged(QuillmateErrorCode::not_found, fmt::format("{} file does not exist", format)));
    }
    // A folder, a pipe or a device would be read (or block) while the
    // context is locked: only a plain file is taken.
    if (!fs::is_regular_file(status)) {
        return std::unexpected(logged(QuillmateErrorCode::invalid_argument,
                                      fmt::format("{} file is not a regular file", format)));
    }
    const std::uintmax_t size = fs::file_size(absolute, error);
    if (error) {
        return std::unexpected(
            logged(QuillmateErrorCode::io,
                   fmt::format("{} file cannot be read: {}", format, error.message())));
    }
    if (size > max_size) {
        return std::unexpected(
            logged(QuillmateErrorCode::too_large,
                   fmt::format("{} file is too large: {} bytes, at most {} are imported", format,
                               size, max_size)));
    }
    return absolute;
}

ImportRun::ImportRun(const QuillmateModel& live)
    : live_(live), import_model_(make_empty_model(live.host_uuid, live.string_pool)) {
    result_.uuid = generate_uuid();
    now_ = current_time_stamp();
    result_.timestamp = now_;
}

void ImportRun::index_live_model() {
    live_indexed_ = true;
    for (const auto& [uuid, set] : live_.sets)
        live_sets_by_name_[set.name].push_back(&set);
    for (const auto& [uuid, rule] : live_.rules)
        live_rules_by_set_[rule.set_uuid()].push_back(&rule);
}

std::size_t ImportRun::begin_set(std::string_view name) {
    if (!live_indexed_)
        index_live_model();
    OpenSet open;
    const auto named = live_sets_by_name_.find(name);
    std::optional<QuillmateSet> found;
    if (named != live_sets_by_name_.end())
        found = find_or_revive_quillmate_rule_set(live_, named->second, name, now_);
    if (found) {
        open.set = std::move(*found);
    } else {
        open.set = create_quillmate_rule_set(
            import_model_, name, largest_import_rank_ ? *largest_import_rank_ + 1 : 1.0);
        open.set.timestamp = now_;
        open.set.base_timestamp = now_;
        open.set.import_timestamp = now_;
    }
    // The set's abbreviations, indexed so each candidate is decided by a
    // lookup.
    const auto rules = live_rules_by_set_.find(open.set.uuid);
    for (const QuillmateRule* rule : rules == live_rules_by_set_.end()
                                         ? std::span<const QuillmateRule* const>()
                                         : std::span<const QuillmateRule* const>(rules->second)) {
        Existing& existing = open.rules[std::string_view(rule->abbreviation)];
        if (existing.live)
            continue;
        if (!rule_is_deleted(live_, *rule)) {
            existing.live = true;
        } else if (!existing.newest_tombstone ||
                   newer_tombstone(*rule, *existing.newest_tombstone)) {
            existing.newest_tombstone = rule;
        }
    }

    QuillmateImportSetResult set_result;
    set_result.set_uuid = open.set.uuid;
    set_result.set_name = std::string(name);
    result_.imported_sets.push_back(std::move(set_result));
    open_sets_.push_back(std::move(open));
    return open_sets_.size() - 1;
}

QuillmateImportSetResult& ImportRun::set_result(std::size_t set_index) {
    return result_.imported_sets.at(set_index);
}

ImportStoreOutcome ImportRun::store(std::size_t set_index, const ImportCandidate& candidate) {
    OpenSet& open = open_sets_.at(set_index);
    QuillmateImportSetResult& set_result = result_.imported_sets.at(set_index);
    set_result.seen_abbreviations.emplace(std::string(candidate.abbreviation));

    QuillmateRule rule;
    const auto found = open.rules.find(candidate.abbreviation);
    if (found != open.rules.end() && found->second.live) {
        ++set_result.skipped_count;
        // Named like every other skipped rule, so that a second import of
        // a file says which rules it left; a file of thousands names the
        // first of them, and the count says how many there were.
        if (set_result.skipped_rules.size() < kNamedAlreadyPresentRules) {
            set_result.skipped_rules.push_back(
                {std::string(candidate.abbreviation), "the set holds this abbreviation already"});
        }
        return ImportStoreOutcome::already_live;
    }
    if (found != open.rules.end() && found->second.newest_tombstone) {
        rule = *found->second.newest_tombstone;
        rule.deleted = false;
        rule.extras.set_host_uuid(live_.host_uuid);
        rule.abbreviation = std::string(candidate.abbreviation);
        rule.expansion_sha = internal::sha256(candidate.expansion);
    } else {
        rule = create_quillmate_rule(live_, open.set, candidate.abbreviation, candidate.expansion);
    }
    rule.timestamp = now_;
    rule.base_timestamp = now_;
    rule.case_option = candidate.case_option;
    rule.expand_option = candidate.expand_option;
    // The imported text is of the candidate's type whatever the revived rule
    // held before (a picture rule would otherwise read the new text as such).
    rule.expansion_type = candidate.expansion_type;
    rule.abbreviation_is_regex = false;
    if (!candidate.description.empty()) {
        rule.extras.set_description(import_model_.string_pool->insert(candidate.description));
    }
    if (!candidate.external_id.empty()) {
        rule.extras.set_external_id(import_model_.string_pool->insert(candidate.external_id));
    }
    if (!candidate.disabled_reason.empty()) {
        rule.enabled = false;
        set_result.disabled_rules.push_back(
            {std::string(candidate.abbreviation), std::string(candidate.disabled_reason)});
    }

    if (!import_model_.expansions.contains(rule.expansion_sha)) {
        std::string compressed = compress_string(candidate.expansion);
        if (compressed.empty())
            throw std::runtime_error("compressing an imported expansion failed");
        import_model_.expansions.emplace(rule.expansion_sha,
                                         QuillmateExpansion{std::move(compressed)});
    }
    keep_newest(import_model_.rules, std::move(rule));
    ++set_result.imported_count;
    return ImportStoreOutcome::imported;
}

void ImportRun::end_set(std::size_t set_index, bool record_always) {
    OpenSet& open = open_sets_.at(set_index);
    QuillmateImportSetResult& set_result = result_.imported_sets.at(set_index);
    if (set_result.imported_count > 0) {
        open.set.rules_count = set_result.imported_count;
        keep_newest(import_model_.sets, open.set);
        const QuillmateSet& kept = import_model_.sets.at(open.set.uuid);
        if (kept.rule_type == SET_RULE_TYPE_ABBREVIATION_RULES &&
            (!largest_import_rank_ || kept.rank > *largest_import_rank_))
            largest_import_rank_ = kept.rank;
    }
    if (set_result.imported_count == 0 && !record_always) {
        open.recorded = false;
        return;
    }
    result_.total_imported_count += set_result.imported_count;
    result_.total_skipped_count += set_result.skipped_count;
}

QuillmateImportResult ImportRun::finish() const {
    QuillmateImportResult finished = result_;
    // One pass keeps the recorded sets in order (erasing them one by one
    // would move the rest of the list for each set left out).
    std::size_t kept = 0;
    for (std::size_t index = 0; index < open_sets_.size(); ++index) {
        if (!open_sets_[index].recorded)
            continue;
        if (kept != index)
            finished.imported_sets[kept] = std::move(finished.imported_sets[index]);
        ++kept;
    }
    finished.imported_sets.erase(finished.imported_sets.begin() + static_cast<std::ptrdiff_t>(kept),
                                 finished.imported_sets.end());
    return finished;
}

namespace {

// Puts the import model's records into the live model in place, newest
// version per UUID as a union of the two would. Copying the live model to
// merge into the copy would cost more than the whole import; instead every
// record this replaces or adds is noted first, and a failure half way puts
// them back, so the live model is either fully merged or unchanged.
class InPlaceMerge {
  public:
    explicit InPlaceMerge(QuillmateModel& live) : live_(live) {}

    void merge(QuillmateModel&& imported) {
        replaced_rules_.reserve(imported.rules.size());
        added_rules_.reserve(imported.rules.size());
        replaced_sets_.reserve(imported.sets.size());
        added_sets_.reserve(imported.sets.size());
        added_expansions_.reserve(imported.expansions.size());
        try {
            for (auto& [uuid, set] : imported.sets)
                upsert(live_.sets, uuid, std::move(set), replaced_sets_, added_sets_);
            for (auto& [uuid, rule] : imported.rules)
                upsert(live_.rules, uuid, std::move(rule), replaced_rules_, added_rules_);
            for (auto& [digest, expansion] : imported.expansions) {
                if (live_.expansions.emplace(digest, std::move(expansion)).second)
                    added_expansions_.push_back(digest);
            }
        } catch (...) {
            roll_back();
            throw;
        }
        drop_unreferenced_replaced_expansions();
        live_.rules_by_group_cache.invalidate();
    }

  private:
    template <typename Map, typename Record>
    static void upsert(Map& map, const QuillmateUUID& uuid, Record&& record,
                       std::vector<std::decay_t<Record>>& replaced,
                       std::vector<QuillmateUUID>& added) {
        auto found = map.find(uuid);
        if (found == map.end()) {
            map.emplace(uuid, std::forward<Record>(record));
            added.push_back(uuid);
        } else if (record.timestamp > found->second.timestamp) {
            replaced.push_back(found->second);
            found->second = std::forward<Record>(record);
        }
    }

    void roll_back() noexcept {
        for (QuillmateRule& rule : replaced_rules_)
            live_.rules.find(rule.uuid)->second = std::move(rule);
        for (const QuillmateUUID& uuid : added_rules_)
            live_.rules.erase(uuid);
        for (QuillmateSet& set : replaced_sets_)
            live_.sets.find(set.uuid)->second = std::move(set);
        for (const QuillmateUUID& uuid : added_sets_)
            live_.sets.erase(uuid);
        for (const Digest& digest : added_expansions_)
            live_.expansions.erase(digest);
    }

    // A revived rule may have left data no rule refers to any more.
    void drop_unreferenced_replaced_expansions() {
        boost::unordered_flat_set<Digest, DigestHash> candidates;
        for (const QuillmateRule& old : replaced_rules_)
            candidates.insert(old.expansion_sha);
        if (candidates.empty())
            return;
        for (const auto& [uuid, rule] : live_.rules)
            candidates.erase(rule.expansion_sha);
        for (const Digest& digest : candidates)
            live_.expansions.erase(digest);
    }

    QuillmateModel& live_;
    std::vector<QuillmateRule> replaced_rules_;
    std::vector<QuillmateUUID> added_rules_;
    std::vector<QuillmateSet> replaced_sets_;
    std::vector<QuillmateUUID> added_sets_;
    std::vector<Digest> added_expansions_;
};

}  // namespace

QuillmateResult<void> commit_import(ImportRun& run, QuillmateImportTarget& target) {
    if (run.result().total_imported_count <= 0)
        return {};
    if (!target.database_dir.empty()) {
        db_handle db = open_database(target.database_dir, false);
        if (!db) {
            return make_error(QuillmateErrorCode::database,
                              fmt::format("the host database in {} could not be opened",
                                          target.database_dir.string()));
        }
        // Only what the run made new or revived: the database keeps every
        // other record as it is.
        db = save_model_update_to_database(run.import_model(), std::move(db));
        if (!db) {
            return make_error(QuillmateErrorCode::database,
                              fmt::format("the imported rules could not be saved in {}",
                                          target.database_dir.string()));
        }
    }
    InPlaceMerge(target.model).merge(run.take_import_model());
    return {};
}

}  // namespace quillmate::internal
