// Input built to be expensive, at two sizes: every benchmark runs the same
// operation on an input of size 1x and on one of size 10x in each iteration,
// and the counter `x_1x` is the time at 10x divided by the time at 1x. Work
// that grows with the input gives about 10; work that grows with its square
// gives about 100. The inputs are those that once took seconds or
// gigabytes: nested TextExpander sections, many "%%" in one cell, many aText
// tags without an end, many aText groups sharing an abbreviation (imported
// up to the most one document may bring, refused beyond, and the expansion
// model built of them), long runs
// of "{" in template text, YAML aliases repeating a list of triggers, and a
// compressed frame that declares far more than it holds.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "expansion/QuillmateExpansionModel.h"
#include "import/QuillmateImportAText.h"
#include "import/QuillmateImportATextMarkers.h"
#include "import/QuillmateImportCSVTextExpander.h"
#include "import/QuillmateImportEspanso.h"
#include "import/QuillmateImportFramework.h"
#include "lang/QuillmateLangFragments.h"
#include "model/QuillmateModelConstruction.h"
#include "model/QuillmateUUIDs.h"
#include "support/Compression.h"
#include "support/ProcessMemory.h"

namespace quillmate::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Runs `operation(input)` on both inputs in every iteration and reports the
// ratio of their times.
void compare_sizes(benchmark::State& state, const std::string& small, const std::string& large,
                   const std::function<std::size_t(const std::string&)>& operation) {
    Clock::duration small_time{};
    Clock::duration large_time{};
    for (auto _ : state) {
        // A refused input ends this benchmark with its reason, never the
        // whole program: the others still print their figures.
        try {
            auto start = Clock::now();
            benchmark::DoNotOptimize(operation(small));
            small_time += Clock::now() - start;
            start = Clock::now();
            benchmark::DoNotOptimize(operation(large));
            large_time += Clock::now() - start;
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
    }
    state.counters["bytes_1x"] = static_cast<double>(small.size());
    state.counters["bytes_10x"] = static_cast<double>(large.size());
    state.counters["x_1x"] = seconds(large_time) / seconds(small_time);
}

// ------------------------------------------------------------- TextExpander

std::string nested_sections(int levels) {
    std::string text = "core";
    for (int level = 0; level < levels; ++level)
        text = "%fillpart%" + text + "%fillpartend%";
    return text;
}

void BM_TextExpanderNestedSections(benchmark::State& state) {
    compare_sizes(state, nested_sections(300), nested_sections(3000),
                  [](const std::string& text) { return internal::translate_te_text(text).size(); });
}
BENCHMARK(BM_TextExpanderNestedSections)->Unit(benchmark::kMillisecond);

std::string percent_cell(std::size_t bytes) {
    std::string text;
    while (text.size() < bytes)
        text += "100%% sure %Y ";
    return text;
}

void BM_TextExpanderPercentSigns(benchmark::State& state) {
    compare_sizes(state, percent_cell(bench_smoke::size(10'000'000)), percent_cell(bench_smoke::size(100'000'000)),
                  [](const std::string& text) { return internal::translate_te_text(text).size(); });
}
BENCHMARK(BM_TextExpanderPercentSigns)->Unit(benchmark::kMillisecond);

// --------------------------------------------------------------------- aText

std::string open_tags(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "<atext type=\"caret\"/> word ";
    return text;
}

void BM_ATextTagsWithoutLongEnd(benchmark::State& state) {
    compare_sizes(state, open_tags(5'000), open_tags(50'000), [](const std::string& text) {
        return internal::translate_atext_json_markers(text).size();
    });
}
BENCHMARK(BM_ATextTagsWithoutLongEnd)->Unit(benchmark::kMillisecond);

// An aText document of `groups` groups, each with one snippet "same"; the
// groups are numbered from `first`, so that documents of one model differ.
std::string atext_groups(int groups, int first = 0) {
    std::string text = "{\"0\":\"aText library\",\"4\":[";
    for (int group = first; group < first + groups; ++group) {
        if (group > first)
            text += ',';
        text += "{\"99\":1,\"2\":\"Group " + std::to_string(group) +
                "\",\"13\":[{\"1\":[\"same\"],\"4\":\"text " + std::to_string(group) + "\"}]}";
    }
    return text + "]}";
}

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern =
            (fs::temp_directory_path() / "quillmate_bench_hostile_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempFolder() {
        std::error_code error;
        fs::remove_all(path, error);
    }
    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream(path / name, std::ios::binary) << content;
        return (path / name).string();
    }
};

// The sets one document may bring at most: the import refuses more.
constexpr int kMostGroupsOfADocument = static_cast<int>(max_import_sets);

// Imports the aText document at `path` into `model`; the rules imported,
// or the import's refusal as an exception.
std::size_t import_groups(QuillmateModel& model, const std::string& path) {
    QuillmateImportTarget target{model, {}};
    const auto result = import_atext_into(target, path, "");
    if (!result)
        throw std::runtime_error(result.error().message);
    return static_cast<std::size_t>(result->total_imported_count);
}

QuillmateModel empty_model() {
    return make_empty_model(generate_uuid(), std::make_shared<string_pool>());
}

