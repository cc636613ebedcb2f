#include "context/QuillmateContextExpansionReports.h"

#include <mutex>
#include <span>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/serialize.hpp>

#include "context/QuillmateContext.h"
#include "context/QuillmateContextDumps.h"
#include "context/QuillmateContextPaths.h"
#include "context/QuillmateContextStats.h"
#include "db/QuillmateDBBlobsRead.h"
#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBModel.h"
#include "db/QuillmateDBSettings.h"
#include "expansion/QuillmateExpansionModel.h"
#include "expansion/QuillmateExpansionStats.h"
#include "json/QuillmateJSONWriteRecords.h"
#include "support/QuillmateError.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace {

boost::json::storage_ptr report_arena() {
    return boost::json::make_shared_resource<boost::json::monotonic_resource>(1024);
}

}  // namespace

std::string get_expansion_stats() {
    internal::QuillmateContext& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return std::string{not_initialized_message};
    }
    const std::lock_guard lock(context.mutex);
    // The report reads the database, so what was counted in memory goes
    // there first; a failed write keeps the counts for the next flush.
    internal::flush_cached_expansion_stats(context);
    const std::filesystem::path folder =
        internal::quillmate_host_path(context.local_directory, context.host_uuid);
    QuillmateVector<QuillmateStats> rows;
    if (const db_handle db = open_database(folder, true)) {
        rows = load_stats_from_database(db, context.model);
    } else {
        QM_LOG_WARN("cannot open the local quillmate database {} to read expansion stats",
                    get_database_path(folder).string());
    }
    const QuillmateExpansionStats stats =
        sum_expansion_stats(context.model, rows, context.host_uuid);
    std::string json =
        boost::json::serialize(expansion_statistics_to_json_value(stats, report_arena()));
    internal::log_json("expansion_statistics_output", json);
    return json;
}

std::string get_model_metadata() {
    internal::QuillmateContext& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return std::string{not_initialized_message};
    }
    const std::filesystem::path folder =
        internal::quillmate_host_path(context.local_directory, context.host_uuid);
    QuillmateModelMetaData metadata;
    QuillmateVector<QuillmateBlobMetaData> blobs;
    // A report only reads: the database is opened read-only, so it can
    // neither be changed nor created here.
    if (const db_handle db = open_database(folder, true)) {
        metadata = load_model_metadata(db, context.model, true);
        blobs = load_blob_metadata_from_database(db, std::span<const Digest>{});
    }
    std::string json =
        boost::json::serialize(model_metadata_to_json_value(metadata, blobs, report_arena()));
    internal::log_json("model_metadata_output", json);
    return json;
}

void log_expansion_model() {
    internal::QuillmateContext& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return;
    }
    // Logging is no reason to build an expansion model that nothing used.
    if (context.expansion_model) {
        log_expansion_model(context.model, *context.expansion_model);
    }
}

}  // namespace quillmate
