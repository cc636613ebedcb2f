// The start's page read alone: the rules of 100,000 stored rules, in 1 set
// and in 10 sets of 10,000, read into rule objects as the program reads them
// at its start (`QMCore::fetchRulesOfSets`: pages of 500 on the page
// readers), against the core writing the same pages' text on as many threads
// without a rule made (what the readers cannot do without). Counters:
// `median_ms` of the read, `text_median_ms` of the text alone, `x_baseline`
// their ratio, `cpu_ms_per_read` the processor time of the whole process per
// read (all readers), and `rules`. One argument per process gives the
// cleanest figure (--benchmark_filter=BM_RulePageRead/1/ and /10/).
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <QCoreApplication>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <quillmate/QuillmateCoreWrapper.h>

#include "common/BenchTiming.h"
#include "common/CoreFacadeSetListStore.h"
#include "common/RuleGenerator.h"
#include "foundation/system/AllocatorTuning.h"
#include "model/AbbreviationSet.h"
#include "model/storage/QMCore.h"

namespace {

using bench_rules::median;
using bench_rules::nowNanoseconds;
using Wrapper = quillmate::QuillmateCoreWrapper;

// As the program reads: pages of 500 on four readers.
constexpr int kPageSize = 500;
constexpr unsigned kReaders = 4;

double processCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Every page of every set written by the core into a buffer per reader, as
// the readers ask for them; answers the bytes written.
std::size_t writeEveryPageText(const std::vector<std::string>& uuids) {
    struct Page {
        const std::string* uuid;
        int from;
        int to;
    };
    std::vector<Page> pages;
    for (const std::string& uuid : uuids) {
        const int count = Wrapper::countOfRulesInSetIncludeDeleted(uuid, false);
        for (int from = 0; from < count; from += kPageSize) {
            pages.push_back({&uuid, from, std::min(count, from + kPageSize)});
        }
    }
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> bytes{0};
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < kReaders; ++i) {
        threads.emplace_back([&] {
            std::vector<char> buffer(static_cast<std::size_t>(kPageSize) * Wrapper::bufferSizePerRule);
            for (std::size_t index = next++; index < pages.size(); index = next++) {
                const Page& page = pages[index];
                std::size_t needed = 0;
                while ((needed = get_all_quillmate_set_rules_compact(
                            page.uuid->c_str(), false, page.from, page.to, buffer.data(),
                            buffer.size())) > buffer.size()) {
                    buffer.resize(needed);
                }
                bytes += needed;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return bytes;
}

void BM_RulePageRead(benchmark::State& state) {
    bench_rules::installBenchServices();
    const int setCount = static_cast<int>(state.range(0));
    bench_setlist::ScratchCore core;
    const std::vector<std::string> uuids =
        core.ready() ? core.seed(setCount, 100000 / setCount) : std::vector<std::string>();
    if (uuids.empty()) {
        state.SkipWithError("the core could not be set up");
        return;
    }
    std::vector<AbbreviationSetPtr> sets;
    QList<AbbreviationSet*> raw;
    for (const std::string& uuid : uuids) {
        sets.push_back(std::make_shared<AbbreviationSet>());
        sets.back()->setUuid(QString::fromStdString(uuid));
        raw.append(sets.back().get());
    }
    // The core's first listing of a set builds its own caches: not measured.
    benchmark::DoNotOptimize(writeEveryPageText(uuids));
    std::vector<double> reads;
    std::vector<double> texts;
    std::vector<double> cpu;
    std::size_t rules = 0;
    for (auto _ : state) {
        std::int64_t start = nowNanoseconds();
        const double cpuStart = processCpuMs();
        std::vector<std::optional<QList<AbbreviationPtr>>> answers = QMCore::fetchRulesOfSets(raw);
        reads.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
        cpu.push_back(processCpuMs() - cpuStart);
        rules = 0;
        for (const auto& answer : answers) {
            rules += answer ? static_cast<std::size_t>(answer->size()) : 0;
        }
        answers.clear();  // the rules go before the text is timed
        start = nowNanoseconds();
        benchmark::DoNotOptimize(writeEveryPageText(uuids));
        texts.push_back(static_cast<double>(nowNanoseconds() - start) / 1e6);
    }
    state.counters["rules"] = static_cast<double>(rules);
    state.counters["median_ms"] = median(reads);
    state.counters["text_median_ms"] = median(texts);
    state.counters["x_baseline"] = median(reads) / median(texts);
    state.counters["cpu_ms_per_read"] = median(cpu);
}
BENCHMARK(BM_RulePageRead)->Arg(1)->Arg(10)->Iterations(bench_smoke::iterations(7))->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The allocator as the program sets it before its first thread.
    foundation::tuneAllocatorForALongRunningProgram();
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
