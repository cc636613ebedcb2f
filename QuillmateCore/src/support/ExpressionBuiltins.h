#pragma once
// The built-in functions of the expression language (Expression.h) and the
// words it reserves. Every built-in is total: it yields a double (possibly
// NaN or infinite) for any arguments and never throws.
//
//   abs ceil floor trunc round(x) frac sgn sqrt exp expm1 log log10 log1p log2
//   erf erfc ncdf  sin cos tan cot sec csc sinc asin acos atan sinh cosh tanh
//   asinh acosh atanh  deg2rad rad2deg deg2grad grad2deg  not        one argument
//   atan2(y, x) hypot(x, y) logn(x, base) root(x, n) mod(x, y) roundn(x, places)
//   equal(a, b) not_equal(a, b)                                       two
//   clamp(low, x, high) iclamp(low, x, high) inrange(low, x, high)    three
//   avg max min mul sum                                               one or more
//
// round rounds half away from zero; roundn rounds the number's shortest
// decimal form, so roundn(2.345, 2) is 2.35 as written rather than 2.34 from
// the binary value just below. equal compares with a relative tolerance of
// 1e-10; the operator == compares exactly.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillmate::internal {

enum class ExpressionBuiltin : std::uint8_t {
    abs,
    avg,
    ceil,
    clamp,
    equal,
    erf,
    erfc,
    exp,
    expm1,
    floor,
    frac,
    hypot,
    iclamp,
    inrange,
    log,
    log10,
    log1p,
    log2,
    logn,
    max,
    min,
    mod,
    mul,
    ncdf,
    not_equal,
    logical_not,
    root,
    round,
    roundn,
    sgn,
    sqrt,
    sum,
    trunc,
    sin,
    cos,
    tan,
    cot,
    sec,
    csc,
    sinc,
    asin,
    acos,
    atan,
    atan2,
    sinh,
    cosh,
    tanh,
    asinh,
    acosh,
    atanh,
    deg2rad,
    rad2deg,
    deg2grad,
    grad2deg,
};

struct ExpressionBuiltinInfo {
    std::string_view name;
    ExpressionBuiltin id;
    std::uint8_t min_arguments;
    std::uint8_t max_arguments;  // 0: no upper bound
};

// The built-in of that lower-case name, or null.
const ExpressionBuiltinInfo* find_expression_builtin(std::string_view lower_name) noexcept;

// Words the language keeps for itself, lower-case: operator words, `true`,
// `false`, `if`, and the keywords of constructs it refuses (loops,
// declarations, switch, string operators).
bool is_expression_reserved_word(std::string_view lower_name) noexcept;

// Calls the built-in with `count` arguments; the count has been checked
// against the built-in's bounds when the expression was compiled.
double call_expression_builtin(ExpressionBuiltin id, const double* arguments,
                               std::size_t count) noexcept;

// Rounds to `places` decimals (negative: tens, hundreds, ...) half away from
// zero, on the shortest decimal text that reads back as the value.
double round_to_decimal_places(double value, double places) noexcept;

}  // namespace quillmate::internal
