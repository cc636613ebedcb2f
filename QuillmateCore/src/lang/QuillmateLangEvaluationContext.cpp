#include "lang/QuillmateLangEvaluationContext.h"

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <utility>

#include <boost/uuid/uuid_io.hpp>

#include "lang/QuillmateLangVariables.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateModelVariables.h"
#include "model/QuillmateRecords.h"
#include "model/QuillmateUUIDs.h"
#include "support/DataLimits.h"
#include "support/DateTime.h"

namespace quillmate {

// What an evaluation changed goes straight to the model's variables.
static_assert(std::is_same_v<QuillmateLangVariables, QuillmatePersistentVariables>);

namespace {

// The output budget of the evaluation running on this thread (nested
// evaluations share their outermost call's budget).
struct OutputBudget {
    std::size_t limit = max_data_size;
    int depth = 0;
    bool exceeded = false;
};
thread_local OutputBudget output_budget;

}  // namespace

QuillmateLangEvaluationResult& QuillmateLangEvaluationResult::append(
    const QuillmateLangEvaluationResult& other) {
    // Past the budget nothing more is gathered: the evaluation fails as a
    // whole, so the text need not be complete, only bounded.
    if (output_budget.exceeded || text.size() + other.text.size() > output_budget.limit) {
        output_budget.exceeded = true;
        return *this;
    }
    // A sequence gathers its children's short texts one by one: start with
    // room for a typical expansion, not 15 bytes doubled four times over.
    constexpr std::size_t first_capacity = 256;
    const std::size_t needed = text.size() + other.text.size();
    if (needed > text.capacity())
        text.reserve(std::max({needed, 2 * text.capacity(), first_capacity}));
    text += other.text;
    return *this;
}

QuillmateLangEvaluationResult& QuillmateLangEvaluationResult::append(
    QuillmateLangEvaluationResult&& other) {
    if (text.empty() && other.text.size() > text.capacity() && !output_budget.exceeded &&
        other.text.size() <= output_budget.limit) {
        text = std::move(other.text);
        return *this;
    }
    return append(other);
}

namespace internal {

EvaluationOutputScope::EvaluationOutputScope() : outermost_(output_budget.depth++ == 0) {
    if (outermost_)
        output_budget.exceeded = false;
}

EvaluationOutputScope::~EvaluationOutputScope() {
    --output_budget.depth;
}

bool EvaluationOutputScope::exceeded(std::size_t text_size) const noexcept {
    return outermost_ && (output_budget.exceeded || text_size > output_budget.limit);
}

std::size_t evaluation_output_limit() noexcept {
    return output_budget.limit;
}

std::size_t set_evaluation_output_limit(std::size_t limit) noexcept {
    return std::exchange(output_budget.limit, limit);
}

}  // namespace internal

const QuillmateLangEvaluationClock& system_evaluation_clock() {
    static const QuillmateLangEvaluationClock clock{
        [] {
            return std::chrono::time_point_cast<std::chrono::microseconds>(
                std::chrono::system_clock::now());
        },
        [] { return local_time_zone(); }};
    return clock;
}

QuillmateLangEvaluationContext make_evaluation_context(
    const QuillmateModel& model, const QuillmateUUID& rule_uuid,
    const QuillmateApplicationID& application_id) {
    return make_evaluation_context(model, rule_uuid, application_id, system_evaluation_clock());
}

QuillmateLangEvaluationContext make_evaluation_context(const QuillmateModel& model,
                                                       const QuillmateUUID& rule_uuid,
                                                       const QuillmateApplicationID& application_id,
                                                       const QuillmateLangEvaluationClock& clock) {
    using std::chrono::floor;
    QuillmateLangEvaluationContext context;
    context.uuid = generate_uuid();
    context.host_uuid = model.host_uuid;
    context.rule_uuid = rule_uuid;
    context.application_id = application_id;

    const TimeStamp now = clock.now();
    context.timestamp = floor<std::chrono::milliseconds>(now);
    context.reference_date_time = floor<std::chrono::seconds>(now);
    context.reference_time_zone = clock.local_time_zone();

    for (const auto& [identifier, value] : get_predefined_variables())
        context.initial_variables.try_emplace(identifier, value);
    for (const auto& [identifier, value] : get_predefined_clipboard_names())
        context.initial_variables.try_emplace(identifier, value);

    // Form answers stored under a rule's UUID belong to that rule alone.
    const bool has_rule = !rule_uuid.get().is_nil();
    const std::string rule_scope = has_rule ? internal::uuid_text(rule_uuid) : std::string{};
    for (auto& [identifier, value] : get_persistent_variables(model)) {
        if (string_is_uuid(identifier.scope)) {
            if (has_rule && identifier.scope == rule_scope)
                context.initial_variables.insert_or_assign(
                    QuillmateVariableIdentifier{placeholders_scope, identifier.name}, value);
            continue;
        }
        context.initial_variables.insert_or_assign(identifier, value);
    }

    context.unevaluated_interactive_count = 0;
    context.output_offset = 0;
    context.preview = false;
    context.input_pending = true;
    return context;
}

namespace internal {

QuillmateLangEvaluationResult make_result(const QuillmateLangEvaluationContext& context,
                                          std::string text) {
    return QuillmateLangEvaluationResult{context.uuid, std::move(text)};
}

QuillmateLangEvaluationResult produce_text(QuillmateLangEvaluationContext& context,
                                           std::string&& text) {
    context.output_offset += text.size();
    return QuillmateLangEvaluationResult{context.uuid, std::move(text)};
}

QuillmateLangEvaluationResult produce_text(QuillmateLangEvaluationContext& context,
                                           const std::string& text) {
    context.output_offset += text.size();
    return QuillmateLangEvaluationResult{context.uuid, text};
}

QuillmateLangEvaluationResult emit_marker(QuillmateLangEvaluationContext& context,
                                          std::string text) {
    const std::uint64_t start = context.output_offset;
    context.unevaluated_positions.emplace_back(start, start + text.size());
    return produce_text(context, std::move(text));
}

QuillmateLangEvaluationResult emit_form_element(QuillmateLangEvaluationContext& context,
                                                std::string text) {
    auto result = emit_marker(context, std::move(text));
    ++context.unevaluated_interactive_count;
    return result;
}

std::string uuid_text(const QuillmateUUID& uuid) {
    return boost::uuids::to_string(uuid.get());
}

}  // namespace internal

}  // namespace quillmate
