#pragma once
// Fuzzy similarity scores over bytes, 0 to 100, for ranking search hits.
// Callers hand in UTF-8 that they have already normalised (decomposed and,
// for caseless searches, lower-cased); the scores themselves compare bytes.
//
// The scores are compared bit for bit with the values other tools compute
// for the same measures, so each is computed in exactly one arithmetic form:
// the Indel similarity of texts a and b with a longest common subsequence of
// L bytes is
//     (1.0 - double(|a| + |b| - 2L) / double(|a| + |b|)) * 100
// and not the algebraically equal 100 * 2L / (|a| + |b|), which differs in
// the last bit for many lengths.
#include <cstddef>
#include <string_view>

namespace quillmate {

// Length of the longest common subsequence of the two byte strings.
std::size_t longest_common_subsequence(std::string_view a, std::string_view b);

// The Indel similarity in the form above; 100 when both texts are empty.
double indel_similarity(std::string_view a, std::string_view b);

// How well the shorter text (the first on equal lengths) fits somewhere in
// the longer one: the best Indel similarity of the shorter text against
//   - every window of the longer text as long as the shorter one,
//   - every shorter prefix of the longer text, and
//   - every shorter suffix of the longer text.
// With equal lengths and a result below 100 the roles are swapped and the
// larger score taken. Both texts empty give 100, one empty gives 0. A text
// that occurs in the other scores 100.
double partial_ratio(std::string_view a, std::string_view b);

// Both texts are split into tokens at the bytes 09-0D, 1C-1F and 20 (empty
// tokens dropped), the tokens sorted by bytes read as signed char and
// de-duplicated. Either side without tokens gives 0, a token common to both
// gives 100; otherwise the partial_ratio of the two lists of tokens that the
// other side lacks, each joined with single spaces in sorted order.
double partial_token_set_ratio(std::string_view a, std::string_view b);

}  // namespace quillmate
