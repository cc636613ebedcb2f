// Saving and loading a whole model in a database file, against plain SQLite
// doing the same rows: the counter `x_baseline` is the time of the model
// operation divided by the time of the baseline, both measured in every
// iteration of one run.
//   - save: one prepared statement per table (rules, expansion blobs) with
//     the row values made beforehand, in one transaction, into a new file;
//   - load: one SELECT scan of the rules and one of the blobs, reading every
//     column; the program's own first load (BM_LoadAsTheStartDoes) against
//     the same scan.
// The incremental save of one changed rule reports `percent_of_whole_save`:
// its time as a share of the whole save of the same model.
// The whole check of a file (BM_WholeCheck), as an opening for writing makes
// it: SQLite's check of every page and index, then every table against the
// witness of its rows; with a second argument of 1 after a write by another
// program (SQLite alone), which leaves the witness lagging, so that the rows
// are held against the references between the tables and tallied for a new
// witness. `x_integrity_check` is its time divided by SQLite's check alone
// of the same file on a connection as the opening configures it (what the
// whole check was before the witness), both measured in every iteration.
#include <benchmark/benchmark.h>

#include "common/BenchSmoke.h"
#include <malloc.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <boost/unordered/unordered_flat_set.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_hash.hpp>

#include "common/ModelGenerator.h"
#include "db/QuillmateDBBlobsRead.h"
#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBHostSetRows.h"
#include "db/QuillmateDBLiterals.h"
#include "db/QuillmateDBModel.h"
#include "db/QuillmateDBRules.h"
#include "db/QuillmateDBSchema.h"
#include "db/QuillmateDBWitness.h"
#include "json/QuillmateJSONStringLists.h"
#include "model/QuillmatePackedExpansions.h"
#include "model/QuillmateUUIDs.h"
#include "support/Compression.h"
#include "support/DateTime.h"
#include "support/Scrambler.h"

namespace quillmate::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A private scratch folder for this run, removed at exit.
class Scratch {
  public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "quillmate_bench_db_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root_ = pattern;
    }
    ~Scratch() {
        std::error_code error;
        fs::remove_all(root_, error);
    }
    // A new, empty database folder.
    fs::path fresh(std::string_view name) {
        const fs::path dir = root_ / (std::string{name} + std::to_string(counter_++));
        fs::create_directories(dir);
        return dir;
    }

  private:
    fs::path root_;
    int counter_ = 0;
};

Scratch& scratch() {
    static Scratch instance;
    return instance;
}

db_handle new_database(const fs::path& dir) {
    return setup_database_schema(create_empty_database(dir), false);
}

// One rules row and one blob row as plain SQLite gets them.
struct RuleRow {
    std::string uuid, host, set, external_id, abbreviation_type, expansion_type, description,
        abbreviation, sha, options;
    long long timestamp = 0, base_timestamp = 0;
    double rank = 0;
    int enabled = 1, deleted = 0;
};
struct BlobRow {
    std::string sha, data;
    long long timestamp = 0, size = 0;
};

struct Corpus {
    QuillmateModel model;
    std::vector<RuleRow> rules;
    std::vector<BlobRow> blobs;
    fs::path saved;  // a database holding the model
};

std::string bytes_of(const Digest& sha) {
    return {reinterpret_cast<const char*>(sha.data()), Digest::size()};
}

