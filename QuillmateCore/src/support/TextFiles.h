#pragma once
// Reading a foreign text file as UTF-8. Never throws: an unreadable or
// oversized file gives empty text.
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/DataLimits.h"

namespace quillmate {

// The file's text as UTF-8, decoded by its byte-order mark (UTF-8, UTF-16 LE
// or BE), else taken as UTF-8 when valid, else as ISO-8859-1. An unreadable
// file gives empty text; so does a file above max_data_size, with a warning.
std::string read_text_file_as_utf8(const std::filesystem::path& path);

namespace internal {

// read_text_file_as_utf8 with a smaller ceiling, so that the refusal can be
// shown without building a quarter-gigabyte file.
std::string read_text_file_as_utf8(const std::filesystem::path& path, std::uint64_t max_size);

}  // namespace internal

}  // namespace quillmate
