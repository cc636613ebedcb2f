#include "expansion/QuillmateExpansionRegex.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <unicode/utypes.h>

#include "expansion/QuillmateExpansionSort.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelOrdering.h"
#include "model/QuillmateUUIDs.h"
#include "support/QuillmateLog.h"
#include "support/UnicodeText.h"

namespace quillmate {

std::string QuillmateRegexTimeOutRecord::invalid_reason() const {
    const std::lock_guard lock(reason_mutex_);
    return reason_;
}

bool QuillmateRegexTimeOutRecord::mark_invalid(std::string reason) {
    const std::lock_guard lock(reason_mutex_);
    if (invalid.load(std::memory_order_relaxed))
        return false;
    reason_ = std::move(reason);
    invalid.store(true, std::memory_order_release);
    return true;
}

bool QuillmateRegexCallState::timed_out(const QuillmateUUID& rule_uuid) const {
    return std::find(timed_out_rules.begin(), timed_out_rules.end(), rule_uuid) !=
           timed_out_rules.end();
}

namespace internal {

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A printable ASCII character that is neither a letter, a digit nor a blank:
// escaped, it stands for itself.
bool is_ascii_punctuation(char c) {
    return c > 0x20 && c < 0x7F && !is_ascii_letter(c) && !is_ascii_digit(c);
}

// One left-to-right reading of a pattern. Every construct it does not follow
// (groups, alternatives, nested classes, escapes other than the plain ones)
// makes it give up, which yields the prefilter that rejects nothing: a
// prefilter may let a text through needlessly, never turn a match away.
class PrefilterReader {
  public:
    PrefilterReader(std::string_view pattern, bool case_insensitive)
        : pattern_(pattern), case_insensitive_(case_insensitive) {}

    QuillmateRegexPrefilter read() {
        QuillmateRegexPrefilter result;
        result.case_insensitive = case_insensitive_;
        if (!read_all())
            return result;  // gave up
        result.minimum_length =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(minimum_, UINT32_MAX));
        result.required_literals = std::move(literals_);
        return result;
    }

  private:
    enum class AtomKind { zero_width, any_character, literal };
    struct Atom {
        AtomKind kind;
        char literal = 0;
    };

    bool at_end() const { return position_ >= pattern_.size(); }
    char peek(std::size_t ahead = 0) const {
        return position_ + ahead < pattern_.size() ? pattern_[position_ + ahead] : '\0';
    }
    bool has(std::size_t ahead) const { return position_ + ahead < pattern_.size(); }

    void close_run() {
        if (!run_.empty()) {
            literals_.push_back(std::move(run_));
            run_.clear();
        }
    }

    bool read_all() {
        while (!at_end()) {
            Atom atom{AtomKind::any_character};
            if (!read_atom(atom))
                return false;
            std::uint64_t minimum = 1;
            bool quantified = false;
            if (!read_quantifier(minimum, quantified))
                return false;
            if (atom.kind == AtomKind::zero_width) {
                if (quantified)
                    return false;
                close_run();
                continue;
            }
            minimum_ += minimum;
            if (atom.kind == AtomKind::literal && minimum >= 1) {
                run_ += case_insensitive_ ? ascii_lower(atom.literal) : atom.literal;
                if (quantified)
                    close_run();
            } else {
                close_run();
            }
        }
        close_run();
        return true;
    }

    bool read_atom(Atom& atom) {
        const char c = peek();
        switch (c) {
            case '^':
            case '$':
                atom.kind = AtomKind::zero_width;
                ++position_;
                return true;
            case '.':
                atom.kind = AtomKind::any_character;
                ++position_;
                return true;
            case '\\':
                return read_escape(atom);
            case '[':
                atom.kind = AtomKind::any_character;
                return skip_class();
            case '(':
            case ')':
            case '|':
            case '{':
            case '}':
            case ']':
            case '*':
            case '+':
            case '?':
                return false;
            default:
                break;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            // One character outside ASCII: a lead byte and its continuation
            // bytes. Its case and byte length are the matcher's business.
            ++position_;
            while (!at_end() && (static_cast<unsigned char>(peek()) & 0xC0) == 0x80)
                ++position_;
            atom.kind = AtomKind::any_character;
            return true;
        }
        atom.kind = AtomKind::literal;
        atom.literal = c;
        ++position_;
        return true;
    }

    bool read_escape(Atom& atom) {
        if (!has(1))
            return false;
        const char c = peek(1);
        position_ += 2;
        if (std::strchr("dDwWsS", c) != nullptr) {
            atom.kind = AtomKind::any_character;
            return true;
        }
        if (std::strchr("bBAZzG", c) != nullptr) {
            atom.kind = AtomKind::zero_width;
            return true;
        }
        if (is_ascii_punctuation(c)) {
            atom.kind = AtomKind::literal;
            atom.literal = c;
            return true;
        }
        return false;
    }

