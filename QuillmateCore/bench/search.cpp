// Searching a library of 100,000 rules whose ~300-byte expansions live in a
// database (not in the model's memory), as a client does it: create the
// search, then read its hits as JSON. Every benchmark reports the median of
// its iterations (`median_ms`); the time Google Benchmark prints is the
// mean.
//   - quick search, warm: the search expansion cache already holds every
//     expansion; one word, three words, a quoted phrase, both fuzzy
//     switches, a keyword with a word; the one-word case also reports
//     `x_substring`, its median divided by the median of a plain
//     case-insensitive substring scan of all decompressed expansion texts
//     for the same word, measured in the same iterations;
//   - quick search, cold: the cache is emptied before each query, so every
//     expansion is read from the database again;
//   - quick search on a library whose compressed expansions exceed the
//     64 MiB cache: each query re-reads only what the cache could not keep;
//   - regular search with an empty text (every rule matches).
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/uuid/uuid_io.hpp>

#include "common/ModelGenerator.h"
#include "common/ScratchCore.h"
#include "db/QuillmateDBModel.h"
#include "db/QuillmateDBSchema.h"
#include "search/QuillmateSearch.h"
#include "support/Compression.h"

namespace quillmate::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class Scratch {
  public:
    Scratch() {
        std::string pattern =
            (fs::temp_directory_path() / "quillmate_bench_search_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root_ = pattern;
    }
    ~Scratch() {
        std::error_code error;
        fs::remove_all(root_, error);
    }
    fs::path folder(std::string_view name) {
        const fs::path dir = root_ / name;
        fs::create_directories(dir);
        return dir;
    }

  private:
    fs::path root_;
};

Scratch& scratch() {
    static Scratch instance;
    return instance;
}

struct Library {
    // Loaded from its database, with the expansion data dropped from memory
    // so that the search reads it through its own cache.
    QuillmateModel model;
    // Every live text expansion, decompressed: the baseline's corpus.
    std::vector<std::string> texts;
    std::size_t compressed_bytes = 0;
    std::string keyword;
};

Library make_library(std::string_view name, std::size_t expansion_length) {
    ModelGeneratorOptions options;
    options.rule_count = 100'000;
    options.set_count = 100;
    options.fixed_expansion_length = expansion_length;
    options.html_percent = 0;
    options.picture_percent = 0;
    options.keyword_percent = 10;
    const QuillmateModel generated = generate_model(options, std::make_shared<string_pool>());

    Library library;
    for (const auto& [uuid, rule] : generated.rules) {
        if (!rule.deleted && rule_expansion_is_text(rule)) {
            library.texts.push_back(
                expand_string(generated.expansions.at(rule.expansion_sha).data));
        }
    }
    for (const auto& [sha, expansion] : generated.expansions) {
        library.compressed_bytes += expansion.data.size();
    }
    for (const auto& [uuid, set] : generated.sets) {
        if (!set.keywords.empty()) {
            library.keyword = std::string(set.keywords.front());
            break;
        }
    }

    const fs::path dir = scratch().folder(name);
    if (!save_model_to_database(generated,
                                setup_database_schema(create_empty_database(dir), false))) {
        throw std::runtime_error("saving the library failed");
    }
    const db_handle db = open_database(dir, true);
    QuillmateModel empty;
    empty.string_pool = std::make_shared<string_pool>();
    auto loaded =
        load_model_update_from_database(db, empty, expansion_preload_option::preload_256_bytes);
    if (!loaded) {
        throw std::runtime_error("loading the library failed");
    }
    library.model = std::move(*loaded);
    library.model.expansions.clear();
    return library;
}

const Library& small_library() {
    static const Library library = make_library("small", 300);
    return library;
}

const Library& large_library() {
    static const Library library = make_library("large", 3000);
    return library;
}

std::string uuid_text(const QuillmateUUID& uuid) {
    return boost::uuids::to_string(uuid.get());
}

// One search as a client runs it; returns the number of hits read.
std::size_t run_query(const QuillmateModel& model, std::string_view text,
                      std::string_view options) {
    const auto uuid = create_search_context(model, text, options);
    if (!uuid) {
        throw std::runtime_error(uuid.error().message);
    }
    const std::string json = get_search_result(uuid_text(*uuid), "");
    return static_cast<std::size_t>(std::count(json.begin(), json.end(), '{'));
}

// Texts that contain the word, ASCII letters compared without case.
std::size_t substring_scan(const std::vector<std::string>& texts, const char* word) {
    std::size_t found = 0;
    for (const std::string& text : texts) {
        if (::strcasestr(text.c_str(), word) != nullptr) {
            ++found;
        }
    }
    return found;
}

constexpr std::string_view quick = R"({"kind":"quick"})";
constexpr std::string_view quick_fuzzy =
    R"({"kind":"quick","options":["fuzzy_abbreviation","fuzzy_expansion"]})";

void quick_search_benchmark(benchmark::State& state, const Library& library, std::string_view text,
                            std::string_view options, bool cold, bool with_baseline) {
    clear_search_contexts();
    // One untimed query fills the cache for the warm cases.
    std::size_t hits = run_query(library.model, text, options);
    std::vector<double> times;
    std::vector<double> baseline_times;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            clear_search_contexts();
            state.ResumeTiming();
        }
        const auto start = Clock::now();
        hits = run_query(library.model, text, options);
        times.push_back(milliseconds(Clock::now() - start));
        if (with_baseline) {
            state.PauseTiming();
            const auto baseline_start = Clock::now();
            benchmark::DoNotOptimize(substring_scan(library.texts, std::string(text).c_str()));
            baseline_times.push_back(milliseconds(Clock::now() - baseline_start));
            state.ResumeTiming();
        }
    }
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["median_ms"] = median(times);
    state.counters["library_mib"] = static_cast<double>(library.compressed_bytes) / 1048576.0;
    const auto [entries, bytes] = internal::search_expansion_cache_size();
    state.counters["cache_mib"] = static_cast<double>(bytes) / 1048576.0;
    state.counters["cache_entries"] = static_cast<double>(entries);
    if (with_baseline) {
        state.counters["substring_ms"] = median(baseline_times);
        state.counters["x_substring"] = median(times) / median(baseline_times);
    }
}

