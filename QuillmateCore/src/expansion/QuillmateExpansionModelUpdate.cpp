// Updating an expansion model after a small change of its model, so that a
// save of a few rules does not rebuild every table of every cache.
//
// Which rules conflict is a graph over a cache's literal rows; the build
// decides each connected part of it on its own, in table order, looking only
// at the rows of that part. So a changed rule can change the states of the
// rules in the parts its old and its new text belong to, and of no others:
// the update finds those parts, decides them again as the build would, and
// leaves every other row, state and overriding entry as it was.
#include <algorithm>
#include <deque>
#include <memory>
#include <string_view>

#include <boost/unordered/unordered_flat_set.hpp>

#include "expansion/QuillmateExpansionModel.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelOrdering.h"
#include "support/UnicodeText.h"

namespace quillmate {

namespace {

// Beyond these the whole build is the cheaper way.
constexpr std::size_t most_changed_rules = 64;
constexpr std::size_t most_affected_rows = 512;

using TableKind = QuillmateRuleTableKind;

bool is_literal(TableKind kind) {
    return kind == TableKind::exact || kind == TableKind::caseless;
}

// A changed rule as the model now has it, judged once for all caches.
struct ChangedRule {
    std::uint32_t position = 0;
    const QuillmateRule* rule = nullptr;
    const QuillmateSet* set = nullptr;  // null: the model has no such set
    QuillmateRuleState verdict = QuillmateRuleState::unknown;
    std::optional<QuillmateRegexAbbreviation> regex_entry;
    // What the index held before the change.
    std::string old_text;
    TableKind old_kind = TableKind::none;
    std::uint8_t old_options = 0;
};

// The state byte a changed rule gets in a cache, before conflicts: as the
// build's contributions give it, or orphaned when no set takes it there.
std::uint8_t state_byte_in(const ChangedRule& changed, const QuillmateApplicationID& application) {
    const auto byte = [](QuillmateRuleState state, bool for_set) {
        return static_cast<std::uint8_t>(static_cast<std::uint8_t>(state) |
                                         (for_set ? QuillmateRuleStates::for_set_bit : 0));
    };
    if (changed.set == nullptr)
        return byte(QuillmateRuleState::orphaned, false);
    const QuillmateSet& set = *changed.set;
    bool active = true;  // every set takes part in the empty identifier's cache
    if (!application.empty()) {
        const auto found = set.applications.find(application);
        if (found == set.applications.end())
            return byte(QuillmateRuleState::orphaned, false);
        active = found->second;
    } else if (const auto found = set.applications.find(application);
               found != set.applications.end()) {
        active = found->second;
    }
    if (!active)
        return byte(QuillmateRuleState::inactive, true);
    if (set.deleted)
        return byte(QuillmateRuleState::deleted, true);
    if (!set.enabled)
        return byte(QuillmateRuleState::disabled, true);
    return byte(changed.verdict, false);
}

}  // namespace

// Every word start of the literal texts of a rule index, in the order of
// the ASCII-folded text from there: the rows in which a text occurs at a
// word start are one range of it, however many rows share their first
// bytes. The same order serves every cache, which keeps only its own
// candidates of what it finds. Folding every row (and every query) finds a
// superset of what the working texts would find, except for exact rows
// whose lower case folding does not give; those are listed apart. Entries
// name a row and an offset: the texts are the rule index's.
struct QuillmateConflictWordStarts {
    struct WordStart {
        std::uint32_t position;
        std::uint32_t offset;
    };
    std::vector<WordStart> starts;
    boost::unordered_flat_set<std::uint32_t> unfoldable;
    std::size_t row_count = 0;

    static int compare_folded(std::string_view a, std::string_view b) {
        const std::size_t common = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < common; ++i) {
            const auto x = internal::ascii_folded(static_cast<unsigned char>(a[i]));
            const auto y = internal::ascii_folded(static_cast<unsigned char>(b[i]));
            if (x != y)
                return x < y ? -1 : 1;
        }
        return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
    }

    static std::string_view rest(const QuillmateRuleIndex& index, const WordStart& start) {
        return std::string_view{index.effective_abbreviations[start.position]}.substr(start.offset);
    }

