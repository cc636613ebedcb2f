// The C++ wrapper's buffer protocol on a stored expansion whose record
// claims a size it cannot hold (1.8 TB for a few hundred bytes, as a damaged
// page leaves it), beside the same read of an honest record: each iteration
// reads both 80 times, call by call in alternation so both see the same
// machine state.
//
// Counters: the median per read in microseconds of each, and `x_baseline`,
// the lying record's median divided by the honest one's. A first buffer
// sized from the claim (megabytes, zero-filled, for every read) shows as a
// ratio far above 1; one bounded by what the record can hold stays near 1.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ScratchCore.h"
#include "quillmate/QuillmateCoreWrapper.h"

namespace quillmate::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int reads_per_iteration = 80;

// A home holding two stored expansions of the same length; one's record
// then claims 1.8 TB. The core is started on it again, as a program start
// finds the damage.
struct LyingRecordHome {
    fs::path root;
    std::string honest;
    std::string lying;

    LyingRecordHome() {
        std::string pattern = (fs::temp_directory_path() / "qm_bench_lying_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root = pattern;
        if (QuillmateCoreWrapper::setQuillmateLocalBaseDir(root.string()) != 0)
            throw std::runtime_error("initialisation failed");
        const auto stored = [](char fill) {
            std::vector<std::uint8_t> bytes(300, static_cast<std::uint8_t>(fill));
            auto sha = QuillmateCoreWrapper::saveBlobData(bytes);
            if (!sha)
                throw std::runtime_error("the expansion was not stored");
            return *sha;
        };
        honest = stored('h');
        lying = stored('l');
        const std::string host = QuillmateCoreWrapper::localHostUUID();
        QuillmateCoreWrapper::shutDownQuillmate();
        const fs::path file = root / "AppData" / "hosts" / host / "sets.qmdb";
        sqlite3* db = nullptr;
        const std::string sql = "UPDATE expansion_blobs SET size = 1800000000000 WHERE sha = X'" +
                                lying.substr(lying.find(':') + 1) + "';";
        const bool patched =
            sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_changes(db) == 1;
        sqlite3_close(db);
        if (!patched)
            throw std::runtime_error("the record was not changed");
        if (QuillmateCoreWrapper::setQuillmateLocalBaseDir(root.string()) != 0)
            throw std::runtime_error("the second start failed");
    }
    ~LyingRecordHome() {
        QuillmateCoreWrapper::shutDownQuillmate();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    LyingRecordHome(const LyingRecordHome&) = delete;
    LyingRecordHome& operator=(const LyingRecordHome&) = delete;
};

void BM_ReadAStoredExpansionWhoseRecordClaims1_8TB(benchmark::State& state) {
    const LyingRecordHome home;
    std::vector<double> lying;
    std::vector<double> honest;
    const auto read = [](const std::string& sha, std::vector<double>& times) {
        const auto start = Clock::now();
        const auto data = QuillmateCoreWrapper::getBlobData(sha);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!data || data->size() != 300)
            throw std::runtime_error("a stored expansion was not served whole");
        benchmark::DoNotOptimize(data->data());
    };
    for (auto _ : state) {
        for (int i = 0; i < reads_per_iteration; ++i) {
            // Alternate which goes first, so neither always finds the
            // other's warm caches.
            if (i % 2 == 0) {
                read(home.lying, lying);
                read(home.honest, honest);
            } else {
                read(home.honest, honest);
                read(home.lying, lying);
            }
        }
    }
    const double lying_median = median(lying);
    const double honest_median = median(honest);
    state.counters["lying_median_us"] = lying_median;
    state.counters["honest_median_us"] = honest_median;
    state.counters["x_baseline"] = honest_median > 0 ? lying_median / honest_median : 0;
}

BENCHMARK(BM_ReadAStoredExpansionWhoseRecordClaims1_8TB)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_smoke::iterations(5));

}  // namespace
}  // namespace quillmate::bench
BENCHMARK_MAIN();
