#include "context/QuillmateContextReleasedExpansions.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>

#include "context/QuillmateContextLoad.h"
#include "support/Compression.h"
#include "support/Digest.h"
#include "support/QuillmateError.h"
#include "support/QuillmateLog.h"

namespace quillmate {

namespace {

// Frames are packed as records (a 4-byte length, then the frame) into pieces
// of about this many bytes before each piece is compressed: a piece is one
// zstd frame, and the texts of a piece compress together.
constexpr std::size_t released_piece_bytes = 1024 * 1024;

void append_record(std::string& piece, std::string_view frame) {
    const auto length = static_cast<std::uint32_t>(frame.size());
    char bytes[sizeof length];
    std::memcpy(bytes, &length, sizeof length);
    piece.append(bytes, sizeof length);
    piece.append(frame);
}

}  // namespace

bool release_loaded_expansion_data() {
    auto& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return false;
    }
    const std::lock_guard lock(context.mutex);
    const auto began = std::chrono::steady_clock::now();
    const std::size_t before = context.model.expansions.size();
    context.expansion_preload = expansion_preload_option::preload_nothing;
    internal::trim_stored_expansion_data(context);
    // Erasing keeps the table at its size; what stays (data no database
    // holds) moves into a table of its own size.
    QuillmateSHAMap<QuillmateExpansion> kept;
    kept.reserve(context.model.expansions.size());
    for (auto& [sha, expansion] : context.model.expansions) {
        kept.emplace(sha, std::move(expansion));
    }
    context.model.expansions.swap(kept);
    std::size_t packed = 0;
    for (const std::string& piece : context.released_expansion_frames) {
        packed += piece.size();
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    QM_LOG_INFO("released {} of {} loaded expansions in {} ms; {} kept in memory, {} bytes packed",
                before - context.model.expansions.size(), before, took.count(),
                context.model.expansions.size(), packed);
    return true;
}

namespace internal {

bool expansion_data_released(const QuillmateContext& context) {
    return context.expansion_preload == expansion_preload_option::preload_nothing;
}

bool keep_released_expansion_frames(QuillmateContext& context,
                                    const std::vector<const std::string*>& frames) {
    std::vector<std::string> pieces;
    std::string piece;
    const auto seal = [&] {
        if (piece.empty()) {
            return true;
        }
        std::string compressed = compress_string(piece);
        if (compressed.empty()) {
            return false;
        }
        pieces.push_back(std::move(compressed));
        piece.clear();
        return true;
    };
    for (const std::string* frame : frames) {
        if (frame->size() > max_data_size - sizeof(std::uint32_t)) {
            // Could not be read back from a piece: it stays in memory.
            return false;
        }
        if (!piece.empty() && piece.size() + frame->size() > released_piece_bytes && !seal()) {
            return false;
        }
        append_record(piece, *frame);
    }
    if (!seal()) {
        return false;
    }
    for (std::string& made : pieces) {
        context.released_expansion_frames.push_back(std::move(made));
    }
    return true;
}

void restore_released_expansion_data(QuillmateContext& context) {
    std::size_t restored = 0;
    std::size_t lost = 0;
    for (const std::string& compressed : context.released_expansion_frames) {
        const std::string piece = expand_string(compressed);
        if (piece.empty()) {
            ++lost;
            continue;
        }
        std::string_view rest = piece;
        while (rest.size() >= sizeof(std::uint32_t)) {
            std::uint32_t length = 0;
            std::memcpy(&length, rest.data(), sizeof length);
            rest.remove_prefix(sizeof length);
            if (length > rest.size()) {
                ++lost;
                break;
            }
            const std::string_view frame = rest.substr(0, length);
            rest.remove_prefix(length);
            const std::string text = expand_string(frame);
            if (text.empty() && expanded_size(frame) != 0) {
                ++lost;
                continue;
            }
            if (context.model.expansions
                    .try_emplace(sha256(text), QuillmateExpansion{std::string(frame)})
                    .second) {
                ++restored;
            }
        }
    }
    context.released_expansion_frames.clear();
    if (lost != 0) {
        QM_LOG_ERROR("{} pieces of released expansion data could not be read back", lost);
    }
    QM_LOG_INFO("{} released expansions back in memory", restored);
}

}  // namespace internal

}  // namespace quillmate
