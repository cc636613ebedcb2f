#include "support/Expression.h"

#include <cmath>
#include <limits>
#include <utility>

#include "support/ExpressionBuiltins.h"

namespace quillmate::internal {
namespace {

bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_name_part(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9');
}

bool is_valid_name(std::string_view name) {
    if (name.empty() || !is_name_start(name.front())) {
        return false;
    }
    for (char c : name) {
        if (!is_name_part(c)) {
            return false;
        }
    }
    return true;
}

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

bool is_language_name(std::string_view lower_name) {
    return is_expression_reserved_word(lower_name) || find_expression_builtin(lower_name);
}

double truth(bool value) {
    return value ? 1.0 : 0.0;
}

}  // namespace

bool ExpressionSymbolTable::add(std::string_view name, Symbol symbol) {
    if (!is_valid_name(name)) {
        return false;
    }
    std::string lower = lower_ascii(name);
    if (is_language_name(lower)) {
        return false;
    }
    return symbols_.emplace(std::move(lower), std::move(symbol)).second;
}

bool ExpressionSymbolTable::add_constant(std::string_view name, double value) {
    return add(name, Symbol{.kind = SymbolKind::constant, .constant = value});
}

bool ExpressionSymbolTable::add_variable(std::string_view name, const double& value) {
    return add(name, Symbol{.kind = SymbolKind::variable, .variable = &value});
}

bool ExpressionSymbolTable::add_function(std::string_view name, ExpressionFunction function) {
    if (!function) {
        return false;
    }
    return add(name,
               Symbol{.kind = SymbolKind::function,
                      .function = std::make_shared<const ExpressionFunction>(std::move(function))});
}

const ExpressionSymbolTable::Symbol* ExpressionSymbolTable::find(std::string_view name) const {
    const auto found = symbols_.find(lower_ascii(name));
    return found == symbols_.end() ? nullptr : &found->second;
}

bool ExpressionSymbolTable::is_known_symbol(std::string_view name) const {
    return is_language_name(lower_ascii(name)) || find(name) != nullptr;
}

CompiledExpression::CompiledExpression(
    std::vector<ExpressionInstruction> code,
    std::vector<std::shared_ptr<const ExpressionFunction>> functions, std::size_t stack_size)
    : code_(std::move(code)), functions_(std::move(functions)), stack_size_(stack_size) {}

double CompiledExpression::value() const {
    using Kind = ExpressionInstruction::Kind;
    std::vector<double> stack;
    stack.reserve(stack_size_);
    // Pops the right operand and leaves the left one on top to be replaced.
    const auto pop = [&stack] {
        const double top = stack.back();
        stack.pop_back();
        return top;
    };
    for (std::size_t pc = 0; pc < code_.size();) {
        const ExpressionInstruction& step = code_[pc++];
        switch (step.kind) {
            case Kind::push_number:
                stack.push_back(step.number);
                break;
            case Kind::push_variable:
                stack.push_back(*step.variable);
                break;
            case Kind::negate:
                stack.back() = -stack.back();
                break;
            case Kind::add: {
                const double b = pop();
                stack.back() += b;
                break;
            }
            case Kind::subtract: {
                const double b = pop();
                stack.back() -= b;
                break;
            }
            case Kind::multiply: {
                const double b = pop();
                stack.back() *= b;
                break;
            }
            case Kind::divide: {
                const double b = pop();
                stack.back() /= b;
                break;
            }
            case Kind::remainder: {
                const double b = pop();
                stack.back() = std::fmod(stack.back(), b);
                break;
            }
            case Kind::power: {
                const double b = pop();
                stack.back() = std::pow(stack.back(), b);
                break;
            }
            case Kind::equal: {
                const double b = pop();
                stack.back() = truth(stack.back() == b);
                break;
            }
            case Kind::not_equal: {
                const double b = pop();
                stack.back() = truth(stack.back() != b);
                break;
            }
            case Kind::less: {
                const double b = pop();
                stack.back() = truth(stack.back() < b);
                break;
            }
            case Kind::less_equal: {
                const double b = pop();
                stack.back() = truth(stack.back() <= b);
                break;
            }
            case Kind::greater: {
                const double b = pop();
                stack.back() = truth(stack.back() > b);
                break;
            }
            case Kind::greater_equal: {
                const double b = pop();
                stack.back() = truth(stack.back() >= b);
                break;
            }
            // Logic reads "non-zero is true", so NaN counts as true.
            case Kind::logical_and: {
                const bool b = pop() != 0;
                stack.back() = truth(stack.back() != 0 && b);
                break;
            }
            case Kind::logical_nand: {
                const bool b = pop() != 0;
                stack.back() = truth(!(stack.back() != 0 && b));
                break;
            }
            case Kind::logical_or: {
                const bool b = pop() != 0;
                stack.back() = truth(stack.back() != 0 || b);
                break;
            }
            case Kind::logical_nor: {
                const bool b = pop() != 0;
                stack.back() = truth(!(stack.back() != 0 || b));
                break;
            }
            case Kind::logical_xor: {
                const bool b = pop() != 0;
                stack.back() = truth((stack.back() != 0) != b);
                break;
            }
            case Kind::logical_xnor: {
                const bool b = pop() != 0;
                stack.back() = truth((stack.back() != 0) == b);
                break;
            }
            case Kind::call_builtin: {
                const std::size_t count = step.operand;
                const std::size_t first = stack.size() - count;
                const double result = call_expression_builtin(
                    static_cast<ExpressionBuiltin>(step.builtin), stack.data() + first, count);
                stack.resize(first);
                stack.push_back(result);
                break;
            }
            case Kind::call_function: {
                double& argument = stack.back();
                try {
                    argument = (*functions_[step.operand])(argument);
                } catch (...) {
                    // An added function that fails (a pole, an overflow)
                    // makes the value NaN instead of ending the caller's
                    // evaluation.
                    argument = std::numeric_limits<double>::quiet_NaN();
                }
                break;
            }
            case Kind::jump_if_false:
                if (pop() == 0) {
                    pc = step.operand;
                }
                break;
            case Kind::jump:
                pc = step.operand;
                break;
        }
    }
    return stack.empty() ? std::numeric_limits<double>::quiet_NaN() : stack.back();
}

}  // namespace quillmate::internal
