#include "expansion/QuillmateExpansionFind.h"

#include <algorithm>
#include <array>

#include <unicode/unistr.h>
#include <boost/container/small_vector.hpp>

#include "expansion/QuillmateExpansionFindIndex.h"
#include "expansion/QuillmateExpansionLiteral.h"
#include "expansion/QuillmateExpansionSort.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelOrdering.h"
#include "support/UnicodeText.h"
#include "support/Utf.h"

namespace quillmate {

namespace {

bool rank_beyond(QuillmateRankPair rank, QuillmateRankPair bound) {
    return rank.first > bound.first || (rank.first == bound.first && rank.second > bound.second);
}

const QuillmateRule* rule_or_null(const QuillmateModel& model, const QuillmateUUID& uuid) {
    if (uuid.get().is_nil())
        return nullptr;
    const auto found = model.rules.find(uuid);
    return found == model.rules.end() ? nullptr : &found->second;
}

// A candidate as a view into the input: finding runs on every keystroke
// and copies no tail of the input.
struct CandidateView {
    std::string_view text;
    bool starts_at_boundary = false;
    bool word_break_follows = false;
};
using CandidateViews = boost::container::small_vector<CandidateView, 48>;

// Typed text is mostly ASCII: its bytes are answered from a table (all 256
// bytes, so that a byte needs no range check; those above ASCII are never
// asked).
const std::array<bool, 256>& ascii_breaks() {
    static const std::array<bool, 256> table = [] {
        std::array<bool, 256> breaks{};
        for (char32_t c = 0; c < 128; ++c)
            breaks[c] = internal::is_word_break(c);
        return breaks;
    }();
    return table;
}

// The candidates of `input`, a window of the typed text whose first byte
// begins a candidate only when `start_is_boundary` (it is the start of the
// text, or a word break stands right before it).
CandidateViews candidate_views(std::string_view input, bool start_is_boundary = true) {
    CandidateViews candidates;
    if (input.empty())
        return candidates;
    boost::container::small_vector<std::size_t, 32> offsets;
    if (start_is_boundary)
        offsets.push_back(0);
    const auto add_break = [&offsets](std::size_t begin, std::size_t end) {
        if (offsets.empty() || offsets.back() != begin)
            offsets.push_back(begin);
        offsets.push_back(end);
    };
    std::size_t last_start = 0;
    for (std::size_t at = 0; at < input.size();) {
        const auto byte = static_cast<unsigned char>(input[at]);
        last_start = at;
        if (byte < 0x80) {
            if (ascii_breaks()[byte])
                add_break(at, at + 1);
            ++at;
            continue;
        }
        const internal::DecodedCodePoint decoded = internal::decode_utf8(input, at);
        if (internal::is_word_break(decoded.code_point))
            add_break(at, at + decoded.length);
        at += decoded.length;
    }
    const bool ends_with_break = !offsets.empty() && offsets.back() == input.size();
    for (const std::size_t offset : offsets) {
        if (offset < input.size())
            candidates.push_back({input.substr(offset), true, false});
        if (ends_with_break && offset < last_start)
            candidates.push_back({input.substr(offset, last_start - offset), true, true});
    }
    return candidates;
}

// The part of the typed text finding looks at: the last
// find_input_window_bytes, or as much as the longest literal abbreviation
// needs (lower case can shrink a typed text to a third of its bytes), cut at
// the start of a code point.
struct InputWindow {
    std::string_view text;
    bool start_is_boundary = true;
};

InputWindow input_window(std::string_view input, std::size_t reach) {
    if (input.size() <= reach)
        return {input, true};
    std::size_t start = input.size() - reach;
    while (start < input.size() && (static_cast<unsigned char>(input[start]) & 0xC0) == 0x80)
        ++start;
    const bool boundary =
        internal::is_word_break(internal::decode_utf8_backward(input, start).code_point);
    return {input.substr(start), boundary};
}

InputWindow input_window(const QuillmateExpansionCache& cache, std::string_view input) {
    return input_window(input, internal::find_window_reach(&cache));
}

std::string ascii_lower_case(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool boundaries_allow(const QuillmateModel& model, const CandidateView& candidate,
                      const QuillmateRule& rule) {
    if (!candidate.starts_at_boundary)
        return false;
    return rule_expand_option(model, rule) != QuillmateRuleExpandOption::expand_at_word_break ||
           candidate.word_break_follows;
}

// The literal lookup of one candidate. A text longer than every text of a
// table cannot be in it; lower-casing shrinks a text to no less than a third
// of its bytes (a three-byte sign becoming one ASCII letter at most).
const QuillmateRule* literal_for(const QuillmateModel& model, const QuillmateExpansionCache& cache,
                                 const CandidateView& candidate, bool input_is_ascii) {
    const std::size_t length = candidate.text.size();
    const QuillmateRule* exact = nullptr;
    if (length <= cache.longest_exact_literal &&
        internal::literal_filter_may_hold(cache.exact_literal_filter,
                                          internal::literal_filter_hash(candidate.text, false))) {
        exact = rule_or_null(model,
                             internal::lookup_input(candidate.text, cache.literal_abbreviations));
        if (exact && !boundaries_allow(model, candidate, *exact))
            exact = nullptr;
    }
    if (cache.caseless_literal_abbreviations.empty())
        return exact;
    const std::size_t longest = cache.longest_caseless_literal;
    if (longest != SIZE_MAX && (input_is_ascii ? length > longest : length / 3 > longest))
        return exact;
    // An ASCII text lower-cases to its ASCII lower case, which the filter
    // hashes without making it.
    if (input_is_ascii &&
        !internal::literal_filter_may_hold(cache.caseless_literal_filter,
                                           internal::literal_filter_hash(candidate.text, true)))
        return exact;
    const QuillmateRule* caseless =
        rule_or_null(model, internal::lookup_input(internal::table_lower_case(candidate.text),
                                                   cache.caseless_literal_abbreviations));
    if (!caseless || !boundaries_allow(model, candidate, *caseless))
        return exact;
    if (!exact)
        return caseless;
    return rule_rank_less(model, *exact, *caseless) ? exact : caseless;
}

// Whether the find index's block was built from the cache's present tables
// (and a regex table of the present size).
bool block_matches(const QuillmateFindFastBlock& block, const QuillmateExpansionCache& cache) {
    return block.exact_data == cache.literal_abbreviations.data() &&
           block.exact_size == cache.literal_abbreviations.size() &&
           block.caseless_data == cache.caseless_literal_abbreviations.data() &&
           block.caseless_size == cache.caseless_literal_abbreviations.size() &&
           block.longest_exact_literal == cache.longest_exact_literal &&
           block.longest_caseless_literal == cache.longest_caseless_literal &&
           block.regex_size == cache.regex_abbreviations.size();
}

// One literal lookup through the find index: `exact_hash` and `folded_hash`
// are the candidate's unfinished backward hashes, plain and ASCII folded.
// The same answer as literal_for, for a candidate of ASCII bytes only. The
// hash tables behind the filter are reached only by the few candidates that
// pass it.
const QuillmateRule* indexed_literal_for(const QuillmateModel& model,
                                         const QuillmateExpansionCache& cache,
                                         const QuillmateFindFastBlock& block,
                                         const CandidateView& candidate, std::uint64_t exact_hash,
                                         std::uint64_t folded_hash) {
    if (!internal::folded_filter_may_hold(block, candidate.text,
                                          internal::backward_hash_finish(folded_hash)))
        return nullptr;
    const QuillmateExpansionFindIndex& index = cache.find_index.get(cache, &model);
    const std::size_t length = candidate.text.size();
    const QuillmateRule* exact = nullptr;
    if (length <= block.longest_exact_literal) {
        const std::uint32_t position = internal::find_literal_position(
            index.exact, cache.literal_abbreviations, candidate.text,
            internal::backward_hash_finish(exact_hash), false);
        if (position != QuillmateLiteralHashIndex::empty_slot) {
            exact = rule_or_null(model, cache.literal_abbreviations[position].rule_uuid);
            if (exact && !boundaries_allow(model, candidate, *exact))
                exact = nullptr;
        }
    }
    // ASCII lower case keeps the length: a longer text is in no caseless row.
    if (block.caseless_size == 0 || length > block.longest_caseless_literal)
        return exact;
    const std::uint32_t position = internal::find_literal_position(
        index.caseless, cache.caseless_literal_abbreviations, candidate.text,
        internal::backward_hash_finish(folded_hash), true);
    if (position == QuillmateLiteralHashIndex::empty_slot)
        return exact;
    const QuillmateRule* caseless =
        rule_or_null(model, cache.caseless_literal_abbreviations[position].rule_uuid);
    if (!caseless || !boundaries_allow(model, candidate, *caseless))
        return exact;
    if (!exact)
        return caseless;
    return rule_rank_less(model, *exact, *caseless) ? exact : caseless;
}

struct TailLiteral {
    const QuillmateRule* rule = nullptr;
    // The input is not empty and some regex entry may match one of its
    // candidates: the table has entries, and the input ends with a word
    // break or some entry needs none.
    bool regex_reachable = false;
};

// How far back the candidates of a keystroke can start, from the filter
// pairs of the last three bytes typed (and of the three before the final
// break); `span` when the bytes cannot tell. A tail of three or more bytes
// can only equal a text of its own pair, and texts of one or two bytes are
// in reach anyway. Only ASCII text is bound this way: there every match
// compares byte for byte after folding, so a matching text is as long as
// the tail, which a caseless match of other letters need not be.
std::size_t span_by_last_bytes(const QuillmateFindFastBlock& block, std::string_view input,
                               std::size_t span, bool ends_with_break) {
    const std::size_t size = input.size();
    if (size < 4 || !is_ascii(input.substr(size > span ? size - span : 0)))
        return span;
    const auto longest_ending_at = [&](std::size_t end) -> std::size_t {
        std::uint64_t key = 0;
        for (std::size_t i = end - 3; i < end; ++i)
            key = (key << 8) | internal::ascii_folded(static_cast<unsigned char>(input[i]));
        const std::uint8_t longest =
            block.longest_in_word()[internal::folded_filter_word_of(key, 3, block.filter_words)];
        // 255 stands for any longer text as well.
        return longest == 255 ? span : std::max<std::size_t>(longest, 2);
    };
    std::size_t needed = longest_ending_at(size);
    if (ends_with_break)
        needed = std::max(needed, longest_ending_at(size - 1) + 1);
    return needed;
}

// Whether the walk from the end can use the block: built from the cache's
// present tables, with their longest texts known.
bool walk_applies(const QuillmateFindFastBlock& block, const QuillmateExpansionCache& cache) {
    return block_matches(block, cache) && block.longest_exact_literal != SIZE_MAX &&
           block.longest_caseless_literal != SIZE_MAX;
}

// The first offset a candidate in reach of the literal tables can start at:
// no further back than the longest text (a tail cut before a final word
// break reaches one byte further), narrowed by the last bytes typed.
std::size_t lowest_candidate_start(const QuillmateFindFastBlock& block, std::string_view input,
                                   bool ends_with_break) {
    const std::size_t reach =
        std::max(block.longest_exact_literal,
                 block.caseless_size == 0 ? std::size_t{0} : block.longest_caseless_literal);
    std::size_t span = reach + (ends_with_break ? 1 : 0);
    span = std::min(span, span_by_last_bytes(block, input, span, ends_with_break));
    return input.size() > span ? input.size() - span : 0;
}

// The literal answer read backwards from the end of the input: only the
// tails no longer than the longest literal can be in a table, so only their
// bytes are walked, and each step extends the hashes of every tail at once.
// Candidates are then tried in the order candidate_views gives them (by
// start, the whole tail before the one cut before a final word break).
// Returns false, having decided nothing, when that walk does not apply: a
// byte outside ASCII in reach (case mapping and decoding take the general
// path), or tables the index was not built from.
bool literal_from_end(const QuillmateModel& model, const QuillmateExpansionCache& cache,
                      std::string_view input, TailLiteral& result) {
    const QuillmateFindFastBlock& block = cache.find_index.fast_block(cache, &model);
    if (!walk_applies(block, cache))
        return false;
    result = {};
    const std::size_t size = input.size();
    if (size == 0)
        return true;
    if (static_cast<unsigned char>(input[size - 1]) >= 0x80)
        return false;
    // Only ASCII bytes are asked: the last one was checked above, the
    // others in reach are checked below before any is asked.
    const auto is_break = [&](std::size_t at) {
        return block.is_ascii_break(static_cast<unsigned char>(input[at]));
    };
    const bool ends_with_break = is_break(size - 1);
    const std::size_t last_start = size - 1;
    // The byte before the first candidate's start tells whether a word
    // starts there.
    const std::size_t lowest = lowest_candidate_start(block, input, ends_with_break);
    const std::size_t walked_from = lowest > 0 ? lowest - 1 : 0;
    for (std::size_t at = walked_from; at < size; ++at) {
        if (static_cast<unsigned char>(input[at]) >= 0x80)
            return false;
    }
    result.regex_reachable =
        block.regex_size != 0 && (ends_with_break || block.regex_without_word_break);

    struct Tail {
        std::size_t start;
        std::uint64_t exact_hash;
        std::uint64_t folded_hash;
        bool cut;
    };
    boost::container::small_vector<Tail, 24> tails;
    std::uint64_t whole_exact = internal::backward_hash_seed;
    std::uint64_t whole_folded = internal::backward_hash_seed;
    std::uint64_t cut_exact = internal::backward_hash_seed;
    std::uint64_t cut_folded = internal::backward_hash_seed;
    for (std::size_t start = size; start-- > lowest;) {
        const auto byte = static_cast<unsigned char>(input[start]);
        const auto folded = static_cast<unsigned char>(internal::ascii_folded(byte));
        whole_exact = internal::backward_hash_step(whole_exact, byte);
        whole_folded = internal::backward_hash_step(whole_folded, folded);
        if (start < last_start) {
            cut_exact = internal::backward_hash_step(cut_exact, byte);
            cut_folded = internal::backward_hash_step(cut_folded, folded);
        }
        if (start != 0 && !is_break(start - 1) && !is_break(start))
            continue;
        // Pushed from the shortest: the cut tail first, tried after the whole.
        if (ends_with_break && start < last_start)
            tails.push_back({start, cut_exact, cut_folded, true});
        tails.push_back({start, whole_exact, whole_folded, false});
    }
    for (auto tail = tails.rbegin(); tail != tails.rend(); ++tail) {
        const std::size_t end = tail->cut ? last_start : size;
        const CandidateView candidate{input.substr(tail->start, end - tail->start), true,
                                      tail->cut};
        if (const QuillmateRule* rule = indexed_literal_for(model, cache, block, candidate,
                                                            tail->exact_hash, tail->folded_hash)) {
            result.rule = rule;
            return true;
        }
    }
    return true;
}

// Settles the input when no rule can match it: the regex table is out of reach
// and no candidate in reach of the literal tables passes their filter. Most
// keystrokes end here. Between two keystrokes the processor runs other
// work, so this path is paid in cold cache lines of code and data rather
// than in instructions: it is kept small, reads the find index's one block
// and the filter words, and leaves everything else to the full lookup.
// Null decides nothing (non-ASCII text in reach, tables the index was not
// built from, a candidate that may be in a table, a reachable regex table).
// Returns the nil UUID to answer with, or null.
[[gnu::hot]] const QuillmateUUID* nothing_can_match(const QuillmateModel& model,
                                                    const QuillmateExpansionCache& cache,
                                                    std::string_view input) {
    const QuillmateFindFastBlock& block = cache.find_index.fast_block(cache, &model);
    if (!walk_applies(block, cache))
        return nullptr;
    const std::size_t size = input.size();
    if (size == 0)
        return &block.nil_rule_uuid;
    const auto last = static_cast<unsigned char>(input[size - 1]);
    if (last >= 0x80)
        return nullptr;
    const bool ends_with_break = block.is_ascii_break(last);
    if (block.regex_size != 0 && (ends_with_break || block.regex_without_word_break))
        return nullptr;
    // As in literal_from_end: the byte before `lowest` tells whether a word
    // starts there.
    const std::size_t lowest = lowest_candidate_start(block, input, ends_with_break);
    const std::size_t last_start = size - 1;
    // Without a word break at the end, only rules that expand without one
    // can match: the second word of each pair holds just their texts.
    const std::size_t filter_of_texts = ends_with_break ? 0 : 1;
    std::uint64_t whole = internal::backward_hash_seed;
    std::uint64_t cut = internal::backward_hash_seed;
    // The last three bytes of the whole and the cut tail, folded, as the
    // filter picks its word by them.
    std::uint64_t whole_key = 0;
    std::uint64_t cut_key = 0;
    for (std::size_t start = size; start-- > lowest;) {
        const auto byte = static_cast<unsigned char>(input[start]);
        if (byte >= 0x80)
            return nullptr;
        const auto folded = static_cast<unsigned char>(internal::ascii_folded(byte));
        whole = internal::backward_hash_step(whole, folded);
        if (size - start <= 3)
            whole_key |= std::uint64_t{folded} << (8 * (size - 1 - start));
        if (start < last_start) {
            cut = internal::backward_hash_step(cut, folded);
            if (last_start - start <= 3)
                cut_key |= std::uint64_t{folded} << (8 * (last_start - 1 - start));
        }
        const bool is_break = block.is_ascii_break(byte);
        bool word_starts = start == 0 || is_break;
        if (!word_starts) {
            const auto before = static_cast<unsigned char>(input[start - 1]);
            if (before >= 0x80)
                return nullptr;
            word_starts = block.is_ascii_break(before);
        }
        if (!word_starts)
            continue;
        const auto may_hold = [&](std::uint64_t hash, std::uint64_t key, std::size_t length) {
            const std::size_t word =
                internal::folded_filter_word_of(key, length < 3 ? length : 3, block.filter_words);
            const std::uint64_t finished = internal::backward_hash_finish(hash);
            const std::uint64_t bits = (std::uint64_t{1} << (finished & 63)) |
                                       (std::uint64_t{1} << ((finished >> 6) & 63));
            return (block.filter()[2 * word + filter_of_texts] & bits) == bits;
        };
        if (may_hold(whole, whole_key, size - start))
            return nullptr;
        if (ends_with_break && start < last_start && may_hold(cut, cut_key, last_start - start))
            return nullptr;
    }
    return &block.nil_rule_uuid;
}

// The table is sorted by rank first, so the entries within the bound are a
// leading run of it.
std::uint32_t regex_bound_limit(const QuillmateRegexTable& table, QuillmateRankPair bound) {
    const auto beyond = std::partition_point(
        table.begin(), table.end(), [bound](const QuillmateRegexAbbreviation& entry) {
            return !rank_beyond({entry.set_rank, entry.rule_rank}, bound);
        });
    return static_cast<std::uint32_t>(beyond - table.begin());
}

const QuillmateRegexCandidateIndex& regex_index_of(QuillmateExpansionCache& cache) {
    if (cache.regex_candidate_index.table_size != cache.regex_abbreviations.size())
        cache.regex_candidate_index =
            internal::make_regex_candidate_index(cache.regex_abbreviations);
    return cache.regex_candidate_index;
}

// The regex lookup over candidates. `texts` are texts that, together, hold
// every candidate (the input, when the candidates are its tails): the reach
// index is asked once for them, and only the entries it names are tried for
// each candidate, in table order. A candidate that no entry passes the
// prefilter for has no match whatever the memo holds (a remembered match
// would pass), so the memo is neither asked nor filled for it.
//
// Candidates come longest first, and each whole tail is a tail of every
// whole tail before it (likewise the tails cut before a final word break).
// A pattern that reads nothing before its match and does not match one of
// them matches none of the shorter ones of its kind: it is run once per kind
// and lookup, not once per candidate.
const QuillmateRule* regex_over_candidates(const QuillmateModel& model,
                                           QuillmateExpansionCache& cache,
                                           std::span<const CandidateView> candidates,
                                           std::span<const std::string_view> texts,
                                           QuillmateRankPair bound, QuillmateRegexCallState& call) {
    const QuillmateRegexTable& table = cache.regex_abbreviations;
    if (table.empty() || candidates.empty())
        return nullptr;
    const QuillmateRegexCandidateIndex& index = regex_index_of(cache);
    const bool any_word_break =
        std::any_of(candidates.begin(), candidates.end(),
                    [](const CandidateView& candidate) { return candidate.word_break_follows; });
    const QuillmateRegexReachIndex& reach = any_word_break ? index.all : index.without_word_break;
    // Most keystrokes end in a word and reach no entry at all: they leave
    // before touching the table.
    if (reach.empty())
        return nullptr;
    const std::uint32_t limit = regex_bound_limit(table, bound);
    // Entries beyond the bound were left unrun: answers then depend on it.
    const bool stopped = limit < table.size();

    QuillmateVector<std::uint32_t> reachable;
    QuillmateVector<std::uint32_t> found;
    for (const std::string_view text : texts) {
        const std::string lowered = ascii_lower_case(text);
        internal::reachable_regex_entries(reach, text, lowered, limit, found);
        reachable.insert(reachable.end(), found.begin(), found.end());
    }
    if (texts.size() > 1) {
        std::sort(reachable.begin(), reachable.end());
        reachable.erase(std::unique(reachable.begin(), reachable.end()), reachable.end());
    }
    if (reachable.empty())
        return nullptr;

    // Per reachable entry: the kinds of candidate (whole, cut) it is known
    // to match none of.
    constexpr std::uint8_t no_whole_match = 1;
    constexpr std::uint8_t no_cut_match = 2;
    QuillmateVector<std::uint8_t> settled(reachable.size(), 0);
    const auto settle = [&](std::size_t k, std::uint8_t kind) {
        if (!table[reachable[k]].reads_before_match)
            settled[k] |= kind;
    };
    // Indexes into `reachable`.
    QuillmateVector<std::uint32_t> passing;
    for (const CandidateView& candidate : candidates) {
        if (!candidate.starts_at_boundary)
            continue;
        const std::uint8_t kind = candidate.word_break_follows ? no_cut_match : no_whole_match;
        passing.clear();
        for (std::uint32_t k = 0; k < reachable.size(); ++k) {
            const QuillmateRegexAbbreviation& entry = table[reachable[k]];
            if ((entry.word_break_required && !candidate.word_break_follows) ||
                (settled[k] & kind) != 0 || entry.invalid())
                continue;
            if (entry.prefilter &&
                internal::regex_prefilter_rejects(*entry.prefilter, candidate.text))
                continue;
            passing.push_back(k);
        }
        if (passing.empty())
            continue;
        const QuillmateRegexLookupMemoEntry* memorised = nullptr;
        for (const QuillmateRegexLookupMemoEntry& entry : cache.regex_lookup_memo) {
            if (entry.text == candidate.text &&
                entry.starts_at_boundary == candidate.starts_at_boundary &&
                entry.word_break_follows == candidate.word_break_follows) {
                memorised = &entry;
                break;
            }
        }
        if (memorised) {
            if (memorised->rule_uuid.get().is_nil()) {
                for (const std::uint32_t k : passing)
                    settle(k, kind);
                continue;
            }
            if (const QuillmateRule* rule = rule_or_null(model, memorised->rule_uuid)) {
                if (rank_beyond(rule_absolute_rank(model, *rule), bound))
                    continue;
                return rule;
            }
        }
        const icu::UnicodeString text16 = icu::UnicodeString::fromUTF8(icu::StringPiece(
            candidate.text.data(), static_cast<std::int32_t>(candidate.text.size())));
        const bool interrupted_before = call.interrupted;
        for (const std::uint32_t k : passing) {
            const QuillmateRegexAbbreviation& entry = table[reachable[k]];
            const QuillmateRegexMatchResult match =
                internal::match_regex_abbreviation(entry, text16, candidate.text, call);
            if (match.outcome == QuillmateRegexMatchOutcome::matched) {
                const QuillmateRule& rule = model.rules.at(entry.rule_uuid);
                cache.regex_lookup_memo.push_back({std::string{candidate.text},
                                                   candidate.starts_at_boundary,
                                                   candidate.word_break_follows, rule.uuid});
                return &rule;
            }
            if (match.outcome == QuillmateRegexMatchOutcome::not_matched)
                settle(k, kind);
        }
        // A "no match" that ran out of time is no answer to remember.
        if (!stopped && call.interrupted == interrupted_before && !call.interrupted) {
            cache.regex_lookup_memo.push_back({std::string{candidate.text},
                                               candidate.starts_at_boundary,
                                               candidate.word_break_follows, QuillmateUUID{}});
        }
    }
    return nullptr;
}

// The rules of the literal rows whose text begins with `input`, the exact
// table's first, in no particular order: a short input names thousands of
// rules, and the suggestions only need the best few of them. A text longer
// than every row of a table begins none of them and is not looked up there
// (lower case shrinks a text to no less than a third of its bytes).
QuillmateVector<const QuillmateRule*> literal_rules_by_prefix(const QuillmateModel& model,
                                                              const QuillmateExpansionCache& cache,
                                                              std::string_view input) {
    QuillmateVector<const QuillmateRule*> rules;
    if (input.size() <= cache.longest_exact_literal) {
        for (const QuillmateLiteralAbbreviation& pair :
             internal::lookup_prefix(input, cache.literal_abbreviations))
            rules.push_back(&model.rules.at(pair.rule_uuid));
    }
    const std::size_t longest = cache.longest_caseless_literal;
    if (!cache.caseless_literal_abbreviations.empty() &&
        (longest == SIZE_MAX || input.size() / 3 <= longest)) {
        for (const QuillmateLiteralAbbreviation& pair : internal::lookup_prefix(
                 internal::table_lower_case(input), cache.caseless_literal_abbreviations))
            rules.push_back(&model.rules.at(pair.rule_uuid));
    }
    return rules;
}

}  // namespace

namespace internal {

std::size_t find_window_reach(const QuillmateExpansionCache* cache) {
    std::size_t reach = find_input_window_bytes;
    if (!cache)
        return reach;
    const auto widen = [&reach](std::size_t longest, std::size_t factor) {
        if (longest != SIZE_MAX && longest < SIZE_MAX / 4)
            reach = std::max(reach, longest * factor + 8);
    };
    widen(cache->longest_exact_literal, 1);
    if (!cache->caseless_literal_abbreviations.empty())
        widen(cache->longest_caseless_literal, 3);
    return reach;
}

QuillmateVector<QuillmateCandidateRange> candidate_ranges(std::string_view input,
                                                          std::size_t reach,
                                                          std::size_t& window_start) {
    const InputWindow window = input_window(input, reach);
    window_start = input.size() - window.text.size();
    QuillmateVector<QuillmateCandidateRange> ranges;
    for (const CandidateView& view : candidate_views(window.text, window.start_is_boundary)) {
        const auto begin = static_cast<std::size_t>(view.text.data() - input.data());
        ranges.push_back(
            {begin, begin + view.text.size(), view.starts_at_boundary, view.word_break_follows});
    }
    return ranges;
}

QuillmateExpansionCandidates ranked_candidates(const QuillmateInput& input) {
    QuillmateExpansionCandidates candidates;
    for (const CandidateView& view : candidate_views(input))
        candidates.push_back(
            {std::string{view.text}, view.starts_at_boundary, view.word_break_follows});
    return candidates;
}

bool verify_rule_word_boundaries(const QuillmateModel& model,
                                 const QuillmateExpansionCandidate& candidate,
                                 const QuillmateRule& rule) {
    if (!candidate.starts_at_boundary)
        return false;
    return rule_expand_option(model, rule) != QuillmateRuleExpandOption::expand_at_word_break ||
           candidate.word_break_follows;
}

const QuillmateRule* find_literal_abbreviation(const QuillmateModel& model,
                                               const QuillmateExpansionCache& cache,
                                               const QuillmateExpansionCandidate& candidate) {
    const QuillmateRule* exact =
        rule_or_null(model, lookup_input(candidate.text, cache.literal_abbreviations));
    if (exact && !verify_rule_word_boundaries(model, candidate, *exact))
        exact = nullptr;
    if (cache.caseless_literal_abbreviations.empty())
        return exact;
    const QuillmateRule* caseless = rule_or_null(
        model,
        lookup_input(table_lower_case(candidate.text), cache.caseless_literal_abbreviations));
    if (!caseless || !verify_rule_word_boundaries(model, candidate, *caseless))
        return exact;
    if (!exact)
        return caseless;
    return rule_rank_less(model, *exact, *caseless) ? exact : caseless;
}

const QuillmateRule* find_literal_abbreviation(
    const QuillmateModel& model, const QuillmateExpansionCache& cache,
    std::span<const QuillmateExpansionCandidate> candidates) {
    for (const QuillmateExpansionCandidate& candidate : candidates) {
        if (const QuillmateRule* rule = find_literal_abbreviation(model, cache, candidate))
            return rule;
    }
    return nullptr;
}

const QuillmateRule* find_regex_abbreviation(const QuillmateModel& model,
                                             QuillmateExpansionCache& cache,
                                             const QuillmateExpansionCandidate& candidate,
                                             QuillmateRankPair bound, bool* stopped_at_bound,
                                             QuillmateRegexCallState& call) {
    if (stopped_at_bound)
        *stopped_at_bound = false;
    std::optional<icu::UnicodeString> text16;
    for (const QuillmateRegexAbbreviation& entry : cache.regex_abbreviations) {
        if (rank_beyond({entry.set_rank, entry.rule_rank}, bound)) {
            if (stopped_at_bound)
                *stopped_at_bound = true;
            break;
        }
        if (!candidate.starts_at_boundary ||
            (entry.word_break_required && !candidate.word_break_follows))
            continue;
        if (entry.prefilter && regex_prefilter_rejects(*entry.prefilter, candidate.text))
            continue;
        if (!text16)
            text16 = icu::UnicodeString::fromUTF8(candidate.text);
        const QuillmateRegexMatchResult match =
            match_regex_abbreviation(entry, *text16, candidate.text, call);
        if (match.outcome == QuillmateRegexMatchOutcome::matched)
            return &model.rules.at(entry.rule_uuid);
    }
    return nullptr;
}

const QuillmateRule* find_regex_abbreviation(
    const QuillmateModel& model, QuillmateExpansionCache& cache,
    std::span<const QuillmateExpansionCandidate> candidates, QuillmateRankPair bound) {
    CandidateViews views;
    boost::container::small_vector<std::string_view, 48> texts;
    for (const QuillmateExpansionCandidate& candidate : candidates) {
        views.push_back(
            {candidate.text, candidate.starts_at_boundary, candidate.word_break_follows});
        texts.push_back(candidate.text);
    }
    QuillmateRegexBudget budget(regex_lookup_allowance);
    QuillmateRegexCallState call;
    call.budget = &budget;
    return regex_over_candidates(model, cache, views, texts, bound, call);
}

QuillmateVector<const QuillmateRule*> find_literal_abbreviations_by_prefix(
    const QuillmateModel& model, const QuillmateExpansionCache& cache,
    const QuillmateInput& input) {
    QuillmateVector<const QuillmateRule*> rules = literal_rules_by_prefix(model, cache, input);
    std::sort(rules.begin(), rules.end(), [&](const QuillmateRule* a, const QuillmateRule* b) {
        return rule_rank_abbreviation_less(model, *a, *b);
    });
    return rules;
}

}  // namespace internal

namespace {

// Making a nil UUID asks the shared UUID store under its lock; copying one
// made once does not.
const QuillmateUUID& nil_rule_uuid() {
    static const QuillmateUUID nil_uuid;
    return nil_uuid;
}

// The full lookup in one cache, for the keystrokes nothing_can_match could
// not settle; kept out of line so that the common path stays small.
[[gnu::noinline]] QuillmateUUID find_in_cache(const QuillmateModel& model,
                                              QuillmateExpansionCache& cache,
                                              const QuillmateInput& input,
                                              QuillmateRegexCallState& call) {
    const InputWindow window = input_window(cache, input);
    CandidateViews candidates;
    bool candidates_made = false;
    const QuillmateRule* literal = nullptr;
    // Whether the regex table may answer: a text that does not end with a
    // word break reaches only the entries that need none.
    bool regex_reachable = false;
    TailLiteral tail;
    if (literal_from_end(model, cache, input, tail)) {
        literal = tail.rule;
        regex_reachable = tail.regex_reachable;
    } else {
        regex_reachable = !cache.regex_abbreviations.empty() && !input.empty();
        candidates = candidate_views(window.text, window.start_is_boundary);
        candidates_made = true;
        const bool input_is_ascii = is_ascii(window.text);
        for (const CandidateView& candidate : candidates) {
            literal = literal_for(model, cache, candidate, input_is_ascii);
            if (literal)
                break;
        }
    }
    const QuillmateRule* regex = nullptr;
    if (regex_reachable) {
        if (!candidates_made)
            candidates = candidate_views(window.text, window.start_is_boundary);
        const QuillmateRankPair bound =
            literal ? rule_absolute_rank(model, *literal) : open_rank_bound;
        // Every candidate is a tail of the window, or one cut short of it.
        regex = regex_over_candidates(model, cache, candidates, {&window.text, 1}, bound, call);
    }
    if (regex && (!literal || rule_rank_less(model, *regex, *literal)))
        return regex->uuid;
    return literal ? literal->uuid : nil_rule_uuid();
}

}  // namespace

namespace internal {

void note_invalid_regex_rules(QuillmateExpansionModel& expansion_model,
                              std::span<const QuillmateUUID> rule_uuids) {
    for (const QuillmateUUID& uuid : rule_uuids) {
        for (QuillmateExpansionCache& cache : expansion_model.caches) {
            if (cache.rule_states.state(uuid) == QuillmateRuleState::active)
                cache.rule_states.assign(uuid, QuillmateRuleState::invalid);
        }
    }
}

}  // namespace internal

std::string regex_rule_invalid_reason(const QuillmateExpansionModel& expansion_model,
                                      const QuillmateUUID& rule_uuid) {
    for (const QuillmateExpansionCache& cache : expansion_model.caches) {
        for (const QuillmateRegexAbbreviation& entry : cache.regex_abbreviations) {
            if (entry.rule_uuid == rule_uuid && entry.invalid())
                return entry.time_outs->invalid_reason();
        }
    }
    return {};
}

QuillmateUUID find_expansion(const QuillmateModel& model, QuillmateExpansionModel& expansion_model,
                             const QuillmateInput& input,
                             const QuillmateApplicationID& application_id) {
    QuillmateRegexBudget budget(regex_lookup_allowance);
    return find_expansion(model, expansion_model, input, application_id, budget);
}

[[gnu::hot]] QuillmateUUID find_expansion(const QuillmateModel& model,
                                          QuillmateExpansionModel& expansion_model,
                                          const QuillmateInput& input,
                                          const QuillmateApplicationID& application_id,
                                          QuillmateRegexBudget& budget) {
    if (expansion_model.caches.empty())
        return {};
    // The cache found last is first in the list: when it is the
    // application's own, it is the one find_expansion_cache would return.
    QuillmateExpansionCache* cache = &expansion_model.caches.front();
    if (cache->application_id != application_id) {
        cache = find_expansion_cache(expansion_model, application_id);
        if (!cache)
            return {};
    }
    if (const QuillmateUUID* nil = nothing_can_match(model, *cache, input))
        return *nil;
    QuillmateRegexCallState call;
    call.budget = &budget;
    QuillmateUUID found = find_in_cache(model, *cache, input, call);
    if (!call.invalidated_rules.empty())
        internal::note_invalid_regex_rules(expansion_model, call.invalidated_rules);
    return found;
}

QuillmateVector<QuillmateUUID> find_applicable_expansions(
    const QuillmateModel& model, QuillmateExpansionModel& expansion_model,
    const QuillmateInput& input, const QuillmateApplicationID& application_id,
    std::uint64_t maximum_count) {
    QuillmateVector<QuillmateUUID> uuids;
    if (expansion_model.caches.empty())
        return uuids;
    QuillmateExpansionCache* cache = find_expansion_cache(expansion_model, application_id);
    if (!cache)
        return uuids;
    const std::size_t limit =
        static_cast<std::size_t>(std::min<std::uint64_t>(maximum_count, model.rules.size()));
    const auto less = [&](const QuillmateRule* a, const QuillmateRule* b) {
        return rule_rank_abbreviation_less(model, *a, *b);
    };

    // Views into the window of the input, as finding uses: no tail is copied.
    const InputWindow window = input_window(*cache, input);
    const CandidateViews candidates = candidate_views(window.text, window.start_is_boundary);
    QuillmateVector<const QuillmateRule*> rules;
    for (const CandidateView& candidate : candidates) {
        if (!candidate.starts_at_boundary)
            continue;
        // Unsorted: the order below is a strict total one, so picking the
        // best `limit` and sorting them gives the same list as sorting all.
        rules = literal_rules_by_prefix(model, *cache, candidate.text);
        if (!rules.empty())
            break;
    }
    QuillmateRankPair bound = open_rank_bound;
    if (rules.size() > limit) {
        std::nth_element(rules.begin(), rules.begin() + static_cast<std::ptrdiff_t>(limit),
                         rules.end(), less);
        bound = rule_absolute_rank(model, *rules[limit]);
        rules.erase(rules.begin() + static_cast<std::ptrdiff_t>(limit), rules.end());
    }
    // Both regex passes share one budget.
    QuillmateRegexBudget budget(regex_lookup_allowance);
    QuillmateRegexCallState call;
    call.budget = &budget;
    const QuillmateRule* regex =
        regex_over_candidates(model, *cache, candidates, {&window.text, 1}, bound, call);
    if (!regex && !string_ends_with_word_break(window.text)) {
        const std::string spaced = std::string{window.text} + " ";
        const std::string_view spaced_view = spaced;
        const CandidateViews spaced_candidates =
            candidate_views(spaced_view, window.start_is_boundary);
        regex = regex_over_candidates(model, *cache, spaced_candidates, {&spaced_view, 1}, bound,
                                      call);
    }
    if (!call.invalidated_rules.empty())
        internal::note_invalid_regex_rules(expansion_model, call.invalidated_rules);
    if (regex)
        rules.push_back(regex);
    internal::expansion_parallel_sort<4096>(rules.begin(), rules.end(), less);
    for (std::size_t i = 0; i < rules.size() && i < limit; ++i)
        uuids.push_back(rules[i]->uuid);
    return uuids;
}

}  // namespace quillmate
