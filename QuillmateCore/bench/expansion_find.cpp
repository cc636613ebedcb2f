// Finding (and, on a hit, performing) the expansion per keystroke while
// "typing" 2,000 characters into a 64- or 256-byte buffer, over 100,000
// literal and 1,000 regular-expression rules. Three regex mixes: the
// generator's patterns (all prefilterable), 20% of them replaced by patterns
// the prefilter gives up on, and one pathological pattern added.
//
// Counters: median and p99 per keystroke in microseconds, and `x_baseline`,
// the median of a naive linear scan of all abbreviations (each tested as a
// suffix of the buffer) divided by the median of the real lookup, both
// measured in the same run, each over the whole typed text; the same with
// every lookup timed right after the scan of its keystroke (`*_after_scan`);
// `clock_us`, the median of two clock reads alone, which every timed
// keystroke pays.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/ModelGenerator.h"
#include "expansion/QuillmateExpansionFind.h"
#include "expansion/QuillmateExpansionModel.h"
#include "expansion/QuillmateExpansionPerform.h"
#include "lang/QuillmateLangEvaluationContext.h"

namespace quillmate::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t literal_rules = 100'000;
constexpr std::size_t rules_per_set = 100;
constexpr std::size_t typed_characters = 2'000;

struct Corpus {
    QuillmateModel model;
    QuillmateExpansionModel expansion_model;
    std::vector<std::string> literal_abbreviations;
    std::string typing;
};

Corpus make_corpus(int mix) {
    ModelGeneratorOptions options;
    const std::size_t literals = bench_smoke::size(literal_rules, rules_per_set);
    options.set_count = (literals + literals / 100) / rules_per_set;
    options.rule_count = options.set_count * rules_per_set;
    options.regex_set_every = 101;
    options.caseless_percent = 10;
    Corpus corpus{generate_model(options, std::make_shared<string_pool>()), {}, {}, {}};
    std::vector<QuillmateRule*> regex_rules;
    for (auto& [uuid, rule] : corpus.model.rules) {
        if (rule_abbreviation_is_literal(rule))
            corpus.literal_abbreviations.push_back(rule.abbreviation);
        else
            regex_rules.push_back(&rule);
    }
    // The rule map's order follows random UUIDs: sorted, the typed text and
    // the suggestion input are the same in every run.
    std::sort(corpus.literal_abbreviations.begin(), corpus.literal_abbreviations.end());
    std::sort(regex_rules.begin(), regex_rules.end(),
              [](const QuillmateRule* a, const QuillmateRule* b) { return a->uuid < b->uuid; });
    if (mix >= 1) {
        // Alternation makes the prefilter give up: these run ICU on every
        // candidate that reaches them.
        for (std::size_t i = 0; i < regex_rules.size(); i += 5)
            regex_rules[i]->abbreviation =
                "(q" + std::to_string(i) + "|z" + std::to_string(i) + ")x\\d";
    }
    if (mix == 2 && !regex_rules.empty())
        regex_rules.front()->abbreviation = "(a+)+b";
    corpus.expansion_model = make_expansion_model(corpus.model);

    // Words, some abbreviations among them, separated by spaces and
    // punctuation; a run of a's and a 'b' now and then for the
    // pathological pattern.
    std::mt19937_64 random(20240305);
    const std::vector<std::string> words = {
        "the",  "quick", "brown", "fox", "aaaaaaaaaaaaaaaaac b", "jumps", "over",
        "lazy", "dog",   "12kg",  "x1"};
    while (corpus.typing.size() < typed_characters) {
        if (random() % 4 == 0)
            corpus.typing +=
                corpus.literal_abbreviations[random() % corpus.literal_abbreviations.size()];
        else
            corpus.typing += words[random() % words.size()];
        corpus.typing += random() % 7 == 0 ? ". " : " ";
    }
    corpus.typing.resize(typed_characters);
    return corpus;
}

Corpus& corpus(int mix) {
    static std::map<int, Corpus> corpora;
    auto found = corpora.find(mix);
    if (found == corpora.end())
        found = corpora.emplace(mix, make_corpus(mix)).first;
    return found->second;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at),
                     values.end());
    return values[at];
}

// The buffer the user has typed into when the text's first `typed` bytes
// are in, cut to whole code points (the generator's texts may hold any).
QuillmateInput typed_buffer(const std::string& typing, std::size_t typed, std::size_t buffer_size) {
    std::size_t begin = typed > buffer_size ? typed - buffer_size : 0;
    while (begin < typed && (static_cast<unsigned char>(typing[begin]) & 0xC0) == 0x80)
        ++begin;
    return typing.substr(begin, typed - begin);
}

