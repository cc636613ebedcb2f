#include "context/QuillmateContextRestore.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "context/QuillmateContext.h"
#include "context/QuillmateContextInit.h"
#include "context/QuillmateContextPaths.h"
#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBRecovery.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace {

std::string restore_refused(std::string reason) {
    QM_LOG_ERROR("no backup restored: {}", reason);
    boost::json::object answer;
    answer.emplace("error", reason);
    return boost::json::serialize(answer);
}

}  // namespace

std::string restore_newest_backup(std::string_view base_path) {
    auto& context = internal::current_context();
    const std::lock_guard lock(context.mutex);
    // A running core reads and writes the file: it is replaced only before
    // a start, never under it.
    if (context.initialized) {
        return restore_refused("the core is running on its database");
    }
    if (base_path.empty()) {
        return restore_refused("the base folder is empty");
    }
    QuillmateDirectory local;
    local.path = std::filesystem::path{std::string{base_path}};
    local.synced_dir = std::string{base_path};
    local.kind = QuillmateDirectoryKind::local_directory;
    const std::filesystem::path hosts = internal::quillmate_hosts_path(local);
    const std::filesystem::path backups = internal::quillmate_backups_path(local);
    // Only a file that fails the check is replaced: one that is sound was
    // refused for another reason, and a backup would only lose its changes.
    for (const auto& folder : internal::uuid_host_folders(hosts)) {
        const std::filesystem::path file = get_database_path(folder);
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) {
            continue;
        }
        const auto checked = internal::check_database_file(file);
        if (checked) {
            continue;
        }
        if (checked.error().code != QuillmateErrorCode::corrupt) {
            // Not damaged: a file that may not be read, is in use, is no
            // regular file, or whose check the program's end cut short
            // keeps its records, and a backup would only lose newer ones.
            return restore_refused(
                fmt::format("{} is not damaged ({}); no backup is put in its place", file.string(),
                            checked.error().message));
        }
        auto restored = internal::restore_newest_sound_backup(folder, backups);
        if (!restored) {
            return restore_refused(restored.error().message);
        }
        boost::json::object answer;
        answer.emplace("path", restored->file);
        answer.emplace("set_aside", restored->set_aside);
        answer.emplace("restored_from", restored->restored_from);
        answer.emplace("carried_rules", restored->carried.rules);
        answer.emplace("carried_sets", restored->carried.sets);
        answer.emplace("uncarried_rules", restored->carried.uncarried);
        boost::json::array named;
        for (const std::string& abbreviation : restored->carried.uncarried_abbreviations) {
            named.emplace_back(abbreviation);
        }
        answer.emplace("uncarried_abbreviations", std::move(named));
        return boost::json::serialize(answer);
    }
    return restore_refused(fmt::format("no database in {} is damaged", hosts.string()));
}

}  // namespace quillmate
