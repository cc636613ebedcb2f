#pragma once
// Writing chosen sets of the live model, with their rules and expansion
// data, into a qset file for sharing.
//
// The functions take the live model, the expansion caches and the core's own
// folders as arguments; whoever owns them (the core context) holds its lock
// around the call and refuses when the core is not initialised.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "model/QuillmateExpansionRecords.h"
#include "model/QuillmateRecords.h"
#include "support/QuillmateError.h"

namespace quillmate {

// Writes the sets named by `set_uuids_json` (a JSON array of UUID texts)
// into `path`. `options_json` is empty or an object with `generator`,
// `redirect_url` and `check_interval`. The file is written beside its
// target under a temporary name, flushed and renamed over it, so a failed
// export leaves any earlier file intact; a target that is not a regular file
// or that lies inside one of `core_folders` (the core's own data) is
// refused. The result JSON, or the error whose message is the text the
// caller returns.
QuillmateResult<std::string> export_qset(const QuillmateModel& model,
                                         QuillmateExpansionCacheViews caches,
                                         std::span<const std::filesystem::path> core_folders,
                                         std::string_view set_uuids_json,
                                         std::string_view options_json, std::string_view path);

// Drops the publication keys and host UUIDs, reduces deleted rules to stubs
// and writes `rules_count` and `deleted_rules_count`; the live rules.
std::int64_t sanitize_exported_set(boost::json::object& set);

// The first `max` code points of the text (the text itself when shorter).
std::string truncate_code_points(std::string_view text, std::size_t max);

std::string json_string_field(const boost::json::object& object, std::string_view key);
bool json_flag_is_set(const boost::json::object& object, std::string_view key);
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace quillmate

#include "import/QuillmateImportFramework.h"
#include "model/QuillmateImportTypes.h"

namespace quillmate {

enum class qset_conflict_policy : std::uint8_t {
    skip_existing = 0,
    overwrite_older = 1,
    overwrite_always = 2,
    always_new = 3,
};

// "skip-existing", "overwrite-older", "overwrite-always", "always-new";
// nothing for any other text.
std::optional<qset_conflict_policy> qset_conflict_policy_from_string(std::string_view text);

// Merges the chosen sets of the qset file at `path` into the target under
// the options' conflict policy, writes what changed to the host database
// and only then replaces the live model. The file's set and rule UUIDs,
// time stamps and ranks are kept, so importing a file twice changes nothing
// the second time. The result record, or the error whose message is the
// text the caller returns.
QuillmateResult<QuillmateImportResult> import_qset_into(QuillmateImportTarget& target,
                                                        std::string_view path,
                                                        std::string_view options_json);

}  // namespace quillmate
