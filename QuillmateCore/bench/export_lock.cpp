// The exports' lock under the exports' own calls from 1, 2 and 8 threads,
// reads only and reads with saves: the threads run the core operations
// behind the exports, each under the lock in its export's mode (a compact
// page of a set's rules shared; an expansion, a count of rules and a save
// alone). One thread calls a page, an expansion and a count (a save with
// saves) in turn; of two, one reads pages (saves) and one expands; eight are
// those of a client with workers: two savers (expanders without saves),
// three expanders, a searcher counting hits, a lister reading pages and a
// poller asking every 20 ms, as a program's main thread does between
// keystrokes. Each run goes once under the exports' lock and once under the
// standard library's shared mutex, for the same time, the order alternating
// between iterations, so both meet the same machine.
//
// Counters: `calls` and `baseline_calls`, calls per second under the exports'
// lock and under the shared mutex; `x_baseline`, the time per call of the
// first divided by that of the second (1.10 would be 10% slower);
// `longest_wait_ms` and `baseline_longest_wait_ms`, the longest any call
// waited for the lock; `waits_over_100_ms` and its baseline, how many
// waits lasted over 100 ms; with eight threads `longest_poll_wait_ms`
// and its baseline, the longest the poller waited.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/ScratchCore.h"
#include "context/QuillmateContextExpansion.h"
#include "context/QuillmateContextSave.h"
#include "context/QuillmateListings.h"
#include "quillmate/quillmate.h"
#include "support/FairSharedMutex.h"

namespace quillmate::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int lock_rule_count = 2000;
constexpr int lock_page_size = 100;
constexpr std::string_view lock_set_uuid = "7b000000-0000-4000-8000-000000000001";
constexpr std::string_view lock_application = "bench";

std::string lockRuleUuid(int n) {
    char text[48];
    std::snprintf(text, sizeof text, "7b000000-0000-4000-8000-1%011d", n);
    return text;
}

// Version `version` of rules `from` to `to` (excluded) as a model document;
// each version's time stamp is a second after the one before.
std::string lockModelDocument(const std::string& host, int from, int to, long version) {
    char time[64];
    std::snprintf(time, sizeof time, "2025-%02ld-%02ldT%02ld:%02ld:%02ld.000Z",
                  1 + version / 86400 / 28, 1 + version / 86400 % 28, version % 86400 / 3600,
                  version % 3600 / 60, version % 60);
    std::string json = R"({"timestamp":"2025-01-01T00:00:00.000Z","host_uuid":")" + host +
                       R"(","sets":[{"uuid":")" + std::string(lock_set_uuid) +
                       R"(","name":"Lock","timestamp":"2025-01-01T00:00:00.000Z",)"
                       R"("rule_type":"abbreviation_rules","purpose":"shortcut_expansion",)"
                       R"("options":[],"rules":[)";
    for (int n = from; n < to; ++n) {
        json += (n == from ? "{" : ",{");
        json += R"("uuid":")" + lockRuleUuid(n) + R"(","timestamp":")" + time +
                R"(","abbreviation":"lk)" + std::to_string(n) + "x" +
                R"(","abbreviation_type":"text/plain","expansion_type":"text/plain",)"
                R"("expansion":"version )" +
                std::to_string(version) + " of rule " + std::to_string(n) + " " +
                std::string(200, 'x') + "\"}";
    }
    return json + "]}]}";
}

// The core on a scratch folder with one set of rules, saved to its database.
class LockCore {
  public:
    LockCore() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm-lock-XXXXXX").string();
        folder_ = ::mkdtemp(pattern.data());
        set_log_level("off", "off");
        if (set_quillmate_base_dirs_without_synced_dirs(folder_.c_str()) != 0)
            std::abort();
        set_log_level("off", "off");
        char host[QUILLMATE_UUID_BUFFER_SIZE] = {};
        get_local_host_uuid(host);
        host_ = host;
        if (save_model_brief(lockModelDocument(host_, 0, lock_rule_count, 0)).find("saved") ==
            std::string::npos)
            std::abort();
    }
    ~LockCore() {
        shut_down_quillmate();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    LockCore(const LockCore&) = delete;
    LockCore& operator=(const LockCore&) = delete;

    const std::string& host() const { return host_; }
    // Each save writes a version newer than every one before.
    long nextVersion() { return ++version_; }

  private:
    std::filesystem::path folder_;
    std::string host_;
    std::atomic<long> version_{0};
};

LockCore& lockCore() {
    static LockCore instance;
    return instance;
}

enum class Call { page, expand, count, save, poll };

// What one thread calls, in turn. Eight threads are those of a client with
// workers: with saves two savers, three expanders (five without saves), a
// searcher (counting hits), a lister (pages) and a poller that asks now and
// then, as a program's main thread does between keystrokes.
std::vector<Call> callsOfThread(int index, int threads, bool saves) {
    if (threads == 1)
        return saves ? std::vector{Call::page, Call::expand, Call::save}
                     : std::vector{Call::page, Call::expand, Call::count};
    if (threads == 2)
        return {index == 0 ? (saves ? Call::save : Call::page) : Call::expand};
    const int savers = saves ? 2 : 0;
    if (index < savers)
        return {Call::save};
    if (index < threads - 3)
        return {Call::expand};
    if (index == threads - 3)
        return {Call::count};
    return {index == threads - 2 ? Call::page : Call::poll};
}

