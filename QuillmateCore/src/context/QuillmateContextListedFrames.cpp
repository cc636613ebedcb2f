#include "context/QuillmateContextListedFrames.h"

#include <utility>

namespace quillmate::internal {

prescanned_and_packed prescan_and_pack_expansion_frames(const std::filesystem::path& file,
                                                        std::uint64_t keep_limit,
                                                        std::size_t memory_cap) {
    prescanned_and_packed scanned;
    scanned.frames = prescan_expansion_frames(file, keep_limit, memory_cap);
    if (!scanned.frames.complete) {
        return scanned;
    }
    auto packed = std::make_shared<QuillmatePackedExpansions>();
    packed->reserve(scanned.frames.kept.size());
    for (const prescanned_expansion_frames::kept_frame& entry : scanned.frames.kept) {
        packed->add(entry.sha, scanned.frames.frame(entry));
    }
    packed->seal();
    scanned.packed = std::move(packed);
    return scanned;
}

listed_frames::listed_frames(std::shared_ptr<QuillmatePackedExpansions> packed)
    : packed_(std::move(packed)), taken_(packed_ ? packed_->size() : 0, false) {}

void listed_frames::take(const Digest& sha, std::string_view frame) {
    if (packed_) {
        if (const auto index = packed_->index_of(sha)) {
            if (!taken_[*index]) {
                taken_[*index] = true;
                ++taken_count_;
            }
            return;
        }
    }
    others_->add(sha, frame);
}

std::shared_ptr<const QuillmatePackedExpansions> listed_frames::finish() && {
    if (packed_ && taken_count_ == packed_->size() && others_->empty()) {
        return std::move(packed_);
    }
    if (packed_) {
        // Frames no rule uses stay out of memory: the store is made again
        // of the ones taken.
        for (std::size_t index = 0; index < packed_->size(); ++index) {
            if (taken_[index]) {
                others_->add(packed_->digest(index), packed_->frame(index));
            }
        }
        packed_.reset();
    }
    others_->seal();
    return std::move(others_);
}

}  // namespace quillmate::internal