    // The first word start whose text from there is not below `text`.
    std::vector<WordStart>::const_iterator lower_bound(const QuillmateRuleIndex& index,
                                                       std::string_view text) const {
        return std::partition_point(starts.begin(), starts.end(), [&](const WordStart& start) {
            return compare_folded(rest(index, start), text) < 0;
        });
    }

    void add(const QuillmateRuleIndex& index, std::uint32_t position) {
        const std::string& text = index.effective_abbreviations[position];
        const TableKind kind = index.table_kinds[position];
        if (!is_literal(kind) || text.empty())
            return;
        internal::for_each_word_start(text, [&](std::uint32_t offset) {
            const auto at = lower_bound(index, std::string_view{text}.substr(offset));
            starts.insert(starts.begin() + (at - starts.begin()), WordStart{position, offset});
        });
        if (kind == TableKind::exact && !is_ascii(text))
            unfoldable.insert(position);
    }

    // Called while `index` still holds the row's text the entries were
    // filed under.
    void remove(const QuillmateRuleIndex& index, std::uint32_t position) {
        const std::string& text = index.effective_abbreviations[position];
        if (!is_literal(index.table_kinds[position]) || text.empty())
            return;
        internal::for_each_word_start(text, [&](std::uint32_t offset) {
            const std::string_view from = std::string_view{text}.substr(offset);
            for (auto at = lower_bound(index, from);
                 at != starts.end() && compare_folded(rest(index, *at), from) == 0; ++at) {
                if (at->position == position && at->offset == offset) {
                    starts.erase(at);
                    break;
                }
            }
        });
        unfoldable.erase(position);
    }

    static std::shared_ptr<QuillmateConflictWordStarts> make(const QuillmateRuleIndex& index) {
        auto made = std::make_shared<QuillmateConflictWordStarts>();
        made->row_count = index.effective_abbreviations.size();
        for (std::uint32_t position = 0; position < made->row_count; ++position) {
            const std::string& text = index.effective_abbreviations[position];
            const TableKind kind = index.table_kinds[position];
            if (!is_literal(kind) || text.empty())
                continue;
            internal::for_each_word_start(text, [&](std::uint32_t offset) {
                made->starts.push_back({position, offset});
            });
            if (kind == TableKind::exact && !is_ascii(text))
                made->unfoldable.insert(position);
        }
        std::sort(made->starts.begin(), made->starts.end(),
                  [&index](const WordStart& a, const WordStart& b) {
                      return compare_folded(rest(index, a), rest(index, b)) < 0;
                  });
        return made;
    }

    // Rows in which `text` occurs at a word start.
    template <typename Found>
    void for_each_holding(const QuillmateRuleIndex& index, std::string_view text,
                          Found&& found) const {
        for (auto at = lower_bound(index, text); at != starts.end(); ++at) {
            const std::string_view from = rest(index, *at);
            if (from.size() < text.size() || compare_folded(from.substr(0, text.size()), text) != 0)
                break;
            found(at->position);
        }
    }

    // Rows whose whole text is `text`.
    template <typename Found>
    void for_each_equal(const QuillmateRuleIndex& index, std::string_view text,
                        Found&& found) const {
        for (auto at = lower_bound(index, text);
             at != starts.end() && compare_folded(rest(index, *at), text) == 0; ++at) {
            if (at->offset == 0)
                found(at->position);
        }
    }
};

namespace {

// The candidate rows of one cache (its active and overridden literal rules),
// the working texts conflicts are judged on, and the parts of the conflict
// graph a change reaches.
class CacheConflictUpdate {
  public:
    CacheConflictUpdate(const QuillmateModel& model, const QuillmateRuleIndex& index,
                        const QuillmateConflictWordStarts& word_starts,
                        QuillmateExpansionCache& cache, bool mixed)
        : model_(model), index_(index), word_starts_(word_starts), cache_(cache), mixed_(mixed) {}
    bool is_candidate(std::uint32_t position) const {
        const std::uint8_t byte = cache_.rule_states.states[position];
        if ((byte & QuillmateRuleStates::for_set_bit) != 0)
            return false;
        const auto state = static_cast<QuillmateRuleState>(byte);
        return (state == QuillmateRuleState::active || state == QuillmateRuleState::overridden) &&
               is_literal(index_.table_kinds[position]);
    }

