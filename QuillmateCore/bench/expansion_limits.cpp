// What one lookup may cost when rules or typed text are hostile: the
// regular-expression rules that once made a lookup take seconds, finding at
// the end of a very long typed text, and suggestions for one.
//
// Every benchmark times the hostile call and its baseline side by side in
// the same run (medians over the iterations) and prints:
// - `ms`: the hostile call, `baseline_ms`: the baseline, `x_baseline`: their
//   ratio;
// - the baselines: the same lookup with the regular-expression rules removed
//   (BM_RegexLookup, BM_NestedEvaluation), the same call on 64 characters
//   (BM_FindLongInput), the same call on a tenth of the input
//   (BM_SuggestionsLongInput).
// A lookup whose rule ran out of time marks it invalid after three lookups:
// every iteration builds a fresh expansion model (not timed), so that each
// timed lookup meets the rule as a first lookup does.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "expansion/QuillmateExpansionCaches.h"
#include "expansion/QuillmateExpansionFacade.h"
#include "expansion/QuillmateExpansionFind.h"
#include "expansion/QuillmateExpansionModel.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateUUIDs.h"
#include "support/Compression.h"
#include "support/Digest.h"

namespace quillmate::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Rules {
    QuillmateModel model;
    QuillmateUUID set;
    long long clock = 1'700'000'000'000'000;

    Rules() {
        model.string_pool = std::make_shared<string_pool>();
        model.host_uuid = generate_uuid();
        QuillmateSet record;
        record.uuid = generate_uuid();
        record.host_uuid = model.host_uuid;
        record.name = model.string_pool->insert("bench");
        record.rank = 1;
        record.case_option = QuillmateRuleCaseOption::case_match;
        record.expand_option = QuillmateRuleExpandOption::expand_on_match;
        record.applications.insert_or_assign("*", true);
        set = record.uuid;
        model.sets.emplace(record.uuid, std::move(record));
    }

    void add(const std::string& abbreviation, bool regex, double rank,
             const std::string& expansion = "x",
             QuillmateRuleExpandOption expand = QuillmateRuleExpandOption::expand_on_match) {
        QuillmateRule rule;
        rule.uuid = generate_uuid();
        rule.timestamp = TimeStamp{std::chrono::microseconds{++clock}};
        rule.base_timestamp = rule.timestamp;
        rule.abbreviation = abbreviation;
        rule.abbreviation_is_regex = regex;
        rule.rank = rank;
        rule.expand_option = expand;
        rule.expansion_type = QuillmateExpansionType::text_plain;
        rule.extras.set_placement(intern_rule_placement(std::nullopt, model.host_uuid, set));
        rule.expansion_sha = internal::sha256(expansion);
        model.expansions.try_emplace(rule.expansion_sha,
                                     QuillmateExpansion{compress_string(expansion)});
        model.rules.emplace(rule.uuid, std::move(rule));
    }
};

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

double elapsed_ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

