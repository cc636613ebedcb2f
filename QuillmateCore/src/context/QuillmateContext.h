#pragma once
// The process-wide core context: the one record that holds the core's state.
// It is built on first use and lives until the process exits. The local
// identity (host, user, whether the core is initialised) is kept in
// model/QuillmateLocalIdentity.h so that lower layers can read it; the
// context reaches it through references, under its own lock.
#include <atomic>
#include <mutex>
#include <string_view>

#include "model/QuillmateInterning.h"
#include "model/QuillmateLocalIdentity.h"

namespace quillmate {

namespace internal {

struct QuillmateContext {
    // The local host; nil until the base directories are set.
    QuillmateUUID& host_uuid;
    // A view into the context's string pool; never assigned by the core, so
    // records that copy it carry an empty user id.
    std::string_view& user_id;

    // Serialises every operation that changes the context. Not recursive: no
    // holder calls another operation that takes it.
    std::mutex mutex;

    // True once initialisation has succeeded. Read without the lock by every
    // operation that needs an initialised core, hence atomic.
    std::atomic<bool>& initialized;

    QuillmateContext();
    QuillmateContext(const QuillmateContext&) = delete;
    QuillmateContext& operator=(const QuillmateContext&) = delete;
};

// The single context, constructed on first use (thread-safe) and destroyed at
// process exit without writing anything.
QuillmateContext& current_context();

}  // namespace internal

}  // namespace quillmate