struct LockFigures {
    long calls = 0;
    double longest_wait_ms = 0;
    double longest_poll_wait_ms = 0;
    long waits_over_100_ms = 0;

    void noteWait(double waited_ms, bool poll) {
        longest_wait_ms = std::max(longest_wait_ms, waited_ms);
        if (poll)
            longest_poll_wait_ms = std::max(longest_poll_wait_ms, waited_ms);
        if (waited_ms > 100)
            ++waits_over_100_ms;
    }
    void add(const LockFigures& other) {
        calls += other.calls;
        longest_wait_ms = std::max(longest_wait_ms, other.longest_wait_ms);
        longest_poll_wait_ms = std::max(longest_poll_wait_ms, other.longest_poll_wait_ms);
        waits_over_100_ms += other.waits_over_100_ms;
    }
};

// Runs `threads` threads for `duration`, each calling its operations under
// `mutex` in the exports' modes.
template <typename Mutex>
LockFigures runUnder(Mutex& mutex, int threads, bool saves, Clock::duration duration) {
    LockCore& core = lockCore();
    std::atomic<bool> stop{false};
    std::vector<LockFigures> figures(static_cast<std::size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            LockFigures& mine = figures[static_cast<std::size_t>(t)];
            const std::vector<Call> calls = callsOfThread(t, threads, saves);
            std::string page;
            unsigned next = static_cast<unsigned>(t) * 7919U;
            for (std::size_t i = static_cast<std::size_t>(t); !stop.load(); ++i) {
                const Call call = calls[i % calls.size()];
                const int rule = static_cast<int>(next++ * 2654435761U % lock_rule_count);
                std::string document;
                if (call == Call::save)
                    document = lockModelDocument(core.host(), rule, rule + 1, core.nextVersion());
                if (call == Call::poll)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const auto asked = Clock::now();
                if (call == Call::page) {
                    const std::shared_lock hold(mutex);
                    mine.noteWait(milliseconds(Clock::now() - asked), false);
                    const int from = rule / lock_page_size * lock_page_size;
                    write_quillmate_set_rules_compact(page, lock_set_uuid, false, from,
                                                      from + lock_page_size);
                    benchmark::DoNotOptimize(page.data());
                } else {
                    const std::lock_guard hold(mutex);
                    mine.noteWait(milliseconds(Clock::now() - asked), call == Call::poll);
                    if (call == Call::expand) {
                        auto result = find_and_expand_abbreviation(
                            "see lk" + std::to_string(rule) + "x",
                            QuillmateApplicationID(lock_application), false);
                        benchmark::DoNotOptimize(result);
                    } else if (call == Call::count || call == Call::poll) {
                        benchmark::DoNotOptimize(
                            count_quillmate_set_rules("", lock_set_uuid, false));
                    } else if (save_model_brief(document).find("saved") == std::string::npos) {
                        std::abort();
                    }
                }
                ++mine.calls;
            }
        });
    }
    std::this_thread::sleep_for(duration);
    stop.store(true);
    for (auto& worker : workers)
        worker.join();
    LockFigures total;
    for (const LockFigures& f : figures)
        total.add(f);
    return total;
}

void BM_ExportLock(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const bool saves = state.range(1) == 1;
    const auto duration = std::chrono::milliseconds(bench_smoke::active() ? 20 : 1000);
    lockCore();
    LockFigures fair;
    LockFigures plain;
    double seconds = 0;
    int round = 0;
    for (auto _ : state) {
        internal::fair_shared_mutex fair_mutex;
        std::shared_mutex plain_mutex;
        LockFigures a;
        LockFigures b;
        if (round++ % 2 == 0) {
            a = runUnder(fair_mutex, threads, saves, duration);
            b = runUnder(plain_mutex, threads, saves, duration);
        } else {
            b = runUnder(plain_mutex, threads, saves, duration);
            a = runUnder(fair_mutex, threads, saves, duration);
        }
        fair.add(a);
        plain.add(b);
        seconds += std::chrono::duration<double>(duration).count();
    }
    state.counters["calls"] = static_cast<double>(fair.calls) / seconds;
    state.counters["baseline_calls"] = static_cast<double>(plain.calls) / seconds;
    state.counters["x_baseline"] =
        fair.calls > 0 ? static_cast<double>(plain.calls) / static_cast<double>(fair.calls) : 0;
    state.counters["longest_wait_ms"] = fair.longest_wait_ms;
    state.counters["baseline_longest_wait_ms"] = plain.longest_wait_ms;
    state.counters["waits_over_100_ms"] = static_cast<double>(fair.waits_over_100_ms);
    state.counters["baseline_waits_over_100_ms"] = static_cast<double>(plain.waits_over_100_ms);
    if (threads > 2) {
        state.counters["longest_poll_wait_ms"] = fair.longest_poll_wait_ms;
        state.counters["baseline_longest_poll_wait_ms"] = plain.longest_poll_wait_ms;
    }
}

BENCHMARK(BM_ExportLock)
    ->ArgNames({"threads", "saves"})
    ->ArgsProduct({{1, 2, 8}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench_smoke::iterations(4));

}  // namespace
}  // namespace quillmate::bench
BENCHMARK_MAIN();