void BM_QuickOneWordWarm(benchmark::State& state) {
    quick_search_benchmark(state, small_library(), "meet", quick, false, true);
}
void BM_QuickOneWordCold(benchmark::State& state) {
    quick_search_benchmark(state, small_library(), "meet", quick, true, false);
}
void BM_QuickThreeWordsWarm(benchmark::State& state) {
    quick_search_benchmark(state, small_library(), "meet cal bac", quick, false, false);
}
void BM_QuickThreeWordsCold(benchmark::State& state) {
    quick_search_benchmark(state, small_library(), "meet cal bac", quick, true, false);
}
void BM_QuickPhraseWarm(benchmark::State& state) {
    quick_search_benchmark(state, small_library(), R"("thank you")", quick, false, false);
}
void BM_QuickFuzzyWarm(benchmark::State& state) {
    quick_search_benchmark(state, small_library(), "meet cal", quick_fuzzy, false, false);
}
void BM_QuickKeywordWarm(benchmark::State& state) {
    const Library& library = small_library();
    quick_search_benchmark(state, library, library.keyword + " meet", quick, false, false);
}
void BM_QuickOneWordAbove64MiB(benchmark::State& state) {
    quick_search_benchmark(state, large_library(), "meet", quick, false, true);
}

void BM_RegularSearchEmptyText(benchmark::State& state) {
    const Library& library = small_library();
    clear_search_contexts();
    run_query(library.model, "", "");
    std::vector<double> times;
    std::size_t rules = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto uuid = create_search_context(library.model, "", "");
        times.push_back(milliseconds(Clock::now() - start));
        state.PauseTiming();
        if (!uuid) {
            state.SkipWithError("search failed");
            break;
        }
        rules = regular_search_result_model(*uuid)->rules.size();
        state.ResumeTiming();
    }
    state.counters["rules"] = static_cast<double>(rules);
    state.counters["median_ms"] = median(times);
}

BENCHMARK(BM_QuickOneWordWarm)->Iterations(bench_smoke::iterations(21))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuickOneWordCold)->Iterations(bench_smoke::iterations(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuickThreeWordsWarm)->Iterations(bench_smoke::iterations(21))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuickThreeWordsCold)->Iterations(bench_smoke::iterations(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuickPhraseWarm)->Iterations(bench_smoke::iterations(21))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuickFuzzyWarm)->Iterations(bench_smoke::iterations(11))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuickKeywordWarm)->Iterations(bench_smoke::iterations(21))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuickOneWordAbove64MiB)->Iterations(bench_smoke::iterations(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegularSearchEmptyText)->Iterations(bench_smoke::iterations(5))->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmate::bench

BENCHMARK_MAIN();
