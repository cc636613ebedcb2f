// Importing a CSV file of 50,000 rows into a model of 100,000 rules, against
// reading the same file with the CSV reader alone: the counter `x_baseline`
// is the import's time divided by the reader's, both measured in every
// iteration of one run. The import runs in memory (no host database), so the
// figure shows the cost of finding, creating and merging the rules; the
// variant with a database adds the write of the new rules and their blobs.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/ModelGenerator.h"
#include "db/QuillmateDBSchema.h"
#include "import/QuillmateImportCSV.h"
#include "support/Compression.h"
#include "support/Csv.h"
#include "support/TextFiles.h"

namespace quillmate::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

struct Corpus {
    fs::path root;
    fs::path csv;
    QuillmateModel model;
    std::size_t rows = 0;

    Corpus(std::size_t rule_count, std::size_t row_count) {
        std::string pattern =
            (fs::temp_directory_path() / "quillmate_bench_import_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        ModelGeneratorOptions options;
        options.rule_count = rule_count;
        options.set_count = rule_count / 100;
        model = generate_model(options, std::make_shared<string_pool>());

        // Abbreviations and expansions of everyday lengths; some quoted
        // fields with a comma or a line break, some with a description.
        csv = root / "rules.csv";
        std::ofstream out(csv, std::ios::binary);
        for (std::size_t row = 0; row < row_count; ++row) {
            out << "qx" << row << ',';
            if (row % 10 == 0) {
                out << "\"Dear customer,\nthank you for order " << row << ".\"";
            } else {
                out << "expansion text number " << row << " with a few more words";
            }
            if (row % 4 == 0)
                out << ",match,whole word,note " << row;
            out << '\n';
        }
        rows = row_count;
    }
    ~Corpus() {
        std::error_code error;
        fs::remove_all(root, error);
    }
};

Corpus& corpus() {
    static Corpus instance(bench_smoke::size(std::size_t{100'000}), bench_smoke::size(std::size_t{50'000}));
    return instance;
}

std::size_t read_with_csv_reader(const fs::path& path) {
    internal::CsvFormat format;
    format.delimiters = {',', ';'};
    format.header_row = internal::kCsvNoHeaderRow;
    const auto table = internal::read_csv(read_text_file_as_utf8(path), format);
    return table ? table->row_count() : 0;
}

void BM_ImportCsvIntoModel(benchmark::State& state) {
    Corpus& data = corpus();
    const bool with_database = state.range(0) != 0;
    Clock::duration operation_time{};
    Clock::duration baseline_time{};
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QuillmateModel model = data.model;
        fs::path database_dir;
        if (with_database) {
            database_dir = data.root / ("db" + std::to_string(round++));
            fs::create_directories(database_dir);
            setup_database_schema(create_empty_database(database_dir), false);
        }
        QuillmateImportTarget target{model, database_dir};
        const auto baseline_start = Clock::now();
        benchmark::DoNotOptimize(read_with_csv_reader(data.csv));
        baseline_time += Clock::now() - baseline_start;
        state.ResumeTiming();

        const auto start = Clock::now();
        const auto result = import_csv_into(target, data.csv.string(), "");
        operation_time += Clock::now() - start;

        state.PauseTiming();
        if (!result || result->total_imported_count != static_cast<std::int32_t>(data.rows)) {
            state.SkipWithError("import failed");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(data.rows);
    state.counters["model_rules"] = static_cast<double>(data.model.rules.size());
    state.counters["x_baseline"] = seconds(operation_time) / seconds(baseline_time);
}

BENCHMARK(BM_ImportCsvIntoModel)
    ->ArgName("database")
    ->Arg(0)
    ->Iterations(bench_smoke::iterations(3))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCsvIntoModel)
    ->ArgName("database")
    ->Arg(1)
    ->Iterations(bench_smoke::iterations(1))
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmate::bench

BENCHMARK_MAIN();
