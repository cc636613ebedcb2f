#include "db/QuillmateDBDiscovery.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <array>
#include <system_error>

#include <boost/container_hash/hash.hpp>

#include "model/QuillmateInterning.h"
#include "model/QuillmateUUIDs.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace {

constexpr int change_counter_offset = 24;

}  // namespace

std::size_t hash_value(const QuillmateDatabaseInfo& info) {
    std::size_t seed = 0;
    boost::hash_combine(seed, boost::hash<QuillmateUUID>{}(info.uuid));
    boost::hash_combine(seed, std::filesystem::hash_value(info.path));
    return seed;
}

std::optional<database_file_state> get_database_file_state(const db_handle& db) {
    if (!db) {
        return std::nullopt;
    }
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr) {
        return std::nullopt;
    }
    std::array<unsigned char, 4> bytes{};
    if (file->pMethods->xRead(file, bytes.data(), static_cast<int>(bytes.size()),
                              change_counter_offset) != SQLITE_OK) {
        return std::nullopt;
    }
    const std::filesystem::path path = get_database_path(db);
    std::error_code ec;
    database_file_state state;
    state.last_write_time = std::filesystem::last_write_time(path, ec);
    if (ec) {
        return std::nullopt;
    }
    state.file_size = std::filesystem::file_size(path, ec);
    if (ec) {
        return std::nullopt;
    }
    state.change_counter = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    return state;
}

std::optional<database_file_identity> get_database_file_identity(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return database_file_identity{status.st_dev, status.st_ino};
}

std::optional<database_file_state> get_database_file_state(const std::filesystem::path& dir) {
    const db_handle db = internal::open_database_file_read_only(get_database_path(dir));
    return db ? get_database_file_state(db) : std::nullopt;
}

QuillmateResult<QuillmateDatabaseInfo> get_database_info(const std::filesystem::path& dir) {
    const std::string name = dir.filename().string();
    if (!string_is_uuid(name)) {
        QM_LOG_WARN("ignoring directory {}", dir.string());
        return make_error(
            QuillmateErrorCode::invalid_argument,
            fmt::format("{} is no database folder: its name is not a UUID", dir.string()));
    }
    const QuillmateUUID uuid = uuid_from_string(name);
    const std::filesystem::path file = get_database_path(dir);

    const auto invalid = [&file](std::string_view reason) {
        QM_LOG_WARN("ignoring a missing or invalid file {}: {}", file.string(), reason);
        return make_error(QuillmateErrorCode::corrupt,
                          fmt::format("{} is missing or invalid: {}", file.string(), reason));
    };
    db_handle db = internal::open_database_file_read_only(file);
    if (!db) {
        return invalid("it cannot be opened");
    }
    const auto id = internal::read_database_id(db);
    if (!id) {
        return invalid(id.error().message);
    }
    if (*id != QUILLMATE_DATABASE_ID) {
        return invalid(fmt::format("application_id {} is not ours", *id));
    }
    const auto version = internal::read_database_version(db);
    if (!version) {
        return invalid(version.error().message);
    }
    if (version->schema == 0) {
        return invalid("it has no schema");
    }
    const auto state = get_database_file_state(db);
    if (!state) {
        QM_LOG_WARN("cannot read the file state of {}", file.string());
        return make_error(QuillmateErrorCode::io,
                          fmt::format("cannot read the file state of {}", file.string()));
    }
    return QuillmateDatabaseInfo{uuid, dir, *state, *version};
}

QuillmateDatabaseInfoSet enumerate_quillmate_databases(const std::filesystem::path& parent) {
    QuillmateDatabaseInfoSet infos;
    std::error_code ec;
    std::filesystem::directory_iterator entries{parent, ec};
    if (ec) {
        QM_LOG_WARN("directory_iterator {} failed with error {}", parent.string(), ec.value());
        return infos;
    }
    std::size_t skipped = 0;
    for (const auto& entry : entries) {
        std::error_code type_error;
        if (!entry.is_directory(type_error)) {
            continue;
        }
        if (auto info = get_database_info(entry.path())) {
            infos.insert(std::move(*info));
        } else {
            ++skipped;
        }
    }
    if (skipped != 0) {
        QM_LOG_WARN("skipped {} missing or invalid database(s) while scanning {}", skipped,
                    parent.string());
    }
    return infos;
}

}  // namespace quillmate
