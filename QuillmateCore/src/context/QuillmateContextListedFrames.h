#pragma once
// The expansion data the first load of the local database packs for the
// listings. The stored frames are read and checked on a thread of their own
// while the records load, and packed there as well; once the records are
// in, the check says which frames their rules use. When those are exactly
// the packed ones (a base without unused or late-written values), the store
// packed beside the load is the one the listings carry, and the start does
// not copy every frame once more after the records.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "db/QuillmateDBBlobsRead.h"
#include "model/QuillmatePackedExpansions.h"

namespace quillmate::internal {

struct prescanned_and_packed {
    prescanned_expansion_frames frames;
    // The frames kept, packed and sealed; none when the scan was not complete.
    std::shared_ptr<QuillmatePackedExpansions> packed;
};

// prescan_expansion_frames, then the frames it kept packed.
prescanned_and_packed prescan_and_pack_expansion_frames(const std::filesystem::path& file,
                                                        std::uint64_t keep_limit,
                                                        std::size_t memory_cap);

// Gathers the frames the listings carry, one `take` per frame the check
// found sound and wanted, and gives the sealed store at the end.
class listed_frames {
  public:
    explicit listed_frames(std::shared_ptr<QuillmatePackedExpansions> packed);

    void take(const Digest& sha, std::string_view frame);

    // The packed store when every one of its frames was taken and no other
    // one, else a store of exactly the frames taken.
    std::shared_ptr<const QuillmatePackedExpansions> finish() &&;

  private:
    std::shared_ptr<QuillmatePackedExpansions> packed_;
    std::vector<bool> taken_;
    std::size_t taken_count_ = 0;
    // Frames taken that the packed store does not hold.
    std::shared_ptr<QuillmatePackedExpansions> others_ = std::make_shared<QuillmatePackedExpansions>();
};

}  // namespace quillmate::internal
