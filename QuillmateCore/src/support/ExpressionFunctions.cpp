#include "support/ExpressionBuiltins.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace quillmate::internal {
namespace {

using B = ExpressionBuiltin;

// Sorted by name for the binary search below.
constexpr std::array kBuiltins = {
    ExpressionBuiltinInfo{"abs", B::abs, 1, 1},
    ExpressionBuiltinInfo{"acos", B::acos, 1, 1},
    ExpressionBuiltinInfo{"acosh", B::acosh, 1, 1},
    ExpressionBuiltinInfo{"asin", B::asin, 1, 1},
    ExpressionBuiltinInfo{"asinh", B::asinh, 1, 1},
    ExpressionBuiltinInfo{"atan", B::atan, 1, 1},
    ExpressionBuiltinInfo{"atan2", B::atan2, 2, 2},
    ExpressionBuiltinInfo{"atanh", B::atanh, 1, 1},
    ExpressionBuiltinInfo{"avg", B::avg, 1, 0},
    ExpressionBuiltinInfo{"ceil", B::ceil, 1, 1},
    ExpressionBuiltinInfo{"clamp", B::clamp, 3, 3},
    ExpressionBuiltinInfo{"cos", B::cos, 1, 1},
    ExpressionBuiltinInfo{"cosh", B::cosh, 1, 1},
    ExpressionBuiltinInfo{"cot", B::cot, 1, 1},
    ExpressionBuiltinInfo{"csc", B::csc, 1, 1},
    ExpressionBuiltinInfo{"deg2grad", B::deg2grad, 1, 1},
    ExpressionBuiltinInfo{"deg2rad", B::deg2rad, 1, 1},
    ExpressionBuiltinInfo{"equal", B::equal, 2, 2},
    ExpressionBuiltinInfo{"erf", B::erf, 1, 1},
    ExpressionBuiltinInfo{"erfc", B::erfc, 1, 1},
    ExpressionBuiltinInfo{"exp", B::exp, 1, 1},
    ExpressionBuiltinInfo{"expm1", B::expm1, 1, 1},
    ExpressionBuiltinInfo{"floor", B::floor, 1, 1},
    ExpressionBuiltinInfo{"frac", B::frac, 1, 1},
    ExpressionBuiltinInfo{"grad2deg", B::grad2deg, 1, 1},
    ExpressionBuiltinInfo{"hypot", B::hypot, 2, 2},
    ExpressionBuiltinInfo{"iclamp", B::iclamp, 3, 3},
    ExpressionBuiltinInfo{"inrange", B::inrange, 3, 3},
    ExpressionBuiltinInfo{"log", B::log, 1, 1},
    ExpressionBuiltinInfo{"log10", B::log10, 1, 1},
    ExpressionBuiltinInfo{"log1p", B::log1p, 1, 1},
    ExpressionBuiltinInfo{"log2", B::log2, 1, 1},
    ExpressionBuiltinInfo{"logn", B::logn, 2, 2},
    ExpressionBuiltinInfo{"max", B::max, 1, 0},
    ExpressionBuiltinInfo{"min", B::min, 1, 0},
    ExpressionBuiltinInfo{"mod", B::mod, 2, 2},
    ExpressionBuiltinInfo{"mul", B::mul, 1, 0},
    ExpressionBuiltinInfo{"ncdf", B::ncdf, 1, 1},
    ExpressionBuiltinInfo{"not", B::logical_not, 1, 1},
    ExpressionBuiltinInfo{"not_equal", B::not_equal, 2, 2},
    ExpressionBuiltinInfo{"rad2deg", B::rad2deg, 1, 1},
    ExpressionBuiltinInfo{"root", B::root, 2, 2},
    ExpressionBuiltinInfo{"round", B::round, 1, 1},
    ExpressionBuiltinInfo{"roundn", B::roundn, 2, 2},
    ExpressionBuiltinInfo{"sec", B::sec, 1, 1},
    ExpressionBuiltinInfo{"sgn", B::sgn, 1, 1},
    ExpressionBuiltinInfo{"sin", B::sin, 1, 1},
    ExpressionBuiltinInfo{"sinc", B::sinc, 1, 1},
    ExpressionBuiltinInfo{"sinh", B::sinh, 1, 1},
    ExpressionBuiltinInfo{"sqrt", B::sqrt, 1, 1},
    ExpressionBuiltinInfo{"sum", B::sum, 1, 0},
    ExpressionBuiltinInfo{"tan", B::tan, 1, 1},
    ExpressionBuiltinInfo{"tanh", B::tanh, 1, 1},
    ExpressionBuiltinInfo{"trunc", B::trunc, 1, 1},
};

// Sorted. Besides the operator words and literals, the keywords of the
// constructs the language refuses stay reserved, so that they are never taken
// for variables and the parser can say what is not supported.
constexpr std::array<std::string_view, 27> kReservedWords = {
    "and",    "break", "case",   "continue", "default", "else", "false", "for",  "if",
    "ilike",  "in",    "like",   "nand",     "nor",     "not",  "null",  "or",   "repeat",
    "return", "swap",  "switch", "true",     "until",   "var",  "while", "xnor", "xor",
};

static_assert(std::is_sorted(kBuiltins.begin(), kBuiltins.end(),
                             [](const ExpressionBuiltinInfo& x, const ExpressionBuiltinInfo& y) {
                                 return x.name < y.name;
                             }));
static_assert(std::is_sorted(kReservedWords.begin(), kReservedWords.end()));

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool any_nan(const double* values, std::size_t count) {
    return std::any_of(values, values + count, [](double v) { return std::isnan(v); });
}

double extreme(const double* values, std::size_t count, bool largest) {
    if (any_nan(values, count)) {
        return kNaN;
    }
    return largest ? *std::max_element(values, values + count)
                   : *std::min_element(values, values + count);
}

double root(double x, double n) {
    if (n == 0) {
        return kNaN;
    }
    // An odd integer root of a negative number is real: root(-8, 3) is -2.
    if (x < 0 && std::fabs(n) < 9.0e15 && std::trunc(n) == n && std::fmod(n, 2.0) != 0) {
        return -std::pow(-x, 1.0 / n);
    }
    return std::pow(x, 1.0 / n);
}

double iclamp(double low, double x, double high) {
    if (!(x > low && x < high)) {
        return x;
    }
    return (x - low) < (high - x) ? low : high;
}

bool nearly_equal(double a, double b) {
    if (a == b) {
        return true;
    }
    const double scale = std::max({1.0, std::fabs(a), std::fabs(b)});
    return std::fabs(a - b) <= 1e-10 * scale;
}

double truth_of(bool value) {
    return value ? 1.0 : 0.0;
}

}  // namespace

