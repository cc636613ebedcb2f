#pragma once
// A small arithmetic expression language for calculations: numbers, named
// constants and variables, operators, conditionals and a fixed set of
// mathematical functions. There are no loops, assignments, declarations,
// strings or vectors: an expression only reads values and yields one double.
//
// Language summary, loosest binding first:
//   c ? a : b                       conditional (right-associative)
//   or xor nor xnor |               logical, on "non-zero is true", giving 1 or 0
//   and nand &
//   = == != <> < <= > >=            comparisons, left-associative, giving 1 or 0
//   + -
//   * / %                           % is the floating-point remainder (fmod);
//                                   juxtaposition multiplies too: 2x, 3(4), (1+1)(2+1)
//   unary + -                       adjacent signs join: 3--2 is 5
//   ^                               power, right-associative; -2^2 is -4
// Brackets (), [] and {} group alike but must pair up. Names are
// case-insensitive, start with a letter or "_" and go on with letters, digits
// and "_". Numbers: 5, 5., .5, 1e3, 2.5E-3. `true` and `false` are 1 and 0.
// if(c, a, b) is the conditional in function form; not(x) negates. The
// built-in functions are listed in ExpressionBuiltins.h.
//
// A failed compilation gives one diagnostic, for the leftmost fault, always in
// the form "ERRnnn - message": a 9-character code and separator, then a
// message meant for the user.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/QuillmateError.h"

namespace quillmate::internal {

// Longest text compile_expression accepts, in bytes. A calculation is a line
// or two; the bound keeps the compiled program and its evaluation small
// whatever a template holds.
inline constexpr std::size_t kMaxExpressionLength = 100'000;

// Deepest nesting of brackets, function arguments, conditionals and
// exponents. The parser recurses per level, so the bound keeps its stack use
// small on any thread.
inline constexpr int kMaxExpressionNesting = 400;

// A function of one argument added by the caller. If it throws, the call
// yields NaN: evaluation itself never throws.
using ExpressionFunction = std::function<double(double)>;

// The names an expression may use beyond the language's own: constants,
// variables bound to doubles that the caller owns, and functions of one
// argument. Names are stored and looked up without regard to ASCII case.
class ExpressionSymbolTable {
  public:
    enum class SymbolKind : std::uint8_t { constant, variable, function };

    struct Symbol {
        SymbolKind kind = SymbolKind::constant;
        double constant = 0;
        const double* variable = nullptr;
        std::shared_ptr<const ExpressionFunction> function{};
    };

    // Each add refuses (returns false) a name that is not a valid name, that
    // the language reserves (operator words, `true`, `false`, `if`, the
    // refused keywords, the built-in functions), or that the table already
    // holds in any kind.
    bool add_constant(std::string_view name, double value);

    // The expression reads the double through the reference at every
    // evaluation, so it must outlive every expression compiled with it and
    // must not move (a map's values only after the map is complete).
    bool add_variable(std::string_view name, const double& value);
    bool add_variable(std::string_view name, const double&& value) = delete;

    // An empty function is refused.
    bool add_function(std::string_view name, ExpressionFunction function);

    // True for the table's own names and for every name the language knows
    // (reserved words and built-in functions). A caller that binds unknown
    // names as variables asks this first.
    bool is_known_symbol(std::string_view name) const;

    // The table's own symbol of that name, or null.
    const Symbol* find(std::string_view name) const;

  private:
    bool add(std::string_view name, Symbol symbol);

    std::map<std::string, Symbol, std::less<>> symbols_;
};

// One step of a compiled expression, run on a stack of doubles.
struct ExpressionInstruction {
    enum class Kind : std::uint8_t {
        push_number,
        push_variable,
        negate,
        add,
        subtract,
        multiply,
        divide,
        remainder,
        power,
        equal,
        not_equal,
        less,
        less_equal,
        greater,
        greater_equal,
        logical_and,
        logical_nand,
        logical_or,
        logical_nor,
        logical_xor,
        logical_xnor,
        call_builtin,   // `builtin` with `operand` arguments from the stack
        call_function,  // the added function number `operand`, one argument
        jump_if_false,  // pops the condition; jumps to `operand` when it is 0
        jump,           // to `operand`
    };

    Kind kind = Kind::push_number;
    std::uint8_t builtin = 0;
    std::uint32_t operand = 0;
    double number = 0;
    const double* variable = nullptr;
};

// The result of a successful compilation. It keeps copies of the constants
// and added functions it uses, so the symbol table may go away; bound
// variables are read through their references at every evaluation.
class CompiledExpression {
  public:
    // The expression's value with the variables' current values. Never
    // throws for a value: division by zero and the like give infinity or
    // NaN as IEEE arithmetic does, and an added function that throws gives
    // NaN.
    double value() const;

  private:
    // Only the compiler makes one, so jumps and stack use are always sound.
    friend QuillmateResult<CompiledExpression> compile_expression(
        std::string_view text, const ExpressionSymbolTable& table);
    CompiledExpression(std::vector<ExpressionInstruction> code,
                       std::vector<std::shared_ptr<const ExpressionFunction>> functions,
                       std::size_t stack_size);

    std::vector<ExpressionInstruction> code_;
    std::vector<std::shared_ptr<const ExpressionFunction>> functions_;
    std::size_t stack_size_ = 0;
};

// Compiles the text against the table. The error's message is the diagnostic
// of the leftmost fault ("ERRnnn - message"), its code invalid_argument
// (too_large for an over-long text, internal when memory ran out). Never
// throws for any text.
QuillmateResult<CompiledExpression> compile_expression(std::string_view text,
                                                       const ExpressionSymbolTable& table);

}  // namespace quillmate::internal