// A tenth of the most groups a document may bring, and the most.
void BM_ATextGroupsSharingAnAbbreviation(benchmark::State& state) {
    const TempFolder folder;
    const std::string small_text = atext_groups(bench_smoke::size(kMostGroupsOfADocument / 10));
    const std::string large_text = atext_groups(bench_smoke::size(kMostGroupsOfADocument, 10));
    const std::string small = folder.write("small.json", small_text);
    const std::string large = folder.write("large.json", large_text);
    compare_sizes(state, small, large, [](const std::string& path) {
        QuillmateModel model = empty_model();
        return import_groups(model, path);
    });
    // The inputs are the documents, not their paths.
    state.counters["bytes_1x"] = static_cast<double>(small_text.size());
    state.counters["bytes_10x"] = static_cast<double>(large_text.size());
}
BENCHMARK(BM_ATextGroupsSharingAnAbbreviation)->Unit(benchmark::kMillisecond)->Iterations(bench_smoke::iterations(2));

// What refusing a document of ten times the groups it may bring costs: the
// refusal comes before any set is made.
void BM_ATextTooManyGroupsRefused(benchmark::State& state) {
    const TempFolder folder;
    const std::string text = atext_groups(10 * kMostGroupsOfADocument);
    const std::string path = folder.write("refused.json", text);
    std::size_t refused = 0;
    for (auto _ : state) {
        QuillmateModel model = empty_model();
        QuillmateImportTarget target{model, {}};
        const auto result = import_atext_into(target, path, "");
        if (result) {
            state.SkipWithError("a document of too many groups was imported");
            return;
        }
        ++refused;
        benchmark::DoNotOptimize(model.sets.size());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    state.counters["refused"] = static_cast<double>(refused);
}
BENCHMARK(BM_ATextTooManyGroupsRefused)->Unit(benchmark::kMillisecond)->Iterations(bench_smoke::iterations(2));

// The expansion model of groups sharing an abbreviation, built again as
// after every change: the rules of equal abbreviations conflict with one
// another. The groups come as several documents of the most a document may
// bring.
void BM_ExpansionModelOfGroupsSharingAnAbbreviation(benchmark::State& state) {
    const TempFolder folder;
    const auto imported = [&folder](const std::string& name, int documents) {
        QuillmateModel model = empty_model();
        for (int document = 0; document < documents; ++document) {
            const int groups = bench_smoke::size(kMostGroupsOfADocument, 10);
            const std::string text = atext_groups(groups, document * groups);
            import_groups(model, folder.write(name + std::to_string(document) + ".json", text));
        }
        return model;
    };
    QuillmateModel small = empty_model();
    QuillmateModel large = empty_model();
    try {
        small = imported("small", 2);
        large = imported("large", 20);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    Clock::duration small_time{};
    Clock::duration large_time{};
    std::size_t overridden = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(make_expansion_model(small));
        small_time += Clock::now() - start;
        start = Clock::now();
        const QuillmateExpansionModel built = make_expansion_model(large);
        large_time += Clock::now() - start;
        overridden = internal::make_rule_state_tally(built)[QuillmateRuleState::overridden];
    }
    state.counters["rules_1x"] = static_cast<double>(small.rules.size());
    state.counters["rules_10x"] = static_cast<double>(large.rules.size());
    state.counters["overridden_10x"] = static_cast<double>(overridden);
    state.counters["x_1x"] = seconds(large_time) / seconds(small_time);
}
BENCHMARK(BM_ExpansionModelOfGroupsSharingAnAbbreviation)->Unit(benchmark::kMillisecond)->Iterations(bench_smoke::iterations(3));

// ------------------------------------------------------------ template text

void BM_TemplateRunOfOpeningBraces(benchmark::State& state) {
    compare_sizes(
        state, std::string(7'000, '{'), std::string(70'000, '{'),
        [](const std::string& text) { return internal::fragment_quillmate_lang(text).size(); });
}
BENCHMARK(BM_TemplateRunOfOpeningBraces)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- Espanso

// An anchor of `triggers` triggers, used by `triggers` matches.
std::string aliased_triggers(int triggers) {
    std::string text = "anchors:\n  list: &many [";
    for (int i = 0; i < triggers; ++i)
        text += (i ? ",\":t" : "\":t") + std::to_string(i) + "\"";
    text += "]\nmatches:\n";
    for (int i = 0; i < triggers; ++i)
        text += "  - triggers: *many\n    replace: x\n";
    return text;
}

void BM_EspansoAliasedTriggers(benchmark::State& state) {
    compare_sizes(state, aliased_triggers(100), aliased_triggers(1'000),
                  [](const std::string& text) {
                      try {
                          return internal::parse_espanso_file(text).matches.size();
                      } catch (const std::exception&) {
                          return std::size_t{0};  // refused: aliases repeat too much
                      }
                  });
}
BENCHMARK(BM_EspansoAliasedTriggers)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------- zstd frames

// A frame of a few bytes whose header declares `declared` bytes.
std::string frame_declaring(std::uint64_t declared) {
    std::string frame = std::string("\x28\xB5\x2F\xFD", 4);
    frame.push_back('\xE0');  // single segment, 8-byte content size
    for (int i = 0; i < 8; ++i)
        frame.push_back(static_cast<char>(declared >> (8 * i)));
    frame += std::string("\x19\x00\x00", 3);  // last block, raw, 3 bytes
    return frame + "abc";
}

void BM_ZstdFrameDeclaringTooMuch(benchmark::State& state) {
    const std::uint64_t rss_before = get_peak_rss();
    compare_sizes(state, frame_declaring(20'000'000), frame_declaring(200'000'000),
                  [](const std::string& frame) { return expand_string(frame).size(); });
    state.counters["peak_rss_growth_mb"] =
        static_cast<double>(get_peak_rss() - rss_before) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ZstdFrameDeclaringTooMuch)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillmate::bench

BENCHMARK_MAIN();