    // A class stands for one character; the reader only checks that it
    // ends where a plain class would and holds no nested sets.
    bool skip_class() {
        std::size_t i = position_ + 1;
        if (i < pattern_.size() && pattern_[i] == '^')
            ++i;
        if (i < pattern_.size() && pattern_[i] == ']')
            return false;
        while (true) {
            if (i >= pattern_.size())
                return false;
            const char c = pattern_[i];
            if (c == ']') {
                position_ = i + 1;
                return true;
            }
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (c == '[' || c == '{' || c == '}')
                return false;
            if ((c == '&' || c == '-') && i + 1 < pattern_.size() && pattern_[i + 1] == c)
                return false;
            ++i;
        }
    }

    // Up to 4 digits; false when there is none or more than 4.
    bool read_count(std::uint64_t& value, bool allow_empty) {
        std::size_t digits = 0;
        value = 0;
        while (!at_end() && is_ascii_digit(peek())) {
            if (++digits > 4)
                return false;
            value = value * 10 + static_cast<std::uint64_t>(peek() - '0');
            ++position_;
        }
        return digits > 0 || allow_empty;
    }

    bool read_quantifier(std::uint64_t& minimum, bool& quantified) {
        if (at_end())
            return true;
        const char c = peek();
        if (c == '*' || c == '?') {
            minimum = 0;
            ++position_;
        } else if (c == '+') {
            minimum = 1;
            ++position_;
        } else if (c == '{') {
            ++position_;
            std::uint64_t low = 0;
            if (!read_count(low, false))
                return false;
            if (peek() == ',') {
                ++position_;
                const std::size_t before = position_;
                std::uint64_t high = 0;
                if (!read_count(high, true))
                    return false;
                if (position_ != before && high < low)
                    return false;
            }
            if (at_end() || peek() != '}')
                return false;
            ++position_;
            minimum = low;
        } else {
            return true;
        }
        quantified = true;
        // Lazy and possessive forms.
        if (!at_end() && (peek() == '?' || peek() == '+'))
            ++position_;
        if (!at_end() && std::strchr("*+?{", peek()) != nullptr)
            return false;
        return true;
    }

    std::string_view pattern_;
    bool case_insensitive_;
    std::size_t position_ = 0;
    std::uint64_t minimum_ = 0;
    std::string run_;
    QuillmateVector<std::string> literals_;
};

bool contains_ascii_caseless(std::string_view text, std::string_view literal) {
    if (literal.size() > text.size())
        return false;
    const std::size_t last = text.size() - literal.size();
    for (std::size_t i = 0; i <= last; ++i) {
        std::size_t k = 0;
        while (k < literal.size() && ascii_lower(text[i + k]) == literal[k])
            ++k;
        if (k == literal.size())
            return true;
    }
    return false;
}

}  // namespace

QuillmateRegexPrefilter make_regex_prefilter(std::string_view pattern, bool case_insensitive) {
    return PrefilterReader(pattern, case_insensitive).read();
}

bool regex_prefilter_rejects(const QuillmateRegexPrefilter& prefilter, std::string_view text) {
    // Case-insensitive literals are folded in ASCII only; outside it the
    // prefilter cannot tell, so it lets the matcher decide.
    if (prefilter.case_insensitive && !is_ascii(text))
        return false;
    if (text.size() < prefilter.minimum_length)
        return true;
    for (const std::string& literal : prefilter.required_literals) {
        if (literal.size() > text.size())
            return true;
        const bool found = prefilter.case_insensitive
                               ? contains_ascii_caseless(text, literal)
                               : text.find(literal) != std::string_view::npos;
        if (!found)
            return true;
    }
    return false;
}

