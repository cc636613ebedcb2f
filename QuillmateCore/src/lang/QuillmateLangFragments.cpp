#include "lang/QuillmateLangFragments.h"

#include <cstddef>
#include <limits>

namespace quillmate {
namespace {

constexpr char line_break_sign_lead = '\xE2';

bool starts_with_line_break_sign(std::string_view text, std::size_t at) noexcept {
    return text.substr(at).starts_with(non_expanding_line_break_sign);
}

// Bytes taken by the sign at `at` and the LF or CR LF right behind it. A CR
// that no LF follows is not swallowed.
std::size_t line_break_sign_length(std::string_view text, std::size_t at) noexcept {
    std::size_t length = non_expanding_line_break_sign.size();
    const std::string_view rest = text.substr(at + length);
    if (rest.starts_with('\n')) {
        length += 1;
    } else if (rest.starts_with("\r\n")) {
        length += 2;
    }
    return length;
}

// Key and delay markers keep the character right behind their colon even
// when it is a brace (or the line-break sign): "{key:}}" names the key "}".
std::size_t flat_marker_search_start(std::string_view text) noexcept {
    if (text.starts_with("{key:") || text.starts_with("{key#"))
        return 6;
    if (text.starts_with("{delay:"))
        return 8;
    return 1;
}

std::string_view find_flat_marker_end(std::string_view text) noexcept {
    const std::size_t start = flat_marker_search_start(text);
    if (text.size() < start + 1)
        return {};
    for (std::size_t i = start; i < text.size(); ++i) {
        if (text[i] == '}' && text[i - 1] != '.')
            return text.substr(0, i + 1);
    }
    return {};
}

// A "{" opens a level unless it is escaped ("{.") or the very last byte.
bool opens_level(std::string_view text, std::size_t i) noexcept {
    return text[i] == '{' && i + 1 < text.size() && text[i + 1] != '.';
}

bool closes_level(std::string_view text, std::size_t i) noexcept {
    return text[i] == '}' && text[i - 1] != '.';
}

// Markers whose second byte is "(", "/", "[" or "\" nest by counting braces.
std::size_t find_nested_marker_length(std::string_view text) noexcept {
    int depth = 1;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (opens_level(text, i)) {
            ++depth;
        } else if (closes_level(text, i)) {
            if (--depth == 0)
                return i + 1;
        }
    }
    return 0;
}

// "{{" markers: once the depth is back at 1, only "}}" closes the marker, so
// a single "}" inside does not end it.
std::size_t find_double_brace_marker_length(std::string_view text) noexcept {
    int depth = 1;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (opens_level(text, i)) {
            ++depth;
        } else if (closes_level(text, i)) {
            if (depth > 1) {
                --depth;
            } else if (text[i - 1] == '}') {
                return i + 1;
            }
        }
    }
    return 0;
}

// A comment may hold unbalanced braces; it ends at its first "}}" whose
// first brace is not escaped.
std::size_t find_comment_length(std::string_view text) noexcept {
    if (text.size() <= 5 || !text.starts_with("{{--"))
        return 0;
    for (std::size_t i = 4; i + 1 < text.size(); ++i) {
        if (text[i] == '}' && text[i + 1] == '}' && text[i - 1] != '.')
            return i + 2;
    }
    return 0;
}

}  // namespace

bool string_contains_quillmate_lang(std::string_view text) noexcept {
    if (text.find('{') != std::string_view::npos)
        return true;
    for (std::size_t at = text.find(line_break_sign_lead); at != std::string_view::npos;
         at = text.find(line_break_sign_lead, at + 1)) {
        if (starts_with_line_break_sign(text, at))
            return true;
    }
    return false;
}

