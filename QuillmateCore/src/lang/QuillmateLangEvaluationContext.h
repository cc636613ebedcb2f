#pragma once
// The state of one evaluation of a template tree and the result every
// evaluating node operation returns.
//
// A context is made fresh for each evaluation (make_evaluation_context) or
// read back from its JSON form; when a template holds an input form the
// caller evaluates once, shows the form, writes the answers into the context
// and evaluates again with the same context.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <absl/time/time.h>
#include <unicode/locid.h>

#include <boost/container/small_vector.hpp>
#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "model/QuillmateExpansionRecords.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateVariableIdentifier.h"
#include "support/TimeStamp.h"

namespace quillmate {

struct QuillmateModel;
class QuillmateLangNestedLookup;

// (scope, name) -> value; the same type as the model's persistent variables.
using QuillmateLangVariables = boost::unordered_flat_map<QuillmateVariableIdentifier, std::string,
                                                         boost::hash<QuillmateVariableIdentifier>>;

// A half-open range [first, second) of the output, in bytes or graphemes.
using QuillmateLangRange = std::pair<std::uint64_t, std::uint64_t>;
using QuillmateLangRanges = boost::container::small_vector<QuillmateLangRange, 4>;
using QuillmateLangRuleStack = boost::container::small_vector<QuillmateUUID, 4>;

struct QuillmateLangEvaluationResult {
    QuillmateUUID context_uuid;
    std::string text;

    // Appends the other result's text; keeps this result's context UUID.
    QuillmateLangEvaluationResult& append(const QuillmateLangEvaluationResult& other);
    // The same, taking over the other's text when this one has no room for it
    // yet (a long first child is not copied).
    QuillmateLangEvaluationResult& append(QuillmateLangEvaluationResult&& other);
};

struct QuillmateLangEvaluationContext {
    QuillmateUUID uuid;
    TimeStamp timestamp{};
    QuillmateUUID host_uuid;
    // The rule being expanded; a nested expansion puts its own rule here
    // while it runs. Nil when the text belongs to no rule.
    QuillmateUUID rule_uuid;
    QuillmateApplicationID application_id;
    // The moment date and time markers show before the date settings act.
    TimeStamp reference_date_time{};
    absl::TimeZone reference_time_zone = absl::UTCTimeZone();
    icu::Locale date_language = icu::Locale::getDefault();
    QuillmateLangVariables initial_variables;
    // Values set during the evaluation, and the form answers the caller
    // writes in; the pair of maps tells the caller what changed.
    QuillmateLangVariables updated_variables;
    // Byte ranges of the output that hold marker text left for the caller.
    QuillmateLangRanges unevaluated_positions;
    // The same ranges in grapheme clusters, empty ranges left out.
    QuillmateLangRanges unevaluated_grapheme_positions;
    // Input-form elements the initialization pass left for the caller.
    std::int32_t unevaluated_interactive_count = 0;
    // Bytes of output produced so far: where the next node's output starts.
    std::uint64_t output_offset = 0;
    QuillmateLangRuleStack nested_rule_stack;
    bool preview = false;
    bool input_pending = false;
    // Finds and expands nested abbreviations; not owned. Without one no
    // nested abbreviation is found and its marker stays as text. Lives only
    // in memory: whoever reads a context back from JSON sets it again.
    QuillmateLangNestedLookup* nested_lookup = nullptr;

    QuillmateLangEvaluationContext() = default;
    QuillmateLangEvaluationContext(const QuillmateLangEvaluationContext&) = default;
    QuillmateLangEvaluationContext& operator=(const QuillmateLangEvaluationContext&) = default;
    // Every list, map and string leaves its source empty when moved (the
    // Boost containers clear a source whose elements sat in inline storage).
    QuillmateLangEvaluationContext(QuillmateLangEvaluationContext&&) noexcept = default;
    QuillmateLangEvaluationContext& operator=(QuillmateLangEvaluationContext&&) noexcept = default;
    ~QuillmateLangEvaluationContext() = default;
};

// Where a fresh context takes "now" and the local zone from; tests pass a
// fixed clock and zone.
struct QuillmateLangEvaluationClock {
    std::function<TimeStamp()> now;
    std::function<absl::TimeZone()> local_time_zone;
};

// The system clock and the process's local zone.
const QuillmateLangEvaluationClock& system_evaluation_clock();

// A fresh context: new UUID, the model's host, "now" (the time stamp cut to
// milliseconds, the reference moment to seconds), the local zone, the
// predefined variables and clipboards (empty) and the model's stored
// variables (placeholders of this rule only), `input_pending` set.
QuillmateLangEvaluationContext make_evaluation_context(
    const QuillmateModel& model, const QuillmateUUID& rule_uuid,
    const QuillmateApplicationID& application_id);
QuillmateLangEvaluationContext make_evaluation_context(const QuillmateModel& model,
                                                       const QuillmateUUID& rule_uuid,
                                                       const QuillmateApplicationID& application_id,
                                                       const QuillmateLangEvaluationClock& clock);

namespace internal {

// A result of the context holding `text`; the context is not changed.
QuillmateLangEvaluationResult make_result(const QuillmateLangEvaluationContext& context,
                                          std::string text);

// Output the node produced itself: advances `output_offset` by its length.
QuillmateLangEvaluationResult produce_text(QuillmateLangEvaluationContext& context,
                                           std::string&& text);
// The same for a text the node keeps: copied once, straight into the result
// (most outputs are a few bytes, and every copy of them is a call).
QuillmateLangEvaluationResult produce_text(QuillmateLangEvaluationContext& context,
                                           const std::string& text);

// Marker text left for the caller: records its byte range in
// `unevaluated_positions`, then advances `output_offset`.
QuillmateLangEvaluationResult emit_marker(QuillmateLangEvaluationContext& context,
                                          std::string text);

// An input-form element left for the caller: emit_marker, and one more in
// `unevaluated_interactive_count`.
QuillmateLangEvaluationResult emit_form_element(QuillmateLangEvaluationContext& context,
                                                std::string text);

// The lower-case 36-character text of a UUID.
std::string uuid_text(const QuillmateUUID& uuid);

// The output budget of one evaluation. A template of many text functions can
// multiply text far beyond any one function's cap, so the whole output of an
// evaluation (nested abbreviations included) is bounded: appending past the
// limit stops, and the outermost evaluation then fails with a warning and
// empty text, the same result a text function gives past its own cap. The
// limit is the largest expansion the database stores.
class EvaluationOutputScope {
  public:
    EvaluationOutputScope();
    ~EvaluationOutputScope();
    EvaluationOutputScope(const EvaluationOutputScope&) = delete;
    EvaluationOutputScope& operator=(const EvaluationOutputScope&) = delete;

    // True for the outermost evaluation when its output went past the limit.
    bool exceeded(std::size_t text_size) const noexcept;

  private:
    bool outermost_;
};

// The budget of evaluations on this thread; set returns the previous one
// (tests use a small one).
std::size_t evaluation_output_limit() noexcept;
std::size_t set_evaluation_output_limit(std::size_t limit) noexcept;

}  // namespace internal

}  // namespace quillmate
