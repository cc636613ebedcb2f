// Compiles expression text (Expression.h) into a stack program in one
// recursive-descent pass. Lexing is on demand, so the first fault reported is
// the leftmost one. Left-associative chains are loops, not recursion; only
// nesting (brackets, arguments, conditionals, exponents) recurses, and it is
// bounded by kMaxExpressionNesting.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "support/Expression.h"
#include "support/ExpressionBuiltins.h"

namespace quillmate::internal {
namespace {

using Kind = ExpressionInstruction::Kind;

enum class TokenKind : std::uint8_t { end, number, name, open, close, comma, question, colon, op };

enum class Op : std::uint8_t {
    plus,
    minus,
    star,
    slash,
    percent,
    caret,
    eq,
    ne,
    lt,
    le,
    gt,
    ge,
    amp,
    pipe
};

struct Token {
    TokenKind kind = TokenKind::end;
    Op op = Op::plus;
    std::size_t offset = 0;
    std::string_view text;  // as written
    std::string lower;      // names only
    double number = 0;
};

// Where a token stood, kept across the parse of what follows it. Small, as
// the recursive parse functions keep one per level.
struct Mark {
    std::size_t offset = 0;
    std::string_view text;
};

// Thrown inside the parser only; compile_expression turns it into its error.
struct CompileFailure {
    std::string diagnostic;
};

bool is_expression_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_expression_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_expression_name_part(char c) {
    return is_expression_name_start(c) || is_expression_digit(c);
}
bool is_expression_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char closer_of(char open) {
    return open == '(' ? ')' : (open == '[' ? ']' : '}');
}

// Operator words of the logical levels, or nothing.
std::optional<Kind> or_word(std::string_view lower) {
    if (lower == "or")
        return Kind::logical_or;
    if (lower == "xor")
        return Kind::logical_xor;
    if (lower == "nor")
        return Kind::logical_nor;
    if (lower == "xnor")
        return Kind::logical_xnor;
    return std::nullopt;
}

std::optional<Kind> and_word(std::string_view lower) {
    if (lower == "and")
        return Kind::logical_and;
    if (lower == "nand")
        return Kind::logical_nand;
    return std::nullopt;
}

bool is_operator_word(std::string_view lower) {
    return or_word(lower).has_value() || and_word(lower).has_value();
}

// The value of a literal that std::from_chars found out of range: infinity
// when its decimal magnitude is large, zero when it is tiny.
double out_of_range_literal(std::string_view literal) {
    long magnitude = 0;
    std::size_t i = 0;
    while (i < literal.size() && literal[i] == '0') {
        ++i;
    }
    std::size_t integer_digits = 0;
    while (i < literal.size() && is_expression_digit(literal[i])) {
        ++integer_digits;
        ++i;
    }
    if (integer_digits > 0) {
        magnitude = static_cast<long>(std::min<std::size_t>(integer_digits, 1'000'000));
        while (i < literal.size() && literal[i] != 'e' && literal[i] != 'E') {
            ++i;
        }
    } else if (i < literal.size() && literal[i] == '.') {
        ++i;
        long zeros = 0;
        while (i < literal.size() && literal[i] == '0') {
            ++zeros;
            ++i;
        }
        magnitude = -std::min(zeros, 1'000'000L);
        while (i < literal.size() && literal[i] != 'e' && literal[i] != 'E') {
            ++i;
        }
    }
    if (i < literal.size()) {
        ++i;  // the exponent mark
        bool negative = false;
        if (literal[i] == '+' || literal[i] == '-') {
            negative = literal[i] == '-';
            ++i;
        }
        long exponent = 0;
        for (; i < literal.size(); ++i) {
            exponent = std::min(exponent * 10 + (literal[i] - '0'), 100'000'000L);
        }
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

class Parser {
  public:
    Parser(std::string_view text, const ExpressionSymbolTable& table)
        : text_(text), table_(table) {}

    struct Program {
        std::vector<ExpressionInstruction> code;
        std::vector<std::shared_ptr<const ExpressionFunction>> functions;
        std::size_t stack_size = 0;
    };

    Program compile() {
        advance();
        if (current_.kind == TokenKind::end) {
            fail(1, "the expression is empty");
        }
        parse_conditional();
        if (current_.kind != TokenKind::end) {
            fail_after_operand();
        }
        return Program{std::move(code_), std::move(functions_), max_stack_};
    }

  private:
    // Counts one level of nesting for as long as it lives.
    class Nesting {
      public:
        explicit Nesting(Parser& parser) : parser_(parser) {
            if (++parser_.nesting_ > kMaxExpressionNesting) {
                parser_.fail(3, "the expression nests deeper than {} levels at {}",
                             kMaxExpressionNesting, parser_.where(parser_.current_));
            }
        }
        ~Nesting() { --parser_.nesting_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

      private:
        Parser& parser_;
    };

    // Out of line and cold: message formatting needs a large buffer, which
    // must not sit in the frames of the recursive parse functions.
    template <typename... Args>
    [[noreturn, gnu::noinline, gnu::cold]] void fail(int code, fmt::format_string<Args...> format,
                                                     Args&&... args) const {
        throw CompileFailure{
            fmt::format("ERR{:03d} - {}", code, fmt::format(format, std::forward<Args>(args)...))};
    }

    // 1-based position in characters (code points), for messages.
    [[gnu::noinline, gnu::cold]] std::size_t position(std::size_t offset) const {
        const auto leading = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
        return 1 + static_cast<std::size_t>(
                       std::count_if(text_.begin(), text_.begin() + offset, leading));
    }

    [[gnu::noinline, gnu::cold]] std::string where(const Token& token) const {
        if (token.kind == TokenKind::end) {
            return "the end of the expression";
        }
        return fmt::format("position {}", position(token.offset));
    }

    [[gnu::noinline, gnu::cold]] std::string describe(const Token& token) const {
        if (token.kind == TokenKind::end) {
            return "the end of the expression";
        }
        return fmt::format("'{}' at position {}", token.text, position(token.offset));
    }

    // A character the lexer cannot use, shown whole when it is a well-formed
    // UTF-8 sequence and as its byte value otherwise.
    [[gnu::noinline, gnu::cold]] std::string describe_character(std::size_t offset) const {
        const auto byte = static_cast<unsigned char>(text_[offset]);
        std::size_t length = 0;
        if (byte > 0x20 && byte < 0x7F) {
            length = 1;
        } else if (byte >= 0xC2 && byte <= 0xDF) {
            length = 2;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4;
        }
        bool whole = length > 0 && offset + length <= text_.size();
        for (std::size_t i = 1; whole && i < length; ++i) {
            whole = (static_cast<unsigned char>(text_[offset + i]) & 0xC0) == 0x80;
        }
        if (!whole) {
            return fmt::format("the byte 0x{:02X} at position {}", byte, position(offset));
        }
        return fmt::format("'{}' at position {}", text_.substr(offset, length), position(offset));
    }

    // ---- lexing ----------------------------------------------------------

    // Out of line: it runs for every token from many places of the recursive
    // parse functions, whose frames should stay small.
    [[gnu::noinline]] void advance() {
        previous_kind_ = current_.kind;
        std::size_t i = next_;
        while (i < text_.size() && is_expression_space(text_[i])) {
            ++i;
        }
        current_.kind = TokenKind::end;
        current_.offset = i;
        current_.text = {};
        current_.lower.clear();
        current_.number = 0;
        if (i >= text_.size()) {
            current_.kind = TokenKind::end;
            next_ = i;
            return;
        }
        const char c = text_[i];
        const char following = i + 1 < text_.size() ? text_[i + 1] : '\0';
        if (is_expression_digit(c) || (c == '.' && is_expression_digit(following))) {
            lex_number(i);
        } else if (is_expression_name_start(c)) {
            std::size_t end = i;
            while (end < text_.size() && is_expression_name_part(text_[end])) {
                ++end;
            }
            set_token(TokenKind::name, i, end);
            current_.lower.assign(current_.text);
            for (char& ch : current_.lower) {
                if (ch >= 'A' && ch <= 'Z') {
                    ch = static_cast<char>(ch - 'A' + 'a');
                }
            }
        } else {
            lex_symbol(i, c, following);
        }
    }

    void set_token(TokenKind kind, std::size_t begin, std::size_t end) {
        current_.kind = kind;
        current_.offset = begin;
        current_.text = text_.substr(begin, end - begin);
        next_ = end;
    }

    void set_op(Op op, std::size_t begin, std::size_t length) {
        set_token(TokenKind::op, begin, begin + length);
        current_.op = op;
    }

    void lex_number(std::size_t begin) {
        std::size_t i = begin;
        while (i < text_.size() && is_expression_digit(text_[i])) {
            ++i;
        }
        if (i < text_.size() && text_[i] == '.') {
            ++i;
            while (i < text_.size() && is_expression_digit(text_[i])) {
                ++i;
            }
        }
        if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
            std::size_t j = i + 1;
            if (j < text_.size() && (text_[j] == '+' || text_[j] == '-')) {
                ++j;
            }
            if (j >= text_.size() || !is_expression_digit(text_[j])) {
                fail(5, "the number '{}' at position {} has no exponent digits",
                     text_.substr(begin, j - begin), position(begin));
            }
            while (j < text_.size() && is_expression_digit(text_[j])) {
                ++j;
            }
            i = j;
        }
        set_token(TokenKind::number, begin, i);
        const std::string_view literal = current_.text;
        const auto read =
            std::from_chars(literal.data(), literal.data() + literal.size(), current_.number);
        if (read.ec == std::errc::result_out_of_range) {
            current_.number = out_of_range_literal(literal);
        } else if (read.ec != std::errc() || read.ptr != literal.data() + literal.size()) {
            fail(5, "the number '{}' at position {} cannot be read", literal, position(begin));
        }
    }

    void lex_symbol(std::size_t i, char c, char following) {
        const auto refuse_assignment = [&](std::size_t length) {
            fail(11, "assignment is not supported ('{}' at position {})", text_.substr(i, length),
                 position(i));
        };
        switch (c) {
            case '(':
            case '[':
            case '{':
                set_token(TokenKind::open, i, i + 1);
                return;
            case ')':
            case ']':
            case '}':
                set_token(TokenKind::close, i, i + 1);
                return;
            case ',':
                set_token(TokenKind::comma, i, i + 1);
                return;
            case '?':
                set_token(TokenKind::question, i, i + 1);
                return;
            case ':':
                if (following == '=')
                    refuse_assignment(2);
                set_token(TokenKind::colon, i, i + 1);
                return;
            case '+':
            case '-':
            case '*':
            case '/':
            case '%':
            case '^': {
                if (following == '=')
                    refuse_assignment(2);
                constexpr std::string_view symbols = "+-*/%^";
                constexpr Op ops[] = {Op::plus,  Op::minus,   Op::star,
                                      Op::slash, Op::percent, Op::caret};
                set_op(ops[symbols.find(c)], i, 1);
                return;
            }
            case '=':
                following == '=' ? set_op(Op::eq, i, 2) : set_op(Op::eq, i, 1);
                return;
            case '!':
                if (following == '=') {
                    set_op(Op::ne, i, 2);
                    return;
                }
                fail(11, "'!' at position {} is not supported; write not(x)", position(i));
            case '<':
                if (following == '=')
                    set_op(Op::le, i, 2);
                else if (following == '>')
                    set_op(Op::ne, i, 2);
                else
                    set_op(Op::lt, i, 1);
                return;
            case '>':
                following == '=' ? set_op(Op::ge, i, 2) : set_op(Op::gt, i, 1);
                return;
            case '&':
                set_op(Op::amp, i, 1);
                return;
            case '|':
                set_op(Op::pipe, i, 1);
                return;
            case '"':
            case '\'':
                fail(11, "strings are not supported (quote at position {})", position(i));
            case ';':
                fail(11, "only one expression is allowed (';' at position {})", position(i));
            default:
                fail(4, "unexpected character {}", describe_character(i));
        }
    }

    Mark mark() const { return {current_.offset, current_.text}; }

    bool at_op(Op op) const { return current_.kind == TokenKind::op && current_.op == op; }

    // ---- code ------------------------------------------------------------

    std::size_t emit(ExpressionInstruction step, int stack_change) {
        code_.push_back(step);
        stack_depth_ = static_cast<std::size_t>(static_cast<long>(stack_depth_) + stack_change);
        max_stack_ = std::max(max_stack_, stack_depth_);
        return code_.size() - 1;
    }

    void emit_operator(Kind kind) { emit({.kind = kind}, -1); }

    void patch_jump(std::size_t at) {
        code_[at].operand = static_cast<std::uint32_t>(code_.size());
    }

    // ---- errors at a token ----------------------------------------------

    // The token cannot follow a complete operand.
    [[noreturn, gnu::noinline, gnu::cold]] void fail_after_operand() const {
        if (current_.kind == TokenKind::name && is_expression_reserved_word(current_.lower) &&
            !is_operator_word(current_.lower)) {
            fail_unsupported_word(mark());
        }
        switch (current_.kind) {
            case TokenKind::number:
            case TokenKind::name:
            case TokenKind::open:
                fail(7, "missing operator before {}", describe(current_));
            case TokenKind::close:
                fail(8, "unmatched {}", describe(current_));
            case TokenKind::comma:
                fail(12, "{} is outside a function's arguments", describe(current_));
            case TokenKind::colon:
                fail(12, "{} has no '?' before it", describe(current_));
            default:
                fail(12, "unexpected {}", describe(current_));
        }
    }

    // The token cannot start an operand.
    [[noreturn, gnu::noinline, gnu::cold]] void fail_missing_operand() const {
        if (current_.kind == TokenKind::end) {
            fail(6, "missing operand at the end of the expression");
        }
        fail(6, "missing operand before {}", describe(current_));
    }

    [[noreturn, gnu::noinline, gnu::cold]] void fail_unsupported_word(const Mark& word) const {
        std::string w(word.text);
        for (char& c : w) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        const std::string at = fmt::format("'{}' at position {}", word.text, position(word.offset));
        if (w == "for" || w == "while" || w == "repeat" || w == "until" || w == "break" ||
            w == "continue") {
            fail(11, "loops are not supported ({})", at);
        }
        if (w == "var") {
            fail(11, "variable declarations are not supported ({})", at);
        }
        if (w == "switch" || w == "case" || w == "default") {
            fail(11, "switch statements are not supported ({})", at);
        }
        if (w == "in" || w == "like" || w == "ilike") {
            fail(11, "string operators are not supported ({})", at);
        }
        if (w == "swap") {
            fail(11, "assignment is not supported ({})", at);
        }
        if (w == "else") {
            fail(11,
                 "{} is not supported; write if(condition, value, other) or "
                 "condition ? value : other",
                 at);
        }
        fail(11, "{} is not supported", at);
    }

    void expect_closer(const Mark& open) {
        if (current_.kind == TokenKind::close) {
            if (current_.text.front() == closer_of(open.text.front())) {
                advance();
                return;
            }
            fail(8, "{} does not match '{}' at position {}", describe(current_), open.text,
                 position(open.offset));
        }
        if (current_.kind == TokenKind::end) {
            fail(8, "missing '{}' to close '{}' at position {}", closer_of(open.text.front()),
                 open.text, position(open.offset));
        }
        fail_after_operand();
    }

    // ---- grammar ---------------------------------------------------------

    // A sub-expression one level deeper: in brackets, an argument, a branch
    // of a conditional.
    void parse_nested() {
        Nesting nesting(*this);
        parse_conditional();
    }

    void parse_conditional() {
        parse_or();
        if (current_.kind != TokenKind::question) {
            return;
        }
        const Mark question = mark();
        advance();
        const std::size_t to_other = emit({.kind = Kind::jump_if_false}, -1);
        const std::size_t depth = stack_depth_;
        parse_nested();
        if (current_.kind != TokenKind::colon) {
            if (current_.kind == TokenKind::end) {
                fail(12, "missing ':' for '?' at position {}", position(question.offset));
            }
            fail_after_operand();
        }
        advance();
        const std::size_t to_end = emit({.kind = Kind::jump}, 0);
        patch_jump(to_other);
        stack_depth_ = depth;
        parse_nested();
        patch_jump(to_end);
    }

    void parse_or() {
        parse_and();
        while (true) {
            std::optional<Kind> kind;
            if (at_op(Op::pipe)) {
                kind = Kind::logical_or;
            } else if (current_.kind == TokenKind::name) {
                kind = or_word(current_.lower);
            }
            if (!kind) {
                return;
            }
            advance();
            parse_and();
            emit_operator(*kind);
        }
    }

    void parse_and() {
        parse_comparison();
        while (true) {
            std::optional<Kind> kind;
            if (at_op(Op::amp)) {
                kind = Kind::logical_and;
            } else if (current_.kind == TokenKind::name) {
                kind = and_word(current_.lower);
            }
            if (!kind) {
                return;
            }
            advance();
            parse_comparison();
            emit_operator(*kind);
        }
    }

    void parse_comparison() {
        parse_additive();
        while (current_.kind == TokenKind::op) {
            Kind kind;
            switch (current_.op) {
                case Op::eq:
                    kind = Kind::equal;
                    break;
                case Op::ne:
                    kind = Kind::not_equal;
                    break;
                case Op::lt:
                    kind = Kind::less;
                    break;
                case Op::le:
                    kind = Kind::less_equal;
                    break;
                case Op::gt:
                    kind = Kind::greater;
                    break;
                case Op::ge:
                    kind = Kind::greater_equal;
                    break;
                default:
                    return;
            }
            advance();
            parse_additive();
            emit_operator(kind);
        }
    }

    void parse_additive() {
        parse_multiplicative();
        while (at_op(Op::plus) || at_op(Op::minus)) {
            const Kind kind = at_op(Op::plus) ? Kind::add : Kind::subtract;
            advance();
            parse_multiplicative();
            emit_operator(kind);
        }
    }

    // Juxtaposition multiplies: an operand followed by a bracket (2(3),
    // (1)(2), x(2)), or a number or closing bracket followed by a name (2x,
    // (1+1)x). Two numbers, or a name after a name, stay an error.
    bool starts_implied_factor() const {
        if (current_.kind == TokenKind::open) {
            return true;
        }
        return current_.kind == TokenKind::name && !is_operator_word(current_.lower) &&
               (previous_kind_ == TokenKind::number || previous_kind_ == TokenKind::close);
    }

    void parse_multiplicative() {
        parse_unary();
        while (true) {
            Kind kind = Kind::multiply;
            if (at_op(Op::star) || at_op(Op::slash) || at_op(Op::percent)) {
                kind = at_op(Op::star) ? Kind::multiply
                                       : (at_op(Op::slash) ? Kind::divide : Kind::remainder);
                advance();
            } else if (!starts_implied_factor()) {
                return;
            }
            parse_unary();
            emit_operator(kind);
        }
    }

    // Adjacent signs join into one: "--2" is 2, "3--2" is 5.
    void parse_unary() {
        bool negative = false;
        while (at_op(Op::plus) || at_op(Op::minus)) {
            negative = negative != at_op(Op::minus);
            advance();
        }
        parse_power();
        if (negative) {
            emit({.kind = Kind::negate}, 0);
        }
    }

    // The exponent is a signed operand with its own power, so "^" groups to
    // the right and binds tighter than a sign in front: -2^2 is -4.
    void parse_power() {
        parse_primary();
        if (!at_op(Op::caret)) {
            return;
        }
        advance();
        Nesting nesting(*this);
        parse_unary();
        emit_operator(Kind::power);
    }

    void parse_primary() {
        switch (current_.kind) {
            case TokenKind::number:
                emit({.kind = Kind::push_number, .number = current_.number}, 1);
                advance();
                return;
            case TokenKind::open: {
                const Mark open = mark();
                advance();
                if (current_.kind == TokenKind::close) {
                    fail(6, "empty brackets at position {}", position(open.offset));
                }
                parse_nested();
                expect_closer(open);
                return;
            }
            case TokenKind::name:
                parse_name();
                return;
            default:
                fail_missing_operand();
        }
    }

    void push_number(double value) {
        emit({.kind = Kind::push_number, .number = value}, 1);
        advance();
    }

    void parse_name() {
        const Mark name = mark();
        const std::string_view lower = current_.lower;
        if (lower == "true" || lower == "false") {
            push_number(lower == "true" ? 1.0 : 0.0);
            return;
        }
        if (lower == "if") {
            parse_if();
            return;
        }
        if (const ExpressionBuiltinInfo* builtin = find_expression_builtin(lower)) {
            advance();
            const std::size_t count =
                parse_arguments(name, builtin->min_arguments, builtin->max_arguments);
            emit({.kind = Kind::call_builtin,
                  .builtin = static_cast<std::uint8_t>(builtin->id),
                  .operand = static_cast<std::uint32_t>(count)},
                 1 - static_cast<int>(count));
            return;
        }
        if (is_operator_word(lower)) {
            fail_missing_operand();
        }
        if (is_expression_reserved_word(lower)) {
            fail_unsupported_word(name);
        }
        const ExpressionSymbolTable::Symbol* symbol = table_.find(lower);
        if (symbol == nullptr) {
            fail(9, "undefined symbol '{}' at position {}", name.text, position(name.offset));
        }
        switch (symbol->kind) {
            case ExpressionSymbolTable::SymbolKind::constant:
                push_number(symbol->constant);
                return;
            case ExpressionSymbolTable::SymbolKind::variable:
                emit({.kind = Kind::push_variable, .variable = symbol->variable}, 1);
                advance();
                return;
            case ExpressionSymbolTable::SymbolKind::function: {
                advance();
                parse_arguments(name, 1, 1);
                functions_.push_back(symbol->function);
                emit({.kind = Kind::call_function,
                      .operand = static_cast<std::uint32_t>(functions_.size() - 1)},
                     0);
                return;
            }
        }
    }

    [[noreturn, gnu::noinline, gnu::cold]] void fail_argument_count(const Mark& name,
                                                                    std::size_t min_count,
                                                                    std::size_t max_count,
                                                                    std::size_t count) const {
        const std::string wanted =
            max_count == 0 ? fmt::format("at least {}", min_count) : fmt::format("{}", min_count);
        fail(10, "function '{}' at position {} takes {} argument{}, not {}", name.text,
             position(name.offset), wanted, min_count == 1 ? "" : "s", count);
    }

    // Parses "(a, b, ...)" after a function's name and checks the count;
    // max_count 0 means no upper bound.
    std::size_t parse_arguments(const Mark& name, std::size_t min_count, std::size_t max_count) {
        if (current_.kind != TokenKind::open) {
            fail(10, "function '{}' at position {} needs its arguments in brackets", name.text,
                 position(name.offset));
        }
        const Mark open = mark();
        advance();
        std::size_t count = 0;
        if (current_.kind == TokenKind::close) {
            expect_closer(open);
        } else {
            while (true) {
                parse_nested();
                ++count;
                if (current_.kind != TokenKind::comma) {
                    expect_closer(open);
                    break;
                }
                advance();
            }
        }
        if (count < min_count || (max_count != 0 && count > max_count)) {
            fail_argument_count(name, min_count, max_count, count);
        }
        return count;
    }

    // if(condition, value, other): only the chosen value is evaluated.
    void parse_if() {
        const Mark name = mark();
        advance();
        const auto wrong_form = [&] {
            fail(10,
                 "'{}' at position {} takes three arguments: "
                 "if(condition, value, other)",
                 name.text, position(name.offset));
        };
        if (current_.kind != TokenKind::open) {
            wrong_form();
        }
        const Mark open = mark();
        advance();
        const auto next_argument = [&] {
            if (current_.kind == TokenKind::close) {
                wrong_form();
            }
            if (current_.kind != TokenKind::comma) {
                fail_after_operand();
            }
            advance();
        };
        if (current_.kind == TokenKind::close) {
            wrong_form();
        }
        parse_nested();
        next_argument();
        const std::size_t to_other = emit({.kind = Kind::jump_if_false}, -1);
        const std::size_t depth = stack_depth_;
        parse_nested();
        next_argument();
        const std::size_t to_end = emit({.kind = Kind::jump}, 0);
        patch_jump(to_other);
        stack_depth_ = depth;
        parse_nested();
        if (current_.kind == TokenKind::comma) {
            wrong_form();
        }
        expect_closer(open);
        patch_jump(to_end);
    }

    std::string_view text_;
    const ExpressionSymbolTable& table_;
    std::size_t next_ = 0;
    Token current_;
    TokenKind previous_kind_ = TokenKind::end;
    int nesting_ = 0;
    std::vector<ExpressionInstruction> code_;
    std::vector<std::shared_ptr<const ExpressionFunction>> functions_;
    std::size_t stack_depth_ = 0;
    std::size_t max_stack_ = 0;
};

}  // namespace

QuillmateResult<CompiledExpression> compile_expression(std::string_view text,
                                                       const ExpressionSymbolTable& table) {
    if (text.size() > kMaxExpressionLength) {
        return make_error(
            QuillmateErrorCode::too_large,
            fmt::format("ERR002 - the expression is longer than {} bytes", kMaxExpressionLength));
    }
    try {
        Parser::Program program = Parser(text, table).compile();
        return CompiledExpression(std::move(program.code), std::move(program.functions),
                                  program.stack_size);
    } catch (const CompileFailure& failure) {
        return make_error(QuillmateErrorCode::invalid_argument, failure.diagnostic);
    } catch (const std::bad_alloc&) {
        return make_error(QuillmateErrorCode::internal,
                          "ERR013 - not enough memory to compile the expression");
    }
}

}  // namespace quillmate::internal