std::string delete_non_expanding_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '{') {
            const std::string_view rest = text.substr(i);
            if (rest.starts_with("{key:") || rest.starts_with("{key#") ||
                rest.starts_with("{delay:")) {
                const std::string_view marker = internal::find_marker_end(rest);
                if (!marker.empty()) {
                    out.append(marker);
                    i += marker.size();
                    continue;
                }
            }
        } else if (starts_with_line_break_sign(text, i)) {
            i += line_break_sign_length(text, i);
            continue;
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

namespace internal {

std::string_view find_marker_end(std::string_view text) noexcept {
    if (text.size() < 2 || text[0] != '{')
        return {};
    const char second = text[1];
    std::size_t length = 0;
    if (second == '{') {
        length = find_double_brace_marker_length(text);
    } else if (second == '(' || second == '/' || second == '[' || second == '\\') {
        length = find_nested_marker_length(text);
    } else {
        return find_flat_marker_end(text);
    }
    if (length == 0)
        length = find_comment_length(text);
    return text.substr(0, length);
}

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Remainders up to this length are scanned directly.
constexpr std::size_t kDirectScanLimit = 512;

}  // namespace

void MarkerEnds::build_indexes() {
    built_ = true;
    const std::string_view text = text_;
    const std::size_t n = text.size();
    const auto opens = [&](std::size_t k) { return opens_level(text, k); };
    const auto closes = [&](std::size_t k) { return k > 0 && closes_level(text, k); };

    // Braces pair like brackets: each closing brace takes the latest
    // opening one still open. Counting the depth from any opening brace
    // reaches zero exactly at its partner.
    match_.assign(n, kNone);
    std::vector<std::uint32_t> open;
    for (std::size_t k = 0; k < n; ++k) {
        if (opens(k)) {
            open.push_back(static_cast<std::uint32_t>(k));
        } else if (closes(k) && !open.empty()) {
            match_[open.back()] = static_cast<std::uint32_t>(k);
            open.pop_back();
        }
    }

    // From the back: a "{{" marker at level one ends at the first closing
    // brace right after another "}"; an opening brace on the way sends the
    // scan past its partner (or nowhere, without one); other closing braces
    // change nothing at level one.
    double_end_.assign(n + 1, kNone);
    next_close_.assign(n + 1, kNone);
    next_comment_end_.assign(n + 1, kNone);
    for (std::size_t k = n; k-- > 0;) {
        if (opens(k)) {
            double_end_[k] = match_[k] == kNone ? kNone : double_end_[match_[k] + 1];
        } else if (closes(k) && text[k - 1] == '}') {
            double_end_[k] = static_cast<std::uint32_t>(k + 1);
        } else {
            double_end_[k] = double_end_[k + 1];
        }
        next_close_[k] = closes(k) ? static_cast<std::uint32_t>(k) : next_close_[k + 1];
        const bool comment_end =
            k > 0 && k + 1 < n && text[k] == '}' && text[k + 1] == '}' && text[k - 1] != '.';
        next_comment_end_[k] =
            comment_end ? static_cast<std::uint32_t>(k) : next_comment_end_[k + 1];
    }
}

std::string_view MarkerEnds::at(std::size_t at) {
    const std::string_view rest = text_.substr(at);
    if (rest.size() <= kDirectScanLimit || rest.size() < 2 || rest[0] != '{')
        return find_marker_end(rest);
    if (!built_)
        build_indexes();
    const auto piece = [&](std::uint32_t end) {
        return end == kNone ? std::string_view() : rest.substr(0, end - at);
    };
    const char second = rest[1];
    std::string_view marker;
    if (second == '{') {
        marker = piece(double_end_[at + 1]);
    } else if (second == '(' || second == '/' || second == '[' || second == '\\') {
        marker = piece(match_[at] == kNone ? kNone : match_[at] + 1);
    } else {
        const std::size_t start = flat_marker_search_start(rest);
        return piece(next_close_[at + start] == kNone ? kNone : next_close_[at + start] + 1);
    }
    if (marker.empty() && rest.starts_with("{{--"))
        marker = piece(next_comment_end_[at + 4] == kNone ? kNone : next_comment_end_[at + 4] + 2);
    return marker;
}

QuillmateLangFragments fragment_quillmate_lang(std::string_view text) {
    QuillmateLangFragments fragments;
    MarkerEnds ends(text);
    std::size_t pending = 0;  // start of the literal not yet emitted
    auto emit_pending = [&](std::size_t end) {
        if (end > pending)
            fragments.push_back(text.substr(pending, end - pending));
    };

    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '{') {
            if (i + 1 < text.size() && text[i + 1] == '.') {
                emit_pending(i + 1);  // the brace stays, the dot goes
                i += 2;
                pending = i;
                continue;
            }
            const std::string_view marker = ends.at(i);
            if (!marker.empty()) {
                emit_pending(i);
                fragments.push_back(marker);
                i += marker.size();
                pending = i;
                continue;
            }
        } else if (c == '}' && i >= 2 && text[i - 1] == '.') {
            // ".}" is an escaped brace, except at the very start of the text.
            emit_pending(i - 1);
            pending = i;
        } else if (starts_with_line_break_sign(text, i)) {
            emit_pending(i);
            i += line_break_sign_length(text, i);
            pending = i;
            continue;
        }
        ++i;
    }
    emit_pending(text.size());
    return fragments;
}

}  // namespace internal

}  // namespace quillmate
