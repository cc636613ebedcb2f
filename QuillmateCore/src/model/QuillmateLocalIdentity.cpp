#include "model/QuillmateLocalIdentity.h"

#include <boost/uuid/nil_generator.hpp>

#include "support/QuillmateError.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace internal {

// The host UUID is made explicitly nil so that the interning factory exists
// before the identity does, and so outlives it at process exit.
QuillmateLocalIdentity::QuillmateLocalIdentity() : host_uuid(boost::uuids::nil_uuid()) {}

QuillmateLocalIdentity& local_identity() {
    static QuillmateLocalIdentity identity;
    return identity;
}

}  // namespace internal

QuillmateUUID get_host_uuid() {
    auto& identity = internal::local_identity();
    if (!identity.initialized.load(std::memory_order_acquire)) {
        QM_LOG_WARN("{}", not_initialized_message);
        return QuillmateUUID(boost::uuids::nil_uuid());
    }
    return identity.host_uuid;
}

}  // namespace quillmate
