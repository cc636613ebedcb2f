#include "db/QuillmateDBVersions.h"

#include <fmt/format.h>

namespace quillmate::internal {

std::string current_version_filter(std::string_view table) {
    return fmt::format(
        " WHERE rowid IN (SELECT rowid FROM {} GROUP BY uuid HAVING max(timestamp) = timestamp)",
        table);
}

}  // namespace quillmate::internal