    // The text conflicts are found on: with both tables in use the exact
    // texts in lower case, as the build's combined table holds them.
    std::string working_text(std::uint32_t position) const {
        const std::string& text = index_.effective_abbreviations[position];
        return fold(position) ? internal::table_lower_case(text) : text;
    }

    // The candidate's row with the text given (which it views).
    QuillmateLiteralAbbreviation row(std::uint32_t position, std::string_view text) const {
        return {text, index_.rule_uuids[position], position};
    }

    // The build's conflict test between two candidate rows.
    bool conflict(std::uint32_t a, std::uint32_t b) const {
        const std::string text_a = working_text(a);
        const std::string text_b = working_text(b);
        const QuillmateLiteralAbbreviation row_a = row(a, text_a);
        const QuillmateLiteralAbbreviation row_b = row(b, text_b);
        if (!internal::literal_pairs_conflict(row_a, row_b, index_.rule_options))
            return false;
        if (mixed_ && index_.table_kinds[a] == TableKind::exact &&
            index_.table_kinds[b] == TableKind::exact) {
            // Two exact rules conflict only on their own texts as well.
            const QuillmateLiteralAbbreviation own_a{index_.effective_abbreviations[a],
                                                     row_a.rule_uuid, a};
            const QuillmateLiteralAbbreviation own_b{index_.effective_abbreviations[b],
                                                     row_b.rule_uuid, b};
            return internal::literal_pairs_conflict(own_a, own_b, index_.rule_options);
        }
        return true;
    }

