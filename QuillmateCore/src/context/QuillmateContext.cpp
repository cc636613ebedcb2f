#include "context/QuillmateContext.h"

namespace quillmate {

namespace internal {

// The identity is built first, so it outlives the context at process exit.
QuillmateContext::QuillmateContext()
    : host_uuid(local_identity().host_uuid),
      user_id(local_identity().user_id),
      initialized(local_identity().initialized) {}

QuillmateContext& current_context() {
    static QuillmateContext context;
    return context;
}

}  // namespace internal

}  // namespace quillmate