const Corpus& corpus(std::size_t rule_count) {
    static std::map<std::size_t, Corpus> corpora;
    auto found = corpora.find(rule_count);
    if (found != corpora.end()) {
        return found->second;
    }
    ModelGeneratorOptions options;
    options.rule_count = rule_count;
    options.set_count = rule_count / 100;
    Corpus made{generate_model(options, std::make_shared<string_pool>()), {}, {}, {}};
    const TimeStamp now = current_time_stamp();
    for (const auto& [uuid, rule] : made.model.rules) {
        RuleRow row;
        row.uuid = std::string{internal::uuid_bytes(rule.uuid)};
        row.host = std::string{internal::uuid_bytes(rule.host_uuid())};
        row.set = std::string{internal::uuid_bytes(rule.set_uuid())};
        row.external_id = std::string{rule.extras.external_id()};
        row.abbreviation_type = std::string{rule_abbreviation_type(rule)};
        row.expansion_type = std::string{rule.expansion_type.view()};
        row.description = internal::pack_text(rule.extras.description());
        row.abbreviation = rule.abbreviation;
        row.sha = bytes_of(rule.expansion_sha);
        row.options = vector_to_json_string(get_options(rule));
        row.timestamp = to_epoch_millis(rule.timestamp);
        row.base_timestamp = to_epoch_millis(rule.base_timestamp);
        row.rank = rule.rank;
        row.enabled = rule.enabled;
        row.deleted = rule.deleted;
        made.rules.push_back(std::move(row));
        if (!rule.deleted) {
            const auto& frame = made.model.expansions.at(rule.expansion_sha).data;
            BlobRow blob{bytes_of(rule.expansion_sha), frame, to_epoch_millis(now),
                         static_cast<long long>(expanded_size(frame))};
            scramble_bytes_inplace(std::span<char>{blob.data},
                                   internal::database_scramble_parameter);
            made.blobs.push_back(std::move(blob));
        }
    }
    made.saved = scratch().fresh("saved");
    if (!save_model_to_database(made.model, new_database(made.saved))) {
        throw std::runtime_error("saving the benchmark model failed");
    }
    return corpora.emplace(rule_count, std::move(made)).first->second;
}

void bind_text(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
}
void bind_blob(sqlite3_stmt* statement, int index, const std::string& bytes) {
    sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_STATIC);
}

void baseline_save(const Corpus& corpus, const db_handle& db) {
    sqlite3* connection = db.get();
    sqlite3_exec(connection, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    sqlite3_stmt* rules = nullptr;
    sqlite3_prepare_v2(connection,
                       "INSERT INTO rules(uuid,timestamp,base_timestamp,external_id,host_uuid,"
                       "set_uuid,abbreviation_type,expansion_type,description,abbreviation,"
                       "expansion_sha,rank,options,enabled,deleted) VALUES "
                       "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15);",
                       -1, &rules, nullptr);
    for (const RuleRow& row : corpus.rules) {
        bind_blob(rules, 1, row.uuid);
        sqlite3_bind_int64(rules, 2, row.timestamp);
        sqlite3_bind_int64(rules, 3, row.base_timestamp);
        bind_text(rules, 4, row.external_id);
        bind_blob(rules, 5, row.host);
        bind_blob(rules, 6, row.set);
        bind_text(rules, 7, row.abbreviation_type);
        bind_text(rules, 8, row.expansion_type);
        bind_blob(rules, 9, row.description);
        bind_text(rules, 10, row.abbreviation);
        bind_blob(rules, 11, row.sha);
        sqlite3_bind_double(rules, 12, row.rank);
        bind_text(rules, 13, row.options);
        sqlite3_bind_int(rules, 14, row.enabled);
        sqlite3_bind_int(rules, 15, row.deleted);
        sqlite3_step(rules);
        sqlite3_reset(rules);
    }
    sqlite3_finalize(rules);
    sqlite3_stmt* blobs = nullptr;
    sqlite3_prepare_v2(connection,
                       "INSERT OR IGNORE INTO expansion_blobs(sha,timestamp,size,data) VALUES "
                       "(?1,?2,?3,?4);",
                       -1, &blobs, nullptr);
    for (const BlobRow& row : corpus.blobs) {
        bind_blob(blobs, 1, row.sha);
        sqlite3_bind_int64(blobs, 2, row.timestamp);
        sqlite3_bind_int64(blobs, 3, row.size);
        bind_blob(blobs, 4, row.data);
        sqlite3_step(blobs);
        sqlite3_reset(blobs);
    }
    sqlite3_finalize(blobs);
    sqlite3_exec(connection, "COMMIT;", nullptr, nullptr, nullptr);
}

// Reads every column of every row; returns a sum so nothing is skipped.
std::size_t scan(sqlite3* connection, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr);
    std::size_t total = 0;
    const int columns = sqlite3_column_count(statement);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column = 0; column < columns; ++column) {
            switch (sqlite3_column_type(statement, column)) {
                case SQLITE_INTEGER:
                    total += static_cast<std::size_t>(sqlite3_column_int64(statement, column));
                    break;
                case SQLITE_FLOAT:
                    total += static_cast<std::size_t>(sqlite3_column_double(statement, column));
                    break;
                default:
                    benchmark::DoNotOptimize(sqlite3_column_blob(statement, column));
                    total += static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
            }
        }
    }
    sqlite3_finalize(statement);
    return total;
}

