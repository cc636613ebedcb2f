#pragma once
// Many expansion blobs stored at once in the process-wide core's local
// database (see expansion/QuillmateBlobBatch.h).
#include <optional>
#include <span>
#include <string_view>

#include "model/QuillmateRecords.h"
#include "support/Digest.h"
#include "support/TimeStamp.h"

namespace quillmate {

// The digests of the contents in their order, all stored in one
// transaction; none when refused (not initialised, demo mode) or failed,
// and then nothing was stored.
std::optional<QuillmateVector<Digest>> save_blobs_data(std::span<const std::string_view> contents,
                                                       TimeStamp timestamp);

}  // namespace quillmate
