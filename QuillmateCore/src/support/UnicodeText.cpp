#include "support/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/stringoptions.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "support/QuillmateLog.h"
#include "support/Substrings.h"
#include "support/Utf.h"

namespace quillmate {
namespace {

using internal::decode_utf8;
using internal::kReplacementCharacter;

constexpr std::string_view kModifierSpaceKey = "\u02FD";  // ˽
constexpr std::string_view kEllipsis = "\u2026";          // …
constexpr const char* kRootLocale = "";

// ICU indexes strings with 32-bit signed integers.
constexpr bool fits_icu(std::size_t size) noexcept {
    return size <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
}

icu::StringPiece as_string_piece(std::string_view text) {
    return icu::StringPiece(text.data(), static_cast<int32_t>(text.size()));
}

// Calls `visit(code_point)` for each code point; ill-formed sequences read as
// U+FFFD. Stops early when `visit` returns false, and returns whether it ran
// to the end.
template <typename Visit>
bool for_each_code_point(std::string_view text, Visit&& visit) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto b = static_cast<unsigned char>(text[offset]);
        char32_t c;
        if (b < 0x80) {
            c = b;
            ++offset;
        } else {
            const auto decoded = decode_utf8(text, offset);
            c = decoded.code_point;
            offset += decoded.length;
        }
        if (!visit(c))
            return false;
    }
    return true;
}

char32_t first_code_point(std::string_view text) {
    return decode_utf8(text, 0).code_point;
}

char32_t last_code_point(std::string_view text) {
    return internal::decode_utf8_backward(text, text.size()).code_point;
}

bool has_property(char32_t c, UProperty property) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), property) != 0;
}

bool is_number(char32_t c) {
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_lowercase(char32_t c) {
    return has_property(c, UCHAR_LOWERCASE);
}
bool is_uppercase(char32_t c) {
    return has_property(c, UCHAR_UPPERCASE);
}

bool is_printable(char32_t c) {
    return has_property(c, UCHAR_ALPHABETIC) || has_property(c, UCHAR_WHITE_SPACE) || is_number(c);
}

// The answers of is_printable for the ASCII characters, asked once: a large
// base's listing checks every expansion, most of them ASCII, and asking the
// character database per character was a fifth of a listing's time.
struct AsciiPrintable {
    std::array<bool, 0x80> printable{};
    AsciiPrintable() {
        for (char32_t c = 0; c < 0x80; ++c) {
            printable[c] = is_printable(c);
        }
    }
};

const AsciiPrintable& ascii_printable() {
    static const AsciiPrintable ascii;
    return ascii;
}

// Case mapping and normalisation read ill-formed UTF-8 as U+FFFD; ICU itself
// would copy such bytes through, so they are replaced first.
class WellFormed {
  public:
    explicit WellFormed(std::string_view text) : view_(text) {
        if (!internal::is_valid_utf8(text)) {
            repaired_ = internal::utf8_replace_invalid(text);
            view_ = repaired_;
        }
    }
    std::string_view view() const noexcept { return view_; }

  private:
    std::string repaired_;
    std::string_view view_;
};

// Iterators are costly to create and not thread-safe: one per thread.
icu::BreakIterator* thread_break_iterator(bool words) {
    thread_local std::unique_ptr<icu::BreakIterator> characters;
    thread_local std::unique_ptr<icu::BreakIterator> word_breaks;
    auto& slot = words ? word_breaks : characters;
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        slot.reset(
            words ? icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status)
                  : icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            QM_LOG_ERROR("creating a break iterator failed: {}", u_errorName(status));
            slot.reset();
        }
    }
    return slot.get();
}

// In ASCII text every byte is a cluster of its own but CR LF, which is one:
// counted without the break iterator, which costs far more per byte.
std::size_t ascii_grapheme_count(std::string_view text) noexcept {
    std::size_t pairs = 0;
    for (std::size_t at = text.find("\r\n"); at != std::string_view::npos;
         at = text.find("\r\n", at + 2))
        ++pairs;
    return text.size() - pairs;
}

std::size_t count_code_points(std::string_view text) {
    std::size_t count = 0;
    for_each_code_point(text, [&](char32_t) {
        ++count;
        return true;
    });
    return count;
}

using CaseMapping = void (*)(std::string_view, std::string&, UErrorCode&);

std::string map_case(std::string_view text, CaseMapping mapping) {
    const WellFormed source(text);
    if (!fits_icu(source.view().size()))
        return std::string(source.view());
    std::string out;
    out.reserve(source.view().size());
    UErrorCode status = U_ZERO_ERROR;
    mapping(source.view(), out, status);
    if (U_FAILURE(status)) {
        QM_LOG_ERROR("case mapping failed: {}", u_errorName(status));
        return std::string(source.view());
    }
    return out;
}

