#pragma once
// Expansion data packed for reading only: the frames of a set of stored
// expansions in a few large blocks of text, found by their digests.
//
// A map of 100,000 short expansions costs some 14 MB: a 64-byte slot per
// entry and a heap block per frame. Packed, the same data costs its bytes
// and 44 bytes an entry, allocated once each (nothing is grown by copying,
// which would leave freed blocks behind in the loading thread's heap). Once
// sealed it never changes, so any number of threads may read it at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/QuillmateRecords.h"
#include "support/Digest.h"

namespace quillmate {

class QuillmatePackedExpansions {
  public:
    QuillmatePackedExpansions() = default;
    // Packs (and seals) a copy of the frames of `data` whose digest `wanted`
    // accepts.
    template <typename Wanted>
    QuillmatePackedExpansions(const QuillmateSHAMap<QuillmateExpansion>& data, Wanted&& wanted);

    // Built frame by frame, as a database is read: room for `entries` ahead
    // (optional), `add` each frame, then `seal` before the first `find`. A
    // digest added twice is kept once.
    void reserve(std::size_t entries);
    void add(const Digest& sha, std::string_view frame);
    void seal();

    // The frame stored under `sha`; none when it is not packed here.
    std::optional<std::string_view> find(const Digest& sha) const;
    // The entry of `sha` (below size()); none when it is not packed here.
    std::optional<std::size_t> index_of(const Digest& sha) const;

    std::size_t size() const { return entry_count_; }
    bool empty() const { return entry_count_ == 0; }

    // The digest and frame of entry `index` (below size()).
    const Digest& digest(std::size_t index) const { return entries()[index].sha; }
    std::string_view frame(std::size_t index) const;

  private:
    struct Entry {
        Digest sha;
        std::uint32_t block = 0;
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };
    // Pages of our own, mapped apart from the allocator's heaps: once given
    // up they go back to the system at once, and while held they leave no
    // holes in a thread's heap for others to fill (or not).
    class Mapping {
      public:
        Mapping() = default;
        explicit Mapping(std::size_t bytes);
        Mapping(Mapping&& other) noexcept;
        Mapping& operator=(Mapping&& other) noexcept;
        ~Mapping();
        char* data() const { return data_; }
        std::size_t size() const { return size_; }
        // Grows to at least `bytes`, keeping the contents (the pages may move).
        void grow(std::size_t bytes);

      private:
        char* data_ = nullptr;
        std::size_t size_ = 0;
    };
    struct Block {
        Mapping bytes;
        std::size_t used = 0;
    };

    Entry* entries() const { return reinterpret_cast<Entry*>(entries_.data()); }

    // Sorted by digest once sealed.
    Mapping entries_;
    std::size_t entry_count_ = 0;
    std::vector<Block> blocks_;
    // The first entry of each run of digests sharing their first two bytes
    // (and one past the last): a lookup searches one short run.
    std::vector<std::uint32_t> runs_;
};

template <typename Wanted>
QuillmatePackedExpansions::QuillmatePackedExpansions(
    const QuillmateSHAMap<QuillmateExpansion>& data, Wanted&& wanted) {
    for (const auto& [sha, expansion] : data) {
        if (wanted(sha)) {
            add(sha, expansion.data);
        }
    }
    seal();
}

}  // namespace quillmate
