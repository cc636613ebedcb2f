#pragma once
// Who this process writes as: the local host and user that new records are
// stamped with. The core context owns these values and sets them when the
// core is initialised; they live here, below the codecs and the database, so
// that readers and writers can stamp records without depending on the
// context.
#include <atomic>
#include <string_view>

#include "model/QuillmateInterning.h"

namespace quillmate {

namespace internal {

struct QuillmateLocalIdentity {
    // The local host; nil until the base directories are set.
    QuillmateUUID host_uuid;
    // A view into the context's string pool; never assigned by the core, so
    // records that copy it carry an empty user id.
    std::string_view user_id;

    // True once initialisation has succeeded. Read without a lock by every
    // operation that needs an initialised core, hence atomic.
    std::atomic<bool> initialized{false};

    QuillmateLocalIdentity();
    QuillmateLocalIdentity(const QuillmateLocalIdentity&) = delete;
    QuillmateLocalIdentity& operator=(const QuillmateLocalIdentity&) = delete;
};

// The single identity, constructed on first use (thread-safe) and destroyed at
// process exit. Changes are made under the context's lock.
QuillmateLocalIdentity& local_identity();

}  // namespace internal

// The local host's UUID, read without the lock. Before initialisation it logs
// "QuillmateCore not initialized" and gives the nil UUID.
QuillmateUUID get_host_uuid();

}  // namespace quillmate
