#include "lang/QuillmateLangCalculation.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/math/policies/policy.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include "lang/QuillmateLangEvaluationContext.h"
#include "lang/QuillmateLangVariables.h"
#include "support/NumberText.h"
#include "support/QuillmateLog.h"
#include "support/Substrings.h"

namespace quillmate {

namespace internal {

namespace {

constexpr std::string_view kEmptyExpressionMessage = "unable to evaluate empty expression";

// Poles, overflows and arguments outside the domain give NaN or infinity
// instead of raising, so that a calculation in user text never ends the
// evaluation around it.
using GammaPolicy = boost::math::policies::policy<
    boost::math::policies::domain_error<boost::math::policies::errno_on_error>,
    boost::math::policies::pole_error<boost::math::policies::errno_on_error>,
    boost::math::policies::overflow_error<boost::math::policies::errno_on_error>,
    boost::math::policies::evaluation_error<boost::math::policies::errno_on_error>,
    boost::math::policies::rounding_error<boost::math::policies::errno_on_error>>;

bool is_name_letter(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_name_character(char c) noexcept {
    return is_name_letter(c) || (c >= '0' && c <= '9');
}

bool is_space(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_hex_digit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A name is rewritten only where it starts: not right after a letter or "_".
bool starts_name_at(std::string_view text, std::size_t at) noexcept {
    return at == 0 || !is_name_letter(text[at - 1]);
}

void replace_characters(std::string& text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kCharacters = {{
        {"\u2260", "!="},
        {"\u2264", "<="},
        {"\u2265", ">="},
        {";", ","},
        {"\u03c0", "pi"},
        {"\u221e", "inf"},
    }};
    for (const auto& [character, replacement] : kCharacters)
        str_replace_all_inplace(text, character, replacement);
}

// Longer names first where one begins another (arcsinh before arcsin).
void rename_functions(std::string& text) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kNames = {{
        {"log", "log10"},
        {"ld", "log2"},
        {"ln", "log"},
        {"arcsinh", "asinh"},
        {"arccosh", "acosh"},
        {"arctanh", "atanh"},
        {"arccoth", "acoth"},
        {"arcsin", "asin"},
        {"arccos", "acos"},
        {"arctan", "atan"},
        {"arccot", "acot"},
    }};
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t i = 0;
    while (i < text.size()) {
        bool renamed = false;
        if (starts_name_at(text, i)) {
            for (const auto& [name, replacement] : kNames) {
                if (text.compare(i, name.size(), name) != 0)
                    continue;
                std::size_t next = i + name.size();
                while (next < text.size() && is_space(text[next]))
                    ++next;
                if (next < text.size() && text[next] == '(') {
                    out += replacement;
                    i += name.size();
                    renamed = true;
                    break;
                }
            }
        }
        if (!renamed)
            out += text[i++];
    }
    text = std::move(out);
}

// round(x, n) becomes roundn(x, n); round(x) stays. The arguments are
// counted over balanced brackets, so a call with one argument is never
// joined with a later call ("round(1.5)+round(2,3)"), and an argument may
// itself hold calls with commas.
void rename_two_argument_rounds(std::string& text) {
    constexpr std::string_view kRound = "round(";
    if (text.find(kRound) == std::string::npos)
        return;
    // For each opening bracket: whether it is closed and how many commas
    // stand directly inside it. One pass, so the rewrite stays linear.
    struct Bracket {
        bool closed = false;
        std::size_t commas = 0;
    };
    std::vector<Bracket> brackets(text.size());
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '(' || c == '[' || c == '{') {
            open.push_back(i);
        } else if (c == ',' && !open.empty()) {
            ++brackets[open.back()].commas;
        } else if ((c == ')' || c == ']' || c == '}') && !open.empty()) {
            brackets[open.back()].closed = true;
            open.pop_back();
        }
    }
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        if (starts_name_at(text, i) && text.compare(i, kRound.size(), kRound) == 0) {
            const Bracket& call = brackets[i + kRound.size() - 1];
            out += call.closed && call.commas == 1 ? "roundn(" : "round(";
            i += kRound.size();
        } else {
            out += text[i++];
        }
    }
    text = std::move(out);
}

// A hexadecimal number counts only where a token can start: not inside a
// number or a name ("10x5", "a0x1"), so no digits before it are joined to it.
QuillmateResult<void> convert_hexadecimal_numbers(std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t digits_at = std::string::npos;
        const bool starts_token = i == 0 || !(is_name_character(text[i - 1]) || text[i - 1] == '.');
        if (starts_token) {
            if (text[i] == '0' && i + 2 < text.size() &&
                (text[i + 1] == 'x' || text[i + 1] == 'X') && is_hex_digit(text[i + 2])) {
                digits_at = i + 2;
            } else if (text[i] == '$' && i + 1 < text.size() && is_hex_digit(text[i + 1])) {
                digits_at = i + 1;
            }
        }
        if (digits_at == std::string::npos) {
            out += text[i++];
            continue;
        }
        std::size_t end = digits_at;
        while (end < text.size() && is_hex_digit(text[end]))
            ++end;
        double value = 0;
        const auto [stop, error] = std::from_chars(text.data() + digits_at, text.data() + end,
                                                   value, std::chars_format::hex);
        if (error != std::errc() || stop != text.data() + end)
            return make_error(QuillmateErrorCode::invalid_argument,
                              fmt::format("hexadecimal number at position {} is too large", i + 1));
        out += fmt::format("{:.6f}", value);
        i = end;
    }
    text = std::move(out);
    return {};
}