const ExpressionBuiltinInfo* find_expression_builtin(std::string_view lower_name) noexcept {
    const auto* found = std::lower_bound(
        kBuiltins.begin(), kBuiltins.end(), lower_name,
        [](const ExpressionBuiltinInfo& info, std::string_view name) { return info.name < name; });
    return (found != kBuiltins.end() && found->name == lower_name) ? &*found : nullptr;
}

bool is_expression_reserved_word(std::string_view lower_name) noexcept {
    return std::binary_search(kReservedWords.begin(), kReservedWords.end(), lower_name);
}

double round_to_decimal_places(double value, double places) noexcept {
    if (std::isnan(places)) {
        return kNaN;
    }
    if (!std::isfinite(value) || value == 0) {
        return value;
    }
    // The shortest text that reads back as the value, e.g. "-2.345e+00":
    // rounding its digits rounds the number the user wrote, not the binary
    // value next to it.
    char text[64];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
    const std::string_view shortest(text, written.ptr);
    const bool negative = shortest.front() == '-';
    const std::size_t exponent_mark = shortest.find('e');
    std::string digits;
    for (char c : shortest.substr(0, exponent_mark)) {
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    int exponent = 0;
    std::string_view exponent_text = shortest.substr(exponent_mark + 1);
    if (exponent_text.front() == '+') {
        exponent_text.remove_prefix(1);
    }
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // Digit i weighs 10^(exponent - i); keep those weighing at least
    // 10^-places.
    const long kept = static_cast<long>(exponent) +
                      static_cast<long>(std::clamp(std::trunc(places), -1000.0, 1000.0)) + 1;
    if (kept >= static_cast<long>(digits.size())) {
        return value;
    }
    if (kept < 0) {
        return 0.0;
    }
    std::string mantissa = digits.substr(0, static_cast<std::size_t>(kept));
    if (digits[static_cast<std::size_t>(kept)] >= '5') {
        // Half away from zero on the magnitude; a carry out of the top digit
        // lengthens the mantissa ("99" becomes "100").
        std::size_t i = mantissa.size();
        while (i > 0 && mantissa[i - 1] == '9') {
            mantissa[--i] = '0';
        }
        if (i == 0) {
            mantissa.insert(mantissa.begin(), '1');
        } else {
            ++mantissa[i - 1];
        }
    }
    if (mantissa.empty()) {
        return 0.0;
    }
    const std::string result_text =
        std::string(negative ? "-" : "") + mantissa + "e" + std::to_string(exponent - kept + 1);
    double result = 0;
    const auto read =
        std::from_chars(result_text.data(), result_text.data() + result_text.size(), result);
    if (read.ec == std::errc::result_out_of_range) {
        // Only a carry at the very top of the double range gets here.
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    return result;
}

double call_expression_builtin(ExpressionBuiltin id, const double* a, std::size_t count) noexcept {
    using std::numbers::pi;
    switch (id) {
        case B::abs:
            return std::fabs(a[0]);
        case B::ceil:
            return std::ceil(a[0]);
        case B::floor:
            return std::floor(a[0]);
        case B::trunc:
            return std::trunc(a[0]);
        case B::round:
            return std::round(a[0]);
        case B::roundn:
            return round_to_decimal_places(a[0], a[1]);
        case B::frac:
            return a[0] - std::trunc(a[0]);
        case B::sgn:
            return a[0] > 0 ? 1.0 : (a[0] < 0 ? -1.0 : 0.0);
        case B::sqrt:
            return std::sqrt(a[0]);
        case B::root:
            return root(a[0], a[1]);
        case B::exp:
            return std::exp(a[0]);
        case B::expm1:
            return std::expm1(a[0]);
        case B::log:
            return std::log(a[0]);
        case B::log10:
            return std::log10(a[0]);
        case B::log1p:
            return std::log1p(a[0]);
        case B::log2:
            return std::log2(a[0]);
        case B::logn:
            return std::log(a[0]) / std::log(a[1]);
        case B::erf:
            return std::erf(a[0]);
        case B::erfc:
            return std::erfc(a[0]);
        case B::ncdf:
            return 0.5 * std::erfc(-a[0] / std::numbers::sqrt2);
        case B::hypot:
            return std::hypot(a[0], a[1]);
        case B::mod:
            return std::fmod(a[0], a[1]);
        case B::clamp:
            return a[1] < a[0] ? a[0] : (a[1] > a[2] ? a[2] : a[1]);
        case B::iclamp:
            return iclamp(a[0], a[1], a[2]);
        case B::inrange:
            return truth_of(a[0] <= a[1] && a[1] <= a[2]);
        case B::equal:
            return truth_of(nearly_equal(a[0], a[1]));
        case B::not_equal:
            return truth_of(!nearly_equal(a[0], a[1]));
        case B::logical_not:
            return truth_of(a[0] == 0);
        case B::sin:
            return std::sin(a[0]);
        case B::cos:
            return std::cos(a[0]);
        case B::tan:
            return std::tan(a[0]);
        case B::cot:
            return 1.0 / std::tan(a[0]);
        case B::sec:
            return 1.0 / std::cos(a[0]);
        case B::csc:
            return 1.0 / std::sin(a[0]);
        case B::sinc:
            return a[0] == 0 ? 1.0 : std::sin(a[0]) / a[0];
        case B::asin:
            return std::asin(a[0]);
        case B::acos:
            return std::acos(a[0]);
        case B::atan:
            return std::atan(a[0]);
        case B::atan2:
            return std::atan2(a[0], a[1]);
        case B::sinh:
            return std::sinh(a[0]);
        case B::cosh:
            return std::cosh(a[0]);
        case B::tanh:
            return std::tanh(a[0]);
        case B::asinh:
            return std::asinh(a[0]);
        case B::acosh:
            return std::acosh(a[0]);
        case B::atanh:
            return std::atanh(a[0]);
        case B::deg2rad:
            return a[0] * pi / 180.0;
        case B::rad2deg:
            return a[0] * 180.0 / pi;
        case B::deg2grad:
            return a[0] * 10.0 / 9.0;
        case B::grad2deg:
            return a[0] * 9.0 / 10.0;
        case B::max:
            return extreme(a, count, true);
        case B::min:
            return extreme(a, count, false);
        case B::sum: {
            double total = 0;
            for (std::size_t i = 0; i < count; ++i) {
                total += a[i];
            }
            return total;
        }
        case B::avg: {
            double total = 0;
            for (std::size_t i = 0; i < count; ++i) {
                total += a[i];
            }
            return total / static_cast<double>(count);
        }
        case B::mul: {
            double product = 1;
            for (std::size_t i = 0; i < count; ++i) {
                product *= a[i];
            }
            return product;
        }
    }
    return kNaN;
}

}  // namespace quillmate::internal
