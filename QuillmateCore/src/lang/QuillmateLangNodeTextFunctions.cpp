// The text-function markers, built, written as JSON and evaluated. Functions of
// the evaluated argument transform the argument's output; functions of the
// marker text cut the argument's marker text into parts and compile and
// evaluate only the parts they need. Either way the output counter ends at the
// function's start plus its output, whatever the argument or the parts did to
// it.
#include "lang/QuillmateLangNodeTextFunctions.h"
#include <fmt/format.h>
#include <optional>
#include "lang/QuillmateLangJSON.h"
#include "lang/QuillmateLangJSONChecks.h"

#include <array>
#include <string>

#include "lang/QuillmateLangNodeLiteral.h"
#include "lang/QuillmateLangParser.h"
#include "lang/QuillmateLangTextFunctions.h"
#include "lang/QuillmateLangTextFunctionsRegex.h"
#include "support/TextCodecs.h"
#include "support/UnicodeText.h"

namespace quillmate::internal {

namespace {

struct TextFunctionNames {
    std::optional<QuillmateTextFunction> function;  // none for Left and Right
    std::string_view marker_name;
    std::string_view kind;
};

// Each text function's marker name and the kind of its JSON form, both ways:
// those with a class of their own in the order of QuillmateTextFunction, then
// Left and Right, which share one.
constexpr std::array<TextFunctionNames, 21> text_function_table{{
    {QuillmateTextFunction::lowercase, "Lowercase", "QuillmateLowercase"},
    {QuillmateTextFunction::uppercase, "Uppercase", "QuillmateUppercase"},
    {QuillmateTextFunction::capital, "Capital", "QuillmateCapital"},
    {QuillmateTextFunction::decode_html, "DecodeHTML", "QuillmateDecodeHtml"},
    {QuillmateTextFunction::encode_html, "EncodeHTML", "QuillmateEncodeHtml"},
    {QuillmateTextFunction::length, "Length", "QuillmateLength"},
    {QuillmateTextFunction::unicode, "Unicode", "QuillmateUnicode"},
    {QuillmateTextFunction::sort, "Sort", "QuillmateSort"},
    {QuillmateTextFunction::mid, "Mid", "QuillmateMid"},
    {QuillmateTextFunction::repeat, "Repeat", "QuillmateRepeat"},
    {QuillmateTextFunction::cases, "Case", "QuillmateCase"},
    {QuillmateTextFunction::replace, "Replace", "QuillmateReplace"},
    {QuillmateTextFunction::extract, "Extract", "QuillmateExtract"},
    {QuillmateTextFunction::regex, "Regex", "QuillmateRegex"},
    {QuillmateTextFunction::count, "Count", "QuillmateCount"},
    {QuillmateTextFunction::choose, "Choose", "QuillmateChoose"},
    {QuillmateTextFunction::index, "Index", "QuillmateIndex"},
    {QuillmateTextFunction::any, "Any", "QuillmateAny"},
    {QuillmateTextFunction::list, "List", "QuillmateList"},
    {std::nullopt, "Left", "QuillmateLeft"},
    {std::nullopt, "Right", "QuillmateRight"},
}};

constexpr std::size_t left_entry = text_function_table.size() - 2;
constexpr std::size_t right_entry = text_function_table.size() - 1;

// An entry is found by its function's number.
constexpr bool text_functions_in_order() noexcept {
    for (std::size_t index = 0; index < text_function_table.size(); ++index) {
        const auto& function = text_function_table[index].function;
        if (function.has_value() != (index < left_entry) ||
            (function && static_cast<std::size_t>(*function) != index))
            return false;
    }
    return true;
}
static_assert(text_functions_in_order(),
              "text functions must be listed in the order of QuillmateTextFunction");

constexpr const TextFunctionNames& text_function_names(QuillmateTextFunction function) noexcept {
    return text_function_table[static_cast<std::size_t>(function)];
}

constexpr const TextFunctionNames& left_right_names(bool is_left) noexcept {
    return text_function_table[is_left ? left_entry : right_entry];
}

}  // namespace

std::string_view text_function_marker_name(QuillmateTextFunction function) noexcept {
    return text_function_names(function).marker_name;
}

std::string_view text_function_kind(QuillmateTextFunction function) noexcept {
    return text_function_names(function).kind;
}

std::optional<std::string_view> text_function_name_for_kind(std::string_view kind) noexcept {
    for (const TextFunctionNames& entry : text_function_table) {
        if (entry.kind == kind)
            return entry.marker_name;
    }
    return std::nullopt;
}

std::string text_function_marker(std::string_view marker_name, std::string_view argument_text) {
    std::string marker;
    marker.reserve(marker_name.size() + argument_text.size() + 4);
    marker.append("{/").append(marker_name);
    if (!argument_text.empty())
        marker.append(" ").append(argument_text);
    marker.append("}");
    return marker;
}

template <QuillmateTextFunction function>
QuillmateTextFunctionNode<function>::QuillmateTextFunctionNode(QuillmateLangNodePtr argument)
    : argument_(empty_literal_if_absent(std::move(argument))) {}

template <QuillmateTextFunction function>
std::string QuillmateTextFunctionNode<function>::unevaluated() const {
    return text_function_marker(text_function_marker_name(function), argument_->unevaluated());
}

template <QuillmateTextFunction function>
boost::json::value QuillmateTextFunctionNode<function>::to_json(
    boost::json::storage_ptr storage) const {
    auto object = node_object(text_function_kind(function), 1, storage);
    object.emplace("argument", argument_->to_json(storage));
    return object;
}

template <QuillmateTextFunction function>
bool QuillmateTextFunctionNode<function>::is_supported_for(QuillmatePlatform platform) const {
    return is_known_platform(platform) && argument_->is_supported_for(platform);
}

QuillmateLeftRight::QuillmateLeftRight(QuillmateLangNodePtr argument, bool is_left)
    : argument_(empty_literal_if_absent(std::move(argument))), is_left_(is_left) {}

std::string QuillmateLeftRight::unevaluated() const {
    return text_function_marker(left_right_names(is_left_).marker_name, argument_->unevaluated());
}

boost::json::value QuillmateLeftRight::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object(left_right_names(is_left_).kind, 1, storage);
    object.emplace("argument", argument_->to_json(storage));
    return object;
}