// Full case folding of one code point (at most three code points).
void append_folded(std::u32string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        return;
    }
    UChar source[2] = {};
    int32_t source_length = 0;
    UBool error = false;
    U16_APPEND(source, source_length, 2, static_cast<UChar32>(c), error);
    UChar folded[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t folded_length =
        u_strFoldCase(folded, 8, source, source_length, U_FOLD_CASE_DEFAULT, &status);
    if (error || U_FAILURE(status)) {
        out.push_back(c);
        return;
    }
    for (int32_t i = 0; i < folded_length;) {
        UChar32 unit;
        U16_NEXT(folded, i, folded_length, unit);
        out.push_back(static_cast<char32_t>(unit));
    }
}

}  // namespace

// Eight bytes at a time: the finder asks this on every keystroke.
bool is_ascii(std::string_view text) noexcept {
    const char* data = text.data();
    std::size_t size = text.size();
    std::uint64_t any_high = 0;
    while (size >= 8) {
        std::uint64_t word;
        std::memcpy(&word, data, 8);
        any_high |= word;
        data += 8;
        size -= 8;
    }
    while (size > 0) {
        any_high |= static_cast<unsigned char>(*data);
        ++data;
        --size;
    }
    return (any_high & 0x8080808080808080ULL) == 0;
}

// ---- Character predicates ---------------------------------------------------

bool string_is_printable(std::string_view text) {
    const AsciiPrintable& ascii = ascii_printable();
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto b = static_cast<unsigned char>(text[offset]);
        if (b < 0x80) {
            if (!ascii.printable[b]) {
                return false;
            }
            ++offset;
            continue;
        }
        const auto decoded = decode_utf8(text, offset);
        if (!is_printable(decoded.code_point)) {
            return false;
        }
        offset += decoded.length;
    }
    return true;
}

bool string_is_all_lowercase(std::string_view text) {
    return !text.empty() && for_each_code_point(text, [](char32_t c) { return is_lowercase(c); });
}

bool string_is_all_uppercase(std::string_view text) {
    return !text.empty() && for_each_code_point(text, [](char32_t c) { return is_uppercase(c); });
}

bool string_starts_with_lowercase_letter(std::string_view text) {
    return !text.empty() && is_lowercase(first_code_point(text));
}

bool string_starts_with_uppercase_letter(std::string_view text) {
    return !text.empty() && is_uppercase(first_code_point(text));
}

bool string_contains_lower_case_letter(std::string_view text) {
    return !for_each_code_point(text, [](char32_t c) { return !is_lowercase(c); });
}

bool string_contains_upper_case_letter(std::string_view text) {
    return !for_each_code_point(text, [](char32_t c) { return !is_uppercase(c); });
}

bool is_quote_code_point(char32_t c) {
    return c == U'\'' || c == U'`' || c == U'\u00B4' || c == U'\u2018' || c == U'\u2019';
}

bool is_visible_key_code_point(char32_t c) {
    return c == U'\u2303' || c == U'\u2318' || c == U'\u2325' || c == U'\u21E7' || c == U'\u229E';
}

bool is_magic_key_code_point(char32_t c) {
    return is_visible_key_code_point(c) || c == U'\u02FD';
}

bool is_ellipsis(char32_t c) {
    return c == U'\u2026';
}

bool is_ellipsis_string(std::string_view text) {
    return text == "..." || text == kEllipsis;
}

bool is_word_break_code_point(char32_t c) {
    if (c > 0x10FFFF)
        c = kReplacementCharacter;
    if (c < 0x80) {
        // The common case, without a property lookup.
        return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '\'' || c == '`');
    }
    return !(has_property(c, UCHAR_ALPHABETIC) || is_number(c) || is_quote_code_point(c));
}

bool string_starts_with_word_break(std::string_view text) {
    return !text.empty() && is_word_break_code_point(first_code_point(text));
}

bool string_ends_with_word_break(std::string_view text) {
    return !text.empty() && is_word_break_code_point(last_code_point(text));
}

// ---- Key symbols and graphemes ----------------------------------------------

std::string replace_modifier_space_key_with_space(std::string text) {
    str_replace_all_inplace(text, kModifierSpaceKey, " ");
    return text;
}

