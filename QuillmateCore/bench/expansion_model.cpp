// Building the expansion model of 100,000 literal and 1,000 regular-
// expression rules (10% of them caseless, 10% made to conflict with earlier
// ones), with every set in one application and spread over 20, against
// copying the 100,000 literal abbreviations into a vector and std::sort-ing
// them: the counter `x_baseline` is the build's time divided by the
// baseline's, both measured in every iteration of one run.
//
// `x_baseline_cpu` is the same ratio of the processor time the process
// spent (all threads together): the work done, which the load of a shared
// machine disturbs less than the elapsed time.
//
// BM_ExpansionModelUpdate changes one literal rule's abbreviation (to a text
// that conflicts with another rule, and back, in turn) and brings the
// expansion model up to date with update_expansion_model; `x_build` is its
// time divided by the whole build's of the same model in the same run.
//
// BM_ExpansionModelMemory reports the process's resident memory once the
// model and its expansion model are loaded (`rss_MiB`), and what each of the
// two added to it.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <time.h>

#include "common/ModelGenerator.h"
#include "expansion/QuillmateExpansionModel.h"
#include "support/ProcessMemory.h"

namespace quillmate::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Processor time of the whole process, all threads.
std::chrono::duration<double> process_cpu_time() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds{now.tv_sec} + std::chrono::nanoseconds{now.tv_nsec};
}

constexpr std::size_t literal_rules = 100'000;
constexpr std::size_t rules_per_set = 100;

struct Corpus {
    QuillmateModel model;
    std::vector<std::string> literal_abbreviations;
};

ModelGeneratorOptions options_for(std::size_t application_count) {
    ModelGeneratorOptions options;
    // One set in 101 holds regular expressions: 1,000 of 101,000 rules.
    options.set_count = (literal_rules + literal_rules / 100) / rules_per_set;
    options.rule_count = options.set_count * rules_per_set;
    options.regex_set_every = 101;
    options.application_count = application_count;
    options.caseless_percent = 10;
    options.conflict_percent = 10;
    return options;
}

const Corpus& corpus(std::size_t application_count) {
    static std::map<std::size_t, Corpus> corpora;
    auto found = corpora.find(application_count);
    if (found == corpora.end()) {
        Corpus made{generate_model(options_for(application_count), std::make_shared<string_pool>()),
                    {}};
        for (const auto& [uuid, rule] : made.model.rules) {
            if (rule_abbreviation_is_literal(rule))
                made.literal_abbreviations.push_back(rule.abbreviation);
        }
        found = corpora.emplace(application_count, std::move(made)).first;
    }
    return found->second;
}

void BM_ExpansionModelBuild(benchmark::State& state) {
    const Corpus& data = corpus(static_cast<std::size_t>(state.range(0)));
    Clock::duration build_time{};
    Clock::duration baseline_time{};
    std::chrono::duration<double> build_cpu{};
    std::chrono::duration<double> baseline_cpu{};
    std::size_t caches = 0;
    std::size_t overridden = 0;
    bool baseline_first = false;
    const auto baseline = [&] {
        state.PauseTiming();
        const auto cpu_start = process_cpu_time();
        const auto start = Clock::now();
        std::vector<std::string> copy = data.literal_abbreviations;
        std::sort(copy.begin(), copy.end());
        benchmark::DoNotOptimize(copy);
        baseline_time += Clock::now() - start;
        baseline_cpu += process_cpu_time() - cpu_start;
        state.ResumeTiming();
    };
    for (auto _ : state) {
        // Alternate which side runs first, so neither always finds the heap
        // warmed by the other.
        if (baseline_first)
            baseline();
        const auto cpu_start = process_cpu_time();
        const auto start = Clock::now();
        QuillmateExpansionModel built = make_expansion_model(data.model);
        build_time += Clock::now() - start;
        build_cpu += process_cpu_time() - cpu_start;
        benchmark::DoNotOptimize(built);
        caches = built.caches.size();
        overridden = 0;
        for (const QuillmateExpansionCache& cache : built.caches)
            overridden += cache.overriding_rules.size();
        state.PauseTiming();
        { QuillmateExpansionModel released = std::move(built); }
        state.ResumeTiming();
        if (!baseline_first)
            baseline();
        baseline_first = !baseline_first;
    }
    state.counters["x_baseline"] = std::chrono::duration<double>(build_time).count() /
                                   std::chrono::duration<double>(baseline_time).count();
    state.counters["x_baseline_cpu"] = build_cpu.count() / baseline_cpu.count();
    state.counters["caches"] = static_cast<double>(caches);
    state.counters["overridden"] = static_cast<double>(overridden);
    state.counters["rules"] = static_cast<double>(data.model.rules.size());
}

void BM_ExpansionModelUpdate(benchmark::State& state) {
    const Corpus& data = corpus(static_cast<std::size_t>(state.range(0)));
    QuillmateModel model = data.model;
    // A literal rule in an enabled set, and the text of another rule.
    QuillmateUUID changed;
    std::string other_text;
    for (const auto& [uuid, rule] : model.rules) {
        if (!rule_abbreviation_is_literal(rule) || !rule.enabled || rule.deleted)
            continue;
        if (changed.get().is_nil())
            changed = uuid;
        else if (other_text.empty())
            other_text = rule.abbreviation;
        else
            break;
    }
    const std::string own_text = model.rules.at(changed).abbreviation;
    QuillmateModelChange change;
    change.rule_uuids.insert(changed);
    QuillmateExpansionModel expansion_model = make_expansion_model(model);
    Clock::duration update_time{};
    Clock::duration build_time{};
    bool flip = false;
    for (auto _ : state) {
        model.rules.at(changed).abbreviation = flip ? own_text : other_text + " x";
        flip = !flip;
        const auto start = Clock::now();
        expansion_model = update_expansion_model(std::move(expansion_model), model, change);
        update_time += Clock::now() - start;
        benchmark::DoNotOptimize(expansion_model);
        state.PauseTiming();
        const auto build_start = Clock::now();
        QuillmateExpansionModel built = make_expansion_model(model);
        build_time += Clock::now() - build_start;
        benchmark::DoNotOptimize(built);
        { QuillmateExpansionModel released = std::move(built); }
        state.ResumeTiming();
    }
    state.counters["x_build"] = std::chrono::duration<double>(update_time).count() /
                                std::chrono::duration<double>(build_time).count();
}

void BM_ExpansionModelMemory(benchmark::State& state) {
    constexpr double mebibyte = 1024.0 * 1024.0;
    for (auto _ : state) {
        const auto before = static_cast<double>(get_current_rss());
        const Corpus& data = corpus(1);
        const auto with_model = static_cast<double>(get_current_rss());
        const QuillmateExpansionModel built = make_expansion_model(data.model);
        const auto with_both = static_cast<double>(get_current_rss());
        benchmark::DoNotOptimize(built);
        state.counters["rss_MiB"] = with_both / mebibyte;
        state.counters["model_MiB"] = (with_model - before) / mebibyte;
        state.counters["expansion_model_MiB"] = (with_both - with_model) / mebibyte;
    }
}

// First, while the process holds nothing else.
BENCHMARK(BM_ExpansionModelMemory)->Iterations(bench_smoke::iterations(1))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpansionModelBuild)->Arg(1)->Arg(20)->MinTime(bench_smoke::minTime(3.0))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpansionModelUpdate)->Arg(1)->Arg(20)->MinTime(bench_smoke::minTime(1.0))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmate::bench

BENCHMARK_MAIN();
