#pragma once
// Unicode text on ICU: character-property predicates (letter case, word
// breaks, key symbols), grapheme counts, and locale-independent case mapping,
// case folding and normalisation. UTF validation and conversion are in
// support/Utf.h.
//
// All text is UTF-8 in byte strings. Where a function reads code points, an
// ill-formed sequence reads as U+FFFD; nothing here throws for bad input.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmate {

// Length of the sequence a lead byte starts, for stepping through text that
// may be ill-formed: 1 for ASCII, continuation bytes and 0xF8-0xFF.
constexpr std::size_t utf8_sequence_length(unsigned char lead) noexcept {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC0 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    return 1;
}

// Every byte below 128.
bool is_ascii(std::string_view text) noexcept;

// ---- Character predicates ---------------------------------------------------

// Letters, white space and numbers only (empty text is printable). Anything
// else, ill-formed UTF-8 included, means the text is better sent as Base64.
bool string_is_printable(std::string_view text);
bool string_is_all_lowercase(std::string_view text);
bool string_is_all_uppercase(std::string_view text);
bool string_starts_with_lowercase_letter(std::string_view text);
bool string_starts_with_uppercase_letter(std::string_view text);
bool string_contains_lower_case_letter(std::string_view text);
bool string_contains_upper_case_letter(std::string_view text);

// A word character is Alphabetic, a number (Nd, Nl, No) or a quote code
// point; everything else breaks words. Values above U+10FFFF read as U+FFFD.
bool is_word_break_code_point(char32_t code_point);
bool string_starts_with_word_break(std::string_view text);
bool string_ends_with_word_break(std::string_view text);

// ' ` ´ ‘ ’
bool is_quote_code_point(char32_t code_point);
// The modifier-key symbols ⌃ ⌘ ⌥ ⇧ ⊞ that may appear in abbreviations.
bool is_visible_key_code_point(char32_t code_point);
// The visible key symbols plus ˽ (the visible space key).
bool is_magic_key_code_point(char32_t code_point);
bool is_ellipsis(char32_t code_point);
// Exactly "..." or exactly "…".
bool is_ellipsis_string(std::string_view text);

// ---- Key symbols and graphemes ----------------------------------------------

// Every ˽ (U+02FD) becomes one space.
std::string replace_modifier_space_key_with_space(std::string text);

// (code points, extended grapheme clusters) after removing the visible key
// symbols; (0, 0) for ill-formed UTF-8.
std::pair<std::size_t, std::size_t> visible_codepoint_grapheme_count(std::string_view text);

// A byte range [first, second) turned into grapheme positions (c, c + n):
// c clusters before `first`, n clusters in the range segmented on its own.
// (0, 0) when `first` lies beyond the end of the text.
std::pair<std::size_t, std::size_t> to_grapheme_position(
    std::string_view text, std::pair<std::size_t, std::size_t> byte_range);

// The same for many ranges of one text, in their order, with the clusters
// before each range counted in one forward pass over the text (so the time
// grows with the text plus the ranges, not with their product).
std::vector<std::pair<std::size_t, std::size_t>> to_grapheme_positions(
    std::string_view text, std::span<const std::pair<std::size_t, std::size_t>> byte_ranges);

// Number of extended grapheme clusters of UTF-8 text.
std::size_t grapheme_count(std::string_view text);

// ---- Case mapping, folding, normalisation (locale-independent) -------------

// Full Unicode case mappings (one code point may become several; Final_Sigma
// applies). Ill-formed sequences become U+FFFD.
std::string to_lower_case(std::string_view text);
std::string to_upper_case(std::string_view text);
// Title case by words (word boundaries of UAX #29): in each word the first
// cased character goes to title case and the rest to lower case.
std::string to_title_case(std::string_view text);
// Full default case folding.
std::string fold_case(std::string_view text);

// Negative, zero or positive: the texts compared by code point after full
// case folding.
int caseless_compare(std::string_view a, std::string_view b);
bool caseless_equal(std::string_view a, std::string_view b);

// The byte range [first, second) of the first occurrence of `needle` in
// `haystack`, comparing case-folded code points when `caseless`. A caseless
// match starts and ends on code-point boundaries of the haystack (so "s" is
// not found inside "ß"). An empty needle is found at 0.
std::optional<std::pair<std::size_t, std::size_t>> find_text(std::string_view haystack,
                                                             std::string_view needle,
                                                             bool caseless);

// Canonical decomposition (NFD).
std::string normalize_nfd(std::string_view text);
// Accents removed: the decomposed text without its nonspacing marks (Mn),
// recomposed (so Hangul and other composed letters survive).
std::string remove_accents(std::string_view text);

}  // namespace quillmate
