// The core context's save path and change poll.
//   - BM_SaveOneRule: one changed rule saved through save_model (parse,
//     reload check, merge, incremental write, update of the expansion
//     model, answer) into a model of N rules; with a second argument of 1
//     through save_model_brief, as the program saves an edited rule (its
//     core never builds an expansion model, which nothing there uses); with
//     a third argument of 1 into a core started again on the stored model,
//     as the program's first save after its start is; with a fourth of 1
//     into rules whose abbreviations all begin alike ("w99x..."), where
//     looking up the rules a change may conflict with by first bytes alone
//     finds them all.
//     `percent_of_whole_save` is its time as a share of writing the same
//     model whole into a new database file (the baseline, best of two,
//     measured in the same run); `x_1k_rules` is its time divided by the
//     same save into 1,000 rules (run first): a one-rule save should not
//     grow with the model. `first_save_ms` is the first of them alone;
//     `update_after_ms` the update the program asks for after each brief
//     save (outside the save's time).
//   - BM_SaveSetRecord: a save of one set's own record (a new name, as a
//     rename is saved) through save_model_brief, as the program sends it,
//     into a model whose one set holds N rules that do not change; with a
//     second argument of 1 after the expansion model was built (as the
//     core's own matching, listings with rule states and exports build it);
//     with a third of 1 after a write through another connection of the
//     core before each save (as the core's own import writes), so that the
//     kept connection no longer matches the file and the save opens it
//     afresh: our own checked write vouches for the file, no whole check;
//     with a third of 2 after a write by another program (SQLite alone),
//     which the save's opening checks whole. The record is all the write brings;
//     `x_1k_rules` is its time divided by the same save into a set of 1,000
//     rules (run first): it should not grow with the set's rules.
//     `percent_of_whole_save` as above.
//   - BM_ChangePoll: model_update_available over a synced folder holding 20
//     host databases; `x_baseline` is its time divided by reading the 21
//     file states alone (the least any poll must do).
//   - BM_SyncedPoll: what the C interface's update check runs (the owned
//     synced database check, then model_update_available) with two synced
//     folders configured through the settings, a personal and a team one,
//     holding 10 host databases each plus this host's own, after the
//     synchronisation settled; `x_baseline` as above over the same 23 files.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/uuid/random_generator.hpp>

#include "common/ModelGenerator.h"
#include "context/QuillmateContext.h"
#include "context/QuillmateContextInit.h"
#include "context/QuillmateContextLoad.h"
#include "context/QuillmateContextPaths.h"
#include "context/QuillmateContextSave.h"
#include "context/QuillmateContextSync.h"
#include "db/QuillmateDBDiscovery.h"
#include "db/QuillmateDBModel.h"
#include "db/QuillmateDBSchema.h"
#include "json/QuillmateJSONWriteModel.h"
#include "model/QuillmateModelConstruction.h"
#include "support/DateTime.h"
#include "support/QuillmateLog.h"

namespace quillmate::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// A private scratch folder per use, removed when done.
class Scratch {
  public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "quillmate_bench_ctx_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root_ = pattern;
    }
    ~Scratch() {
        std::error_code error;
        fs::remove_all(root_, error);
    }
    const fs::path& path() const { return root_; }

  private:
    fs::path root_;
};

// Initialises the core on a new base folder with the logger quiet.
void init_core(const Scratch& base) {
    if (set_base_dirs(base.path().string(), false, true) != 0) {
        throw std::runtime_error("initialisation failed");
    }
    set_log_level("off", "off");
}

std::string one_rule_document(const QuillmateModel& model, const QuillmateRule& rule,
                              TimeStamp time, int serial) {
    return fmt::format(
        R"({{"timestamp":"{0}","host_uuid":"{1}","rules":[{{"uuid":"{2}","set_uuid":"{3}",)"
        R"("timestamp":"{0}","abbreviation":"bench{4}","abbreviation_type":"text/plain",)"
        R"("expansion_type":"text/plain","expansion":"changed expansion number {4}"}}]}})",
        to_utc_iso_time_stamp_str_millis(time), uuid_to_string(model.host_uuid),
        uuid_to_string(rule.uuid), uuid_to_string(rule.set_uuid()), serial);
}

// The time of a one-rule save into 1,000 rules, by answer kind, start and
// abbreviations.
double one_rule_save_into_1k[2][2][2] = {};