// Finds (and on a hit performs) the expansion of one keystroke; the time in
// microseconds.
double time_keystroke(Corpus& data, const QuillmateInput& input, std::size_t& hits) {
    const auto t0 = Clock::now();
    const QuillmateUUID found = find_expansion(data.model, data.expansion_model, input, "");
    if (!found.get().is_nil()) {
        ++hits;
        QuillmateLangEvaluationContext context;
        context.rule_uuid = found;
        context.application_id = "";
        benchmark::DoNotOptimize(perform_expansion(data.model, data.expansion_model, context, input));
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// The naive scan of one keystroke; the time in microseconds.
double time_naive_scan(const Corpus& data, const QuillmateInput& input) {
    const auto t0 = Clock::now();
    std::size_t naive_hits = 0;
    for (const std::string& abbreviation : data.literal_abbreviations)
        naive_hits += input.ends_with(abbreviation);
    benchmark::DoNotOptimize(naive_hits);
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// Each iteration types the text three times over the same keystrokes: once
// through the lookup, once through the naive scan (each pass in its own
// steady state, the figures `median_us` and `x_baseline` compare), and once
// with every lookup timed right after a naive scan of the same keystroke,
// which has pushed the lookup's data and code out of the processor's caches
// (`median_after_scan_us`, `x_after_scan`: a keystroke arriving cold).
void BM_FindAndExpandPerKeystroke(benchmark::State& state) {
    const int mix = static_cast<int>(state.range(0));
    const auto buffer_size = static_cast<std::size_t>(state.range(1));
    Corpus& data = corpus(mix);
    // Each buffer is made right before its keystroke is timed, as a typed
    // buffer has just been written to when it is looked at.
    const auto for_each_buffer = [&](const auto& visit) {
        for (std::size_t typed = 1; typed <= data.typing.size(); ++typed)
            visit(typed_buffer(data.typing, typed, buffer_size));
    };
    std::vector<double> real;
    std::vector<double> naive;
    std::vector<double> real_after_scan;
    std::vector<double> naive_before;
    std::vector<double> clock_only;
    std::size_t hits = 0;
    std::size_t hits_after_scan = 0;
    for (auto _ : state) {
        for_each_buffer([&](const QuillmateInput& input) {
            real.push_back(time_keystroke(data, input, hits));
        });
        for_each_buffer([&](const QuillmateInput& input) {
            naive.push_back(time_naive_scan(data, input));
        });
        for_each_buffer([&](const QuillmateInput& input) {
            naive_before.push_back(time_naive_scan(data, input));
            real_after_scan.push_back(time_keystroke(data, input, hits_after_scan));
            // The two clock reads alone: the floor every timed keystroke pays.
            const auto t0 = Clock::now();
            clock_only.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        });
    }
    const double median = percentile(real, 0.5);
    const double median_after_scan = percentile(real_after_scan, 0.5);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = percentile(real, 0.99);
    state.counters["naive_median_us"] = percentile(naive, 0.5);
    state.counters["x_baseline"] = median > 0 ? percentile(naive, 0.5) / median : 0;
    state.counters["median_after_scan_us"] = median_after_scan;
    state.counters["p99_after_scan_us"] = percentile(real_after_scan, 0.99);
    state.counters["x_after_scan"] =
        median_after_scan > 0 ? percentile(naive_before, 0.5) / median_after_scan : 0;
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["clock_us"] = percentile(clock_only, 0.5);
}

BENCHMARK(BM_FindAndExpandPerKeystroke)
    ->ArgsProduct({{0, 1, 2}, {64, 256}})
    ->ArgNames({"mix", "buffer"})
    ->Iterations(bench_smoke::iterations(1))
    ->Unit(benchmark::kMillisecond);

// Only the lookup, over the same keystrokes, timed in bulk so that no clock
// read is counted: the mean cost of find_expansion per keystroke.
void BM_FindOnly(benchmark::State& state) {
    Corpus& data = corpus(0);
    const auto buffer_size = static_cast<std::size_t>(state.range(0));
    std::vector<QuillmateInput> inputs;
    for (std::size_t typed = 1; typed <= data.typing.size(); ++typed) {
        const char last = data.typing[typed - 1];
        // Arg 1 picks the keystrokes that end a word (a blank or a mark),
        // 0 those inside one, the most common ones.
        const bool ends_word = last == ' ' || last == '.';
        if (ends_word == (state.range(1) != 0))
            inputs.push_back(typed_buffer(data.typing, typed, buffer_size));
    }
    for (auto _ : state) {
        for (const QuillmateInput& input : inputs)
            benchmark::DoNotOptimize(find_expansion(data.model, data.expansion_model, input, ""));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
}
BENCHMARK(BM_FindOnly)
    ->ArgsProduct({{64, 256}, {0, 1}})
    ->ArgNames({"buffer", "word_end"})
    ->Unit(benchmark::kMicrosecond);

void BM_Suggestions(benchmark::State& state) {
    Corpus& data = corpus(0);
    const std::string input =
        data.literal_abbreviations[7].substr(0, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            find_applicable_expansions(data.model, data.expansion_model, input, "", 10));
}
BENCHMARK(BM_Suggestions)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillmate::bench

BENCHMARK_MAIN();