void report(benchmark::State& state, const std::vector<double>& hostile,
            const std::vector<double>& baseline) {
    const double ms = median(hostile);
    const double base = median(baseline);
    state.counters["ms"] = ms;
    state.counters["max_ms"] = hostile.empty() ? 0 : *std::max_element(hostile.begin(), hostile.end());
    state.counters["baseline_ms"] = base;
    state.counters["x_baseline"] = base > 0 ? ms / base : 0;
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

std::string many_wildcards() {
    return repeated(".*", 597) + "[#@]";
}

// The reproductions of runaway regex work in one lookup, each with a literal
// rule beside it:
// 0: (\d+)kg on "- " x 1000 and 800 digits (2.8 KB);
// 1: (\d+)kg on "- " x 100 and 1000 digits (1.2 KB);
// 2: 597 wildcards on a 51-byte text.
void BM_RegexLookup(benchmark::State& state) {
    const auto reproduction = state.range(0);
    std::string pattern = R"((\d+)kg)";
    std::string input;
    if (reproduction == 0) {
        input = repeated("- ", 1000) + std::string(800, '7');
    } else if (reproduction == 1) {
        input = repeated("- ", 100) + std::string(1000, '7');
    } else {
        pattern = many_wildcards();
        input = "a text of fifty-one bytes, as typed by somebody ok.";
    }
    Rules with_regex;
    with_regex.add("sig", false, 1);
    with_regex.add(pattern, true, 0);
    Rules without_regex;
    without_regex.add("sig", false, 1);
    QuillmateExpansionModel plain = make_expansion_model(without_regex.model);

    std::vector<double> hostile;
    std::vector<double> baseline;
    for (auto _ : state) {
        state.PauseTiming();
        QuillmateExpansionModel fresh = make_expansion_model(with_regex.model);
        state.ResumeTiming();
        auto start = Clock::now();
        benchmark::DoNotOptimize(find_expansion(with_regex.model, fresh, input, "app"));
        hostile.push_back(elapsed_ms(start));
        start = Clock::now();
        benchmark::DoNotOptimize(find_expansion(without_regex.model, plain, input, "app"));
        baseline.push_back(elapsed_ms(start));
    }
    report(state, hostile, baseline);
}
BENCHMARK(BM_RegexLookup)
    ->DenseRange(0, 2)
    ->ArgName("reproduction")
    ->Iterations(bench_smoke::iterations(20))
    ->Unit(benchmark::kMillisecond);

// An evaluation of 1.1 KB and 2.7 KB of nested abbreviations (a literal rule
// each) with a runaway regex rule and (\d+)kg ranked before it, so that
// every nested lookup runs them.
void BM_NestedEvaluation(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const std::string marker = "{\"nq\"} ";
    const std::string text = repeated(marker, bytes / marker.size());
    Rules with_regex;
    with_regex.add("nq", false, 2, "N", QuillmateRuleExpandOption::expand_at_word_break);
    with_regex.add(many_wildcards(), true, 0);
    with_regex.add(R"((\d+)kg)", true, 1);
    Rules without_regex;
    without_regex.add("nq", false, 2, "N", QuillmateRuleExpandOption::expand_at_word_break);

    const auto evaluate = [&text](Rules& rules, QuillmateExpansionModel& expansion_model) {
        QuillmateExpansionCaches caches;
        QuillmateExpansionEnvironment environment;
        environment.initialized = true;
        environment.model = &rules.model;
        environment.expansion_model = &expansion_model;
        environment.evaluation_contexts = &caches.evaluation_contexts;
        QuillmateExpansionEngine engine(std::move(environment));
        const auto start = Clock::now();
        benchmark::DoNotOptimize(engine.evaluate(text, "app", "", true));
        return elapsed_ms(start);
    };
    std::vector<double> hostile;
    std::vector<double> baseline;
    for (auto _ : state) {
        QuillmateExpansionModel fresh = make_expansion_model(with_regex.model);
        QuillmateExpansionModel plain = make_expansion_model(without_regex.model);
        hostile.push_back(evaluate(with_regex, fresh));
        baseline.push_back(evaluate(without_regex, plain));
    }
    report(state, hostile, baseline);
}
BENCHMARK(BM_NestedEvaluation)
    ->Arg(bench_smoke::size(1100))
    ->Arg(bench_smoke::size(2700))
    ->ArgName("bytes")
    ->Iterations(bench_smoke::iterations(10))
    ->Unit(benchmark::kMillisecond);

// Finding with one rule the prefilter cannot screen, at the end of 200,000
// characters, against the same call on 64:
// 0: (a+)+b on "a a a ..."; 1: (a+)+b on spaces; 2: (foo|bar) on spaces.
// The cache's memory of earlier answers is emptied before each call.
void BM_FindLongInput(benchmark::State& state) {
    const auto variant = state.range(0);
    const std::string pattern = variant == 2 ? "(foo|bar)" : "(a+)+b";
    const std::string piece = variant == 0 ? "a " : " ";
    Rules rules;
    rules.add("sig", false, 1);
    rules.add(pattern, true, 0);
    QuillmateExpansionModel expansion_model = make_expansion_model(rules.model);
    const std::string long_input = repeated(piece, 200'000 / piece.size());
    const std::string short_input = repeated(piece, 64 / piece.size());
    const auto time_find = [&](const std::string& input) {
        for (QuillmateExpansionCache& cache : expansion_model.caches)
            cache.regex_lookup_memo.clear();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(find_expansion(rules.model, expansion_model, input, "app"));
        return elapsed_ms(start);
    };
    std::vector<double> hostile;
    std::vector<double> baseline;
    for (auto _ : state) {
        hostile.push_back(time_find(long_input));
        baseline.push_back(time_find(short_input));
    }
    report(state, hostile, baseline);
}
BENCHMARK(BM_FindLongInput)
    ->DenseRange(0, 2)
    ->ArgName("variant")
    ->Iterations(bench_smoke::iterations(20))
    ->Unit(benchmark::kMillisecond);

// Suggestions at the end of 64 KB of words against the same call on 6.4 KB
// (1x and 10x), with literal rules and a regex rule the prefilter cannot
// screen.
void BM_SuggestionsLongInput(benchmark::State& state) {
    Rules rules;
    for (int i = 0; i < 100; ++i)
        rules.add("sig" + std::to_string(i), false, i);
    rules.add("(foo|bar)x", true, 0);
    QuillmateExpansionModel expansion_model = make_expansion_model(rules.model);
    const std::string words = "the quick brown fox jumps over the lazy dog; ";
    const std::string small = repeated(words, 6'400 / words.size()) + "si";
    const std::string large = repeated(words, 64'000 / words.size()) + "si";
    const auto time_suggestions = [&](const std::string& input) {
        for (QuillmateExpansionCache& cache : expansion_model.caches)
            cache.regex_lookup_memo.clear();
        const auto start = Clock::now();
        benchmark::DoNotOptimize(
            find_applicable_expansions(rules.model, expansion_model, input, "app", 10));
        return elapsed_ms(start);
    };
    std::vector<double> hostile;
    std::vector<double> baseline;
    for (auto _ : state) {
        hostile.push_back(time_suggestions(large));
        baseline.push_back(time_suggestions(small));
    }
    report(state, hostile, baseline);
}
BENCHMARK(BM_SuggestionsLongInput)->Iterations(bench_smoke::iterations(20))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmate::bench

BENCHMARK_MAIN();