void BM_SaveOneRule(benchmark::State& state) {
    const auto rule_count = static_cast<std::size_t>(state.range(0));
    const bool brief = state.range(1) != 0;
    const bool restarted = state.range(2) != 0;
    const bool alike = state.range(3) != 0;
    Scratch base;
    init_core(base);
    auto& context = internal::current_context();
    ModelGeneratorOptions options;
    options.rule_count = rule_count;
    options.set_count = std::max<std::size_t>(10, rule_count / 100);
    if (alike)
        options.abbreviation_prefix = "w99x";
    // The generated records live in the context's pool, as saved ones do.
    const QuillmateModel generated = generate_model(options, context.string_pool);
    {
        const std::lock_guard lock(context.mutex);
        internal::update_context_from_model(context, generated);
        if (!internal::save_context_to_local(context)) {
            state.SkipWithError("the initial save failed");
            return;
        }
        internal::trim_stored_expansion_data(context);
        // The whole answer lists rule states, so a caller of save_model has
        // an expansion model that every save keeps up to date; the program's
        // brief saves never build one.
        if (!brief)
            internal::context_expansion_model(context);
    }
    if (restarted) {
        shut_down();
        init_core(base);
    }

    Clock::duration whole = Clock::duration::max();
    for (int attempt = 0; attempt < 2; ++attempt) {
        Scratch target;
        db_handle db = setup_database_schema(create_empty_database(target.path()), false);
        const auto start = Clock::now();
        db = save_model_to_database(context.model, std::move(db));
        whole = std::min(whole, Clock::now() - start);
    }

    std::vector<const QuillmateRule*> rules;
    for (const auto& [uuid, rule] : generated.rules) {
        rules.push_back(&rule);
    }
    std::size_t next = 0;
    int serial = 0;
    TimeStamp time = current_time_stamp() + std::chrono::hours(1);
    Clock::duration operation_time{};
    Clock::duration first_save{};
    Clock::duration update_time{};
    for (auto _ : state) {
        state.PauseTiming();
        time += std::chrono::milliseconds(1);
        const std::string document =
            one_rule_document(context.model, *rules[next++ % rules.size()], time, ++serial);
        state.ResumeTiming();

        const auto start = Clock::now();
        const std::string answer = brief ? save_model_brief(document) : save_model(document, false);
        const auto took = Clock::now() - start;
        operation_time += took;
        if (first_save == Clock::duration::zero())
            first_save = took;
        if (brief) {
            // The program asks for an update after each save it made.
            const auto asked = Clock::now();
            update_model(false);
            update_time += Clock::now() - asked;
        }

        if (answer.empty() || answer.front() != '{') {
            state.SkipWithError(answer.c_str());
            break;
        }
    }
    const double per_save = seconds(operation_time) / static_cast<double>(state.iterations());
    state.counters["rules"] = static_cast<double>(rule_count);
    state.counters["one_rule_save_ms"] = per_save * 1000;
    state.counters["whole_save_ms"] = seconds(whole) * 1000;
    state.counters["first_save_ms"] = seconds(first_save) * 1000;
    if (brief)
        state.counters["update_after_ms"] =
            seconds(update_time) * 1000 / static_cast<double>(state.iterations());
    state.counters["percent_of_whole_save"] = 100 * per_save / seconds(whole);
    double& into_1k = one_rule_save_into_1k[brief ? 1 : 0][restarted ? 1 : 0][alike ? 1 : 0];
    if (rule_count == 1000)
        into_1k = per_save;
    if (into_1k > 0)
        state.counters["x_1k_rules"] = per_save / into_1k;
    shut_down();
}

// The time of a set record's save into a set of 1,000 rules.
double set_record_save_into_1k[2][3] = {};

