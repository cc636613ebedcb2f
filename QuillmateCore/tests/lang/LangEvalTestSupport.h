#pragma once
// Helpers of the evaluation tests: contexts at a fixed moment and zone,
// evaluating a text in one call, and a capture of the core logger's lines.
#include <absl/time/civil_time.h>
#include <absl/time/time.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../common/LogCapture.h"
#include "lang/QuillmateLangEvaluate.h"
#include "lang/QuillmateLangParser.h"
#include "lang/QuillmateLangVariables.h"
#include "model/QuillmateRecords.h"
#include "support/QuillmateLog.h"

namespace quillmate::test {

inline absl::TimeZone zone_named(const std::string& name) {
    absl::TimeZone zone;
    if (!absl::LoadTimeZone(name, &zone))
        throw std::runtime_error("zone data missing for " + name);
    return zone;
}

// A UTC moment as a time stamp.
inline TimeStamp utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    const absl::Time time = absl::FromCivil(
        absl::CivilSecond(year, month, day, hour, minute, second), absl::UTCTimeZone());
    return TimeStamp{std::chrono::seconds{absl::ToUnixSeconds(time)}};
}

inline QuillmateLangEvaluationClock fixed_clock(TimeStamp now, const std::string& zone) {
    return {[now] { return now; }, [zone] { return zone_named(zone); }};
}

inline QuillmateModel empty_model() {
    QuillmateModel model;
    model.string_pool = std::make_shared<string_pool>();
    return model;
}

// A fresh context (form not answered) at the moment, in the zone.
inline QuillmateLangEvaluationContext fresh_context(TimeStamp now = utc(2024, 2, 29, 12, 34, 56),
                                                    const std::string& zone = "UTC") {
    return make_evaluation_context(empty_model(), QuillmateUUID{}, "com.example.editor",
                                   fixed_clock(now, zone));
}

// A context whose form has been answered with the given placeholders.
inline QuillmateLangEvaluationContext answered_context(
    std::initializer_list<std::pair<std::string, std::string>> answers = {}) {
    auto context = fresh_context();
    context.input_pending = false;
    for (const auto& [label, answer] : answers)
        context.updated_variables.insert_or_assign({"placeholders", label}, answer);
    return context;
}

struct Evaluation {
    std::string text;
    std::vector<QuillmateLangRange> bytes;
    std::vector<QuillmateLangRange> graphemes;
    std::int32_t interactive_count = 0;
    bool full = false;  // the full evaluation ran, not the initialization pass
};

inline Evaluation evaluate_text(std::string_view text, QuillmateLangEvaluationContext& context) {
    const auto tree = compile_quillmate_lang(text);
    Evaluation evaluation;
    evaluation.full = tree->is_evaluatable(context);
    evaluation.text = evaluate_quillmate_lang(*tree, context).text;
    evaluation.bytes.assign(context.unevaluated_positions.begin(),
                            context.unevaluated_positions.end());
    evaluation.graphemes.assign(context.unevaluated_grapheme_positions.begin(),
                                context.unevaluated_grapheme_positions.end());
    evaluation.interactive_count = context.unevaluated_interactive_count;
    return evaluation;
}

inline std::string evaluate_text_only(std::string_view text,
                                      QuillmateLangEvaluationContext&& context) {
    return evaluate_text(text, context).text;
}

using Ranges = std::vector<QuillmateLangRange>;

}  // namespace quillmate::test
