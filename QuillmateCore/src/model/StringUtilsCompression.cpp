#include "model/StringUtilsCompression.h"

#include <array>
#include <fstream>
#include <memory>

#include <lz4frame.h>
#include <zstd.h>

#include "context/QuillmateLog.h"
#include "support/Utf.h"

namespace quillmate {

namespace internal {
namespace {

// ---------------------------------------------------------------------------
// The scrambler's key stream.
//
// Scrambling hides stored content from plain view (a glance at a database or
// exchange file shows no readable expansions). It is NOT encryption: the key
// material is built into the program and anyone holding it can undo it.
//
// The key stream is part of the stored formats. Every installation must
// produce exactly the same bytes, so it depends only on the byte position, the
// 16-bit parameter and the fixed table below, never on anything random or
// machine-specific. Do not change any of it: data already written could no
// longer be read back.
//
// Each block of eight bytes gets one 64-bit key word, made by mixing the block
// number, the parameter and one table entry through the splitmix64 finaliser;
// byte i of the data is XORed with byte (i mod 8) of its block's word, least
// significant first. XOR makes the transform its own inverse.
constexpr std::array<std::uint64_t, 16> scramble_key_table = {
    0x24fce4587741a77fULL, 0x2850c24d0a9ba903ULL, 0x366aa63debe0649fULL, 0x5d80a813f1f9dfedULL,
    0xb64e4054909838f6ULL, 0x53e459173d4a598bULL, 0xf1cf1214859a1689ULL, 0x5ae12a4016f710a8ULL,
    0x4804af44d36280ffULL, 0xdb8d3c062ecaa0dcULL, 0xbce1a8e58a446ddcULL, 0xec34618b17605f6eULL,
    0xcfa6366b917cd0a1ULL, 0x91828c31cd6d7237ULL, 0x297456ced80ae2caULL, 0x7212a026c5b5ac5aULL,
};

// The parameter of the forms that take none.
constexpr std::uint16_t scramble_default_parameter = 0;

std::uint64_t scramble_key_word(std::uint64_t block, std::uint16_t parameter) {
    std::uint64_t x = block ^ (static_cast<std::uint64_t>(parameter) << 48) ^
                      scramble_key_table[(block + parameter) % scramble_key_table.size()];
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

void scramble(std::span<char> bytes, std::uint16_t parameter) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t lane = i % 8;
        if (lane == 0) {
            word = scramble_key_word(i / 8, parameter);
        }
        bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^
                                     static_cast<unsigned char>(word >> (8 * lane)));
    }
}
// ---------------------------------------------------------------------------

struct Lz4ContextDeleter {
    void operator()(LZ4F_dctx* context) const { LZ4F_freeDecompressionContext(context); }
};

std::string latin1_to_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text.push_back(c);
        } else {
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

std::string utf16_bytes_to_utf8(std::string_view bytes, bool big_endian) {
    std::u16string units(bytes.size() / 2, u'\0');  // an odd last byte is ignored
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        units[i] = big_endian ? static_cast<char16_t>(first << 8 | second)
                              : static_cast<char16_t>(second << 8 | first);
    }
    return utf16_to_utf8_lossy(units);
}

// Reads the whole file (empty when it cannot be read), or gives no value when
// it is larger than max_size. The size is checked as the bytes arrive rather than
// taken from the file system, so special files cannot make us read forever.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path,
                                           std::uint64_t max_size) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::string();
    }
    std::string content;
    std::array<char, 65536> chunk;
    while (file) {
        file.read(chunk.data(), chunk.size());
        const auto count = static_cast<std::size_t>(file.gcount());
        if (content.size() + count > max_size) {
            QM_LOG_WARN("text file {} is larger than {} bytes, not read", path.string(), max_size);
            return std::nullopt;
        }
        content.append(chunk.data(), count);
    }
    if (file.bad()) {
        return std::string();
    }
    return content;
}

// One compression and one decompression context per thread, made on first
// use: the one-shot calls build and free a context on every call, which
// costs more than the work itself for the short texts most expansions are.
// Frames are the same either way. Without a context (out of memory) the
// one-shot calls are used.
ZSTD_CCtx* thread_compression_context() noexcept {
    thread_local std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context{ZSTD_createCCtx(),
                                                                              &ZSTD_freeCCtx};
    return context.get();
}

ZSTD_DCtx* thread_decompression_context() noexcept {
    thread_local std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context{ZSTD_createDCtx(),
                                                                              &ZSTD_freeDCtx};
    return context.get();
}

std::size_t compress_into(char* out, std::size_t capacity, std::string_view bytes) noexcept {
    if (ZSTD_CCtx* context = thread_compression_context()) {
        return ZSTD_compressCCtx(context, out, capacity, bytes.data(), bytes.size(),
                                 ZSTD_CLEVEL_DEFAULT);
    }
    return ZSTD_compress(out, capacity, bytes.data(), bytes.size(), ZSTD_CLEVEL_DEFAULT);
}

