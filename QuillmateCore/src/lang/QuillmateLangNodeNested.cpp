// Nested abbreviations, built, written as JSON and evaluated: the marker is
// replaced by the expansion of the rule its abbreviation would trigger, in the
// same context.
#include "lang/QuillmateLangNodeNested.h"
#include <fmt/format.h>
#include <optional>
#include "lang/QuillmateLangJSONChecks.h"

#include <algorithm>

#include "lang/QuillmateLangDateSettings.h"
#include "lang/QuillmateLangNestedLookup.h"
#include "support/QuillmateLog.h"
#include "support/UnicodeText.h"

namespace quillmate::internal {

QuillmateNestedAbbreviation::QuillmateNestedAbbreviation(std::string abbreviation)
    : abbreviation_(std::move(abbreviation)) {}

std::string QuillmateNestedAbbreviation::unevaluated() const {
    return "{\"" + abbreviation_ + "\"}";
}

boost::json::value QuillmateNestedAbbreviation::to_json(boost::json::storage_ptr storage) const {
    auto object = node_object("QuillmateNestedAbbreviation", 2, storage);
    object.emplace("text", unevaluated());
    object.emplace("abbreviation", abbreviation_);
    return object;
}

namespace {

// Puts the rule being expanded back however the nested expansion ends, also
// when an error raised inside it travels on to the caller.
class NestedRuleScope {
  public:
    NestedRuleScope(QuillmateLangEvaluationContext& context, const QuillmateUUID& nested_rule)
        : context_(context), outer_rule_(context.rule_uuid) {
        context_.rule_uuid = nested_rule;
        context_.nested_rule_stack.push_back(nested_rule);
    }
    ~NestedRuleScope() {
        context_.nested_rule_stack.pop_back();
        context_.rule_uuid = outer_rule_;
    }
    NestedRuleScope(const NestedRuleScope&) = delete;
    NestedRuleScope& operator=(const NestedRuleScope&) = delete;

  private:
    QuillmateLangEvaluationContext& context_;
    QuillmateUUID outer_rule_;
};

}  // namespace

QuillmateLangEvaluationResult QuillmateNestedAbbreviation::evaluate(
    QuillmateLangEvaluationContext& context) const {
    const std::uint64_t start = context.output_offset;
    auto result = make_result(context, {});

    // A typed abbreviation ends with a word break; the blank lets rules that
    // expand only after one be found too.
    std::string probe = abbreviation_;
    if (!string_ends_with_word_break(probe))
        probe.push_back(' ');

    QuillmateLangNestedLookup* lookup = context.nested_lookup;
    const QuillmateUUID found =
        lookup ? lookup->find_abbreviation(probe, context.application_id) : QuillmateUUID{};
    if (found.get().is_nil()) {
        result.text = unevaluated();
    } else if (std::ranges::find(context.nested_rule_stack, found) !=
               context.nested_rule_stack.end()) {
        QM_LOG_WARN("already evaluated abbreviation '{}', using default", abbreviation_);
        result.text = unevaluated();
    } else {
        const std::size_t first_new_range = context.unevaluated_positions.size();
        QuillmateLangNestedExpansion expansion;
        {
            NestedRuleScope scope(context, found);
            expansion = lookup->expand_nested_abbreviation(abbreviation_, context);
        }
        // The nested rule may have changed the context's variables in ways
        // the date settings kept for this evaluation do not see.
        invalidate_date_settings(context);
        const std::size_t length = abbreviation_.size();
        const std::size_t before = std::min(length, expansion.length_before_match);
        const std::size_t after = std::min(length - before, expansion.length_after_match);
        result.text.reserve(before + expansion.text.size() + after);
        result.text.append(abbreviation_, 0, before);
        result.text.append(expansion.text);
        result.text.append(abbreviation_, length - after, after);

        // The nested template recorded its ranges from where its own text
        // began; the kept part of the abbreviation now stands before it.
        for (std::size_t i = first_new_range; i < context.unevaluated_positions.size(); ++i) {
            context.unevaluated_positions[i].first += before;
            context.unevaluated_positions[i].second += before;
        }
    }
    context.output_offset = start + result.text.size();
    return result;
}

// To the caller of the initialization pass the marker is plain text.
QuillmateLangEvaluationResult QuillmateNestedAbbreviation::evaluate_initializations(
    QuillmateLangEvaluationContext& context) const {
    return produce_text(context, unevaluated());
}

namespace lang_json {

std::optional<std::string> nested_text_from_json(std::string_view kind,
                                                 const boost::json::object& object,
                                                 const std::string& path, Placement) {
    if (kind != "QuillmateNestedAbbreviation")
        return std::nullopt;
    return fmt::format("{{\"{}\"}}", string_member(object, path, "abbreviation"));
}

bool verify_nested_json(std::string_view kind, const boost::json::object& object,
                        const std::string& path, std::string& lines) {
    if (kind != "QuillmateNestedAbbreviation")
        return false;
    lines += expect_strings(object, path, {"abbreviation"});
    const boost::json::value* abbreviation = object.if_contains("abbreviation");
    if (abbreviation != nullptr && abbreviation->is_string() &&
        contains_brace(abbreviation->get_string())) {
        lines += fmt::format("{}/abbreviation must not contain '{{' or '}}'\n", path);
    }
    return true;
}

}  // namespace lang_json

}  // namespace quillmate::internal
