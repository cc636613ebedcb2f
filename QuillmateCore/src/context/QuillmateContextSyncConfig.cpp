#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "context/QuillmateContext.h"
#include "context/QuillmateContextPaths.h"
#include "context/QuillmateContextSync.h"
#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBSchema.h"
#include "db/QuillmateDBSettings.h"
#include "json/QuillmateJSONSettings.h"
#include "support/QuillmateLog.h"
#include "support/Utf.h"

namespace quillmate {

namespace internal {

namespace {

namespace fs = std::filesystem;

// Whether this process may write into the folder: the access check answers
// for this user (owner, group or other bits, ACLs), and a folder on a
// read-only mount is read-only whatever its bits say.
bool folder_is_read_only(const fs::path& folder) {
    if (::access(folder.c_str(), W_OK) != 0) {
        return true;
    }
    struct statvfs mount {};
    return ::statvfs(folder.c_str(), &mount) == 0 && (mount.f_flag & ST_RDONLY) != 0;
}

// Same file-system object; a comparison that fails counts as different.
bool same_folder(const fs::path& a, const fs::path& b) {
    if (a.empty() || b.empty()) {
        return false;
    }
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

// A real folder, not a symbolic link to one: clean-up never follows links.
bool is_real_folder(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// One accepted directory, or the reason it is refused.
synced_directory_error check_synced_path(const QuillmateDirectory& directory, fs::path& path) {
    path = fs::path{directory.synced_dir};
    if (path.empty() || !path.is_absolute()) {
        // A relative folder would depend on the working directory of
        // whichever process happens to read the settings.
        QM_LOG_ERROR("the synced path {} (not an absolute path)", directory.synced_dir);
        return synced_directory_error::path_other_error;
    }
    path = path.lexically_normal();
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) {
        QM_LOG_ERROR("the synced path {} (does not exist)", path.string());
        return synced_directory_error::path_not_found;
    }
    if (ec) {
        QM_LOG_ERROR("the synced path {} cannot be read: {}", path.string(), ec.message());
        return synced_directory_error::path_other_error;
    }
    if (status.type() != fs::file_type::directory) {
        QM_LOG_ERROR("the synced path {} (not a directory)", path.string());
        return synced_directory_error::path_not_directory;
    }
    // Read-only directories too: the host writes its own record there.
    if (folder_is_read_only(path)) {
        QM_LOG_ERROR("filesystem of synced directory {} is read-only", path.string());
        return synced_directory_error::path_readonly;
    }
    return synced_directory_error::none;
}

std::string joined_synced_dirs(const QuillmateUUIDMap<QuillmateDirectory>& directories,
                               QuillmateDirectoryKind kind, std::string_view separator) {
    std::string text;
    for (const auto& [uuid, directory] : directories) {
        if (directory.kind != kind) {
            continue;
        }
        if (!text.empty()) {
            text += separator;
        }
        text += directory.synced_dir;
    }
    return text;
}

void ensure_folder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) {
        return;
    }
    fs::create_directory(folder, ec);
    if (ec) {
        QM_LOG_ERROR("create directory {} failed with error {}", folder.string(), ec.value());
    }
}

void set_up_synced_folders(QuillmateContext& context, const QuillmateDirectory& directory,
                           bool reset) {
    const fs::path host = quillmate_host_path(directory, context.host_uuid);
    for (const fs::path& folder : {quillmate_root_path(directory), quillmate_data_path(directory),
                                   quillmate_hosts_path(directory), host}) {
        ensure_folder(folder);
    }
    if (reset && !delete_database(host)) {
        QM_LOG_ERROR("failed to delete existing database at {}", host.string());
    }
    db_handle db = create_empty_database(host);
    if (db) {
        db = setup_database_schema(std::move(db), false);
    }
    if (!db) {
        QM_LOG_WARN("failed to set up synced database at {}", host.string());
    }
}

// Removes the folder when it is a real, empty folder; counts it.
void remove_empty_folder(const fs::path& folder, std::size_t& removed, std::error_code& failure) {
    if (!is_real_folder(folder)) {
        return;
    }
    std::error_code ec;
    if (fs::is_empty(folder, ec) && !ec) {
        if (fs::remove(folder, ec)) {
            ++removed;
        }
    }
    if (ec && !failure) {
        failure = ec;
    }
}

// This host's folder of a synced directory that left the configuration:
// only the database files the core writes there, then the folder itself
// when nothing else is left. Other files and links are not ours to remove.
void remove_obsolete_host_folder(const fs::path& host) {
    if (!is_real_folder(host)) {
        return;
    }
    std::size_t removed = 0;
    std::error_code failure;
    const std::string file{database_file_name};
    for (const std::string& name : {file, file + "-journal", file + "-wal", file + "-shm"}) {
        const fs::path path = host / name;
        std::error_code ec;
        if (fs::symlink_status(path, ec).type() != fs::file_type::regular) {
            continue;
        }
        if (fs::remove(path, ec)) {
            ++removed;
        } else if (ec && !failure) {
            failure = ec;
        }
    }
    remove_empty_folder(host, removed, failure);
    if (failure) {
        QM_LOG_ERROR("delete obsolete sync directory {} failed with error {}", host.string(),
                     failure.value());
    } else {
        QM_LOG_INFO("deleted {} items from the obsolete sync directory {}", removed, host.string());
    }
}

// The enclosing "QuillmateSync" folder once no host folder is left in it:
// its empty "hosts" and "data" folders, then the root when it is empty too.
void remove_obsolete_root(const QuillmateDirectory& directory) {
    const fs::path root = quillmate_root_path(directory);
    const fs::path hosts = quillmate_hosts_path(directory);
    // The root path is canonical: when the folder's "QuillmateSync" is a
    // link, the folder it leads to is not ours to remove.
    if (!is_real_folder(directory.path / "QuillmateSync") || !is_real_folder(root) ||
        !is_real_folder(hosts)) {
        return;
    }
    std::error_code ec;
    if (!fs::is_empty(hosts, ec) || ec) {
        return;
    }
    std::size_t removed = 0;
    std::error_code failure;
    remove_empty_folder(hosts, removed, failure);
    remove_empty_folder(quillmate_data_path(directory), removed, failure);
    remove_empty_folder(root, removed, failure);
    if (failure) {
        QM_LOG_ERROR("delete obsolete enclosing sync directory {} failed with error {}",
                     root.string(), failure.value());
    } else {
        QM_LOG_INFO("deleted {} items from the obsolete enclosing sync directory {}", removed,
                    root.string());
    }
}

void clean_up_previous(QuillmateContext& context,
                       const QuillmateUUIDMap<QuillmateDirectory>& previous) {
    for (const auto& [uuid, old] : previous) {
        if (old.path.empty()) {
            continue;
        }
        bool kept = false;
        for (const auto& [current_uuid, current] : context.synced_directories) {
            kept = kept || same_folder(current.path, old.path);
        }
        if (!kept) {
            remove_obsolete_host_folder(quillmate_host_path(old, context.host_uuid));
        }
        remove_obsolete_root(old);
    }
}

}  // namespace

synced_directory_error update_synced_dirs(QuillmateContext& context,
                                          const QuillmateDirectory& previous_local,
                                          const QuillmateUUIDMap<QuillmateDirectory>& previous,
                                          const QuillmateUUIDMap<QuillmateDirectory>& directories,
                                          bool reset) {
    if (!directories.empty()) {
        context.synced_directories.clear();
        for (const auto& [uuid, directory] : directories) {
            fs::path path;
            if (const auto error = check_synced_path(directory, path);
                error != synced_directory_error::none) {
                return error;
            }
            QuillmateDirectory accepted = directory;
            accepted.path = std::move(path);
            context.synced_directories.insert_or_assign(uuid, std::move(accepted));
        }
    }
    for (const auto& [uuid, directory] : context.synced_directories) {
        if (same_folder(directory.path, context.local_directory.path)) {
            QM_LOG_ERROR("local path {} and synced directory {} resolve to the same directory",
                         context.local_directory.synced_dir, directory.synced_dir);
            return synced_directory_error::path_conflicts_local;
        }
    }
    for (const auto& [uuid, a] : context.synced_directories) {
        std::size_t count = 0;
        for (const auto& [other_uuid, b] : context.synced_directories) {
            count += same_folder(a.path, b.path) ? 1 : 0;
        }
        if (count > 1) {
            QM_LOG_ERROR("duplicate synced directory {} found", a.synced_dir);
            return synced_directory_error::path_conflicts_synced;
        }
    }
    if (context.synced_directories.empty()) {
        QM_LOG_INFO("QuillmateCore initialized without synced dirs");
    } else {
        QM_LOG_INFO("QuillmateCore initialized with personal-synced dirs: [{}]",
                    joined_synced_dirs(context.synced_directories,
                                       QuillmateDirectoryKind::personal_synced_directories, ","));
        QM_LOG_INFO("QuillmateCore initialized with team-synced dirs [{}]",
                    joined_synced_dirs(context.synced_directories,
                                       QuillmateDirectoryKind::team_synced_directories, ";"));
    }
    for (const auto& [uuid, directory] : context.synced_directories) {
        set_up_synced_folders(context, directory, reset);
    }
    // Only while the base directory stays the same: after a move to another
    // base directory, or on the first initialisation, nothing is cleaned.
    if (previous_local.synced_dir.empty() ||
        !same_folder(previous_local.path, context.local_directory.path)) {
        return synced_directory_error::none;
    }
    clean_up_previous(context, previous);
    return synced_directory_error::none;
}

}  // namespace internal

