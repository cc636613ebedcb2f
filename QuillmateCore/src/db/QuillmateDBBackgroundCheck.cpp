#include "db/QuillmateDBBackgroundCheck.h"

#include <malloc.h>

#include <map>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "db/QuillmateDBCheckStop.h"
#include "db/QuillmateDBFileHealth.h"
#include "db/QuillmateDBModel.h"
#include "db/QuillmateDBRecordChecks.h"
#include "db/QuillmateDBRecovery.h"

namespace quillmate::internal {

namespace {

// One check: its thread, and what it found once `finished` is set.
struct background_check {
    explicit background_check(std::filesystem::path checked) : file(std::move(checked)) {}

    const std::filesystem::path file;
    std::mutex mutex;
    std::condition_variable finished_signal;
    std::condition_variable released_signal;
    bool finished = false;
    bool stopped = false;
    // Set once someone waits for its answer; until then (or the delay's
    // end) the check leaves the file, the processor and the disk to the
    // caller's start.
    bool released = false;
    // The connection while the check reads, so that stopping can interrupt it.
    sqlite3* connection = nullptr;
    std::optional<database_check_answer> answer;
    std::optional<database_checked_versions> versions;
    std::thread thread;
};

struct check_registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<background_check>> checks;
    std::function<void()> gate;
    // The last verdict per file (its normal path).
    std::map<std::filesystem::path, background_check_verdict> verdicts;
    // The state in which the start read each file whole.
    std::map<std::filesystem::path, database_check_answer> start_reads;

    // At exit no check may outlive the registry.
    ~check_registry() {
        std::vector<std::shared_ptr<background_check>> running;
        {
            const std::lock_guard lock(mutex);
            running.swap(checks);
        }
        for (const auto& check : running) {
            stop(*check);
        }
    }

