#include "context/QuillmateContextBlobBatch.h"

#include "context/QuillmateContext.h"
#include "context/QuillmateContextLoad.h"
#include "context/QuillmateContextPaths.h"
#include "expansion/QuillmateBlobBatch.h"

namespace quillmate {

std::optional<QuillmateVector<Digest>> save_blobs_data(std::span<const std::string_view> contents,
                                                       TimeStamp timestamp) {
    internal::QuillmateContext& context = internal::current_context();
    if (!internal::context_serves_databases(context))
        return std::nullopt;
    // Written beside the records they belong to: ours (see save_blob_data).
    const std::filesystem::path folder =
        internal::quillmate_host_path(context.local_directory, context.host_uuid);
    std::optional<QuillmateVector<Digest>> saved;
    internal::write_beside_the_records(context, folder, [&] {
        saved = save_blobs_data(context.model, folder, contents, timestamp);
        return saved.has_value();
    });
    return saved;
}

}  // namespace quillmate
