#pragma once
// The process-wide core context: the one record that holds the core's state.
// It is built on first use and lives until the process exits. Members are
// added here as the parts of the core that own them arrive; the order follows
// the record's documented layout so that later members slot in between.
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "model/QuillmateInterning.h"

namespace quillmate {

namespace internal {

struct QuillmateContext {
    // The local host; nil until the base directories are set.
    QuillmateUUID host_uuid;
    // A view into the context's string pool; never assigned by the core, so
    // records that copy it carry an empty user id.
    std::string_view user_id;

    // Serialises every operation that changes the context. Not recursive: no
    // holder calls another operation that takes it.
    std::mutex mutex;

    // True once initialisation has succeeded. Read without the lock by every
    // operation that needs an initialised core, hence atomic.
    std::atomic<bool> initialized{false};

    QuillmateContext();
    QuillmateContext(const QuillmateContext&) = delete;
    QuillmateContext& operator=(const QuillmateContext&) = delete;
};

// The single context, constructed on first use (thread-safe) and destroyed at
// process exit without writing anything.
QuillmateContext& current_context();

}  // namespace internal

// The local host's UUID, read without the lock. Before initialisation it logs
// "QuillmateCore not initialized" and gives the nil UUID.
QuillmateUUID get_host_uuid();

// The 36-character lower-case text of the UUID (8-4-4-4-12 with hyphens); the
// nil UUID gives zeros in that form.
std::string uuid_to_string(const QuillmateUUID& uuid);

}  // namespace quillmate