std::string update_synced_dirs_settings(std::string_view json) {
    auto& context = internal::current_context();
    const auto other_error = std::string{to_string(synced_directory_error::path_other_error)};
    if (!internal::context_serves_databases(context))
        return other_error;
    if (!internal::is_valid_utf8(json)) {
        QM_LOG_ERROR("invalid synced dirs input JSON: invalid UTF8 input encoding");
        return other_error;
    }
    if (json.starts_with(internal::utf8_byte_order_mark)) {
        QM_LOG_ERROR("invalid synced dirs input JSON: UTF8 begins with BOM");
        return other_error;
    }
    const std::lock_guard lock(context.mutex);
    const auto update = synced_directories_from_settings(settings_from_json_string(json));
    if (!update) {
        return other_error;
    }
    const std::filesystem::path host =
        internal::quillmate_host_path(context.local_directory, context.host_uuid);
    if (host.empty()) {
        QM_LOG_ERROR("no local quillmate database folder to store the synced dirs settings");
        return other_error;
    }
    db_handle db = open_database(host, false);
    if (!db) {
        QM_LOG_ERROR("cannot open the local quillmate database in {}", host.string());
        return other_error;
    }
    if (update->empty()) {
        return {};
    }
    const QuillmateUUIDMap<QuillmateDirectory> merged =
        update_directories(load_synced_directories_from_database(db, context.model), *update);

    QuillmateUUIDMap<QuillmateDirectory> previous = std::move(context.synced_directories);
    context.synced_directories.clear();
    synced_directory_error error = synced_directory_error::path_other_error;
    try {
        error =
            internal::update_synced_dirs(context, context.local_directory, previous, merged, false);
    } catch (const std::exception& e) {
        QM_LOG_ERROR("updating synced directories raised: {}", e.what());
    }
    if (error != synced_directory_error::none) {
        QM_LOG_ERROR("QuillmateCore updating synced directories failed, with error: {}",
                     to_string(error));
        context.synced_directories = std::move(previous);
        return std::string{to_string(error)};
    }
    if (!internal::store_synced_directories_settings(context, std::move(db))) {
        QM_LOG_ERROR("saving synced dir settings to the database {} failed",
                     get_database_path(host).string());
        // What is in use must be what is stored, or the next start would
        // bring back a configuration the caller was told failed.
        context.synced_directories = std::move(previous);
        return other_error;
    }
    return {};
}

}  // namespace quillmate
