// Evaluation of the text-function markers. Functions of the evaluated
// argument transform the argument's output; functions of the marker text cut
// the argument's marker text into parts and compile and evaluate only the
// parts they need. Either way the output counter ends at the function's start
// plus its output, whatever the argument or the parts did to it.
#include <string>

#include "lang/QuillmateLangNodes.h"
#include "lang/QuillmateLangParser.h"
#include "lang/QuillmateLangTextFunctions.h"
#include "lang/QuillmateLangTextFunctionsRegex.h"
#include "support/TextCodecs.h"
#include "support/UnicodeText.h"

namespace quillmate::internal {

namespace {

// Each part is compiled afresh and evaluated as if it stood where the
// function's output starts.
TextPartEvaluator part_evaluator(QuillmateLangEvaluationContext& context, std::uint64_t start) {
    return [&context, start](std::string_view part) -> std::string {
        if (part.empty())
            return {};
        const QuillmateLangNodePtr node = compile_quillmate_lang(part);
        if (!node)
            return {};
        context.output_offset = start;
        return node->evaluate(context).text;
    };
}

// The argument's marker text with the brace escapes of its literals put back.
// Compiling resolves "{." and ".}" to plain braces, so the bare marker text
// could turn an escaped brace into a live marker (or end a nested marker
// early) when a part is compiled again; written back escaped, every part
// compiles to what the writer meant. Inside a nested marker every closing
// brace of a literal needs its escape; at the top only one that follows a
// dot, which would otherwise read as an escape itself.
void append_escaped_literal(std::string& out, std::string_view text, bool nested) {
    for (const char c : text) {
        if (c == '{') {
            out += "{.";
        } else if (c == '}') {
            if (nested || (!out.empty() && out.back() == '.'))
                out += '.';
            out += '}';
        } else {
            out += c;
        }
    }
}

void append_marker_text(std::string& out, const QuillmateLangNode& node, bool nested);

template <QuillmateTextFunction... functions>
bool append_text_function_marker(std::string& out, const QuillmateLangNode& node) {
    const auto append_as = [&]<QuillmateTextFunction function>() {
        const auto* text_function = dynamic_cast<const QuillmateTextFunctionNode<function>*>(&node);
        if (text_function == nullptr)
            return false;
        out += "{/";
        out += text_function_marker_name(function);
        out += ' ';
        const std::size_t argument_at = out.size();
        append_marker_text(out, text_function->argument(), true);
        if (out.size() == argument_at)
            out.pop_back();
        out += '}';
        return true;
    };
    return (append_as.template operator()<functions>() || ...);
}

void append_marker_text(std::string& out, const QuillmateLangNode& node, bool nested) {
    using enum QuillmateTextFunction;
    if (const auto* literal = dynamic_cast<const QuillmateLangLiteral*>(&node)) {
        append_escaped_literal(out, literal->text(), nested);
    } else if (const auto* sequence = dynamic_cast<const QuillmateLangSequence*>(&node)) {
        for (const auto& child : sequence->nodes()) {
            if (child)
                append_marker_text(out, *child, nested);
        }
    } else if (const auto* left_right = dynamic_cast<const QuillmateLeftRight*>(&node)) {
        out += left_right->is_left() ? "{/Left " : "{/Right ";
        const std::size_t argument_at = out.size();
        append_marker_text(out, left_right->argument(), true);
        if (out.size() == argument_at)
            out.pop_back();
        out += '}';
    } else if (!append_text_function_marker<lowercase, uppercase, capital, decode_html, encode_html,
                                            length, unicode, sort, mid, repeat, cases, replace,
                                            extract, regex, count, choose, index, any, list>(
                   out, node)) {
        out += node.unevaluated();
    }
}

std::string argument_marker_text(const QuillmateLangNode& argument) {
    std::string out;
    append_marker_text(out, argument, false);
    return out;
}

// What a function that multiplies text may still produce: the limit counts
// the whole output up to the function, so that many such functions in one
// template cannot together exceed it by much.
std::size_t output_room(std::uint64_t start) {
    return start >= kMaxTextFunctionOutput ? 0 : kMaxTextFunctionOutput - start;
}

template <QuillmateTextFunction function>
std::string text_function_output(const QuillmateLangNode& argument,
                                 QuillmateLangEvaluationContext& context, std::uint64_t start) {
    using enum QuillmateTextFunction;
    if constexpr (function == lowercase) {
        return to_lower_case(argument.evaluate(context).text);
    } else if constexpr (function == uppercase) {
        return to_upper_case(argument.evaluate(context).text);
    } else if constexpr (function == capital) {
        return to_title_case(argument.evaluate(context).text);
    } else if constexpr (function == decode_html) {
        return decode_html_entities(argument.evaluate(context).text);
    } else if constexpr (function == encode_html) {
        return encode_html_text(argument.evaluate(context).text);
    } else if constexpr (function == length) {
        return code_point_count_text(argument.evaluate(context).text);
    } else if constexpr (function == unicode) {
        return unicode_from_number_list(argument.evaluate(context).text);
    } else if constexpr (function == sort) {
        return sort_lines_caselessly(argument.evaluate(context).text);
    } else if constexpr (function == mid) {
        return mid_text(argument.evaluate(context).text);
    } else if constexpr (function == repeat) {
        return repeat_text(argument.evaluate(context).text, output_room(start));
    } else {
        const std::string marker_text = argument_marker_text(argument);
        const TextPartEvaluator evaluate_part = part_evaluator(context, start);
        if constexpr (function == cases) {
            return case_function(marker_text, evaluate_part);
        } else if constexpr (function == replace) {
            return replace_function(marker_text, evaluate_part, output_room(start));
        } else if constexpr (function == extract) {
            return extract_function(marker_text, evaluate_part);
        } else if constexpr (function == regex) {
            return regex_function(marker_text, evaluate_part, kRegexTimeLimit, output_room(start));
        } else if constexpr (function == count) {
            return count_function(marker_text, evaluate_part, kRegexTimeLimit);
        } else if constexpr (function == choose) {
            return choose_function(marker_text, evaluate_part, kRegexTimeLimit);
        } else if constexpr (function == index) {
            return index_function(marker_text, evaluate_part, kRegexTimeLimit);
        } else if constexpr (function == any) {
            return any_function(marker_text, evaluate_part, kRegexTimeLimit);
        } else {
            static_assert(function == list);
            return list_function(marker_text, evaluate_part, kRegexTimeLimit, output_room(start));
        }
    }
}

QuillmateLangEvaluationResult finish(QuillmateLangEvaluationContext& context, std::uint64_t start,
                                     std::string output) {
    context.output_offset = start + output.size();
    return make_result(context, std::move(output));
}

// The function is left for later: its marker comes back around the
// argument's initialization text, with one blank after the name even when
// that text is empty.
QuillmateLangEvaluationResult initializations_of(std::string_view marker_name,
                                                 const QuillmateLangNode& argument,
                                                 QuillmateLangEvaluationContext& context) {
    const std::uint64_t start = context.output_offset;
    std::string text = "{/";
    text += marker_name;
    text += ' ';
    context.output_offset = start + text.size();
    text += argument.evaluate_initializations(context).text;
    text += '}';
    context.output_offset = start + text.size();
    return make_result(context, std::move(text));
}

}  // namespace

template <QuillmateTextFunction function>
bool QuillmateTextFunctionNode<function>::is_evaluatable(
    QuillmateLangEvaluationContext& context) const {
    return argument_->is_evaluatable(context);
}

template <QuillmateTextFunction function>
QuillmateLangEvaluationResult QuillmateTextFunctionNode<function>::evaluate(
    QuillmateLangEvaluationContext& context) const {
    const std::uint64_t start = context.output_offset;
    return finish(context, start, text_function_output<function>(*argument_, context, start));
}

template <QuillmateTextFunction function>
QuillmateLangEvaluationResult QuillmateTextFunctionNode<function>::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return initializations_of(text_function_marker_name(function), *argument_, context);
}