QuillmateRegexAbbreviation compile_regex_abbreviation(const QuillmateSet& set,
                                                      const QuillmateRule& rule,
                                                      const std::string& effective_abbreviation) {
    const QuillmateRuleCaseOption case_option = rule_case_option(set, rule);
    const bool case_insensitive = case_option == QuillmateRuleCaseOption::case_ignore ||
                                  case_option == QuillmateRuleCaseOption::case_apply;
    QuillmateRegexAbbreviation entry;
    entry.rule_uuid = rule.uuid;
    entry.prefilter = std::make_shared<const QuillmateRegexPrefilter>(
        make_regex_prefilter(effective_abbreviation, case_insensitive));

    const icu::UnicodeString pattern = icu::UnicodeString::fromUTF8(icu::StringPiece(
        effective_abbreviation.data(),
        static_cast<std::int32_t>(std::min<std::size_t>(
            effective_abbreviation.size(), std::numeric_limits<std::int32_t>::max()))));
    std::uint32_t flags = UREGEX_UWORD;
    if (case_insensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    UErrorCode status = U_ZERO_ERROR;
    auto matcher = std::make_shared<icu::RegexMatcher>(pattern, flags, status);
    if (U_FAILURE(status))
        return entry;
    matcher->setTimeLimit(regex_match_time_limit, status);
    if (U_FAILURE(status))
        return entry;
    matcher->reset();
    entry.matcher = std::move(matcher);
    entry.time_outs = std::make_shared<QuillmateRegexTimeOutRecord>();
    entry.reads_before_match = pattern_reads_before_match(effective_abbreviation);
    return entry;
}

void sort_regex_abbreviations(const QuillmateModel& model, QuillmateRegexTable& table) {
    expansion_parallel_sort<768>(
        table.begin(), table.end(),
        [&model](const QuillmateRegexAbbreviation& a, const QuillmateRegexAbbreviation& b) {
            return rule_rank_abbreviation_less(model, model.rules.at(a.rule_uuid),
                                               model.rules.at(b.rule_uuid));
        });
}

namespace {

constexpr std::uint32_t single_byte_key = 0x10000;

std::uint32_t pair_key(char first, char second) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(first)) << 8) |
           static_cast<unsigned char>(second);
}

void add_to_reach_index(QuillmateRegexReachIndex& index, const QuillmateRegexAbbreviation& entry,
                        std::uint32_t position) {
    const QuillmateRegexPrefilter* prefilter = entry.prefilter.get();
    if (prefilter == nullptr || prefilter->required_literals.empty()) {
        index.unindexed.push_back(position);
        return;
    }
    // The longest literal is the least likely to occur in a text.
    const std::string* key_literal = &prefilter->required_literals.front();
    for (const std::string& literal : prefilter->required_literals) {
        if (literal.size() > key_literal->size())
            key_literal = &literal;
    }
    std::uint32_t key = 0;
    if (key_literal->size() == 1) {
        key = single_byte_key | static_cast<unsigned char>((*key_literal)[0]);
        index.any_single_byte_key = true;
    } else {
        key = pair_key((*key_literal)[0], (*key_literal)[1]);
        index.pair_bits[key / 64] |= std::uint64_t{1} << (key % 64);
    }
    index.by_key[key].push_back(position);
    if (prefilter->case_insensitive)
        index.caseless_indexed.push_back(position);
}

// Hands `found` the positions filed under every key the text holds.
template <typename Found>
void for_each_key_hit(const QuillmateRegexReachIndex& index, std::string_view text, Found&& found) {
    const auto look_up = [&](std::uint32_t key) {
        const auto hit = index.by_key.find(key);
        if (hit != index.by_key.end())
            found(hit->second);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (index.any_single_byte_key)
            look_up(single_byte_key | static_cast<unsigned char>(text[i]));
        if (i + 1 < text.size()) {
            const std::uint32_t key = pair_key(text[i], text[i + 1]);
            if ((index.pair_bits[key / 64] >> (key % 64)) & 1)
                look_up(key);
        }
    }
}

}  // namespace

QuillmateRegexCandidateIndex make_regex_candidate_index(const QuillmateRegexTable& table) {
    QuillmateRegexCandidateIndex index;
    index.table_size = table.size();
    index.all.pair_bits.assign(65536 / 64, 0);
    index.without_word_break.pair_bits.assign(65536 / 64, 0);
    for (std::uint32_t position = 0; position < table.size(); ++position) {
        add_to_reach_index(index.all, table[position], position);
        if (!table[position].word_break_required)
            add_to_reach_index(index.without_word_break, table[position], position);
    }
    return index;
}

void reachable_regex_entries(const QuillmateRegexReachIndex& index, std::string_view text,
                             std::string_view lowered, std::uint32_t limit,
                             QuillmateVector<std::uint32_t>& positions) {
    positions.clear();
    const auto take = [&](const std::vector<std::uint32_t>& filed) {
        for (const std::uint32_t position : filed) {
            if (position >= limit)
                break;
            positions.push_back(position);
        }
    };
    take(index.unindexed);
    if (!index.by_key.empty()) {
        for_each_key_hit(index, text, take);
        if (lowered != text)
            for_each_key_hit(index, lowered, take);
        if (!is_ascii(text))
            take(index.caseless_indexed);
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}

bool pattern_reads_before_match(std::string_view pattern) {
    std::size_t class_depth = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            if (i + 1 >= pattern.size())
                return true;
            // Word boundaries and start anchors look at what lies before.
            // (Inside a class \b is a backspace: taken as a boundary all the
            // same, which only costs speed.)
            if (std::strchr("bBAG", pattern[i + 1]) != nullptr)
                return true;
            ++i;
            continue;
        }
        if (class_depth > 0) {
            if (c == '[') {
                ++class_depth;
                if (i + 1 < pattern.size() && pattern[i + 1] == '^')
                    ++i;
            } else if (c == ']') {
                --class_depth;
            } else if (c == '^') {
                return true;  // not where a negation stands: read it as an anchor
            }
            continue;
        }
        switch (c) {
            case '[':
                class_depth = 1;
                if (i + 1 < pattern.size() && pattern[i + 1] == '^')
                    ++i;
                break;
            case '^':
                return true;
            case '(':
                // (?<= and (?<! look behind; (?<name> is a named group.
                if (i + 3 < pattern.size() && pattern[i + 1] == '?' && pattern[i + 2] == '<' &&
                    (pattern[i + 3] == '=' || pattern[i + 3] == '!'))
                    return true;
                break;
            default:
                break;
        }
    }
    return false;
}