bool QuillmateLeftRight::is_supported_for(QuillmatePlatform platform) const {
    return is_known_platform(platform) && argument_->is_supported_for(platform);
}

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
        out += "{/";
        out += left_right_names(left_right->is_left()).marker_name;
        out += ' ';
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
    return initializations_of(left_right_names(is_left_).marker_name, *argument_, context);
}

template class QuillmateTextFunctionNode<QuillmateTextFunction::lowercase>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::uppercase>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::capital>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::decode_html>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::encode_html>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::length>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::unicode>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::sort>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::mid>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::repeat>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::cases>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::replace>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::extract>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::regex>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::count>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::choose>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::index>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::any>;
template class QuillmateTextFunctionNode<QuillmateTextFunction::list>;

namespace lang_json {

std::optional<std::string> text_function_text_from_json(std::string_view kind,
                                                        const boost::json::object& object,
                                                        const std::string& path, Placement) {
    const auto name = text_function_name_for_kind(kind);
    if (!name)
        return std::nullopt;
    const std::string argument = optional_node_text(object, path, "argument");
    if (argument.empty())
        return fmt::format("{{/{}}}", *name);
    return fmt::format("{{/{} {}}}", *name, argument);
}

bool verify_text_function_json(std::string_view kind, const boost::json::object& object,
                               const std::string& path, std::string& lines) {
    if (!text_function_name_for_kind(kind))
        return false;
    lines += expect_objects(object, path, {"argument"});
    return true;
}

}  // namespace lang_json

}  // namespace quillmate::internal