void baseline_load(const db_handle& db) {
    benchmark::DoNotOptimize(scan(db.get(), "SELECT * FROM rules;"));
    benchmark::DoNotOptimize(scan(db.get(), "SELECT sha, data FROM expansion_blobs;"));
}

Clock::duration timed_baseline_load(const db_handle& db) {
    const auto start = Clock::now();
    baseline_load(db);
    return Clock::now() - start;
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

std::size_t heap_in_use() {
    return mallinfo2().uordblks;
}

void BM_SaveWholeModel(benchmark::State& state) {
    const Corpus& data = corpus(static_cast<std::size_t>(state.range(0)));
    // One round untimed, so that both sides start with the same warm caches.
    save_model_to_database(data.model, new_database(scratch().fresh("warm")));
    baseline_save(data, new_database(scratch().fresh("warm")));
    Clock::duration operation_time{};
    Clock::duration baseline_time{};
    for (auto _ : state) {
        state.PauseTiming();
        db_handle db = new_database(scratch().fresh("save"));
        db_handle baseline_db = new_database(scratch().fresh("baseline"));
        state.ResumeTiming();

        const auto start = Clock::now();
        db = save_model_to_database(data.model, std::move(db));
        operation_time += Clock::now() - start;

        state.PauseTiming();
        if (!db) {
            state.SkipWithError("save failed");
            break;
        }
        const auto baseline_start = Clock::now();
        baseline_save(data, baseline_db);
        baseline_time += Clock::now() - baseline_start;
        state.ResumeTiming();
    }
    state.counters["rules"] = static_cast<double>(data.rules.size());
    state.counters["x_baseline"] = seconds(operation_time) / seconds(baseline_time);
}

void BM_LoadWholeModel(benchmark::State& state) {
    const Corpus& data = corpus(static_cast<std::size_t>(state.range(0)));
    const db_handle db = open_database(data.saved, true);
    // One round untimed, so that both sides start with the same warm caches;
    // it also gives the heap the loaded model holds (its records, texts and
    // preloaded expansions; the UUIDs were interned by the corpus already).
    double heap_bytes_per_rule = 0;
    {
        const std::size_t heap_before = heap_in_use();
        QuillmateModel empty;
        empty.string_pool = std::make_shared<string_pool>();
        const auto loaded = load_model_update_from_database(
            db, empty, expansion_preload_option::preload_1048576_bytes);
        heap_bytes_per_rule = static_cast<double>(heap_in_use() - heap_before) /
                              static_cast<double>(std::max<std::size_t>(data.rules.size(), 1));
        baseline_load(db);
    }
    Clock::duration operation_time{};
    Clock::duration baseline_time{};
    for (auto _ : state) {
        const auto start = Clock::now();
        QuillmateModel empty;
        empty.string_pool = std::make_shared<string_pool>();
        auto update = load_model_update_from_database(
            db, empty, expansion_preload_option::preload_1048576_bytes);
        operation_time += Clock::now() - start;

        state.PauseTiming();
        if (!update || update->rules.size() != data.rules.size()) {
            state.SkipWithError("load failed");
            break;
        }
        update.reset();
        baseline_time += timed_baseline_load(db);
        state.ResumeTiming();
    }
    state.counters["rules"] = static_cast<double>(data.rules.size());
    state.counters["heap_bytes_per_rule"] = heap_bytes_per_rule;
    state.counters["x_baseline"] = seconds(operation_time) / seconds(baseline_time);
}

// The load as the program's start makes it, which BM_LoadWholeModel leaves
// out: the records without their expansion data, then every stored value
// read, expanded and checked against its digest, and the sound ones packed
// for the listings. `check_percent` is the share of the check and packing.
void BM_LoadAsTheStartDoes(benchmark::State& state) {
    const Corpus& data = corpus(static_cast<std::size_t>(state.range(0)));
    const db_handle db = open_database(data.saved, true);
    baseline_load(db);
    Clock::duration load_time{};
    Clock::duration check_time{};
    Clock::duration baseline_time{};
    for (auto _ : state) {
        const auto start = Clock::now();
        QuillmateModel empty;
        empty.string_pool = std::make_shared<string_pool>();
        auto update = load_model_update_from_database(db, empty,
                                                      expansion_preload_option::preload_nothing);
        const auto loaded = Clock::now();
        if (!update || update->rules.size() != data.rules.size()) {
            state.SkipWithError("load failed");
            break;
        }
        QuillmatePackedExpansions listed;
        listed.reserve(update->rules.size());
        const auto damaged = internal::find_damaged_expansion_data(
            db, empty, *update,
            [&](const Digest& sha, std::string_view frame) { listed.add(sha, frame); });
        listed.seal();
        benchmark::DoNotOptimize(listed);
        const auto checked = Clock::now();
        load_time += loaded - start;
        check_time += checked - loaded;

        state.PauseTiming();
        if (!damaged.empty()) {
            state.SkipWithError("stored values found damaged");
            break;
        }
        update.reset();
        baseline_time += timed_baseline_load(db);
        state.ResumeTiming();
    }
    state.counters["rules"] = static_cast<double>(data.rules.size());
    state.counters["check_percent"] =
        100.0 * seconds(check_time) / std::max(seconds(load_time + check_time), 1e-9);
    state.counters["x_baseline"] = seconds(load_time + check_time) / seconds(baseline_time);
}

// Interning the UUIDs of a load: every loaded rule interns its UUID, new at
// the first load, already known at a reload. Against a plain flat hash set
// of the same UUIDs (`x_baseline`, time of the new ones); the heap each new
// interned UUID takes (`bytes_per_new_uuid`, the set's beside it).
void BM_InternLoadedUUIDs(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    boost::uuids::random_generator random;
    Clock::duration new_time{};
    Clock::duration known_time{};
    Clock::duration baseline_time{};
    std::size_t interned_bytes = 0;
    std::size_t baseline_bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<boost::uuids::uuid> uuids(count);
        for (auto& uuid : uuids) {
            uuid = random();
        }
        std::vector<QuillmateUUID> handles;
        handles.reserve(count);
        const std::size_t heap_before = heap_in_use();
        state.ResumeTiming();

        auto start = Clock::now();
        for (const auto& uuid : uuids) {
            handles.push_back(generate_uuid_from_bytes(std::as_bytes(std::span{uuid.data})));
        }
        new_time += Clock::now() - start;
        interned_bytes += heap_in_use() - heap_before;
        start = Clock::now();
        for (const auto& uuid : uuids) {
            benchmark::DoNotOptimize(generate_uuid_from_bytes(std::as_bytes(std::span{uuid.data})));
        }
        known_time += Clock::now() - start;

        state.PauseTiming();
        {
            const std::size_t set_before = heap_in_use();
            const auto baseline_start = Clock::now();
            boost::unordered_flat_set<boost::uuids::uuid, boost::hash<boost::uuids::uuid>> plain;
            for (const auto& uuid : uuids) {
                plain.insert(uuid);
            }
            baseline_time += Clock::now() - baseline_start;
            baseline_bytes += heap_in_use() - set_before;
        }
        state.ResumeTiming();
    }
    const auto interned = static_cast<double>(count * state.iterations());
    state.counters["uuids"] = static_cast<double>(count);
    state.counters["new_ns_each"] = seconds(new_time) * 1e9 / interned;
    state.counters["known_ns_each"] = seconds(known_time) * 1e9 / interned;
    state.counters["bytes_per_new_uuid"] = static_cast<double>(interned_bytes) / interned;
    state.counters["baseline_bytes_per_uuid"] = static_cast<double>(baseline_bytes) / interned;
    state.counters["x_baseline"] = seconds(new_time) / seconds(baseline_time);
}