void BM_SaveSetRecord(benchmark::State& state) {
    const auto rule_count = static_cast<std::size_t>(state.range(0));
    const bool indexed = state.range(1) != 0;
    // 0: the kept connection; 1: written by another connection of ours;
    // 2: written by another program.
    const auto written_by = state.range(2);
    Scratch base;
    init_core(base);
    auto& context = internal::current_context();
    ModelGeneratorOptions options;
    options.rule_count = rule_count;
    options.set_count = 1;
    options.regex_set_every = 0;
    const QuillmateModel generated = generate_model(options, context.string_pool);
    {
        const std::lock_guard lock(context.mutex);
        internal::update_context_from_model(context, generated);
        if (!internal::save_context_to_local(context)) {
            state.SkipWithError("the initial save failed");
            return;
        }
        internal::trim_stored_expansion_data(context);
    }
    if (generated.sets.empty()) {
        state.SkipWithError("no set was made");
        return;
    }
    const QuillmateSet original = generated.sets.begin()->second;
    // The program's core logs to its file at this level.
    set_log_level("warn", "debug");
    if (indexed) {
        const std::lock_guard lock(context.mutex);
        internal::context_expansion_model(context);
    }

    Clock::duration whole = Clock::duration::max();
    for (int attempt = 0; attempt < 2; ++attempt) {
        Scratch target;
        db_handle db = setup_database_schema(create_empty_database(target.path()), false);
        const auto start = Clock::now();
        db = save_model_to_database(context.model, std::move(db));
        whole = std::min(whole, Clock::now() - start);
    }

    int serial = 0;
    TimeStamp time = current_time_stamp() + std::chrono::hours(1);
    Clock::duration operation_time{};
    for (auto _ : state) {
        state.PauseTiming();
        time += std::chrono::milliseconds(1);
        QuillmateModel record = make_empty_model(context.host_uuid, context.string_pool);
        record.timestamp = time;
        QuillmateSet set = original;
        set.timestamp = time;
        set.name = context.string_pool->insert(fmt::format("renamed set {}", ++serial));
        record.sets.emplace(set.uuid, set);
        const std::string document = model_to_json_string(record, {});
        if (written_by != 0) {
            // The version marks written again as they are: a commit that
            // changes no record.
            const std::lock_guard lock(context.mutex);
            const std::filesystem::path folder =
                internal::quillmate_host_path(context.local_directory, context.host_uuid);
            db_handle other = written_by == 1 ? open_database(folder, false) : empty_handle();
            if (written_by == 2) {
                sqlite3* raw = nullptr;
                sqlite3_open_v2(get_database_path(folder).c_str(), &raw, SQLITE_OPEN_READWRITE,
                                nullptr);
                other = db_handle{raw, sqlite3_close_v2};
            }
            const auto version = internal::read_database_version(other);
            const std::string rewrite =
                version ? fmt::format("PRAGMA user_version = {};", pack_schema_version(*version))
                        : std::string{};
            if (rewrite.empty() || sqlite3_exec(other.get(), rewrite.c_str(), nullptr, nullptr,
                                                nullptr) != SQLITE_OK) {
                state.SkipWithError("the other connection's write failed");
                break;
            }
        }
        state.ResumeTiming();

        const auto start = Clock::now();
        const std::string answer = save_model_brief(document);
        operation_time += Clock::now() - start;
        if (answer.empty() || answer.front() != '{') {
            state.SkipWithError(answer.c_str());
            break;
        }
    }
    const double per_save = seconds(operation_time) / static_cast<double>(state.iterations());
    state.counters["rules"] = static_cast<double>(rule_count);
    state.counters["set_save_ms"] = per_save * 1000;
    state.counters["whole_save_ms"] = seconds(whole) * 1000;
    state.counters["percent_of_whole_save"] = 100 * per_save / seconds(whole);
    double& into_1k = set_record_save_into_1k[indexed ? 1 : 0][written_by];
    if (rule_count == 1000)
        into_1k = per_save;
    if (into_1k > 0)
        state.counters["x_1k_rules"] = per_save / into_1k;
    shut_down();
}