std::size_t expand_into(char* out, std::size_t capacity, std::string_view frame) noexcept {
    if (ZSTD_DCtx* context = thread_decompression_context()) {
        return ZSTD_decompressDCtx(context, out, capacity, frame.data(), frame.size());
    }
    return ZSTD_decompress(out, capacity, frame.data(), frame.size());
}

}  // namespace
}  // namespace internal

std::string compress_string(std::string_view bytes) {
    const std::size_t bound = ZSTD_compressBound(bytes.size());
    if (bound == 0 || ZSTD_isError(bound)) {
        return {};
    }
    std::string frame(bound, '\0');
    const std::size_t written = internal::compress_into(frame.data(), frame.size(), bytes);
    if (ZSTD_isError(written)) {
        return {};
    }
    frame.resize(written);
    frame.shrink_to_fit();
    return frame;
}

std::string expand_string(std::string_view frame) {
    const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) {
        return {};
    }
    if (size > max_data_size) {
        QM_LOG_WARN("zstd frame declares {} bytes, more than the {} accepted", size, max_data_size);
        return {};
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    const std::size_t written = internal::expand_into(bytes.data(), bytes.size(), frame);
    if (ZSTD_isError(written) || written != bytes.size()) {
        return {};
    }
    return bytes;
}

std::uint64_t expanded_size(std::string_view frame) {
    const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) {
        return 0;
    }
    return size;
}

std::span<char> compress_string_to_buffer(std::string_view bytes, std::span<char> out) {
    const std::size_t written = internal::compress_into(out.data(), out.size(), bytes);
    if (ZSTD_isError(written)) {
        return {};
    }
    return out.first(written);
}

std::span<char> expand_string_to_buffer(std::string_view frame, std::span<char> out) {
    const std::size_t written = internal::expand_into(out.data(), out.size(), frame);
    if (ZSTD_isError(written)) {
        return {};
    }
    return out.first(written);
}

void encrypt_string_inplace(std::span<char> bytes, std::uint16_t parameter) {
    internal::scramble(bytes, parameter);
}

void decrypt_string_inplace(std::span<char> bytes, std::uint16_t parameter) {
    internal::scramble(bytes, parameter);
}

std::string encrypt_string(std::string_view bytes) {
    std::string copy(bytes);
    internal::scramble(copy, internal::scramble_default_parameter);
    return copy;
}

std::string decrypt_string(std::string_view bytes) {
    return encrypt_string(bytes);
}

namespace internal {

std::optional<std::string> lz4_decompress_frame(std::string_view bytes, std::uint64_t max_size) {
    LZ4F_dctx* raw_context = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&raw_context, LZ4F_VERSION)) ||
        raw_context == nullptr) {
        QM_LOG_WARN("LZ4: unable to create decompression context");
        return std::nullopt;
    }
    const std::unique_ptr<LZ4F_dctx, Lz4ContextDeleter> context(raw_context);

    std::string result;
    std::array<char, 65536> chunk;
    const char* input = bytes.data();
    std::size_t left = bytes.size();
    // The decoder may hold decoded bytes back when a block is larger than the
    // chunk, even after it has taken all the input; so we keep calling (with
    // no input if need be) until the frame ends or a call makes no progress.
    for (;;) {
        std::size_t consumed = left;
        std::size_t produced = chunk.size();
        const std::size_t hint =
            LZ4F_decompress(context.get(), chunk.data(), &produced, input, &consumed, nullptr);
        if (LZ4F_isError(hint)) {
            QM_LOG_WARN("LZ4: decompress error: {}", LZ4F_getErrorName(hint));
            return std::nullopt;
        }
        if (result.size() + produced > max_size) {
            QM_LOG_WARN("LZ4: frame expands beyond {} bytes", max_size);
            return std::nullopt;
        }
        result.append(chunk.data(), produced);
        input += consumed;
        left -= consumed;
        if (hint == 0 || (consumed == 0 && produced == 0)) {
            break;  // end of the frame, or no progress
        }
    }
    return result;
}

std::string read_text_file_as_utf8(const std::filesystem::path& path, std::uint64_t max_size) {
    const auto read = read_file_bytes(path, max_size);
    if (!read) {
        return {};
    }
    const std::string_view content = *read;
    if (content.starts_with("\xEF\xBB\xBF")) {
        // A declared UTF-8 file is taken at its word, but ill-formed bytes
        // become U+FFFD so that what we hand on is UTF-8 in every case.
        const std::string_view rest = content.substr(3);
        return is_valid_utf8(rest) ? std::string(rest) : utf8_replace_invalid(rest);
    }
    if (content.starts_with("\xFF\xFE")) {
        return utf16_bytes_to_utf8(content.substr(2), false);
    }
    if (content.starts_with("\xFE\xFF")) {
        return utf16_bytes_to_utf8(content.substr(2), true);
    }
    if (is_valid_utf8(content)) {
        return *read;
    }
    return latin1_to_utf8(content);
}

}  // namespace internal

std::optional<std::string> lz4_decompress_frame(std::string_view bytes) {
    return internal::lz4_decompress_frame(bytes, max_data_size);
}

std::string read_text_file_as_utf8(const std::filesystem::path& path) {
    return internal::read_text_file_as_utf8(path, max_data_size);
}

}  // namespace quillmate