double factorial(double x) {
    return std::floor(boost::math::tgamma(x + 1, GammaPolicy()));
}

// exp of the logarithm of |Γ(x)|, with the sign Γ has there, so that negative
// arguments between the poles keep their sign.
double gamma(double x) {
    int sign = 1;
    const double log_magnitude = boost::math::lgamma(x, &sign, GammaPolicy());
    return sign * std::exp(log_magnitude);
}

std::string compile_failure_message(const std::string& text, const std::string& reason) {
    std::string message = fmt::format("unable to compile math expression '{}', {}", text, reason);
    QM_LOG_WARN("{}", message);
    return message;
}

std::string diagnostic_reason(const std::string& diagnostic) {
    // The diagnostic's first nine characters are its code and separator
    // ("ERR009 - "); the rest is meant for the user.
    return diagnostic.size() > 9 ? diagnostic.substr(9) : std::string();
}

double number_value(const std::string& text) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

QuillmateResult<void> prepare_expression_str(std::string& expression) {
    replace_characters(expression);
    rename_functions(expression);
    rename_two_argument_rounds(expression);
    return convert_hexadecimal_numbers(expression);
}

ExpressionSymbolTable make_expression_symbol_table() {
    ExpressionSymbolTable table;
    table.add_constant("pi", std::numbers::pi);
    table.add_constant("e", std::numbers::e);
    table.add_constant("inf", std::numeric_limits<double>::infinity());
    // "true" and "false" are words of the language itself, with the same
    // values.
    table.add_constant("yes", 1);
    table.add_constant("no", 0);
    table.add_function("acot", [](double x) { return std::atan(1 / x); });
    table.add_function("acoth", [](double x) { return std::atanh(1 / x); });
    table.add_function("fact", factorial);
    table.add_function("gamma", gamma);
    table.add_function("int", [](double x) { return std::trunc(x); });
    table.add_function("sign", [](double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; });
    return table;
}

ExpressionVariables collect_variables(std::string_view expression,
                                      const ExpressionSymbolTable& table) {
    ExpressionVariables variables;
    std::size_t i = 0;
    while (i < expression.size()) {
        if (!is_name_letter(expression[i])) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < expression.size() && is_name_character(expression[end]))
            ++end;
        const std::string_view name = expression.substr(i, end - i);
        if (!table.is_known_symbol(name))
            variables.try_emplace(std::string(name), 0.0);
        i = end;
    }
    return variables;
}

void register_variables(const QuillmateLangEvaluationContext& context, ExpressionSymbolTable& table,
                        ExpressionVariables& variables) {
    for (auto& [name, value] : variables) {
        const std::string text = quillmate::effective_variable_value(context, name);
        if (string_is_number(text))
            value = number_value(text);
        table.add_variable(name, value);
    }
}

