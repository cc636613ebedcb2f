#include "search/QuillmateSearchText.h"

#include <array>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/QuillmateModelConstruction.h"
#include "support/UnicodeText.h"
#include "support/Utf.h"

namespace quillmate::internal {

namespace {

constexpr std::array<unsigned char, 256> make_ascii_lower_table() {
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; ++i) {
        table[static_cast<std::size_t>(i)] =
            static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + ('a' - 'A') : i);
    }
    return table;
}
constexpr std::array<unsigned char, 256> ascii_lower_table = make_ascii_lower_table();

unsigned char lower(char c) noexcept {
    return ascii_lower_table[static_cast<unsigned char>(c)];
}

}  // namespace

namespace {

// The rest of the candidate (after its first byte) equals the lower-case
// needle, ASCII letters compared without case.
bool ascii_caseless_equal_from(const char* candidate, std::string_view lower_needle) noexcept {
    for (std::size_t i = 1; i < lower_needle.size(); ++i) {
        if (lower(candidate[i]) != static_cast<unsigned char>(lower_needle[i])) {
            return false;
        }
    }
    return true;
}

// Full case folding maps only A-Z within ASCII, and nothing outside ASCII
// folds to a text that an all-ASCII text could match unless the text itself
// has non-ASCII bytes; so for ASCII texts and terms this is the caseless
// search, a vector of bytes at a time.
bool ascii_caseless_find(std::string_view haystack, std::string_view lower_needle) noexcept {
    const std::size_t m = lower_needle.size();
    if (m > haystack.size()) {
        return false;
    }
    const std::size_t last_start = haystack.size() - m;
    const char* data = haystack.data();
    const unsigned char first = static_cast<unsigned char>(lower_needle[0]);
    std::size_t position = 0;
#if defined(__SSE2__)
    // Candidates must match the needle's first and last byte, 16 positions
    // at a time. Letters match their lower case when OR-ed with 0x20; no
    // other byte does, so a candidate is refused only by the full
    // comparison of the bytes between.
    const unsigned char last = static_cast<unsigned char>(lower_needle[m - 1]);
    const auto fold_for = [](unsigned char byte) {
        return _mm_set1_epi8(byte >= 'a' && byte <= 'z' ? 0x20 : 0);
    };
    const __m128i fold_first = fold_for(first);
    const __m128i fold_last = fold_for(last);
    const __m128i wanted_first = _mm_set1_epi8(static_cast<char>(first));
    const __m128i wanted_last = _mm_set1_epi8(static_cast<char>(last));
    while (position + 16 <= last_start + 1) {
        const __m128i block_first =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + position));
        const __m128i block_last =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + position + m - 1));
        const __m128i match =
            _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(block_first, fold_first), wanted_first),
                          _mm_cmpeq_epi8(_mm_or_si128(block_last, fold_last), wanted_last));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(match));
        while (mask != 0) {
            const unsigned offset = static_cast<unsigned>(__builtin_ctz(mask));
            const char* candidate = data + position + offset;
            if (lower(*candidate) == first && ascii_caseless_equal_from(candidate, lower_needle)) {
                return true;
            }
            mask &= mask - 1;
        }
        position += 16;
    }
#endif
    for (; position <= last_start; ++position) {
        if (lower(data[position]) == first &&
            ascii_caseless_equal_from(data + position, lower_needle)) {
            return true;
        }
    }
    return false;
}

std::string lowered_ascii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        c = static_cast<char>(lower(c));
    }
    return lowered;
}

}  // namespace

bool is_blank(std::string_view text) noexcept {
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') {
            return false;
        }
    }
    return true;
}

bool text_contains(std::string_view text, std::string_view term, bool case_sensitive) {
    if (term.empty()) {
        return true;
    }
    if (case_sensitive) {
        return text.find(term) != std::string_view::npos;
    }
    if (is_ascii(term) && is_ascii(text)) {
        if (term.size() <= 64) {
            char buffer[64];
            for (std::size_t i = 0; i < term.size(); ++i) {
                buffer[i] = static_cast<char>(lower(term[i]));
            }
            return ascii_caseless_find(text, std::string_view(buffer, term.size()));
        }
        return ascii_caseless_find(text, lowered_ascii(term));
    }
    return find_text(text, term, true).has_value();
}

bool contains(const QuillmateSearchOptions& options, std::string_view text, std::string_view term) {
    return text_contains(text, term, options.case_sensitive);
}

bool keywords_equal(const QuillmateSearchOptions& options, std::string_view a, std::string_view b) {
    if (options.case_sensitive) {
        return a == b;
    }
    if (is_ascii(a) && is_ascii(b)) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (lower(a[i]) != lower(b[i])) {
                return false;
            }
        }
        return true;
    }
    return caseless_equal(a, b);
}

std::string normalize_for_scoring(const QuillmateSearchOptions& options, std::string_view text) {
    std::string normalized;
    normalize_for_scoring_into(options, text, normalized);
    return normalized;
}

void normalize_for_scoring_into(const QuillmateSearchOptions& options, std::string_view text,
                                std::string& out) {
    // ASCII is its own canonical decomposition.
    if (is_ascii(text)) {
        out.assign(text);
        if (!options.case_sensitive) {
            for (char& c : out) {
                c = static_cast<char>(lower(c));
            }
        }
        return;
    }
    std::string decomposed = normalize_nfd(text);
    out = options.case_sensitive ? std::move(decomposed) : to_lower_case(decomposed);
}

EffectiveAbbreviationView::EffectiveAbbreviationView(const QuillmateModel& model,
                                                     const QuillmateRule& rule,
                                                     const QuillmateSet* set, bool apply_case) {
    constexpr std::string_view visible_space = "\xCB\xBD";  // U+02FD
    bool compute = false;
    if (rule.abbreviation.find(visible_space) != std::string::npos) {
        compute = true;
    } else if (set != nullptr) {
        if (!set->common_prefix.empty() || !set->common_suffix.empty()) {
            compute = true;
        } else if (rule_abbreviation_is_literal(rule)) {
            compute =
                apply_case && rule_case_option(*set, rule) != QuillmateRuleCaseOption::case_match;
        } else {
            compute = !set->macros.empty();
        }
    } else if (!rule_abbreviation_is_regex(rule) && apply_case) {
        compute = rule_case_option(model, rule) != QuillmateRuleCaseOption::case_match;
    }
    if (compute) {
        owned_ = set != nullptr ? make_effective_abbreviation(*set, rule)
                                : make_effective_abbreviation(model, rule);
        view_ = owned_;
    } else {
        view_ = rule.abbreviation;
    }
}

}  // namespace quillmate::internal