bool mark_regex_rule_invalid(const QuillmateRegexAbbreviation& entry, std::string reason) {
    if (!entry.time_outs)
        return false;
    const std::string logged = reason;
    if (!entry.time_outs->mark_invalid(std::move(reason)))
        return false;
    QM_LOG_WARN("QuillmateRule {} marked invalid: {}", uuid_to_string(entry.rule_uuid), logged);
    return true;
}

QuillmateRegexMatchResult match_regex_abbreviation(const QuillmateRegexAbbreviation& entry,
                                                   const icu::UnicodeString& text,
                                                   std::string_view text_utf8,
                                                   QuillmateRegexCallState& call) {
    QuillmateRegexMatchResult result;
    if (!entry.matcher || entry.invalid() || call.timed_out(entry.rule_uuid)) {
        result.outcome = QuillmateRegexMatchOutcome::skipped;
        return result;
    }
    QuillmateRegexBudget* budget = call.budget;
    icu::RegexMatcher& matcher = *entry.matcher;
    QuillmateRegexBudget::Clock::time_point run_start{};
    if (budget) {
        budget->start();
        // Nothing is run once the time is gone: the rules left count as no
        // match, and none of them is to blame.
        if (budget->expired()) {
            call.interrupted = true;
            result.outcome = QuillmateRegexMatchOutcome::skipped;
            return result;
        }
        budget->attach(matcher);
        run_start = QuillmateRegexBudget::Clock::now();
    } else {
        QuillmateRegexBudget::detach(matcher);
    }
    matcher.reset(text);
    UErrorCode status = U_ZERO_ERROR;
    const bool found = matcher.find(0, status);
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STOPPED_BY_CALLER) {
        result.outcome = QuillmateRegexMatchOutcome::timed_out;
        call.timed_out_rules.push_back(entry.rule_uuid);
        call.interrupted = true;
        bool first = false;
        if (entry.time_outs) {
            entry.time_outs->time_out_count.fetch_add(1, std::memory_order_relaxed);
            first = !entry.time_outs->logged.exchange(true);
        }
        // A runaway pattern would otherwise fill the log on every key.
        if (first) {
            QM_LOG_WARN("QuillmateRule {} match of {} bytes ran out of time ({})",
                        uuid_to_string(entry.rule_uuid), text_utf8.size(), u_errorName(status));
        }
        // The rule to blame is the one that used up the budget itself, not
        // one that merely ran when the others had left it no time.
        const bool to_blame =
            !budget || status == U_REGEX_TIME_OUT ||
            QuillmateRegexBudget::Clock::now() - run_start >= budget->allowance() / 4;
        if (to_blame && entry.time_outs &&
            entry.time_outs->exhausted_streak.fetch_add(1, std::memory_order_relaxed) + 1 >=
                regex_exhaustions_before_invalid) {
            if (mark_regex_rule_invalid(
                    entry, fmt::format("its regular expression ran out of time in {} lookups "
                                       "in a row",
                                       regex_exhaustions_before_invalid)))
                call.invalidated_rules.push_back(entry.rule_uuid);
        }
    } else if (U_FAILURE(status)) {
        result.outcome = QuillmateRegexMatchOutcome::failed;
        QM_LOG_WARN("QuillmateRule {} match of {} bytes error code {}",
                    uuid_to_string(entry.rule_uuid), text_utf8.size(), u_errorName(status));
    } else {
        if (entry.time_outs)
            entry.time_outs->exhausted_streak.store(0, std::memory_order_relaxed);
        if (found) {
            UErrorCode position_status = U_ZERO_ERROR;
            result.start = matcher.start(position_status);
            result.end = matcher.end(position_status);
            result.outcome = QuillmateRegexMatchOutcome::matched;
        }
    }
    matcher.reset();
    return result;
}

}  // namespace internal

}  // namespace quillmate