void register_variables(const QuillmateLangVariables& quick_search_variables,
                        ExpressionSymbolTable& table, ExpressionVariables& variables) {
    for (auto& [name, value] : variables) {
        const std::string text = effective_variable_value(quick_search_variables, name);
        if (string_is_number(text)) {
            value = number_value(text);
            table.add_variable(name, value);
        }
    }
}

std::string effective_variable_value(const QuillmateLangVariables& quick_search_variables,
                                     std::string_view name) {
    const auto found =
        quick_search_variables.find(QuillmateVariableIdentifier(quicksearch_scope, name));
    return found == quick_search_variables.end() ? std::string() : found->second;
}

std::string extract_format_string(std::string& expression) {
    std::optional<std::string_view> count_text;
    for (std::size_t colon = expression.find(':'); colon != std::string::npos;
         colon = expression.find(':', colon + 1)) {
        std::size_t end = colon + 1;
        if (end < expression.size() && (expression[end] == '+' || expression[end] == '-'))
            ++end;
        const std::size_t digits_at = end;
        while (end < expression.size() && expression[end] >= '0' && expression[end] <= '9')
            ++end;
        if (end > digits_at) {
            count_text = std::string_view(expression).substr(colon + 1, end - colon - 1);
            break;
        }
    }
    if (!count_text)
        return {};

    int count = 0;
    const auto [stop, error] =
        std::from_chars(count_text->data(), count_text->data() + count_text->size(), count);
    const bool read_whole = error == std::errc() && stop == count_text->data() + count_text->size();
    if (!read_whole) {
        QM_LOG_WARN("extract '{}' as integer error: {}", *count_text,
                    std::make_error_code(error == std::errc() ? std::errc::invalid_argument : error)
                        .message());
        expression.resize(expression.find(':'));
        return {};
    }
    expression.resize(expression.find(':'));
    if (count <= 0) {
        QM_LOG_WARN("using default precision count: {}", 0);
        return "{:.0f}";
    }
    return fmt::format("{{:.{:d}f}}", std::min(count, kMaxPrecisionDigits));
}

}  // namespace internal

std::string evaluate_expression(const std::string& expression,
                                const QuillmateLangEvaluationContext& context,
                                QuillmateNumberFormat format) {
    if (expression.empty()) {
        QM_LOG_WARN("{}", internal::kEmptyExpressionMessage);
        return std::string(internal::kEmptyExpressionMessage);
    }
    std::string text = expression;
    if (auto prepared = internal::prepare_expression_str(text); !prepared)
        return internal::compile_failure_message(text, prepared.error().message);
    internal::ExpressionSymbolTable table = internal::make_expression_symbol_table();
    internal::ExpressionVariables variables = internal::collect_variables(text, table);
    internal::register_variables(context, table, variables);

    const std::string precision_format = internal::extract_format_string(text);
    const auto compiled = internal::compile_expression(text, table);
    if (!compiled)
        return internal::compile_failure_message(
            text, internal::diagnostic_reason(compiled.error().message));
    const double value = compiled->value();
    if (!precision_format.empty())
        return format_expression_result(value, QuillmateNumberFormat::custom, precision_format);
    return format_expression_result(value, format, {});
}

double evaluate_expression(const QuillmateLangVariables& quick_search_variables,
                           std::string_view expression) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    if (expression.empty()) {
        QM_LOG_WARN("{}", internal::kEmptyExpressionMessage);
        return kNaN;
    }
    // The text is what the user typed into the quick search: most of it is
    // no calculation, and none of it may reach the log. Only its length is
    // logged (the compiler's reason can quote names from the text).
    const auto not_a_calculation = [&] {
        QM_LOG_WARN("search text of {} bytes is no math expression", expression.size());
        return kNaN;
    };
    std::string text(expression);
    if (auto prepared = internal::prepare_expression_str(text); !prepared) {
        return not_a_calculation();
    }
    internal::ExpressionSymbolTable table = internal::make_expression_symbol_table();
    internal::ExpressionVariables variables = internal::collect_variables(text, table);
    internal::register_variables(quick_search_variables, table, variables);
    const auto compiled = internal::compile_expression(text, table);
    if (!compiled) {
        return not_a_calculation();
    }
    return compiled->value();
}

}  // namespace quillmate