void BM_SaveOneChangedRule(benchmark::State& state) {
    const Corpus& data = corpus(static_cast<std::size_t>(state.range(0)));
    QuillmateModel model = data.model;
    // The whole save of the same model into a new file, the best of two.
    Clock::duration whole = Clock::duration::max();
    db_handle db = empty_handle();
    for (int attempt = 0; attempt < 2; ++attempt) {
        db_handle fresh = new_database(scratch().fresh("incremental"));
        const auto start = Clock::now();
        fresh = save_model_to_database(model, std::move(fresh));
        whole = std::min(whole, Clock::now() - start);
        db = std::move(fresh);
    }
    QuillmateModelMetaData metadata = load_model_metadata(db, model, true);
    auto rule = model.rules.begin();
    Clock::duration operation_time{};
    for (auto _ : state) {
        state.PauseTiming();
        if (++rule == model.rules.end()) {
            rule = model.rules.begin();
        }
        rule->second.timestamp += std::chrono::milliseconds{1};
        rule->second.abbreviation += "x";
        const std::size_t known = metadata.rules.size();
        state.ResumeTiming();

        const auto start = Clock::now();
        db = save_model_update_to_database(model, std::move(db), metadata);
        operation_time += Clock::now() - start;

        if (!db || metadata.rules.size() != known + 1) {
            state.SkipWithError("incremental save failed");
            break;
        }
    }
    state.counters["rules"] = static_cast<double>(data.rules.size());
    state.counters["whole_save_ms"] = seconds(whole) * 1000;
    state.counters["percent_of_whole_save"] =
        100.0 * seconds(operation_time) / static_cast<double>(state.iterations()) / seconds(whole);
}

