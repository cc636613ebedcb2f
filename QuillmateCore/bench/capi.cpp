// What the C interface adds to a find-and-expand: the same typed inputs
// (hits and misses) over 100,000 rules, once through the exported
// find_and_expand_abbreviation and once through the core's own function,
// timed call by call in alternation so both see the same machine state.
//
// Counters: the median per call in microseconds of each path, and
// `x_baseline`, the exported median divided by the internal one (the
// interface's cost; 1.10 would be 10% more).
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "common/ModelGenerator.h"
#include "context/QuillmateContext.h"
#include "context/QuillmateContextExpansion.h"
#include "context/QuillmateContextInit.h"
#include "context/QuillmateContextLoad.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateModelMerge.h"
#include "quillmate/quillmate.h"

namespace quillmate::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t rule_count = 100'000;
constexpr std::size_t input_count = 2'000;
constexpr std::string_view application = "bench";

struct Corpus {
    std::filesystem::path base;
    std::vector<std::string> hits;
    std::vector<std::string> misses;

    Corpus() = default;
    Corpus(Corpus&&) = default;
    // The core context was built first, so it is still there.
    ~Corpus() {
        if (base.empty())
            return;
        shut_down_quillmate();
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
    }
};

// Initialises the core on a private temporary folder and puts the generated
// model in place of the empty one, as demo mode does with its own.
Corpus make_corpus() {
    Corpus corpus;
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-bench-XXXXXX").string();
    corpus.base = ::mkdtemp(pattern.data());
    set_log_level("off", "off");
    if (set_quillmate_base_dirs_without_synced_dirs(corpus.base.c_str()) != 0)
        std::abort();
    set_log_level("off", "off");
    auto& context = internal::current_context();
    ModelGeneratorOptions options;
    options.set_count = rule_count / 100;
    options.rule_count = rule_count;
    options.regex_set_every = 101;
    // In the context's own pool: the union copies the records' texts as
    // views, which must outlive this function.
    QuillmateModel generated = generate_model(options, context.string_pool);
    {
        const std::lock_guard lock(context.mutex);
        context.model =
            model_union(make_empty_model(context.host_uuid, context.string_pool), generated);
        // Built here, outside the timed calls, as the first lookup would.
        internal::update_context_expansion_model(context);
        internal::context_expansion_model(context);
    }

    // Hits: abbreviations typed after a word, with a word break after them
    // when the rule waits for one. Misses: words no rule ends.
    std::mt19937_64 random(20240305);
    std::vector<std::string> abbreviations;
    for (const auto& [uuid, rule] : context.model.rules) {
        if (!rule.deleted)
            abbreviations.push_back(rule.abbreviation);
    }
    std::sort(abbreviations.begin(), abbreviations.end());
    while (corpus.hits.size() < input_count / 2 && !abbreviations.empty()) {
        const std::string& abbreviation = abbreviations[random() % abbreviations.size()];
        for (const std::string& typed : {"see " + abbreviation, "see " + abbreviation + " "}) {
            if (find_and_expand_abbreviation(typed, QuillmateApplicationID(application), true)
                    .performed) {
                corpus.hits.push_back(typed);
                break;
            }
        }
    }
    const std::vector<std::string> words = {"the", "quick", "brown", "fox", "jumps", "over"};
    while (corpus.misses.size() < input_count / 2) {
        std::string typed = words[random() % words.size()] + " " + words[random() % words.size()];
        if (!find_and_expand_abbreviation(typed, QuillmateApplicationID(application), true)
                 .performed)
            corpus.misses.push_back(typed);
    }
    return corpus;
}

Corpus& corpus() {
    static Corpus instance = make_corpus();
    return instance;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

void BM_FindAndExpandThroughTheInterface(benchmark::State& state) {
    const bool hits = state.range(0) == 1;
    const std::vector<std::string>& inputs = hits ? corpus().hits : corpus().misses;
    std::vector<char> buffer(102400);
    char rule[40];
    char mime[256];
    char context_uuid[40];
    std::size_t counts[5];
    std::vector<double> exported;
    std::vector<double> internal;
    for (auto _ : state) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::string& typed = inputs[i];
            auto call_exported = [&] {
                const auto start = Clock::now();
                const std::size_t size = ::find_and_expand_abbreviation(
                    typed.c_str(), application.data(), buffer.data(), buffer.size(), rule, mime,
                    context_uuid, &counts[0], &counts[1], &counts[2], &counts[3], &counts[4]);
                benchmark::DoNotOptimize(size);
                exported.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            };
            auto call_internal = [&] {
                const auto start = Clock::now();
                auto result = quillmate::find_and_expand_abbreviation(
                    typed, QuillmateApplicationID(application), false);
                benchmark::DoNotOptimize(result);
                internal.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            };
            // Alternate which path goes first, so neither always finds the
            // other's warm caches.
            if (i % 2 == 0) {
                call_exported();
                call_internal();
            } else {
                call_internal();
                call_exported();
            }
        }
    }
    const double exported_median = median(exported);
    const double internal_median = median(internal);
    state.counters["exported_median_us"] = exported_median;
    state.counters["internal_median_us"] = internal_median;
    state.counters["x_baseline"] = internal_median > 0 ? exported_median / internal_median : 0;
    state.counters["inputs"] = static_cast<double>(inputs.size());
}

BENCHMARK(BM_FindAndExpandThroughTheInterface)
    ->ArgName("hits")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_smoke::iterations(3));

}  // namespace
}  // namespace quillmate::bench
BENCHMARK_MAIN();
