// The expansion processor on the simulated platform.
//   - plain_200: a plain 200-character expansion without markers. `x_baseline`
//     is the time of the text steps of processing (source, capture groups,
//     line endings, both marker passes) divided by copying the text into a
//     mutable one (target within 5x); `x_pipeline` does the same for the
//     whole pipeline, context preparation and saving included.
//   - typical_mix: dates, {clip}, variables, an assignment, a calculation,
//     /Uppercase and {^} through the whole pipeline; its median time (target
//     under 50 us). The calculation runs through LWExpression and the
//     text function through the include service, as in the application.
//   - linear_100k: 100 KB with 1,000 markers against 10 KB with 100 markers;
//     `x_small` is the ratio of their times (target under 12x).
//   - unmatched_braces / nested_braces: 10,000 braces of each kind
//     (target under 50 ms each).
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <QCoreApplication>

#include <chrono>

#include "common/ExpansionBenchSupport.h"
#include "expansion/ExpansionContext.h"

namespace expansion_bench {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The text steps of processExpansion on a plain rule: no context, no form.
ExpansionText textSteps(ExpansionProcessor& processor, const QString& expansion) {
    ExpansionText source(expansion);
    processor.prepareSourceText(source);
    QStringList placeholders;
    processor.parseExpansion(source, {}, &placeholders, false);
    processor.parseExpansion(source, {}, nullptr, true);
    return source;
}

QString plainText() {
    QString text;
    while (text.size() < 200) {
        text += QStringLiteral("The quick brown fox jumps over the lazy dog. ");
    }
    text.truncate(200);
    return text;
}

void BM_Plain200(benchmark::State& state) {
    const QString text = plainText();
    const ExpansionRule rule = ruleWithExpansion(text);
    ExpansionProcessor processor(rule, QStringLiteral("xab"), fixedMoment());
    double stepsSeconds = 0, copySeconds = 0, pipelineSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const ExpansionText processed = textSteps(processor, text);
        benchmark::DoNotOptimize(processed.string().constData());
        const auto middle = Clock::now();
        QString copy = text;
        copy.detach();
        benchmark::DoNotOptimize(copy.constData());
        const auto end = Clock::now();
        ExpansionProcessor whole(rule, QStringLiteral("xab"), fixedMoment());
        const ExpansionText result = whole.processExpansion();
        benchmark::DoNotOptimize(result.string().constData());
        const auto last = Clock::now();
        stepsSeconds += seconds(start, middle);
        copySeconds += seconds(middle, end);
        pipelineSeconds += seconds(end, last);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["x_baseline"] = stepsSeconds / copySeconds;
    state.counters["x_pipeline"] = pipelineSeconds / copySeconds;
    state.counters["us_steps"] = stepsSeconds / iterations * 1e6;
    state.counters["us_copy"] = copySeconds / iterations * 1e6;
    state.counters["us_pipeline"] = pipelineSeconds / iterations * 1e6;
}
BENCHMARK(BM_Plain200)->Unit(benchmark::kMicrosecond);

void BM_TypicalMix(benchmark::State& state) {
    ExpansionContext::setContextObjectForKey(QStringLiteral("Ann"), QStringLiteral("name"));
    const ExpansionRule rule = ruleWithExpansion(QStringLiteral(
        "Dear {{name}},\nas of {DD}.{MM}.{YYYY} {h024}:{m} ({WW}, {NN}) we owe {{total=12}}"
        "{{#total*1.5:2}} for {/Uppercase invoice}.\n{clip}\nRegards{^}"));
    for (auto _ : state) {
        ExpansionProcessor processor(rule, QStringLiteral("xab"), fixedMoment());
        const ExpansionText result = processor.processExpansion();
        benchmark::DoNotOptimize(result.string().constData());
    }
    QCoreApplication::processEvents();
}
BENCHMARK(BM_TypicalMix)->Unit(benchmark::kMicrosecond)->Repetitions(bench_smoke::repetitions(9))->ReportAggregatesOnly(true);

QString textWithMarkers(int blocks) {
    // 100 characters per block, one marker in each.
    QString text;
    const QString filler(84, QLatin1Char('x'));
    const QString markers[] = {QStringLiteral("{DD}.{MM}.{YY}."), QStringLiteral("{{name}}x{^}xxx"),
                               QStringLiteral("{unknown abc}x."), QStringLiteral("{.esc.}xxxxxxxx")};
    for (int k = 0; k < blocks; ++k) {
        text += markers[k % 4] + QLatin1Char(' ') + filler;
    }
    return text;
}

void BM_Linear100k(benchmark::State& state) {
    ExpansionContext::setContextObjectForKey(QStringLiteral("Ann"), QStringLiteral("name"));
    const QString big = textWithMarkers(1000);
    const QString small = textWithMarkers(100);
    ExpansionProcessor processor(ruleWithExpansion(QString()), QStringLiteral("xab"), fixedMoment());
    double bigSeconds = 0, smallSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(textSteps(processor, big).length());
        const auto middle = Clock::now();
        benchmark::DoNotOptimize(textSteps(processor, small).length());
        const auto end = Clock::now();
        bigSeconds += seconds(start, middle);
        smallSeconds += seconds(middle, end);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["x_small"] = bigSeconds / smallSeconds;
    state.counters["ms_100k"] = bigSeconds / iterations * 1e3;
    state.counters["ms_10k"] = smallSeconds / iterations * 1e3;
}
BENCHMARK(BM_Linear100k)->Unit(benchmark::kMillisecond);

void runHostile(benchmark::State& state, const QString& text) {
    ExpansionProcessor processor(ruleWithExpansion(QString()), QStringLiteral("xab"), fixedMoment());
    for (auto _ : state) {
        benchmark::DoNotOptimize(textSteps(processor, text).length());
    }
}

void BM_UnmatchedBraces(benchmark::State& state) {
    runHostile(state, QString(10000, QLatin1Char('{')) + QStringLiteral("x"));
}
BENCHMARK(BM_UnmatchedBraces)->Unit(benchmark::kMillisecond);

void BM_UnmatchedSingleBraces(benchmark::State& state) {
    runHostile(state, QStringLiteral("{a ").repeated(10000));
}
BENCHMARK(BM_UnmatchedSingleBraces)->Unit(benchmark::kMillisecond);

void BM_NestedBraces(benchmark::State& state) {
    runHostile(state, QString(10000, QLatin1Char('{')) + QString(10000, QLatin1Char('}')));
}
BENCHMARK(BM_NestedBraces)->Unit(benchmark::kMillisecond);

void BM_NestedSingleBraces(benchmark::State& state) {
    runHostile(state, QStringLiteral("{a ").repeated(10000) + QString(10000, QLatin1Char('}')));
}
BENCHMARK(BM_NestedSingleBraces)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace expansion_bench

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    expansion_bench::ExpansionBenchEnvironment environment;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