void BM_ChangePoll(benchmark::State& state) {
    constexpr int host_count = 20;
    Scratch base;
    Scratch synced;
    init_core(base);
    auto& context = internal::current_context();

    QuillmateDirectory directory;
    directory.uuid = intern_uuid(boost::uuids::random_generator()());
    directory.kind = QuillmateDirectoryKind::personal_synced_directories;
    directory.synced_dir = synced.path().string();
    directory.path = synced.path();
    const fs::path hosts = internal::quillmate_hosts_path(directory);
    std::vector<fs::path> folders{context.local_database_info.path};
    for (int i = 0; i < host_count; ++i) {
        const fs::path folder =
            hosts / uuid_to_string(intern_uuid(boost::uuids::random_generator()()));
        fs::create_directories(folder);
        setup_database_schema(create_empty_database(folder), false);
        folders.push_back(folder);
    }
    {
        const std::lock_guard lock(context.mutex);
        context.known_synced_databases = enumerate_quillmate_databases(hosts);
        context.synced_directories.emplace(directory.uuid, directory);
    }

    Clock::duration baseline{};
    Clock::duration operation{};
    for (auto _ : state) {
        auto start = Clock::now();
        for (const auto& folder : folders) {
            benchmark::DoNotOptimize(get_database_file_state(folder));
        }
        baseline += Clock::now() - start;

        start = Clock::now();
        const bool changed = model_update_available();
        operation += Clock::now() - start;
        if (changed) {
            state.SkipWithError("the poll saw a change that did not happen");
            break;
        }
    }
    const auto calls = static_cast<double>(state.iterations());
    state.counters["host_folders"] = host_count;
    state.counters["us_per_call"] = seconds(operation) * 1e6 / calls;
    state.counters["baseline_us_per_call"] = seconds(baseline) * 1e6 / calls;
    state.counters["x_baseline"] = seconds(operation) / seconds(baseline);
    {
        const std::lock_guard lock(context.mutex);
        context.synced_directories.clear();
        context.known_synced_databases.clear();
    }
    shut_down();
}

void BM_SyncedPoll(benchmark::State& state) {
    constexpr int hosts_per_folder = 10;
    Scratch base;
    Scratch personal;
    Scratch team;
    if (set_base_dirs(base.path().string(), false, false) != 0) {
        state.SkipWithError("initialisation failed");
        return;
    }
    set_log_level("off", "off");
    const auto entry = [](const Scratch& folder) {
        return fmt::format(
            R"([{{"uuid":"{}","timestamp":"2025-01-01T00:00:00.000Z","label":"l","synced_dir":"{}"}}])",
            uuid_to_string(intern_uuid(boost::uuids::random_generator()())),
            folder.path().string());
    };
    const std::string settings =
        fmt::format(R"({{"personal_synced_directories":{},"team_synced_directories":{}}})",
                    entry(personal), entry(team));
    if (const std::string error = update_synced_dirs_settings(settings); !error.empty()) {
        state.SkipWithError(error.c_str());
        shut_down();
        return;
    }
    auto& context = internal::current_context();
    std::vector<fs::path> folders{context.local_database_info.path};
    for (const auto& [uuid, directory] : context.synced_directories) {
        const fs::path hosts = internal::quillmate_hosts_path(directory);
        folders.push_back(internal::quillmate_host_path(directory, context.host_uuid));
        for (int i = 0; i < hosts_per_folder; ++i) {
            const fs::path folder =
                hosts / uuid_to_string(intern_uuid(boost::uuids::random_generator()()));
            fs::create_directories(folder);
            setup_database_schema(create_empty_database(folder), false);
            folders.push_back(folder);
        }
    }
    // Five loads per pass: a few passes take in every database.
    for (int pass = 0; pass < 8; ++pass) {
        update_model(false);
    }

    Clock::duration baseline{};
    Clock::duration operation{};
    for (auto _ : state) {
        auto start = Clock::now();
        for (const auto& folder : folders) {
            benchmark::DoNotOptimize(get_database_file_state(folder));
        }
        baseline += Clock::now() - start;

        start = Clock::now();
        const bool changed = owned_synced_needs_update() || model_update_available();
        operation += Clock::now() - start;
        if (changed) {
            state.SkipWithError("the poll saw a change that did not happen");
            break;
        }
    }
    const auto calls = static_cast<double>(state.iterations());
    state.counters["databases"] = static_cast<double>(folders.size());
    state.counters["us_per_call"] = seconds(operation) * 1e6 / calls;
    state.counters["baseline_us_per_call"] = seconds(baseline) * 1e6 / calls;
    state.counters["x_baseline"] = seconds(operation) / seconds(baseline);
    shut_down();
}

BENCHMARK(BM_SaveOneRule)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}, {0}, {0}})
    ->ArgsProduct({{1000, 100000}, {1}, {1}, {0}})
    ->ArgsProduct({{1000, 100000}, {1}, {0}, {1}})
    ->ArgNames({"rules", "brief", "restarted", "alike"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_smoke::iterations(30));
BENCHMARK(BM_SaveSetRecord)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}, {0}})
    ->ArgsProduct({{1000, 10000, 100000}, {0}, {1, 2}})
    ->ArgNames({"rules", "indexed", "written_by"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_smoke::iterations(20));
BENCHMARK(BM_ChangePoll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SyncedPoll)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillmate::bench

BENCHMARK_MAIN();