std::size_t grapheme_count(std::string_view text) {
    if (text.empty())
        return 0;
    if (is_ascii(text))
        return ascii_grapheme_count(text);
    icu::BreakIterator* iterator = thread_break_iterator(false);
    if (iterator == nullptr || !fits_icu(text.size()))
        return count_code_points(text);
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    iterator->setText(utext, status);
    std::size_t count = 0;
    if (U_SUCCESS(status)) {
        for (int32_t p = iterator->next(); p != icu::BreakIterator::DONE; p = iterator->next()) {
            ++count;
        }
    } else {
        QM_LOG_ERROR("grapheme segmentation failed: {}", u_errorName(status));
        count = count_code_points(text);
    }
    // The iterator only reads the text while counting; it is given new text
    // before its next use.
    utext_close(utext);
    return count;
}

std::pair<std::size_t, std::size_t> visible_codepoint_grapheme_count(std::string_view text) {
    if (!internal::is_valid_utf8(text))
        return {0, 0};
    std::string visible;
    visible.reserve(text.size());
    std::size_t code_points = 0;
    for_each_code_point(text, [&](char32_t c) {
        if (!is_visible_key_code_point(c)) {
            internal::append_utf8(visible, c);
            ++code_points;
        }
        return true;
    });
    return {code_points, grapheme_count(visible)};
}

std::pair<std::size_t, std::size_t> to_grapheme_position(
    std::string_view text, std::pair<std::size_t, std::size_t> byte_range) {
    const auto [first, second] = byte_range;
    if (first > text.size())
        return {0, 0};
    const std::size_t before = grapheme_count(text.substr(0, first));
    const std::size_t end = std::min(second, text.size());
    const std::size_t inside = end > first ? grapheme_count(text.substr(first, end - first)) : 0;
    return {before, before + inside};
}

std::vector<std::pair<std::size_t, std::size_t>> to_grapheme_positions(
    std::string_view text, std::span<const std::pair<std::size_t, std::size_t>> byte_ranges) {
    std::vector<std::pair<std::size_t, std::size_t>> positions(byte_ranges.size());
    // Starts in ascending order, each with the index of its range.
    std::vector<std::pair<std::size_t, std::size_t>> starts;
    starts.reserve(byte_ranges.size());
    for (std::size_t i = 0; i < byte_ranges.size(); ++i) {
        if (byte_ranges[i].first <= text.size())
            starts.emplace_back(byte_ranges[i].first, i);
    }
    std::sort(starts.begin(), starts.end());

    // Clusters before a start, counted in the prefix on its own, are the
    // whole text's boundaries strictly inside the prefix plus the prefix's
    // own end: a boundary depends only on the text before it and the code
    // point at it, all of which the prefix holds.
    if (is_ascii(text)) {
        // Clusters before a start: its bytes less the CR LF pairs wholly
        // before it, found in one forward pass.
        std::size_t pairs = 0;
        std::size_t next_pair = text.find("\r\n");
        for (const auto& [first, index] : starts) {
            while (next_pair != std::string_view::npos && next_pair + 2 <= first) {
                ++pairs;
                next_pair = text.find("\r\n", next_pair + 2);
            }
            const std::size_t end = std::min(byte_ranges[index].second, text.size());
            positions[index].first = first - pairs;
            positions[index].second =
                positions[index].first +
                (end > first ? ascii_grapheme_count(text.substr(first, end - first)) : 0);
        }
        return positions;
    }
    icu::BreakIterator* iterator = thread_break_iterator(false);
    UText* utext = nullptr;
    UErrorCode status = U_ZERO_ERROR;
    if (iterator != nullptr && fits_icu(text.size()) && !starts.empty()) {
        utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        iterator->setText(utext, status);
    }
    if (utext == nullptr || U_FAILURE(status)) {
        if (utext != nullptr)
            utext_close(utext);
        for (std::size_t i = 0; i < byte_ranges.size(); ++i)
            positions[i] = to_grapheme_position(text, byte_ranges[i]);
        return positions;
    }
    std::size_t boundaries_before = 0;  // boundaries b with 0 < b < boundary
    int32_t boundary = iterator->next();
    for (const auto& [first, index] : starts) {
        while (boundary != icu::BreakIterator::DONE && static_cast<std::size_t>(boundary) < first) {
            ++boundaries_before;
            boundary = iterator->next();
        }
        positions[index].first = first > 0 ? boundaries_before + 1 : 0;
    }
    utext_close(utext);

    // Each range's own clusters, segmented on its own.
    for (const auto& [first, index] : starts) {
        const std::size_t end = std::min(byte_ranges[index].second, text.size());
        const std::size_t inside =
            end > first ? grapheme_count(text.substr(first, end - first)) : 0;
        positions[index].second = positions[index].first + inside;
    }
    return positions;
}

// ---- Case mapping, folding, normalisation -----------------------------------

