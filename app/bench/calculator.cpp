// 100,000 calculator evaluations of typical texts (arithmetic, grouped and
// hexadecimal numbers, a function with two arguments, degrees, a variable),
// against strtod reading the same numbers: the baseline is what reading the
// numbers alone costs, the rest is the grammar, the object and its result
// text.
//
// Counters: `calc_ms` per 100,000 evaluations (each object made, given a
// variable, evaluated and its result text read), `baseline_ms` for strtod on
// the numbers of the same texts; `x_baseline` is their ratio (target: under
// 20).
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"


#include <cstdlib>
#include <vector>

#include "common/BenchTiming.h"
#include "expansion/LWExpression.h"

namespace {

using namespace bench_rules;

constexpr int evaluationsPerPass = 100000;

struct TypicalText {
    QString text;
    std::vector<const char*> numbers;  // as strtod reads them
};

std::vector<TypicalText> typicalTexts() {
    return {
        {QStringLiteral("3*4+1"), {"3", "4", "1"}},
        {QStringLiteral("1,000.5*2"), {"1000.5", "2"}},
        {QStringLiteral("sqrt(16)+2^3"), {"16", "2", "3"}},
        {QStringLiteral("(1.5 + 2.25) * 4 / 3"), {"1.5", "2.25", "4", "3"}},
        {QStringLiteral("round(1234.5678; 2)"), {"1234.5678", "2"}},
        {QStringLiteral("$FF + 0x10"), {"0xFF", "0x10"}},
        {QStringLiteral("sin(90°)"), {"90"}},
        {QStringLiteral("total * 1.077"), {"1.077"}},
    };
}

void BM_Calculator(benchmark::State& state) {
    const std::vector<TypicalText> texts = typicalTexts();
    const LWExpression::Variables variables{{QStringLiteral("total"), 250.0}};
    std::vector<double> passes;
    std::vector<double> baselines;
    double sum = 0.0;
    for (auto _ : state) {
        std::int64_t start = nowNanoseconds();
        qsizetype length = 0;
        for (int i = 0; i < evaluationsPerPass; ++i) {
            LWExpression expression(texts[static_cast<std::size_t>(i) % texts.size()].text);
            expression.setVariables(variables);
            sum += expression.result();
            length += expression.resultString().size();
        }
        passes.push_back(static_cast<double>(nowNanoseconds() - start));
        benchmark::DoNotOptimize(length);

        start = nowNanoseconds();
        for (int i = 0; i < evaluationsPerPass; ++i) {
            for (const char* number : texts[static_cast<std::size_t>(i) % texts.size()].numbers) {
                sum += std::strtod(number, nullptr);
            }
        }
        baselines.push_back(static_cast<double>(nowNanoseconds() - start));
    }
    benchmark::DoNotOptimize(sum);
    const double pass = median(passes);
    const double baseline = median(baselines);
    state.counters["calc_ms"] = pass / 1e6;
    state.counters["baseline_ms"] = baseline / 1e6;
    state.counters["x_baseline"] = pass / baseline;
}
BENCHMARK(BM_Calculator)->Iterations(bench_smoke::iterations(15))->Unit(benchmark::kMillisecond);

}  // namespace
