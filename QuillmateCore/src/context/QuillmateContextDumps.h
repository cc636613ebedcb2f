#pragma once
// Debug dumps of the JSON texts that pass through the core, one file per
// text. Dumps are off unless a folder named "jsons" exists in the user's
// private temporary folder or in the local root; the core never creates
// either. Dump folders must be private to the user (the database layer's
// checks: owned by this user, no group or other access, not a link), so no
// other user can plant or read a dump.
#include <filesystem>
#include <string_view>

#include <boost/json/value.hpp>

#include "context/QuillmateContext.h"

namespace quillmate::internal {

// The user's private temporary folder of the product (only the path:
// nothing is created).
std::filesystem::path quillmate_tempdir();

// True when <temporary folder>/"jsons" or <local root>/"jsons" is a folder.
bool json_logging_enabled();

// Writes `content` unchanged into <folder>/<UTC time>_<tag>.<extension> when
// `folder` is an existing private folder; errors are logged, never raised.
void log_text(std::string_view tag, std::string_view extension, std::string_view content,
              const std::filesystem::path& folder);

// Indented JSON into both JSON dump folders, when dumping is on.
void log_json(std::string_view tag, const boost::json::value& value);
// Text that parses is dumped indented, other text unchanged.
void log_json(std::string_view tag, std::string_view json);
// The model as the core writes it, with the context's expansion model.
void log_json(std::string_view tag, QuillmateContext& context, const QuillmateModel& model);

}  // namespace quillmate::internal
