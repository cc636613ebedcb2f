#pragma once
// Calculations: an arithmetic expression written the way people write on
// paper (≤, π, ln, arctan, round(x; 2), 0xFF, "$10"), optionally followed by a
// precision suffix such as ":2", is rewritten into the expression language of
// support/Expression.h, compiled against a table of constants, added
// functions and the variables it names, and evaluated to a double. Templates
// take their variables from the evaluation context and get text; the quick
// search takes them from its own context and gets the double.
//
// No expression makes anything here throw: every failure is a message text
// (templates) or NaN (quick search), and a mathematical error inside the
// expression (a pole, an overflow) is a NaN or infinite value. Only running
// out of memory raises an exception (std::bad_alloc); it is not caught here
// and reaches whoever evaluates the template (see QuillmateLangEvaluate.h).
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <boost/container/flat_map.hpp>

#include "lang/QuillmateLangEvaluationContext.h"
#include "lang/QuillmateLangNumberFormat.h"
#include "support/Expression.h"
#include "support/QuillmateError.h"

namespace quillmate {

// The value formatted in `format` (a precision suffix replaces it by that
// many fixed decimals), or a message text when the expression cannot be
// evaluated ("unable to evaluate empty expression", "unable to compile math
// expression '...', ..."). Variables the expression names take their values
// from the context; a name without a numeric value counts as 0.
std::string evaluate_expression(const std::string& expression,
                                const QuillmateLangEvaluationContext& context,
                                QuillmateNumberFormat format);

// The value, or NaN when the expression cannot be evaluated. A name counts
// only when the quick search's variables (a search context's `variables`)
// hold a number for it under "quicksearch"; any other name leaves the
// expression undefined. No precision suffix.
double evaluate_expression(const QuillmateLangVariables& quick_search_variables,
                           std::string_view expression);

namespace internal {

// Variable name -> value, sorted; the table binds to the values, so the map
// gains no entry after the first one is bound.
using ExpressionVariables = boost::container::flat_map<std::string, double, std::less<>>;

// The most decimals a precision suffix gets. A larger count is cut to it, so
// that no suffix makes the result text grow without bound; beyond it the
// formatter (fmt 9) starts dropping digits, and no double of magnitude 1e-215
// or more has a non-zero digit that far out.
inline constexpr int kMaxPrecisionDigits = 766;

// Rewrites the expression in place, in four steps:
// 1. ≠ ≤ ≥ become != <= >=, ";" becomes ",", π becomes pi, ∞ becomes inf;
// 2. the function names log ld ln arcsin arccos arctan arccot arcsinh
//    arccosh arctanh arccoth, when not preceded by a letter or "_" and
//    followed by "(" (after optional white space), become log10 log2 log asin
//    acos atan acot asinh acosh atanh acoth;
// 3. a call round(x, n) with exactly two arguments becomes roundn(x, n);
// 4. a hexadecimal number (0x1F or $1F) that starts a token becomes its
//    value with six decimals; white space around it stays.
// A hexadecimal number too large for a double is an error
// (invalid_argument, with its position): the text then holds no usable
// expression.
QuillmateResult<void> prepare_expression_str(std::string& expression);

// The constants pi, e, inf, yes and no and the functions acot, acoth, fact,
// gamma, int and sign on top of the language's own.
ExpressionSymbolTable make_expression_symbol_table();

// Every name of the text that the table does not know, with the value 0.
// Letters inside numbers (the e5 of 2e5) are collected too; the expression
// never reads them.
ExpressionVariables collect_variables(std::string_view expression,
                                      const ExpressionSymbolTable& table);

// Template form: each name gets its effective value when that is a number
// (else it stays 0) and is bound in every case.
void register_variables(const QuillmateLangEvaluationContext& context, ExpressionSymbolTable& table,
                        ExpressionVariables& variables);
// Quick-search form: only names with a numeric value are bound.
void register_variables(const QuillmateLangVariables& quick_search_variables,
                        ExpressionSymbolTable& table, ExpressionVariables& variables);

// The value of ("quicksearch", name), or the empty text.
std::string effective_variable_value(const QuillmateLangVariables& quick_search_variables,
                                     std::string_view name);

// Takes a precision suffix (":2") off: the text is cut at its first ":" and
// the fmt format for that many decimals is returned ("{:.2f}"; "{:.0f}" for
// a count of 0 or below). No suffix: the empty text, the text unchanged. A
// suffix that does not read as a 32-bit integer (":+2", too many digits)
// cuts the text all the same and returns the empty text.
std::string extract_format_string(std::string& expression);

}  // namespace internal

}  // namespace quillmate
