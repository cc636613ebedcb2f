#include "lang/QuillmateLangNumberFormat.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "support/QuillmateLog.h"

namespace quillmate {

namespace {

constexpr std::array<std::string_view, 12> kFormatNames = {
    "",         "General",     "Integer",       "Fixed(2)",
    "Fixed(3)", "Fixed(6)",    "Scientific(3)", "Scientific(6)",
    "Binary",   "Hexadecimal", "Roman",         "Custom",
};

// Values whose magnitude lies above this print in exponent form in the
// general format, so that no number is written out with hundreds of digits.
constexpr double kLargestFixedMagnitude = 1e12;

// fmt writes a NaN with its sign bit set as "-nan"; every NaN is the same
// non-number to the user.
double without_nan_sign(double value) noexcept {
    return std::isnan(value) ? std::numeric_limits<double>::quiet_NaN() : value;
}

std::string general_format(double value) {
    value = without_nan_sign(value);
    std::string text = std::fabs(value) > kLargestFixedMagnitude ? fmt::format("{:.12e}", value)
                                                                 : fmt::format("{:.12f}", value);
    const std::size_t exponent_at = text.find_first_of("+e");
    const std::string exponent =
        exponent_at == std::string::npos ? std::string() : text.substr(exponent_at);
    text.resize(exponent_at == std::string::npos ? text.size() : exponent_at);
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    // A tiny negative value has no digit left to carry its sign.
    if (text == "-0" && exponent.empty())
        text = "0";
    return text + exponent;
}

// Half away from zero; the added constant is the largest double below 0.5,
// so that 0.49999999999999994 itself rounds to 0. No value when the result
// lies outside the 32-bit range (NaN and infinities included).
std::optional<std::int32_t> rounded_to_int32(double value) noexcept {
    const double rounded = std::trunc(value + std::copysign(0.49999999999999994, value));
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
        return std::nullopt;
    return static_cast<std::int32_t>(rounded);
}

std::string integer_format(double value, QuillmateNumberFormat format) {
    const std::optional<std::int32_t> number = rounded_to_int32(value);
    if (!number)
        return {};
    switch (format) {
        case QuillmateNumberFormat::integer:
            return fmt::format("{:d}", *number);
        case QuillmateNumberFormat::binary:
            return fmt::format("{:b}", *number);
        case QuillmateNumberFormat::hexadecimal:
            return fmt::format("{:X}", *number);
        default:
            return number_to_roman_numeral(*number);
    }
}

std::string custom_format_of(double value, std::string_view custom_format) {
    try {
        return fmt::format(fmt::runtime(custom_format), without_nan_sign(value));
    } catch (const std::exception& error) {
        QM_LOG_WARN("unable to format {} with '{}': {}", value, custom_format, error.what());
        return {};
    }
}

}  // namespace

std::string_view to_string(QuillmateNumberFormat format) noexcept {
    const auto index = static_cast<std::size_t>(format);
    return index < kFormatNames.size() ? kFormatNames[index] : std::string_view();
}

QuillmateNumberFormat calculation_result_format_from_string(std::string_view name) noexcept {
    if (name.empty())
        return QuillmateNumberFormat::none;
    for (std::size_t i = 1; i < kFormatNames.size(); ++i) {
        if (kFormatNames[i] == name)
            return static_cast<QuillmateNumberFormat>(i);
    }
    return QuillmateNumberFormat::none;
}

std::string format_expression_result(double value, QuillmateNumberFormat format,
                                     std::string_view custom_format) {
    switch (format) {
        case QuillmateNumberFormat::none:
            return custom_format.empty() ? general_format(value) : std::string();
        case QuillmateNumberFormat::general:
            return general_format(value);
        case QuillmateNumberFormat::integer:
        case QuillmateNumberFormat::binary:
        case QuillmateNumberFormat::hexadecimal:
        case QuillmateNumberFormat::roman:
            return integer_format(value, format);
        case QuillmateNumberFormat::fixed2:
            return fmt::format("{:.2f}", without_nan_sign(value));
        case QuillmateNumberFormat::fixed3:
            return fmt::format("{:.3f}", without_nan_sign(value));
        case QuillmateNumberFormat::fixed6:
            return fmt::format("{:.6f}", without_nan_sign(value));
        case QuillmateNumberFormat::scientific3:
            return fmt::format("{:.3e}", without_nan_sign(value));
        case QuillmateNumberFormat::scientific6:
            return fmt::format("{:.6e}", without_nan_sign(value));
        case QuillmateNumberFormat::custom:
            return custom_format_of(value, custom_format);
    }
    return {};
}

std::string number_to_roman_numeral(int number) {
    static constexpr std::array<std::pair<int, std::string_view>, 13> kNumerals = {{
        {1000, "M"},
        {900, "CM"},
        {500, "D"},
        {400, "CD"},
        {100, "C"},
        {90, "XC"},
        {50, "L"},
        {40, "XL"},
        {10, "X"},
        {9, "IX"},
        {5, "V"},
        {4, "IV"},
        {1, "I"},
    }};
    if (number < 1 || number > 3999)
        return {};
    std::string text;
    for (const auto& [worth, letters] : kNumerals) {
        while (number >= worth) {
            text += letters;
            number -= worth;
        }
    }
    return text;
}

}  // namespace quillmate
