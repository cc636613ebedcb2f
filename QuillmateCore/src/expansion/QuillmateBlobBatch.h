#pragma once
// Many expansion blobs stored at once: an import of many rules stores each
// rule's expansion, and one transaction (one sync of the file) for all of
// them costs what one costs, where a transaction each took a thousand rules
// half a minute.
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "model/QuillmateRecords.h"
#include "support/Digest.h"
#include "support/TimeStamp.h"

namespace quillmate {

// Stores each content under its digest in one transaction of the local
// database: all of them, or none when anything fails (the database cannot
// be opened or written, a content exceeds the connection's length limit).
// Contents the model or the database holds already are not written again.
// The digests in the order of the contents, or none when nothing was stored.
std::optional<QuillmateVector<Digest>> save_blobs_data(
    const QuillmateModel& model, const std::filesystem::path& local_database_dir,
    std::span<const std::string_view> contents, TimeStamp timestamp);

}  // namespace quillmate
