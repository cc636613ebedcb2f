// Evaluating templates whose markers are costly to get right, against
// evaluating a plain literal of the same output length: the counter
// `x_baseline` is the time of compiling and evaluating the template divided by
// the time of compiling and evaluating the literal, both measured in every
// iteration of one run. The engine keeps the compiled trees of recently used
// rules, so a rule typed again is only evaluated: `x_kept_tree` compares
// evaluating trees compiled once before the run. Every evaluation gets a
// fresh context made the way the engine makes one for an expansion
// (predefined variables filled in), at a fixed moment in a zone with daylight
// saving time. The contexts are made before the timed spans: making one costs
// the same for every template and varies from run to run by more than the
// literal's whole evaluation. `us_context` shows what it costs.
//   - date_names: 20 month and weekday name markers (targets within 5x once
//     the first evaluation has run);
//   - repeat_cursors: a 100-kilobyte repeat followed by 40 cursor markers;
//   - input_field: a text input field whose marker is 2 kilobytes long
//     (both within 10x).
#include <benchmark/benchmark.h>

#include <absl/time/civil_time.h>
#include <absl/time/time.h>

#include <array>
#include <chrono>
#include <stdexcept>
#include <string>

#include "lang/QuillmateLangEvaluate.h"
#include "lang/QuillmateLangEvaluationContext.h"
#include "lang/QuillmateLangParser.h"
#include "model/QuillmateRecords.h"

namespace quillmate::bench {
namespace {

using Clock = std::chrono::steady_clock;

const QuillmateModel& empty_model() {
    static const QuillmateModel model;
    return model;
}

const QuillmateLangEvaluationClock& fixed_clock() {
    static const QuillmateLangEvaluationClock clock = [] {
        absl::TimeZone zone;
        if (!absl::LoadTimeZone("Europe/Berlin", &zone))
            throw std::runtime_error("zone data missing for Europe/Berlin");
        const absl::Time now =
            absl::FromCivil(absl::CivilSecond(2024, 2, 29, 12, 34, 56), absl::UTCTimeZone());
        const TimeStamp stamp{std::chrono::seconds{absl::ToUnixSeconds(now)}};
        return QuillmateLangEvaluationClock{[stamp] { return stamp; }, [zone] { return zone; }};
    }();
    return clock;
}

QuillmateLangEvaluationContext expansion_context() {
    return make_evaluation_context(empty_model(), QuillmateUUID{}, "com.example.editor",
                                   fixed_clock());
}

// Evaluates a compiled tree once; the output's length.
std::size_t evaluate_tree(const QuillmateLangNode& root, QuillmateLangEvaluationContext& context) {
    const QuillmateLangEvaluationResult result = evaluate_quillmate_lang(root, context);
    benchmark::DoNotOptimize(result.text.data());
    return result.text.size();
}

// Compiles and evaluates the text once; the output's length.
std::size_t evaluate_text(const std::string& text, QuillmateLangEvaluationContext& context) {
    return evaluate_tree(*compile_quillmate_lang(text), context);
}

void run_against_literal(benchmark::State& state, const std::string& text) {
    // The first evaluation builds what later ones reuse; the literal has the
    // template's output length.
    QuillmateLangEvaluationContext first_context = expansion_context();
    const std::string literal(evaluate_text(text, first_context), 'x');
    const QuillmateLangNodePtr template_tree = compile_quillmate_lang(text);
    const QuillmateLangNodePtr literal_tree = compile_quillmate_lang(literal);
    double template_seconds = 0;
    double literal_seconds = 0;
    double template_tree_seconds = 0;
    double literal_tree_seconds = 0;
    double context_seconds = 0;
    for (auto _ : state) {
        const auto context_start = Clock::now();
        std::array<QuillmateLangEvaluationContext, 4> contexts{
            expansion_context(), expansion_context(), expansion_context(), expansion_context()};
        const auto start = Clock::now();
        evaluate_text(text, contexts[0]);
        const auto middle = Clock::now();
        evaluate_text(literal, contexts[1]);
        const auto end = Clock::now();
        evaluate_tree(*template_tree, contexts[2]);
        const auto tree_middle = Clock::now();
        evaluate_tree(*literal_tree, contexts[3]);
        const auto tree_end = Clock::now();
        context_seconds += std::chrono::duration<double>(start - context_start).count() / 4;
        template_seconds += std::chrono::duration<double>(middle - start).count();
        literal_seconds += std::chrono::duration<double>(end - middle).count();
        template_tree_seconds += std::chrono::duration<double>(tree_middle - end).count();
        literal_tree_seconds += std::chrono::duration<double>(tree_end - tree_middle).count();
    }
    state.counters["x_baseline"] = template_seconds / literal_seconds;
    state.counters["x_kept_tree"] = template_tree_seconds / literal_tree_seconds;
    state.counters["output_bytes"] = static_cast<double>(literal.size());
    // Absolute times per evaluation, to tell which side a change moved.
    const double iterations = static_cast<double>(state.iterations());
    state.counters["us_template"] = template_seconds / iterations * 1e6;
    state.counters["us_literal"] = literal_seconds / iterations * 1e6;
    state.counters["us_template_tree"] = template_tree_seconds / iterations * 1e6;
    state.counters["us_literal_tree"] = literal_tree_seconds / iterations * 1e6;
    state.counters["us_context"] = context_seconds / iterations * 1e6;
}

void BM_DateNames(benchmark::State& state) {
    std::string text;
    const char* const markers[] = {"{N}", "{NN}", "{W}", "{WW}"};
    for (int i = 0; i < 20; ++i) {
        text += markers[i % 4];
        text += ' ';
    }
    run_against_literal(state, text);
}
BENCHMARK(BM_DateNames)->Unit(benchmark::kMicrosecond);

void BM_RepeatWithCursors(benchmark::State& state) {
    std::string text = "{/Repeat 51200 xy}";
    for (int i = 0; i < 40; ++i) {
        text += "{^}";
    }
    run_against_literal(state, text);
}
BENCHMARK(BM_RepeatWithCursors)->Unit(benchmark::kMicrosecond);

void BM_LongInputField(benchmark::State& state) {
    const std::string text = "{{v=?" + std::string(1000, 'a') + " //#2 (" + std::string(500, 'b') +
                             "|c) <" + std::string(480, 'd') + ">}}";
    run_against_literal(state, text);
}
BENCHMARK(BM_LongInputField)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillmate::bench

BENCHMARK_MAIN();
