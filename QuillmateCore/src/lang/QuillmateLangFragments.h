#pragma once
// Cutting template text into fragments (runs of literal text and whole
// markers) and the non-expanding line-break sign.
//
// Fragments are views into the caller's text. Nothing here fails: a marker
// that does not close stays literal text, and ill-formed UTF-8 is carried
// through unchanged (every byte the rules react to is ASCII or the lead of
// U+21A9, none of which can sit inside another character's sequence).
#include <boost/container/options.hpp>
#include <boost/container/small_vector.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillmate {

// The sign a user puts at the end of a line to join it with the next one in
// the output: U+21A9.
inline constexpr std::string_view non_expanding_line_break_sign = "\xE2\x86\xA9";

// True when the text holds a "{" or the sign U+21A9 anywhere; whether the
// brace opens a real marker is not examined.
bool string_contains_quillmate_lang(std::string_view text) noexcept;

// The text without its non-expanding line breaks: each U+21A9 is dropped
// together with a directly following LF or CR LF. Key and delay markers are
// copied whole, so a key marker naming the sign itself survives.
std::string delete_non_expanding_line_breaks(std::string_view text);

namespace internal {

// A rule of a few dozen markers fits inline; longer ones grow by doubling,
// so a template of hundreds of markers is not moved a dozen times.
using QuillmateLangFragments = boost::container::small_vector<
    std::string_view, 16, void,
    boost::container::small_vector_options_t<
        boost::container::growth_factor<boost::container::growth_factor_100>>>;

// The marker that begins at the first byte of `text` (braces included), or
// an empty view when the text does not begin with a complete marker.
std::string_view find_marker_end(std::string_view text) noexcept;

// find_marker_end for every position of one text, in linear time overall.
// Asked from every "{" of a long text that holds no closing brace (or whose
// braces never balance), find_marker_end runs to the end each time, which
// makes a scan of the text cost the square of its length; this answers the
// same from indexes built once over the whole text. Short remainders are
// scanned directly, so short texts build nothing.
class MarkerEnds {
  public:
    explicit MarkerEnds(std::string_view text) noexcept : text_(text) {}

    // find_marker_end(text.substr(at)).
    std::string_view at(std::size_t at);

  private:
    void build_indexes();

    std::string_view text_;
    bool built_ = false;
    // Per position: the brace that closes the opening brace there (or none);
    // where a "{{" marker whose inner level is back at one, scanned from
    // here, ends (one past its last byte, or none); the next closing brace;
    // the next "}}" that may end a comment.
    std::vector<std::uint32_t> match_;
    std::vector<std::uint32_t> double_end_;
    std::vector<std::uint32_t> next_close_;
    std::vector<std::uint32_t> next_comment_end_;
};

// The fragments of `text` in order. A fragment that is a marker begins with
// "{"; every other fragment is literal text with its escapes resolved
// ("{." stands for "{", ".}" for "}") and its line-break signs removed.
QuillmateLangFragments fragment_quillmate_lang(std::string_view text);

}  // namespace internal

}  // namespace quillmate
