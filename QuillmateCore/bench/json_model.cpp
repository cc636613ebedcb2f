// Reading and writing a whole model as JSON, against the JSON library's own
// work on the same text: the counter `x_baseline` is the time of the model
// operation divided by the time of the library's plain `parse` (reading) or
// `serialize` (writing) of the same document, both measured in every
// iteration of one run.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "common/ModelGenerator.h"
#include "json/QuillmateJSONReadModel.h"
#include "json/QuillmateJSONWriteModel.h"

namespace quillmate::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Corpus {
    QuillmateModel model;
    std::string text;
};

// One generated model and its JSON text per rule count, made once.
const Corpus& corpus(std::size_t rule_count) {
    static std::map<std::size_t, Corpus> corpora;
    auto found = corpora.find(rule_count);
    if (found == corpora.end()) {
        ModelGeneratorOptions options;
        options.rule_count = rule_count;
        Corpus made{generate_model(options, std::make_shared<string_pool>()), {}};
        made.text = model_to_json_string(made.model, {});
        found = corpora.emplace(rule_count, std::move(made)).first;
    }
    return found->second;
}

// Times `operation` (the benchmark's own time) and `baseline` (paused) in
// every iteration. Their order alternates: whichever runs second finds the
// heap warmed by the first, which at 100 MB is worth more than the work
// itself, so a fixed order would favour one side.
template <typename Operation, typename Baseline>
void run_against_baseline(benchmark::State& state, std::size_t bytes, Operation&& operation,
                          Baseline&& baseline) {
    Clock::duration operation_time{};
    Clock::duration baseline_time{};
    const auto timed_baseline = [&] {
        state.PauseTiming();
        const auto start = Clock::now();
        baseline();
        baseline_time += Clock::now() - start;
        state.ResumeTiming();
    };
    bool baseline_first = false;
    for (auto _ : state) {
        if (baseline_first) {
            timed_baseline();
        }
        const auto start = Clock::now();
        operation();
        operation_time += Clock::now() - start;
        if (!baseline_first) {
            timed_baseline();
        }
        baseline_first = !baseline_first;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["x_baseline"] = std::chrono::duration<double>(operation_time).count() /
                                   std::chrono::duration<double>(baseline_time).count();
    state.counters["json_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void BM_ModelFromJSON(benchmark::State& state) {
    const Corpus& data = corpus(static_cast<std::size_t>(state.range(0)));
    run_against_baseline(
        state, data.text.size(),
        [&] {
            QuillmateFingerPrintMap finger_prints;
            auto model =
                model_from_json_string(data.text, std::make_shared<string_pool>(), finger_prints);
            benchmark::DoNotOptimize(model);
        },
        [&] {
            auto value = boost::json::parse(data.text);
            benchmark::DoNotOptimize(value);
        });
}

void BM_ModelToJSON(benchmark::State& state) {
    const Corpus& data = corpus(static_cast<std::size_t>(state.range(0)));
    const boost::json::value parsed = boost::json::parse(data.text);
    run_against_baseline(
        state, data.text.size(),
        [&] {
            auto text = model_to_json_string(data.model, {});
            benchmark::DoNotOptimize(text);
        },
        [&] {
            auto text = boost::json::serialize(parsed);
            benchmark::DoNotOptimize(text);
        });
}

BENCHMARK(BM_ModelFromJSON)->Arg(bench_smoke::size(10'000))->Arg(bench_smoke::size(100'000))->MinTime(bench_smoke::minTime(4.0))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelToJSON)->Arg(bench_smoke::size(10'000))->Arg(bench_smoke::size(100'000))->MinTime(bench_smoke::minTime(4.0))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmate::bench

BENCHMARK_MAIN();
