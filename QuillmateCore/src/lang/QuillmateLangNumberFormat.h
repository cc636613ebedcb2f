#pragma once
// Turning the double that a calculation yields into text. A template prints
// in the general format, or with the number of decimals its calculation asks
// for; the quick search shows one value in every named format.
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmate {

// The stored numbers and the names are fixed: callers exchange and show them.
enum class QuillmateNumberFormat : std::uint8_t {
    none = 0,  // prints as `general`
    general = 1,
    integer = 2,
    fixed2 = 3,
    fixed3 = 4,
    fixed6 = 5,
    scientific3 = 6,
    scientific6 = 7,
    binary = 8,
    hexadecimal = 9,
    roman = 10,
    custom = 11,
};

// "General", "Integer", "Fixed(2)", "Fixed(3)", "Fixed(6)", "Scientific(3)",
// "Scientific(6)", "Binary", "Hexadecimal", "Roman", "Custom"; the empty text
// for `none` and for values outside the enumeration.
std::string_view to_string(QuillmateNumberFormat format) noexcept;

// The format of exactly that name (case-sensitive); `none` for other text.
QuillmateNumberFormat calculation_result_format_from_string(std::string_view name) noexcept;

// The value as text in the format:
// - general (and `none` without a custom format): twelve decimals, or twelve
//   significant decimals in exponent form when the magnitude exceeds 1e12,
//   then trailing zeros and a bare decimal point dropped;
// - fixed and scientific: that many decimals, nothing trimmed;
// - integer, binary, hexadecimal, Roman: the value rounded half away from
//   zero to a 32-bit integer; a value that has none (NaN, infinite, out of
//   range) gives the empty text, as does a Roman numeral outside 1 to 3999;
// - custom: `custom_format` applied as an fmt format string with the double
//   as its one argument; a format string fmt refuses gives the empty text.
// `none` with a non-empty custom format, and unknown formats, give the empty
// text. NaN prints as "nan" whatever its sign. Never throws for any value.
std::string format_expression_result(double value, QuillmateNumberFormat format,
                                     std::string_view custom_format);

// Upper-case Roman numerals with subtractive forms; the empty text below 1 and
// above 3999.
std::string number_to_roman_numeral(int number);

}  // namespace quillmate
