#include "context/QuillmateContextBlobBatch.h"

#include "context/QuillmateContext.h"
#include "context/QuillmateContextPaths.h"
#include "expansion/QuillmateBlobBatch.h"

namespace quillmate {

std::optional<QuillmateVector<Digest>> save_blobs_data(std::span<const std::string_view> contents,
                                                       TimeStamp timestamp) {
    const internal::QuillmateContext& context = internal::current_context();
    if (!internal::context_serves_databases(context))
        return std::nullopt;
    return save_blobs_data(
        context.model, internal::quillmate_host_path(context.local_directory, context.host_uuid),
        contents, timestamp);
}

}  // namespace quillmate
