#include "import/QuillmateImportOrigins.h"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "context/QuillmateContextSettings.h"
#include "model/QuillmateUUIDs.h"

namespace quillmate {

std::string set_origin_key(const QuillmateUUID& set_uuid) {
    return std::string(set_origin_key_prefix) + uuid_to_string(set_uuid);
}

namespace internal {

std::string imported_set_origins_json(const QuillmateImportResult& result) {
    boost::json::object settings;
    for (const QuillmateImportSetResult& set : result.imported_sets) {
        if (set.imported_count <= 0)
            continue;
        boost::json::object origin;
        origin["origin"] = "imported";
        settings[set_origin_key(set.set_uuid)] = std::move(origin);
    }
    return settings.empty() ? std::string() : boost::json::serialize(settings);
}

QuillmateResult<void> record_imported_set_origins(const QuillmateImportResult& result) {
    const std::string settings = imported_set_origins_json(result);
    if (settings.empty())
        return {};
    if (update_local_settings(settings) <= 0) {
        return make_error(QuillmateErrorCode::database,
                          "the origin of the imported sets could not be recorded");
    }
    return {};
}

}  // namespace internal

}  // namespace quillmate
