#include "support/Compression.h"

#include <algorithm>
#include <array>
#include <memory>

#include <lz4frame.h>
#include <zstd.h>

#include "support/QuillmateLog.h"

namespace quillmate {

namespace internal {
namespace {

struct Lz4ContextDeleter {
    void operator()(LZ4F_dctx* context) const { LZ4F_freeDecompressionContext(context); }
};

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

namespace internal {
namespace {

// Frames that declare up to this many bytes are decoded straight into a
// buffer of the declared size; larger ones grow their buffer as data
// arrives, so that a damaged or hostile frame of a few bytes that declares
// hundreds of megabytes costs no more than what it really holds.
constexpr std::size_t kDirectExpansionLimit = std::size_t{1} << 20;

using OwnDecompressionContext = std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)>;

// The thread's context (or one of its own in `own` when the thread has none)
// ready for a new frame; null when none can be made.
ZSTD_DCtx* streaming_context(OwnDecompressionContext& own) {
    ZSTD_DCtx* context = thread_decompression_context();
    if (context == nullptr) {
        own.reset(ZSTD_createDCtx());
        context = own.get();
        if (context == nullptr)
            return nullptr;
    }
    ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
    return context;
}

std::string expand_growing(std::string_view frame, std::size_t declared) {
    // One whole frame and nothing after it, judged from the block headers
    // alone before anything is decoded (as the one-shot path refuses a
    // frame that is cut off or followed by another).
    const std::size_t whole = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
    if (ZSTD_isError(whole) || whole != frame.size())
        return {};
    OwnDecompressionContext own_context{nullptr, &ZSTD_freeDCtx};
    ZSTD_DCtx* context = streaming_context(own_context);
    if (context == nullptr)
        return {};
    std::string bytes;
    bytes.resize(std::min(declared, std::max(kDirectExpansionLimit, frame.size() * 4)));
    ZSTD_inBuffer input{frame.data(), frame.size(), 0};
    std::size_t written = 0;
    for (;;) {
        if (written == bytes.size()) {
            if (bytes.size() == declared) {
                // Full at the declared size: only a frame that ends here
                // without more output is sound.
                char probe = 0;
                ZSTD_outBuffer output{&probe, 1, 0};
                const std::size_t left = ZSTD_decompressStream(context, &output, &input);
                if (ZSTD_isError(left) || output.pos != 0 || left != 0)
                    return {};
                break;
            }
            bytes.resize(std::min(declared, bytes.size() * 2));
        }
        ZSTD_outBuffer output{bytes.data() + written, bytes.size() - written, 0};
        const std::size_t left = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(left))
            return {};
        written += output.pos;
        if (left == 0)
            break;  // the frame is complete
        if (output.pos == 0 && input.pos == input.size && written < bytes.size())
            return {};  // the frame is cut off
    }
    ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
    if (written != declared || input.pos != input.size)
        return {};
    return bytes;
}

// The same decoding as expand_growing through one buffer of this size, whose
// content is handed on each time it fills.
constexpr std::size_t kExpansionPieceSize = std::size_t{256} << 10;

bool expand_streaming(std::string_view frame, std::size_t declared,
                      const std::function<void(std::string_view)>& piece) {
    const std::size_t whole = ZSTD_findFrameCompressedSize(frame.data(), frame.size());
    if (ZSTD_isError(whole) || whole != frame.size())
        return false;
    OwnDecompressionContext own_context{nullptr, &ZSTD_freeDCtx};
    ZSTD_DCtx* context = streaming_context(own_context);
    if (context == nullptr)
        return false;
    std::string buffer(std::min(declared, kExpansionPieceSize), '\0');
    ZSTD_inBuffer input{frame.data(), frame.size(), 0};
    std::size_t written = 0;
    bool sound = false;
    for (;;) {
        ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
        const std::size_t left = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(left))
            break;
        written += output.pos;
        if (written > declared)
            break;  // more than the header declared
        if (output.pos > 0)
            piece(std::string_view(buffer.data(), output.pos));
        if (left == 0) {
            sound = written == declared && input.pos == input.size;
            break;
        }
        if (output.pos == 0 && input.pos == input.size)
            break;  // the frame is cut off
    }
    ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
    return sound;
}

}  // namespace
}  // namespace internal

bool expand_string_in_pieces(std::string_view frame,
                             const std::function<void(std::string_view)>& piece) {
    const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) {
        return false;
    }
    if (size > max_data_size) {
        QM_LOG_WARN("zstd frame declares {} bytes, more than the {} accepted", size, max_data_size);
        return false;
    }
    if (size > internal::kDirectExpansionLimit) {
        return internal::expand_streaming(frame, static_cast<std::size_t>(size), piece);
    }
    const std::string bytes = expand_string(frame);
    if (bytes.empty() && size != 0) {
        return false;
    }
    piece(bytes);
    return true;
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
    if (size > internal::kDirectExpansionLimit) {
        return internal::expand_growing(frame, static_cast<std::size_t>(size));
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

}  // namespace internal

std::optional<std::string> lz4_decompress_frame(std::string_view bytes) {
    return internal::lz4_decompress_frame(bytes, max_data_size);
}

}  // namespace quillmate
