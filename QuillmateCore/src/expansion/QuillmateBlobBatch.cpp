#include "expansion/QuillmateBlobBatch.h"

#include <algorithm>
#include <array>
#include <deque>
#include <string>

#include "db/QuillmateDBBlobsRead.h"
#include "db/QuillmateDBBlobsWrite.h"
#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBTransaction.h"
#include "support/Compression.h"
#include "support/QuillmateLog.h"

namespace quillmate {

std::optional<QuillmateVector<Digest>> save_blobs_data(
    const QuillmateModel& model, const std::filesystem::path& local_database_dir,
    std::span<const std::string_view> contents, TimeStamp timestamp) {
    QuillmateVector<Digest> digests;
    digests.reserve(contents.size());
    // Rows view their frames: a deque never moves what it holds.
    std::deque<std::string> frames;
    QuillmateVector<internal::expansion_blob_row> rows;
    QuillmateSHASet planned;
    for (const std::string_view bytes : contents) {
        const Digest sha = internal::sha256(bytes);
        digests.push_back(sha);
        if (model.expansions.contains(sha) || !planned.insert(sha).second) {
            continue;
        }
        const std::string& frame = frames.emplace_back(compress_string(bytes));
        rows.push_back(internal::expansion_blob_row{sha, timestamp, bytes.size(), frame});
    }
    if (rows.empty()) {
        return digests;
    }
    db_handle db = open_database(local_database_dir, false);
    if (!db) {
        QM_LOG_ERROR("cannot open the local quillmate database in {}", local_database_dir.string());
        return std::nullopt;
    }
    const int limit = internal::get_database_blob_size_limit(db);
    const auto too_big = std::find_if(rows.begin(), rows.end(), [limit](const auto& row) {
        return row.data.size() > static_cast<std::size_t>(std::max(limit, 0));
    });
    if (too_big != rows.end()) {
        QM_LOG_ERROR("blob with sha {}, size {} too big; none of {} blobs saved",
                     sha_to_string(too_big->sha), too_big->data.size(), rows.size());
        return std::nullopt;
    }
    // A digest the database holds keeps its row (the insert ignores it).
    const std::array inserts{internal::make_expansion_blobs_bound_insert(
        std::span<const internal::expansion_blob_row>{rows.data(), rows.size()})};
    db = internal::run_transaction(std::move(db), {}, {}, inserts);
    if (!db) {
        QM_LOG_ERROR("cannot save {} blobs to the database; none saved", rows.size());
        return std::nullopt;
    }
    QM_LOG_INFO("{} blobs saved in one transaction ({} given)", rows.size(), contents.size());
    return digests;
}

}  // namespace quillmate
