// Evaluating templates whose markers are costly to get right, against
// evaluating a plain literal of the same output length: the counter
// `x_baseline` is the time of compiling and evaluating the template divided by
// the time of compiling and evaluating the literal, both measured in every
// iteration of one run.
//   - date_names: 20 month and weekday name markers (targets within 5x once
//     the first evaluation has run);
//   - repeat_cursors: a 100-kilobyte repeat followed by 40 cursor markers;
//   - input_field: a text input field whose marker is 2 kilobytes long
//     (both within 10x).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "lang/QuillmateLangEvaluate.h"
#include "lang/QuillmateLangEvaluationContext.h"
#include "lang/QuillmateLangParser.h"

namespace quillmate::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Compiles and evaluates the text once; the output's length.
std::size_t evaluate_text(const std::string& text) {
    QuillmateLangEvaluationContext context;
    const QuillmateLangNodePtr root = compile_quillmate_lang(text);
    const QuillmateLangEvaluationResult result = evaluate_quillmate_lang(*root, context);
    benchmark::DoNotOptimize(result.text.data());
    return result.text.size();
}

void run_against_literal(benchmark::State& state, const std::string& text) {
    // The first evaluation builds what later ones reuse; the literal has the
    // template's output length.
    const std::string literal(evaluate_text(text), 'x');
    double template_seconds = 0;
    double literal_seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        evaluate_text(text);
        const auto middle = Clock::now();
        evaluate_text(literal);
        const auto end = Clock::now();
        template_seconds += std::chrono::duration<double>(middle - start).count();
        literal_seconds += std::chrono::duration<double>(end - middle).count();
    }
    state.counters["x_baseline"] = template_seconds / literal_seconds;
    state.counters["output_bytes"] = static_cast<double>(literal.size());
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