    static void stop(background_check& check) {
        {
            const std::lock_guard lock(check.mutex);
            check.stopped = true;
            if (check.connection != nullptr) {
                sqlite3_interrupt(check.connection);
            }
        }
        check.released_signal.notify_all();
        if (check.thread.joinable()) {
            check.thread.join();
        }
    }
};

// How long a check waits for someone to ask for its answer before it
// starts on its own: the program's start asks once its sets are in use.
constexpr std::chrono::seconds background_check_delay{3};
// Files from this size on wait so (some 20,000 short rules).
constexpr std::uintmax_t deferred_check_size = std::uintmax_t{8} << 20;

// Lets the check begin now; a caller about to wait for it calls this.
void release_check(background_check& check) {
    {
        const std::lock_guard lock(check.mutex);
        check.released = true;
    }
    check.released_signal.notify_all();
}

check_registry& registry() {
    static check_registry instance;
    return instance;
}

bool check_stopped(background_check& check) {
    const std::lock_guard lock(check.mutex);
    return check.stopped;
}

// Reads the file in one read transaction, so that no writer can commit
// between the state read first and the one read last. True when the check
// ran to its end and found the file damaged.
bool check_in_one_snapshot(background_check& check, const db_handle& db,
                           const database_file_identity& identity) {
    if (sqlite3_exec(db.get(), "BEGIN; SELECT count(*) FROM sqlite_schema;", nullptr, nullptr,
                     nullptr) != SQLITE_OK) {
        return false;
    }
    const auto before = get_database_file_state(db);
    const bool checked = before && !check_stopped(check);
    // SQLite's check of every page and index, then every table against the
    // witness of its rows (or the references between them).
    std::optional<QuillmateResult<witness_check>> verdict;
    if (checked) {
        // Beside the start: the load's peak of memory is not raised further.
        verdict = full_check_database(db, false);
    }
    const bool sound = verdict && verdict->has_value();
    // A check stopped as the process ends found nothing either way.
    const bool damaged = verdict && !sound &&
                         verdict->error().code != QuillmateErrorCode::cancelled &&
                         !check_stopped(check);
    std::optional<QuillmateModelMetaData> metadata;
    if (sound && !check_stopped(check)) {
        // The model only sizes the lists; this thread must not read the
        // caller's.
        if (auto read = try_load_model_metadata(db, QuillmateModel{}, true)) {
            metadata = std::move(*read);
        }
    }
    const auto after = get_database_file_state(db);
    sqlite3_exec(db.get(), "COMMIT;", nullptr, nullptr, nullptr);
    if (!sound || !after || *after != *before || get_database_file_identity(check.file) != identity) {
        return damaged;
    }
    const std::lock_guard lock(check.mutex);
    if (check.stopped) {
        return false;
    }
    check.answer = database_check_answer{identity.device, identity.inode, *before, std::nullopt};
    if ((*verdict)->state != witness_state::current) {
        check.answer->witness_tallies = std::move((*verdict)->tallies);
    }
    if (metadata) {
        check.versions = database_checked_versions{*before, std::move(*metadata)};
    }
    return false;
}

// The check's thread. A check that cannot run or finish leaves no answer:
// the opening for writing then checks the file itself.
void keep_check_verdict(const std::filesystem::path& file, background_check_verdict verdict) {
    const std::lock_guard lock(registry().mutex);
    registry().verdicts[file] = verdict;
}

void run_check(const std::shared_ptr<background_check>& check, const std::function<void()>& gate) {
    {
        std::unique_lock lock(check->mutex);
        check->released_signal.wait_for(lock, background_check_delay,
                                        [&] { return check->released || check->stopped; });
        if (check->stopped || file_checks_stopped()) {
            // Ended before it began: nothing read, no answer.
            check->finished = true;
            lock.unlock();
            keep_check_verdict(check->file, background_check_verdict::stopped);
            check->finished_signal.notify_all();
            return;
        }
    }
    if (gate) {
        gate();
    }
    const std::optional<database_file_identity> identity = get_database_file_identity(check->file);
    db_handle db = empty_handle();
    if (identity && database_file_kind(check->file).usable()) {
        sqlite3* raw = nullptr;
        // Plain flags: a file name is never read as a URI.
        const int code =
            sqlite3_open_v2(check->file.c_str(), &raw, open_flags_plain_read_only, nullptr);
        db = db_handle{raw, sqlite3_close_v2};
        if (code != SQLITE_OK) {
            db.reset();
        }
    }
    if (db) {
        auto configured = set_default_db_config(std::move(db));
        db = configured ? std::move(*configured) : empty_handle();
    }
    bool reading = false;
    if (db) {
        const std::lock_guard lock(check->mutex);
        if (!check->stopped) {
            check->connection = db.get();
            reading = true;
        }
    }
    bool damaged = false;
    if (reading) {
        damaged = check_in_one_snapshot(*check, db, *identity);
        const std::lock_guard lock(check->mutex);
        check->connection = nullptr;
    }
    db.reset();
    // A file damaged where every record still reads (its indexes, its free
    // pages) is made again from its records here, beside the caller's work,
    // instead of by the first write on the caller's thread; writes wait
    // for this check, so none meets the file while it is replaced.
    if (damaged && !check_stopped(*check)) {
        if (auto rebuilt = rebuild_database_from_records(check->file.parent_path())) {
            note_rebuilt_database(check->file, rebuilt->set_aside, rebuilt->witnessed);
        }
    }
    {
        background_check_verdict verdict = background_check_verdict::none;
        const std::lock_guard lock(check->mutex);
        if (check->stopped || file_checks_stopped()) {
            verdict = background_check_verdict::stopped;
        } else if (damaged) {
            verdict = background_check_verdict::damaged;
        } else if (check->answer) {
            verdict = background_check_verdict::sound;
        }
        keep_check_verdict(check->file, verdict);
    }
    // What the start's load and this check freed stays resident in the
    // allocator's arenas until given back: about a third of a large base's
    // memory right after the start. Given back here, the caller's thread at
    // most waits a moment for the allocator's lock. Not by a check stopped
    // as the process ends: the end's writes wait for this thread, and the
    // trim walks every arena (hundreds of milliseconds on a busy machine).
    if (!check_stopped(*check) && !file_checks_stopped()) {
        ::malloc_trim(0);
    }
    {
        const std::lock_guard lock(check->mutex);
        check->finished = true;
    }
    check->finished_signal.notify_all();
}

std::shared_ptr<background_check> find_check(const std::filesystem::path& file) {
    const std::filesystem::path wanted = file.lexically_normal();
    const std::lock_guard lock(registry().mutex);
    for (const auto& check : registry().checks) {
        if (check->file == wanted) {
            return check;
        }
    }
    return nullptr;
}

// Waits for the check of `file` and moves `part` out of it; a check with
// nothing left to take leaves the registry.
template <typename Part>
std::optional<Part> take_from_check(const std::filesystem::path& file,
                                    std::optional<Part> background_check::*part) {
    const std::shared_ptr<background_check> check = find_check(file);
    if (!check) {
        return std::nullopt;
    }
    std::optional<Part> taken;
    bool spent = false;
    release_check(*check);
    {
        std::unique_lock lock(check->mutex);
        check->finished_signal.wait(lock, [&] { return check->finished; });
        taken = std::exchange((*check).*part, std::nullopt);
        spent = !check->answer && !check->versions;
    }
    if (spent) {
        std::size_t erased = 0;
        {
            const std::lock_guard lock(registry().mutex);
            erased = std::erase(registry().checks, check);
        }
        // Whoever took it out of the registry joins its finished thread.
        if (erased > 0 && check->thread.joinable()) {
            check->thread.join();
        }
    }
    return taken;
}

}  // namespace

