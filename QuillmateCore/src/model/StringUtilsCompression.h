#pragma once
// Compression, scrambling and text files: the zstd frames that hold stored
// expansion data and cached results, the byte scrambler that stored data
// passes through, LZ4 frames of imported documents, and reading a foreign
// text file as UTF-8.
//
// None of these throws for bad data: failures give an empty result, an empty
// span or no value.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmate {

// The largest decompressed value or text file the core accepts (256 MiB). The
// size a frame or file declares is checked against it before anything is
// allocated, so damaged or hostile input cannot exhaust memory.
inline constexpr std::uint64_t max_data_size = 268'435'456;

// One zstd frame at the default level, recording the uncompressed size; empty
// on error.
std::string compress_string(std::string_view bytes);

// The content of a frame that records its size; empty for a frame without a
// recorded size, a damaged frame, or a size above max_data_size.
std::string expand_string(std::string_view frame);

// The uncompressed size recorded in the frame header; 0 when missing or bad.
std::uint64_t expanded_size(std::string_view frame);

// Compress into / decompress into the caller's buffer. The result is the part
// of `out` written, or an empty span on error (also when `out` is too small).
// Nothing is ever written past the end of `out`.
std::span<char> compress_string_to_buffer(std::string_view bytes, std::span<char> out);
std::span<char> expand_string_to_buffer(std::string_view frame, std::span<char> out);

// Scrambles the bytes in place; applying it twice with the same parameter
// restores them. The two names are one operation.
void encrypt_string_inplace(std::span<char> bytes, std::uint16_t parameter);
void decrypt_string_inplace(std::span<char> bytes, std::uint16_t parameter);

// A scrambled copy, without a parameter; its own inverse.
std::string encrypt_string(std::string_view bytes);
std::string decrypt_string(std::string_view bytes);

// The content of the first LZ4 frame in `bytes`; input that ends inside the
// frame gives what was decoded so far. No value (after a logged warning) for a
// damaged frame or one that expands beyond max_data_size.
std::optional<std::string> lz4_decompress_frame(std::string_view bytes);

// The file's text as UTF-8, decoded by its byte-order mark (UTF-8, UTF-16 LE
// or BE), else taken as UTF-8 when valid, else as ISO-8859-1. An unreadable
// file gives empty text; so does a file above max_data_size, with a warning.
std::string read_text_file_as_utf8(const std::filesystem::path& path);

namespace internal {

// The two functions above with a smaller ceiling, so that the refusal can be
// shown without building a quarter-gigabyte input.
std::optional<std::string> lz4_decompress_frame(std::string_view bytes, std::uint64_t max_size);
std::string read_text_file_as_utf8(const std::filesystem::path& path, std::uint64_t max_size);

}  // namespace internal

}  // namespace quillmate
