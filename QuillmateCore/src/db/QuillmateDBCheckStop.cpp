#include "db/QuillmateDBCheckStop.h"

#include <atomic>

namespace quillmate::internal {

namespace {

// Lock-free, so that a signal handler may store it.
std::atomic<bool> checks_stopped_flag{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Steps of SQLite's virtual machine between two looks at the flag: some
// microseconds of work, so that a stop ends a check within moments. The
// count starts anew with each statement.
constexpr int check_stop_poll_steps = 128;

// How many scopes are open on this thread.
thread_local int open_check_scopes = 0;

int check_stop_progress(void* /*unused*/) {
    return checks_stopped_flag.load(std::memory_order_relaxed) ? 1 : 0;
}

}  // namespace

void stop_file_checks(bool stopped) noexcept {
    checks_stopped_flag.store(stopped, std::memory_order_relaxed);
}

bool file_checks_stopped() noexcept {
    return checks_stopped_flag.load(std::memory_order_relaxed);
}

bool this_check_stopped() noexcept {
    return open_check_scopes > 0 && file_checks_stopped();
}

stoppable_check_scope::stoppable_check_scope(sqlite3* db) noexcept : db_(db) {
    ++open_check_scopes;
    if (db_ != nullptr) {
        sqlite3_progress_handler(db_, check_stop_poll_steps, check_stop_progress, nullptr);
    }
}

stoppable_check_scope::~stoppable_check_scope() {
    --open_check_scopes;
    if (db_ != nullptr) {
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    }
}

}  // namespace quillmate::internal