void start_background_check(const std::filesystem::path& dir) {
    const std::filesystem::path file = get_database_path(dir).lexically_normal();
    if (std::shared_ptr<background_check> earlier = find_check(file)) {
        std::size_t erased = 0;
        {
            const std::lock_guard lock(registry().mutex);
            erased = std::erase(registry().checks, earlier);
        }
        if (erased > 0) {
            check_registry::stop(*earlier);
        }
    }
    auto check = std::make_shared<background_check>(file);
    // A small file's check is over in moments and slows nobody's start: it
    // begins at once, so that its verdict is in before the first change.
    std::error_code size_error;
    const auto size = std::filesystem::file_size(file, size_error);
    check->released = !size_error && size < deferred_check_size;
    std::function<void()> gate;
    {
        const std::lock_guard lock(registry().mutex);
        gate = registry().gate;
    }
    // Pending before the thread can give its verdict.
    keep_check_verdict(file, background_check_verdict::pending);
    try {
        check->thread = std::thread(run_check, check, std::move(gate));
    } catch (const std::system_error&) {
        // No thread: the first write checks the file itself.
        keep_check_verdict(file, background_check_verdict::none);
        return;
    }
    const std::lock_guard lock(registry().mutex);
    registry().checks.push_back(std::move(check));
}

void keep_start_read_state(const std::filesystem::path& file, const database_check_answer& state) {
    const std::lock_guard lock(registry().mutex);
    registry().start_reads.insert_or_assign(file.lexically_normal(), state);
}

bool start_read_state_holds(const std::filesystem::path& file, const db_handle& db) {
    std::optional<database_check_answer> state;
    {
        const std::lock_guard lock(registry().mutex);
        const auto found = registry().start_reads.find(file.lexically_normal());
        if (found == registry().start_reads.end()) {
            return false;
        }
        state = found->second;
    }
    return background_check_holds(*state, file, db);
}

background_check_verdict background_check_verdict_of(const std::filesystem::path& file) {
    const std::filesystem::path normal = file.lexically_normal();
    if (const std::shared_ptr<background_check> check = find_check(normal)) {
        const std::lock_guard lock(check->mutex);
        if (!check->finished) {
            return background_check_verdict::pending;
        }
    }
    const std::lock_guard lock(registry().mutex);
    const auto found = registry().verdicts.find(normal);
    return found != registry().verdicts.end() ? found->second : background_check_verdict::none;
}

void stop_background_checks() {
    std::vector<std::shared_ptr<background_check>> running;
    {
        const std::lock_guard lock(registry().mutex);
        running.swap(registry().checks);
    }
    for (const auto& check : running) {
        check_registry::stop(*check);
    }
    const std::lock_guard lock(registry().mutex);
    registry().verdicts.clear();
    registry().start_reads.clear();
}

void wait_for_background_check(const std::filesystem::path& file) {
    const std::shared_ptr<background_check> check = find_check(file);
    if (!check) {
        return;
    }
    release_check(*check);
    std::unique_lock lock(check->mutex);
    check->finished_signal.wait(lock, [&] { return check->finished; });
}

std::optional<database_check_answer> take_background_check_answer(
    const std::filesystem::path& file) {
    return take_from_check(file, &background_check::answer);
}

std::optional<database_checked_versions> take_background_check_versions(
    const std::filesystem::path& file) {
    return take_from_check(file, &background_check::versions);
}

bool background_check_holds(const database_check_answer& answer, const std::filesystem::path& file,
                            const db_handle& db) {
    const auto identity = get_database_file_identity(file);
    const auto state = get_database_file_state(db);
    return identity && *identity == database_file_identity{answer.device, answer.inode} && state &&
           *state == answer.state;
}

void set_background_check_gate(std::function<void()> gate) {
    const std::lock_guard lock(registry().mutex);
    registry().gate = std::move(gate);
}

}  // namespace quillmate::internal
