#pragma once
// Compression: the zstd frames that hold stored expansion data and cached
// results, and the LZ4 frames of imported documents.
//
// None of these throws for bad data: failures give an empty result, an empty
// span or no value.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/DataLimits.h"

namespace quillmate {

// One zstd frame at the default level, recording the uncompressed size; empty
// on error.
std::string compress_string(std::string_view bytes);

// The content of a frame that records its size; empty for a frame without a
// recorded size, a damaged frame, or a size above max_data_size.
std::string expand_string(std::string_view frame);

// The content expand_string gives, handed to `piece` a part at a time (at
// most 256 KiB each), so that a large frame is checked without holding its
// content whole. False where expand_string gives an empty content for a frame
// it refuses; the parts handed over until then are then no content.
bool expand_string_in_pieces(std::string_view frame,
                             const std::function<void(std::string_view)>& piece);

// The uncompressed size recorded in the frame header; 0 when missing or bad.
std::uint64_t expanded_size(std::string_view frame);

// Compress into / decompress into the caller's buffer. The result is the part
// of `out` written, or an empty span on error (also when `out` is too small).
// Nothing is ever written past the end of `out`.
std::span<char> compress_string_to_buffer(std::string_view bytes, std::span<char> out);
std::span<char> expand_string_to_buffer(std::string_view frame, std::span<char> out);

// The content of the first LZ4 frame in `bytes`; input that ends inside the
// frame gives what was decoded so far. No value (after a logged warning) for a
// damaged frame or one that expands beyond max_data_size.
std::optional<std::string> lz4_decompress_frame(std::string_view bytes);

namespace internal {

// lz4_decompress_frame with a smaller ceiling, so that the refusal can be
// shown without building a quarter-gigabyte input.
std::optional<std::string> lz4_decompress_frame(std::string_view bytes, std::uint64_t max_size);

}  // namespace internal

}  // namespace quillmate
