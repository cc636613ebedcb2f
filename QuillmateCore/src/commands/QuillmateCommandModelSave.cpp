#include "commands/QuillmateCommandModelSave.h"

#include <mutex>
#include <vector>

#include <boost/json/serialize.hpp>

#include "context/QuillmateContext.h"
#include "context/QuillmateContextPaths.h"
#include "context/QuillmateContextSave.h"
#include "context/QuillmateContextSync.h"
#include "db/QuillmateDBConnection.h"
#include "json/QuillmateJSONPayloadSupport.h"
#include "model/QuillmateUUIDs.h"
#include "support/QuillmateLog.h"

namespace quillmate::internal {

namespace {

// The directory a document names, when it names a known one.
std::optional<QuillmateUUID> named_synced_directory(const QuillmateContext& context,
                                                    const boost::json::object& document) {
    const auto* named = document.if_contains("synced_directory_uuid");
    if (named == nullptr || !named->is_string())
        return std::nullopt;
    const std::string_view text = as_view(named->get_string());
    if (!string_is_uuid(text)) {
        QM_LOG_WARN("synced set UUID {} is malformed", text);
        return std::nullopt;
    }
    const QuillmateUUID uuid = uuid_from_string(text);
    if (!context.synced_directories.contains(uuid)) {
        QM_LOG_WARN("synced set UUID {} not found", text);
        return std::nullopt;
    }
    return uuid;
}

// Gives every set of the document a UUID (a new one when it has none, so
// that the saved set carries it) and returns the UUIDs that are not nil.
std::vector<QuillmateUUID> assign_set_uuids(boost::json::object& document) {
    std::vector<QuillmateUUID> uuids;
    for (boost::json::value& element : document.at("sets").as_array()) {
        boost::json::object& set = element.as_object();
        QuillmateUUID uuid;
        if (const auto* given = set.if_contains("uuid")) {
            if (given->is_string())
                uuid = uuid_from_string(as_view(given->get_string()));
        } else {
            uuid = generate_uuid();
            set["uuid"] = uuid_to_string(uuid);
        }
        if (uuid != QuillmateUUID{})
            uuids.push_back(uuid);
    }
    return uuids;
}

// Appends the synced-directory settings to the host database. The caller
// holds the context mutex.
void persist_synced_directory_settings(QuillmateContext& context) {
    const std::filesystem::path folder =
        quillmate_host_path(context.local_directory, context.host_uuid);
    QM_LOG_INFO("updating synced dirs settings {}", folder.string());
    if (folder.empty()) {
        QM_LOG_WARN("failed to update synced dirs settings");
        return;
    }
    db_handle db = open_database(folder, false);
    if (!db || !store_synced_directories_settings(context, std::move(db)))
        QM_LOG_WARN("failed to update synced dirs settings");
}

}  // namespace

std::string save_model_command(const boost::json::object& input_json) {
    auto& context = current_context();
    boost::json::object document = input_json;
    const std::optional<QuillmateUUID> directory = named_synced_directory(context, document);
    std::vector<QuillmateUUID> set_uuids;
    if (directory)
        set_uuids = assign_set_uuids(document);

    std::string result = save_model(boost::json::serialize(document), false);
    // The save answers model JSON when it went ahead and a plain text when
    // it was refused or failed.
    if (!result.starts_with('{'))
        return result;

    const std::lock_guard lock(context.mutex);
    if (directory) {
        if (auto found = context.synced_directories.find(*directory);
            found != context.synced_directories.end()) {
            found->second.sets.insert(set_uuids.begin(), set_uuids.end());
        }
    }
    persist_synced_directory_settings(context);
    return result;
}

}  // namespace quillmate::internal