#define QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION(function)                                     \
    template bool QuillmateTextFunctionNode<QuillmateTextFunction::function>::is_evaluatable( \
        QuillmateLangEvaluationContext&) const;                                               \
    template QuillmateLangEvaluationResult                                                    \
    QuillmateTextFunctionNode<QuillmateTextFunction::function>::evaluate(                     \
        QuillmateLangEvaluationContext&) const;                                               \
    template QuillmateLangEvaluationResult                                                    \
    QuillmateTextFunctionNode<QuillmateTextFunction::function>::evaluate_initializations(     \
        QuillmateLangEvaluationContext&) const;

QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION(lowercase)
QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION(uppercase)
QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION(capital)
QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION(decode_html)
QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION(encode_html)
QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION(length)
QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION(unicode)
QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION(sort)
QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION(mid)
QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION(repeat)
QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION(cases)
QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION(replace)
QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION(extract)
QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION(regex)
QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION(count)
QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION(choose)
QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION(index)
QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION(any)
QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION(list)

#undef QM_INSTANTIATE_TEXT_FUNCTION_EVALUATION

bool QuillmateLeftRight::is_evaluatable(QuillmateLangEvaluationContext& context) const {
    return argument_->is_evaluatable(context);
}

QuillmateLangEvaluationResult QuillmateLeftRight::evaluate(
    QuillmateLangEvaluationContext& context) const {
    const std::uint64_t start = context.output_offset;
    return finish(context, start, left_right_text(argument_->evaluate(context).text, is_left_));
}

QuillmateLangEvaluationResult QuillmateLeftRight::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return initializations_of(is_left_ ? "Left" : "Right", *argument_, context);
}

}  // namespace quillmate::internal
