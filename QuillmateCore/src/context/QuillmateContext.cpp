#include "context/QuillmateContext.h"

#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "context/QuillmateLog.h"

namespace quillmate {

namespace internal {

// The host UUID is made explicitly nil so that the interning factory exists
// before the context does, and so outlives it at process exit.
QuillmateContext::QuillmateContext() : host_uuid(boost::uuids::nil_uuid()) {}

QuillmateContext& current_context() {
    static QuillmateContext context;
    return context;
}

}  // namespace internal

QuillmateUUID get_host_uuid() {
    auto& context = internal::current_context();
    if (!context.initialized.load(std::memory_order_acquire)) {
        QM_LOG_WARN("QuillmateCore not initialized");
        return QuillmateUUID(boost::uuids::nil_uuid());
    }
    return context.host_uuid;
}

std::string uuid_to_string(const QuillmateUUID& uuid) {
    return boost::uuids::to_string(uuid.get());
}

}  // namespace quillmate
