#include "context/QuillmateContextPaths.h"

#include <system_error>

#include "context/QuillmateContext.h"

namespace quillmate::internal {

namespace {

std::filesystem::path below_root(const QuillmateDirectory& directory, const char* name) {
    std::filesystem::path root = quillmate_root_path(directory);
    return root.empty() ? root : root / name;
}

}  // namespace

std::filesystem::path quillmate_root_path(const QuillmateDirectory& directory) {
    if (directory.path.empty()) {
        return {};
    }
    const char* name =
        directory.kind == QuillmateDirectoryKind::local_directory ? "AppData" : "QuillmateSync";
    std::error_code ec;
    std::filesystem::path root = std::filesystem::weakly_canonical(directory.path / name, ec);
    return ec ? directory.path / name : root;
}

std::filesystem::path quillmate_hosts_path(const QuillmateDirectory& directory) {
    return below_root(directory, "hosts");
}

std::filesystem::path quillmate_host_path(const QuillmateDirectory& directory,
                                          const QuillmateUUID& host_uuid) {
    std::filesystem::path hosts = quillmate_hosts_path(directory);
    return hosts.empty() ? hosts : hosts / uuid_to_string(host_uuid);
}

std::filesystem::path quillmate_backups_path(const QuillmateDirectory& directory) {
    return below_root(directory, "backups");
}

std::filesystem::path quillmate_data_path(const QuillmateDirectory& directory) {
    return below_root(directory, "data");
}

std::filesystem::path quillmate_cache_path(const QuillmateDirectory& directory) {
    return below_root(directory, "cache");
}

std::filesystem::path quillmate_logs_path(const QuillmateDirectory& directory) {
    return below_root(directory, "logs");
}

}  // namespace quillmate::internal