void BM_WholeCheck(benchmark::State& state) {
    const Corpus& data = corpus(static_cast<std::size_t>(state.range(0)));
    const bool lagging = state.range(1) != 0;
    // A copy of the saved file, written once by another program when asked.
    const fs::path dir = scratch().fresh("checked");
    const fs::path file = get_database_path(dir);
    fs::copy_file(get_database_path(data.saved), file);
    if (lagging) {
        sqlite3* raw = nullptr;
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        const db_handle other{raw, sqlite3_close_v2};
        // The version marks written again as they are: a commit that
        // changes no record.
        const auto version = internal::read_database_version(other);
        const std::string rewrite =
            version ? fmt::format("PRAGMA user_version = {};", pack_schema_version(*version))
                    : std::string{};
        if (rewrite.empty() ||
            sqlite3_exec(raw, rewrite.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            state.SkipWithError("the other program's write failed");
            return;
        }
    }
    const auto open = [&file] {
        return internal::open_configured_database(file, internal::open_flags_read_write).first;
    };
    Clock::duration check_time{};
    Clock::duration baseline_time{};
    for (auto _ : state) {
        state.PauseTiming();
        db_handle db = open();
        db_handle baseline = open();
        state.ResumeTiming();

        auto start = Clock::now();
        sqlite3_exec(db.get(), "BEGIN;", nullptr, nullptr, nullptr);
        const auto checked = internal::full_check_database(db);
        sqlite3_exec(db.get(), "COMMIT;", nullptr, nullptr, nullptr);
        check_time += Clock::now() - start;
        if (!checked || (checked->state == internal::witness_state::current) == lagging) {
            state.SkipWithError(checked ? "the witness is not in the state expected"
                                        : checked.error().message.c_str());
            break;
        }

        start = Clock::now();
        const auto sound = internal::integrity_check_database(baseline);
        baseline_time += Clock::now() - start;
        if (!sound) {
            state.SkipWithError(sound.error().message.c_str());
            break;
        }
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["rules"] = static_cast<double>(data.rules.size());
    state.counters["check_ms"] = seconds(check_time) * 1000 / iterations;
    state.counters["integrity_check_ms"] = seconds(baseline_time) * 1000 / iterations;
    state.counters["x_integrity_check"] = seconds(check_time) / seconds(baseline_time);
}

BENCHMARK(BM_SaveWholeModel)->Arg(bench_smoke::size(10'000))->Iterations(bench_smoke::iterations(10))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveWholeModel)->Arg(bench_smoke::size(100'000))->Iterations(bench_smoke::iterations(3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadWholeModel)->Arg(bench_smoke::size(10'000))->Iterations(bench_smoke::iterations(10))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadWholeModel)->Arg(bench_smoke::size(100'000))->Iterations(bench_smoke::iterations(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAsTheStartDoes)->Arg(bench_smoke::size(10'000))->Iterations(bench_smoke::iterations(10))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAsTheStartDoes)->Arg(bench_smoke::size(100'000))->Iterations(bench_smoke::iterations(5))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InternLoadedUUIDs)->Arg(bench_smoke::size(100'000))->Iterations(bench_smoke::iterations(3))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveOneChangedRule)->Arg(bench_smoke::size(100'000))->Iterations(bench_smoke::iterations(20))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeCheck)
    ->ArgsProduct({{bench_smoke::size(100'000)}, {0, 1}})
    ->ArgNames({"rules", "lagging"})
    ->Iterations(bench_smoke::iterations(5))
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmate::bench

BENCHMARK_MAIN();
