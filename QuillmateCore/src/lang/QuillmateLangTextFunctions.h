#pragma once
// What the text functions of the template language compute, as functions of
// text alone. The nodes (QuillmateLangNodeTextFunctions.h) evaluate their
// argument, or hand over its marker text together with a way to evaluate one
// part of it, and keep the output counter; everything else happens here.
//
// Counts and positions are in code points. Nothing here throws for any text:
// a function whose argument lacks its syntax gives empty text, its argument
// unchanged or "0", as each says.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quillmate::internal {

// The most bytes a text function that multiplies text (Repeat, Replace,
// Regex, List) may produce. Beyond it the function refuses, so that a short
// template cannot ask for more memory than any expansion needs.
inline constexpr std::size_t kMaxTextFunctionOutput = 16 * 1024 * 1024;

// Evaluates one part of a function's marker text as template text and gives
// its output; an empty part gives empty text.
using TextPartEvaluator = std::function<std::string(std::string_view part)>;

// ---- Whole-text transforms ----------------------------------------------------

// "&" "<" ">" '"' "'" as "&amp;" "&lt;" "&gt;" "&quot;" "&apos;".
std::string encode_html_text(std::string_view text);

// The number of code points in decimal; an ill-formed sequence counts once.
std::string code_point_count_text(std::string_view text);

// A list of numbers ("65 0x42, $43;0104/68": decimal, 0x or $ hexadecimal,
// octal after a leading 0, separated by blanks, commas, semicolons or
// slashes) as the characters with those code points. Text that is not such a
// list comes back unchanged; a number that cannot be read is skipped with a
// warning; a surrogate or a value beyond U+10FFFF gives U+FFFD.
std::string unicode_from_number_list(std::string_view text);

// The non-empty lines (broken at CR and at LF) sorted stably without regard
// to case, joined with LF.
std::string sort_lines_caselessly(std::string_view text);

// ---- Substrings and repetition ------------------------------------------------
// The argument reads "n<d>text[<d>]" (Mid: "start<d>length<d>text[<d>]"):
// after leading white space, ASCII digits, then a delimiter that is neither a
// letter nor a number, then the text, which may end with the delimiter again.
// A digit run too long for 64 bits reads as 0.

// The first (is_left) or last n code points; the argument unchanged when it
// lacks the syntax.
std::string left_right_text(std::string_view argument, bool is_left);

// `length` code points from the 1-based `start` (0 counts as 1; a length of
// 0 runs to the end); the argument unchanged when it lacks the syntax.
std::string mid_text(std::string_view argument);

// The text n times; empty text when the argument lacks the syntax or the
// result would exceed `max_output` bytes (with a warning).
std::string repeat_text(std::string_view argument, std::size_t max_output);

// ---- Functions of the marker text with a leading delimiter ------------------
// The delimiter d is the first character after leading white space. Parts are
// cut at top-level delimiters only (a delimiter inside a nested marker does
// not count) and evaluated through `evaluate_part` only when needed.

// The text part that follows a double delimiter: `rest` begins with d d; a
// third d right after is skipped too, and a closing d is left out.
std::string_view text_after_double_delimiter(std::string_view rest, std::string_view delimiter);

// d value d key d result ... [d default] [d]: the result whose key equals the
// evaluated value byte for byte (the first pair of a key wins; an empty
// result falls back to the default). Only the value and the chosen part are
// evaluated; an empty key gives empty text with a warning.
std::string case_function(std::string_view marker_text, const TextPartEvaluator& evaluate_part);

// d search d replacement ... d d text [d]: each pair replaces every literal
// occurrence in turn. A pair whose result would exceed `max_output` bytes is
// skipped with a warning.
std::string replace_function(std::string_view marker_text, const TextPartEvaluator& evaluate_part,
                             std::size_t max_output);

// d marker d marker ... d d text [d], the last double delimiter starting the
// text: the stretch of the text that the markers enclose.
std::string extract_function(std::string_view marker_text, const TextPartEvaluator& evaluate_part);

// The search of Extract: no marker gives the text; one marker, what follows
// its first occurrence (or the whole text); several, the stretch that starts
// after the earlier markers (each searched on from where the one before
// ended, a missing one skipped) and ends before the last one (or at the end).
std::string_view extract_between_markers(std::string_view text,
                                         std::span<const std::string> markers);

}  // namespace quillmate::internal
