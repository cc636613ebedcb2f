#pragma once
// Asks the kernel to read a whole file into its cache now, in large reads
// and in the background, because it is about to be read in full in small
// ones (SQLite reads a page at a time). Costs nothing measurable when the
// file is cached already; a file that cannot be opened is left alone.
#include <filesystem>

namespace quillmate {

void read_file_ahead(const std::filesystem::path& file) noexcept;

}  // namespace quillmate