    // Every candidate row in which `text` occurs at a word start, or that
    // occurs at one of `text`'s word starts: a superset of the rows that can
    // conflict with it. Each row once, ascending.
    std::vector<std::uint32_t> possible_neighbours(std::string_view text) const {
        std::vector<std::uint32_t> found;
        if (text.empty())
            return found;
        const auto take = [&](std::uint32_t position) {
            if (is_candidate(position))
                found.push_back(position);
        };
        word_starts_.for_each_holding(index_, text, take);
        internal::for_each_word_start(text, [&](std::uint32_t offset) {
            const std::string_view rest = text.substr(offset);
            for (std::size_t length = 1; length <= rest.size(); ++length)
                word_starts_.for_each_equal(index_, rest.substr(0, length), take);
        });
        // Rows whose working text is a lower case folding does not give.
        if (mixed_) {
            for (const std::uint32_t position : word_starts_.unfoldable)
                take(position);
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }

    // The union of the conflict graph's parts that hold the seeds; false
    // when it grows beyond the limit.
    bool collect_parts(const std::vector<std::uint32_t>& seeds,
                       std::vector<std::uint32_t>& part) const {
        boost::unordered_flat_set<std::uint32_t> seen;
        part.clear();
        std::vector<std::uint32_t> queue;
        for (const std::uint32_t seed : seeds) {
            if (is_candidate(seed) && seen.insert(seed).second)
                queue.push_back(seed);
        }
        while (!queue.empty()) {
            const std::uint32_t at = queue.back();
            queue.pop_back();
            part.push_back(at);
            if (part.size() > most_affected_rows)
                return false;
            for (const std::uint32_t other : possible_neighbours(working_text(at))) {
                if (other == at || seen.contains(other) || !conflict(at, other))
                    continue;
                seen.insert(other);
                queue.push_back(other);
            }
        }
        return true;
    }

    // Decides the conflicts of `part` as the build does for the whole table:
    // in table order, each row against the earlier rows it conflicts with
    // that are not overridden by then.
    void resolve(const std::vector<std::uint32_t>& part) {
        QuillmateRuleStates& states = cache_.rule_states;
        // A deque, so that the rows' views stay valid as it grows.
        std::deque<std::string> texts;
        std::vector<QuillmateLiteralAbbreviation> rows;
        rows.reserve(part.size());
        for (const std::uint32_t position : part) {
            states.assign(position, QuillmateRuleState::active);
            cache_.overriding_rules.erase(index_.rule_uuids[position]);
            rows.push_back(row(position, texts.emplace_back(working_text(position))));
        }
        std::sort(
            rows.begin(), rows.end(),
            [this](const QuillmateLiteralAbbreviation& a, const QuillmateLiteralAbbreviation& b) {
                return internal::literal_abbreviation_less(model_, a, b);
            });
        const auto rule = [this](const QuillmateLiteralAbbreviation& row) -> const QuillmateRule& {
            return model_.rules.at(row.rule_uuid);
        };
        const auto overridden = [&](const QuillmateLiteralAbbreviation& row) {
            return states.state_at(row.rule_index) == QuillmateRuleState::overridden;
        };
        const auto override_rule = [&](const QuillmateLiteralAbbreviation& loser,
                                       const QuillmateUUID& winner) {
            states.assign(loser.rule_index, QuillmateRuleState::overridden);
            cache_.overriding_rules.insert_or_assign(loser.rule_uuid, winner);
        };
        std::vector<const QuillmateLiteralAbbreviation*> beaten;
        for (std::size_t f = 0; f < rows.size(); ++f) {
            const QuillmateLiteralAbbreviation& row_f = rows[f];
            const QuillmateLiteralAbbreviation* best = nullptr;
            beaten.clear();
            for (std::size_t c = 0; c < f; ++c) {
                const QuillmateLiteralAbbreviation& row_c = rows[c];
                if (overridden(row_c) || !conflict(row_c.rule_index, row_f.rule_index))
                    continue;
                if (rule_rank_abbreviation_less(model_, rule(row_f), rule(row_c)))
                    beaten.push_back(&row_c);
                else if (best == nullptr ||
                         rule_rank_abbreviation_less(model_, rule(row_c), rule(*best)))
                    best = &row_c;
            }
            if (best != nullptr) {
                override_rule(row_f, best->rule_uuid);
            } else {
                for (const QuillmateLiteralAbbreviation* loser : beaten)
                    override_rule(*loser, row_f.rule_uuid);
            }
        }
        // Chains end inside the part: every winner conflicts with its loser.
        auto& map = cache_.overriding_rules;
        for (const QuillmateLiteralAbbreviation& row : rows) {
            const auto entry = map.find(row.rule_uuid);
            if (entry == map.end())
                continue;
            entry->second = internal::end_of_overriding_chain(cache_, entry->second, rows.size());
        }
    }

  private:
    // Whether the row's working text is its text in lower case.
    bool fold(std::uint32_t position) const {
        return mixed_ && index_.table_kinds[position] == TableKind::exact;
    }

    const QuillmateModel& model_;
    const QuillmateRuleIndex& index_;
    const QuillmateConflictWordStarts& word_starts_;
    QuillmateExpansionCache& cache_;
    bool mixed_;
};

// How many candidate rows of each literal kind a cache has: with both kinds
// present, conflicts are judged on lowered texts.
struct KindCounts {
    std::size_t exact = 0;
    std::size_t caseless = 0;
    bool mixed() const { return exact > 0 && caseless > 0; }
};

KindCounts count_candidates(const QuillmateExpansionCache& cache, const QuillmateRuleIndex& index) {
    KindCounts counts;
    const std::vector<std::uint8_t>& states = cache.rule_states.states;
    for (std::size_t position = 0; position < states.size(); ++position) {
        const auto state = static_cast<QuillmateRuleState>(states[position]);
        if (state != QuillmateRuleState::active && state != QuillmateRuleState::overridden)
            continue;
        if (index.table_kinds[position] == TableKind::exact)
            ++counts.exact;
        else if (index.table_kinds[position] == TableKind::caseless)
            ++counts.caseless;
    }
    return counts;
}

// Points every row of the cache's literal tables at its rule's text in
// `index`, a copy of the index the rows were made with.
void view_index_texts(QuillmateExpansionCache& cache, const QuillmateRuleIndex& index) {
    for (QuillmateLiteralTable* table :
         {&cache.literal_abbreviations, &cache.caseless_literal_abbreviations}) {
        for (QuillmateLiteralAbbreviation& row : *table) {
            if (row.rule_index < index.effective_abbreviations.size())
                row.text = index.effective_abbreviations[row.rule_index];
        }
    }
}

// One cache brought up to date with the changed rules; false when the whole
// build must be used instead (nothing of the cache is then worth keeping).
bool update_cache(const QuillmateModel& model, const QuillmateRuleIndex& index,
                  const QuillmateConflictWordStarts& word_starts,
                  const std::vector<ChangedRule>& changes, const KindCounts& old_counts,
                  QuillmateExpansionCache& cache) {
    QuillmateRuleStates& states = cache.rule_states;
    std::vector<std::uint8_t> new_bytes;
    new_bytes.reserve(changes.size());
    KindCounts new_counts = old_counts;
    bool literal_touched = false;
    bool regex_touched = false;
    for (const ChangedRule& changed : changes) {
        const std::uint8_t old_byte = states.states[changed.position];
        const std::uint8_t new_byte = state_byte_in(changed, cache.application_id);
        new_bytes.push_back(new_byte);
        const auto old_state = static_cast<QuillmateRuleState>(old_byte);
        const bool was_candidate = (old_state == QuillmateRuleState::active ||
                                    old_state == QuillmateRuleState::overridden) &&
                                   is_literal(changed.old_kind);
        const TableKind new_kind = index.table_kinds[changed.position];
        const bool is_candidate =
            new_byte == static_cast<std::uint8_t>(QuillmateRuleState::active) &&
            is_literal(new_kind);
        if (was_candidate)
            --(changed.old_kind == TableKind::exact ? new_counts.exact : new_counts.caseless);
        if (is_candidate)
            ++(new_kind == TableKind::exact ? new_counts.exact : new_counts.caseless);
        literal_touched = literal_touched || was_candidate || is_candidate;
        regex_touched =
            regex_touched || changed.old_kind == TableKind::regex || new_kind == TableKind::regex;
    }
    if (literal_touched && old_counts.mixed() != new_counts.mixed())
        return false;
    const bool mixed = new_counts.mixed();
    if (!literal_touched && !regex_touched) {
        // Only state bytes change (a byte once given is never 0 again), and
        // no table: what was derived from the tables still holds.
        for (std::size_t k = 0; k < changes.size(); ++k) {
            states.states[changes[k].position] = new_bytes[k];
            cache.overriding_rules.erase(changes[k].rule->uuid);
        }
        return true;
    }

    CacheConflictUpdate conflicts(model, index, word_starts, cache, mixed);
    // Seeds: the rows that conflicted, or may have, with a changed rule's old
    // text (its old part), found while the changed rules are out of the
    // graph, then the changed rules themselves.
    std::vector<std::uint32_t> seeds;
    boost::unordered_flat_set<std::uint32_t> changed_positions;
    for (std::size_t k = 0; k < changes.size(); ++k) {
        changed_positions.insert(changes[k].position);
        states.states[changes[k].position] = 0;  // out of the graph for now
    }
    if (literal_touched) {
        for (std::size_t k = 0; k < changes.size(); ++k) {
            const ChangedRule& changed = changes[k];
            if (!is_literal(changed.old_kind))
                continue;
            const bool lower = mixed && changed.old_kind == TableKind::exact;
            const std::string old_text =
                lower ? internal::table_lower_case(changed.old_text) : changed.old_text;
            const QuillmateLiteralAbbreviation old_row{old_text, changed.rule->uuid,
                                                       changed.position};
            const bool old_expands =
                (changed.old_options & internal::rule_option_expands_on_match) != 0;
            for (const std::uint32_t position : conflicts.possible_neighbours(old_row.text)) {
                const std::string text = conflicts.working_text(position);
                const QuillmateLiteralAbbreviation row = conflicts.row(position, text);
                const bool expands =
                    (index.rule_options[position] & internal::rule_option_expands_on_match) != 0;
                if (internal::literal_pairs_conflict(old_row, old_expands, row, expands))
                    seeds.push_back(position);
            }
        }
    }
    for (std::size_t k = 0; k < changes.size(); ++k) {
        states.states[changes[k].position] = new_bytes[k];
        cache.overriding_rules.erase(changes[k].rule->uuid);
        seeds.push_back(changes[k].position);
    }

    std::vector<std::uint32_t> part;
    internal::QuillmateChangedTables tables;
    if (literal_touched) {
        if (!conflicts.collect_parts(seeds, part))
            return false;
        conflicts.resolve(part);
    }

    if (literal_touched) {
        // The rows of the part and of the changed rules leave the tables and
        // come back as their states now say.
        boost::unordered_flat_set<std::uint32_t> redone(part.begin(), part.end());
        redone.insert(changed_positions.begin(), changed_positions.end());
        QuillmateLiteralTable exact_rows;
        QuillmateLiteralTable caseless_rows;
        for (const std::uint32_t position : redone) {
            if (states.states[position] != static_cast<std::uint8_t>(QuillmateRuleState::active))
                continue;
            const TableKind kind = index.table_kinds[position];
            if (!is_literal(kind))
                continue;
            (kind == TableKind::exact ? exact_rows : caseless_rows)
                .push_back({index.effective_abbreviations[position], index.rule_uuids[position],
                            position});
        }
        for (QuillmateLiteralTable* table :
             {&cache.literal_abbreviations, &cache.caseless_literal_abbreviations}) {
            const std::size_t held = table->size();
            table->erase(std::remove_if(table->begin(), table->end(),
                                        [&redone](const QuillmateLiteralAbbreviation& row) {
                                            return redone.contains(row.rule_index);
                                        }),
                         table->end());
            if (table->size() != held)
                (table == &cache.literal_abbreviations ? tables.exact : tables.caseless) = true;
        }
        tables.exact = tables.exact || !exact_rows.empty();
        tables.caseless = tables.caseless || !caseless_rows.empty();
        internal::insert_literal_abbreviations(model, cache.literal_abbreviations,
                                               std::move(exact_rows));
        internal::insert_literal_abbreviations(model, cache.caseless_literal_abbreviations,
                                               std::move(caseless_rows));
    }

    tables.regex = regex_touched;
    if (regex_touched) {
        QuillmateRegexTable& table = cache.regex_abbreviations;
        table.erase(std::remove_if(table.begin(), table.end(),
                                   [&](const QuillmateRegexAbbreviation& entry) {
                                       const auto position = index.find_rule(entry.rule_uuid);
                                       return position && changed_positions.contains(*position);
                                   }),
                    table.end());
        for (const ChangedRule& changed : changes) {
            if (changed.regex_entry && states.states[changed.position] ==
                                           static_cast<std::uint8_t>(QuillmateRuleState::active))
                table.push_back(*changed.regex_entry);
        }
        internal::sort_regex_abbreviations(model, table);
    }

    states.given_count = static_cast<std::size_t>(std::count_if(
        states.states.begin(), states.states.end(), [](std::uint8_t byte) { return byte != 0; }));
    internal::index_finished_tables(cache, tables);
    cache.find_index.reset();
    cache.regex_lookup_memo.clear();
    return true;
}

}  // namespace

QuillmateExpansionModel update_expansion_model(QuillmateExpansionModel previous,
                                               const QuillmateModel& model,
                                               const QuillmateModelChange& change) {
    const auto rebuild = [&model] { return make_expansion_model(model); };
    if (!previous.rule_index || !change.set_uuids.empty() ||
        change.rule_uuids.size() > most_changed_rules)
        return rebuild();
    const QuillmateRuleIndex& old_index = *previous.rule_index;
    if (old_index.rule_uuids.size() != model.rules.size() ||
        old_index.set_uuids.size() != model.sets.size() ||
        old_index.effective_abbreviations.size() != old_index.rule_uuids.size())
        return rebuild();
    previous.string_pool = model.string_pool;
    if (change.rule_uuids.empty())
        return previous;

    // Judge the changed rules as they are now; a rule added or removed
    // reorders the index, which only the whole build does.
    std::vector<ChangedRule> changes;
    changes.reserve(change.rule_uuids.size());
    for (const QuillmateUUID& rule_uuid : change.rule_uuids) {
        const auto position = old_index.find_rule(rule_uuid);
        const auto found = model.rules.find(rule_uuid);
        if (!position || found == model.rules.end())
            return rebuild();
        ChangedRule& changed = changes.emplace_back();
        changed.position = *position;
        changed.rule = &found->second;
        changed.old_text = old_index.effective_abbreviations[*position];
        changed.old_kind = old_index.table_kinds[*position];
        changed.old_options = old_index.rule_options[*position];
        if (const auto set = model.sets.find(changed.rule->set_uuid()); set != model.sets.end())
            changed.set = &set->second;
    }
    std::sort(changes.begin(), changes.end(),
              [](const ChangedRule& a, const ChangedRule& b) { return a.position < b.position; });

    // The index, taken over when only this expansion model holds it (the
    // model and each cache), else copied.
    std::shared_ptr<QuillmateRuleIndex> index;
    if (static_cast<std::size_t>(previous.rule_index.use_count()) == 1 + previous.caches.size()) {
        // Made by the build as a changeable object and shared only as const.
        index = std::const_pointer_cast<QuillmateRuleIndex>(previous.rule_index);
    } else {
        index = std::make_shared<QuillmateRuleIndex>(old_index);
    }
    // The changed rows leave the word starts while the index still holds
    // the texts they were filed under.
    std::shared_ptr<QuillmateConflictWordStarts> word_starts = previous.conflict_word_starts;
    if (word_starts && word_starts->row_count != index->effective_abbreviations.size())
        word_starts.reset();
    if (word_starts) {
        if (word_starts.use_count() > 2)  // held by another copy of the model too
            word_starts = std::make_shared<QuillmateConflictWordStarts>(*word_starts);
        for (const ChangedRule& changed : changes)
            word_starts->remove(*index, changed.position);
    }
    for (ChangedRule& changed : changes) {
        const std::uint32_t position = changed.position;
        const auto set_position =
            changed.set ? index->find_set(changed.set->uuid) : std::optional<std::uint32_t>{};
        index->set_indexes[position] = set_position ? *set_position : QuillmateRuleIndex::no_set;
        index->platform_support[position] = QuillmatePlatformSupport::unknown;
        index->effective_abbreviations[position].clear();
        index->table_kinds[position] = TableKind::none;
        index->rule_options[position] = 0;
        if (changed.set == nullptr)
            continue;
        if (!internal::set_is_judged(*changed.set))
            continue;
        std::string effective =
            internal::effective_abbreviation_for_table(*changed.set, *changed.rule);
        internal::QuillmateRuleJudgement judged = internal::judge_rule(
            model, *changed.set, *changed.rule, effective, index->platform_support[position]);
        index->effective_abbreviations[position] = std::move(effective);
        index->table_kinds[position] = judged.table;
        index->rule_options[position] = judged.options;
        changed.verdict = judged.verdict;
        changed.regex_entry = std::move(judged.regex_entry);
    }
    previous.rule_index = index;

    // The word starts follow the changed texts; made whole the first time.
    if (!word_starts) {
        word_starts = QuillmateConflictWordStarts::make(*index);
    } else {
        for (const ChangedRule& changed : changes)
            word_starts->add(*index, changed.position);
    }
    previous.conflict_word_starts = word_starts;

    // Each cache counted before it changes: a cache that switches between one
    // and two literal tables judges every conflict differently.
    for (QuillmateExpansionCache& cache : previous.caches) {
        cache.rule_states.rule_index = index;
        // The rows viewed the texts of the index they were built with, which
        // the holders of the old index may free at any time.
        if (index.get() != &old_index)
            view_index_texts(cache, *index);
    }
    // The counts need the old kinds of the changed rules.
    for (QuillmateExpansionCache& cache : previous.caches) {
        KindCounts counts = count_candidates(cache, *index);
        for (const ChangedRule& changed : changes) {
            const auto state =
                static_cast<QuillmateRuleState>(cache.rule_states.states[changed.position]);
            if (state != QuillmateRuleState::active && state != QuillmateRuleState::overridden)
                continue;
            // count_candidates read the new kind; count the old one instead.
            const TableKind now = index->table_kinds[changed.position];
            if (now == TableKind::exact)
                --counts.exact;
            else if (now == TableKind::caseless)
                --counts.caseless;
            if (changed.old_kind == TableKind::exact)
                ++counts.exact;
            else if (changed.old_kind == TableKind::caseless)
                ++counts.caseless;
        }
        if (!update_cache(model, *index, *word_starts, changes, counts, cache))
            return rebuild();
    }

    // Compiled expansions of the changed rules may be out of date.
    for (const ChangedRule& changed : changes)
        previous.compiled_expansions.erase(changed.rule->uuid);
    boost::circular_buffer<QuillmateUUID> kept(previous.compiled_order.capacity());
    for (const QuillmateUUID& uuid : previous.compiled_order) {
        if (previous.compiled_expansions.contains(uuid))
            kept.push_back(uuid);
    }
    previous.compiled_order = std::move(kept);
    return previous;
}

}  // namespace quillmate
