#include "context/QuillmateContextReleasedExpansions.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include <boost/unordered/unordered_flat_set.hpp>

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

// Packs frames into compressed pieces; nothing when one cannot be packed.
std::optional<std::vector<std::string>> packed_pieces(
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
            // Could not be read back from a piece.
            return std::nullopt;
        }
        if (!piece.empty() && piece.size() + frame->size() > released_piece_bytes && !seal()) {
            return std::nullopt;
        }
        append_record(piece, *frame);
    }
    if (!seal()) {
        return std::nullopt;
    }
    return pieces;
}

}  // namespace

std::shared_ptr<const QuillmateSHAMap<QuillmateExpansion>> begin_expansion_release() {
    auto& context = internal::current_context();
    if (!context.initialized) {
        QM_LOG_ERROR("{}", not_initialized_message);
        return nullptr;
    }
    const std::lock_guard lock(context.mutex);
    context.expansion_preload = expansion_preload_option::preload_nothing;
    if (context.releasing_expansions) {
        // Another release is under way; it takes everything.
        return std::make_shared<const QuillmateSHAMap<QuillmateExpansion>>();
    }
    // Data a rule cannot load back from a database stays in memory.
    boost::unordered_flat_set<Digest, DigestHash> kept_shas;
    for (const auto& [uuid, rule] : context.model.rules) {
        if (rule.extras.database_dir().empty() &&
            context.model.expansions.contains(rule.expansion_sha)) {
            kept_shas.insert(rule.expansion_sha);
        }
    }
    QuillmateSHAMap<QuillmateExpansion> kept;
    kept.reserve(kept_shas.size());
    for (const Digest& sha : kept_shas) {
        kept.emplace(sha, std::move(context.model.expansions.find(sha)->second));
        context.model.expansions.erase(sha);
    }
    auto taken = std::make_shared<QuillmateSHAMap<QuillmateExpansion>>(std::move(kept));
    taken->swap(context.model.expansions);
    context.releasing_expansions = taken;
    return taken;
}

std::optional<std::vector<std::string>> pack_expansion_release(
    const QuillmateSHAMap<QuillmateExpansion>& taken) {
    std::vector<const std::string*> frames;
    frames.reserve(taken.size());
    for (const auto& [sha, expansion] : taken) {
        frames.push_back(&expansion.data);
    }
    return packed_pieces(frames);
}

bool finish_expansion_release(
    const std::shared_ptr<const QuillmateSHAMap<QuillmateExpansion>>& taken,
    std::optional<std::vector<std::string>> pieces) {
    auto& context = internal::current_context();
    const std::lock_guard lock(context.mutex);
    if (!taken || context.releasing_expansions != taken) {
        // A new initialisation came in between and loaded the data again.
        return false;
    }
    std::size_t packed = 0;
    if (!pieces) {
        // Back where it was: nothing is given up that could not be kept.
        for (const auto& [sha, expansion] : *taken) {
            context.model.expansions.try_emplace(sha, expansion);
        }
        QM_LOG_WARN("the loaded expansions could not be packed; they stay in memory");
    } else {
        for (std::string& piece : *pieces) {
            packed += piece.size();
            context.released_expansion_frames.push_back(std::move(piece));
        }
        QM_LOG_INFO("released {} loaded expansions, {} bytes packed", taken->size(), packed);
    }
    context.releasing_expansions.reset();
    return pieces.has_value();
}

namespace internal {

bool expansion_data_released(const QuillmateContext& context) {
    return context.expansion_preload == expansion_preload_option::preload_nothing;
}

bool keep_released_expansion_frames(QuillmateContext& context,
                                    const std::vector<const std::string*>& frames) {
    std::optional<std::vector<std::string>> pieces = packed_pieces(frames);
    if (!pieces) {
        return false;
    }
    for (std::string& piece : *pieces) {
        context.released_expansion_frames.push_back(std::move(piece));
    }
    return true;
}

void restore_released_expansion_data(QuillmateContext& context) {
    std::size_t restored = 0;
    std::size_t lost = 0;
    // Data still being packed is read where it is.
    if (context.releasing_expansions) {
        for (const auto& [sha, expansion] : *context.releasing_expansions) {
            restored += context.model.expansions.try_emplace(sha, expansion).second ? 1 : 0;
        }
    }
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