std::string to_lower_case(std::string_view text) {
    return map_case(text, [](std::string_view source, std::string& out, UErrorCode& status) {
        icu::StringByteSink<std::string> sink(&out);
        icu::CaseMap::utf8ToLower(kRootLocale, 0, as_string_piece(source), sink, nullptr, status);
    });
}

std::string to_upper_case(std::string_view text) {
    return map_case(text, [](std::string_view source, std::string& out, UErrorCode& status) {
        icu::StringByteSink<std::string> sink(&out);
        icu::CaseMap::utf8ToUpper(kRootLocale, 0, as_string_piece(source), sink, nullptr, status);
    });
}

std::string to_title_case(std::string_view text) {
    return map_case(text, [](std::string_view source, std::string& out, UErrorCode& status) {
        icu::StringByteSink<std::string> sink(&out);
        // Words start at the first cased letter ("1st" gives "1St"), not at the
        // first letter or digit as ICU would by default.
        icu::CaseMap::utf8ToTitle(kRootLocale, U_TITLECASE_ADJUST_TO_CASED,
                                  thread_break_iterator(true), as_string_piece(source), sink,
                                  nullptr, status);
    });
}

std::string fold_case(std::string_view text) {
    return map_case(text, [](std::string_view source, std::string& out, UErrorCode& status) {
        icu::StringByteSink<std::string> sink(&out);
        icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, as_string_piece(source), sink, nullptr, status);
    });
}

int caseless_compare(std::string_view a, std::string_view b) {
    // UTF-8 byte order is code-point order.
    const int order = fold_case(a).compare(fold_case(b));
    return (order > 0) - (order < 0);
}

bool caseless_equal(std::string_view a, std::string_view b) {
    return caseless_compare(a, b) == 0;
}

std::optional<std::pair<std::size_t, std::size_t>> find_text(std::string_view haystack,
                                                             std::string_view needle,
                                                             bool caseless) {
    using Range = std::pair<std::size_t, std::size_t>;
    if (needle.empty())
        return Range{0, 0};
    if (!caseless) {
        const std::size_t found = haystack.find(needle);
        if (found == std::string_view::npos)
            return std::nullopt;
        return Range{found, found + needle.size()};
    }

    std::u32string pattern;
    for_each_code_point(needle, [&](char32_t c) {
        append_folded(pattern, c);
        return true;
    });

    // The folded haystack, with the byte range of the source code point that
    // each folded unit came from.
    std::u32string folded;
    std::vector<Range> source;
    folded.reserve(haystack.size());
    source.reserve(haystack.size());
    for (std::size_t offset = 0; offset < haystack.size();) {
        const auto decoded = decode_utf8(haystack, offset);
        const Range range{offset, offset + decoded.length};
        append_folded(folded, decoded.code_point);
        source.resize(folded.size(), range);
        offset = range.second;
    }

    const auto starts_code_point = [&](std::size_t i) {
        return i == 0 || source[i].first != source[i - 1].first;
    };
    const std::u32string_view folded_view = folded;
    for (std::size_t i = folded_view.find(pattern); i != std::u32string_view::npos;
         i = folded_view.find(pattern, i + 1)) {
        const std::size_t end = i + pattern.size();
        if (starts_code_point(i) && (end == folded.size() || starts_code_point(end))) {
            return Range{source[i].first, source[end - 1].second};
        }
    }
    return std::nullopt;
}

std::string normalize_nfd(std::string_view text) {
    const WellFormed source(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || !fits_icu(source.view().size()))
        return std::string(source.view());
    std::string out;
    out.reserve(source.view().size());
    icu::StringByteSink<std::string> sink(&out);
    nfd->normalizeUTF8(0, as_string_piece(source.view()), sink, nullptr, status);
    if (U_FAILURE(status)) {
        QM_LOG_ERROR("normalisation failed: {}", u_errorName(status));
        return std::string(source.view());
    }
    return out;
}

std::string remove_accents(std::string_view text) {
    const WellFormed source(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !fits_icu(source.view().size()))
        return std::string(source.view());

    const icu::UnicodeString decomposed =
        nfd->normalize(icu::UnicodeString::fromUTF8(as_string_piece(source.view())), status);
    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK)
            stripped.append(c);
        i += U16_LENGTH(c);
    }
    const icu::UnicodeString composed = nfc->normalize(stripped, status);
    if (U_FAILURE(status)) {
        QM_LOG_ERROR("normalisation failed: {}", u_errorName(status));
        return std::string(source.view());
    }
    std::string out;
    composed.toUTF8String(out);
    return out;
}

}  // namespace quillmate
