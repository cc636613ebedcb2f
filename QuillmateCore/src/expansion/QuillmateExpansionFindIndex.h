#pragma once
// Hash indexes over a cache's two literal tables, keyed so that the finder
// can look candidates up while it walks the typed text backwards from its
// end: the hash of a text is taken from its last byte to its first, so the
// hashes of every tail of the input come out of one backward walk, one step
// per byte. A keystroke that completes no abbreviation then costs a few
// steps and a few probes instead of a pass over the whole buffer.
//
// The index is built on first use, once per cache, however many threads ask
// at the same time. It belongs to the tables it was built from: a cache whose
// tables changed since no longer matches it, and the finder then takes its
// general path instead.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "expansion/QuillmateExpansionLiteral.h"

namespace quillmate {

struct QuillmateExpansionCache;

// One literal table by the backward hash of its texts, open addressing with
// linear probing at most half full.
struct QuillmateLiteralHashIndex {
    static constexpr std::uint32_t empty_slot = 0xFFFFFFFF;

    struct Slot {
        // The hash's top 32 bits, so that most probes compare no text.
        std::uint32_t tag = 0;
        std::uint32_t position = empty_slot;
    };

    std::vector<Slot> slots;
    std::uint64_t mask = 0;
    // What the index was built from.
    const QuillmateLiteralAbbreviation* table_data = nullptr;
    std::size_t table_size = 0;
};

// What a keystroke reads before it knows whether any table can answer, in
// one block of memory: two cache lines of fields, then the filter words.
// Typing runs between other programs' work, which leaves little of the
// finder's data in the processor's caches, so the common keystroke (one that
// completes nothing) is paid in cache lines fetched, not in instructions.
struct alignas(64) QuillmateFindFastBlock {
    // What the block was built from, to tell a cache whose tables changed.
    const QuillmateLiteralAbbreviation* exact_data = nullptr;
    const QuillmateLiteralAbbreviation* caseless_data = nullptr;
    std::size_t exact_size = 0;
    std::size_t caseless_size = 0;
    std::size_t longest_exact_literal = 0;
    std::size_t longest_caseless_literal = 0;
    // One bit per ASCII byte that is a word break.
    std::uint64_t ascii_breaks[2] = {0, 0};
    std::size_t regex_size = 0;
    // Some regex entry needs no word break behind its match, so a text that
    // does not end with one may still reach the regex table.
    bool regex_without_word_break = false;
    // The number of filter words behind the block, a power of two.
    std::size_t filter_words = 0;
    // The length of the block's own mapping; 0 when it came from the heap.
    std::size_t mapped_bytes = 0;
    // What a keystroke that completes nothing returns, on a line it reads
    // anyway.
    QuillmateUUID nil_rule_uuid;

    // Two bits per text of either literal table, by its ASCII-folded hash
    // (an exact text folds like the typed text that equals it), in a word
    // picked by its last three bytes. The candidates of one keystroke are
    // tails of one text, so most of them ask the same word: a keystroke that
    // completes nothing reads a line or two of memory here and stops.
    // Words come in pairs: the first over all texts, the second over the
    // texts whose rule may expand without a word break behind it (all texts
    // when the index was built without the model), which are all that a
    // text not ending with a word break can match.
    std::uint64_t* filter() noexcept { return reinterpret_cast<std::uint64_t*>(this + 1); }
    const std::uint64_t* filter() const noexcept {
        return reinterpret_cast<const std::uint64_t*>(this + 1);
    }
    // Behind the filter words, one byte per pair: the length of the longest
    // text filed there (255 for any longer). A tail of three or more bytes
    // can only equal a text of its own pair, so the last three bytes typed
    // bound how far back a keystroke must look, usually far below the
    // longest text of the whole table.
    std::uint8_t* longest_in_word() noexcept {
        return reinterpret_cast<std::uint8_t*>(filter() + 2 * filter_words);
    }
    const std::uint8_t* longest_in_word() const noexcept {
        return reinterpret_cast<const std::uint8_t*>(filter() + 2 * filter_words);
    }
    bool is_ascii_break(unsigned char byte) const noexcept {
        return (ascii_breaks[byte >> 6] >> (byte & 63)) & 1;
    }
};

// Owns a block and the filter words that follow it.
struct QuillmateFindFastBlockDeleter {
    void operator()(QuillmateFindFastBlock* block) const noexcept;
};
using QuillmateFindFastBlockPointer =
    std::unique_ptr<QuillmateFindFastBlock, QuillmateFindFastBlockDeleter>;

struct QuillmateExpansionFindIndex {
    QuillmateLiteralHashIndex exact;
    // Texts in lower case, hashed with ASCII A to Z folded to a to z.
    QuillmateLiteralHashIndex caseless;
    std::size_t longest_exact_literal = 0;
    std::size_t longest_caseless_literal = 0;
    // Never null in a built index.
    QuillmateFindFastBlockPointer fast;
};

// The member of a cache that holds its find index. Copies start empty: the
// copy's tables are other objects and get an index of their own. Whoever
// changes a cache's tables in place resets the slot before the cache is read
// again (an index of the old rows would miss the new texts).
class QuillmateExpansionFindIndexSlot {
  public:
    QuillmateExpansionFindIndexSlot() = default;
    QuillmateExpansionFindIndexSlot(const QuillmateExpansionFindIndexSlot&) {}
    QuillmateExpansionFindIndexSlot& operator=(const QuillmateExpansionFindIndexSlot&) {
        reset();
        return *this;
    }
    ~QuillmateExpansionFindIndexSlot() = default;

    // The index of the cache's tables, built on the first call; `model`, the
    // model the cache was built from, lets the filter tell the texts that
    // need a word break behind them.
    const QuillmateExpansionFindIndex& get(const QuillmateExpansionCache& cache,
                                           const QuillmateModel* model = nullptr) const;

    // The fast-path block of that index. Once built, one atomic read finds
    // it: the keystroke pays no call_once and no walk through the state.
    const QuillmateFindFastBlock& fast_block(const QuillmateExpansionCache& cache,
                                             const QuillmateModel* model = nullptr) const {
        if (const QuillmateFindFastBlock* block = ready_.load(std::memory_order_acquire))
            return *block;
        return *get(cache, model).fast;
    }

    // Forgets the index; not safe while other threads read the cache.
    void reset() {
        ready_.store(nullptr, std::memory_order_relaxed);
        state_ = std::make_unique<State>();
    }

  private:
    struct State {
        std::once_flag built;
        std::unique_ptr<const QuillmateExpansionFindIndex> index;
    };
    mutable std::unique_ptr<State> state_ = std::make_unique<State>();
    mutable std::atomic<const QuillmateFindFastBlock*> ready_{nullptr};
};

namespace internal {

// Starts a backward hash; feed bytes from a text's last to its first.
inline constexpr std::uint64_t backward_hash_seed = 0xcbf29ce484222325ull;
inline std::uint64_t backward_hash_step(std::uint64_t hash, unsigned char byte) {
    return (hash ^ byte) * 0x100000001b3ull;
}
inline std::uint64_t ascii_folded(unsigned char byte) {
    return byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte;
}
// The final mix, so that the low bits (the slot) depend on every byte.
inline std::uint64_t backward_hash_finish(std::uint64_t hash) {
    hash ^= hash >> 29;
    hash *= 0xbf58476d1ce4e5b9ull;
    return hash ^ (hash >> 32);
}
std::uint64_t backward_hash(std::string_view text, bool fold_ascii);

QuillmateExpansionFindIndex make_expansion_find_index(const QuillmateExpansionCache& cache,
                                                      const QuillmateModel* model = nullptr);

// The filter word of a text from its last `taken` bytes (three, or all of
// a shorter text), ASCII folded, first in the highest byte of `folded_bytes`.
inline std::size_t folded_filter_word_of(std::uint64_t folded_bytes, std::size_t taken,
                                         std::size_t word_count) {
    const std::uint64_t key = (std::uint64_t{taken} << (8 * taken)) | folded_bytes;
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (word_count - 1);
}

// The filter word of a text: by its last three bytes (fewer for a shorter
// text), ASCII folded.
inline std::size_t folded_filter_word(std::string_view text, std::size_t word_count) {
    const std::size_t taken = text.size() < 3 ? text.size() : 3;
    std::uint64_t bytes = 0;
    for (std::size_t i = text.size() - taken; i < text.size(); ++i)
        bytes = (bytes << 8) | ascii_folded(static_cast<unsigned char>(text[i]));
    return folded_filter_word_of(bytes, taken, word_count);
}

// False when no text of either table folds to `text`, whose finished
// ASCII-folded hash is given.
inline bool folded_filter_may_hold(const QuillmateFindFastBlock& block, std::string_view text,
                                   std::uint64_t finished_folded_hash) {
    const std::uint64_t word = block.filter()[2 * folded_filter_word(text, block.filter_words)];
    const std::uint64_t bits = (std::uint64_t{1} << (finished_folded_hash & 63)) |
                               (std::uint64_t{1} << ((finished_folded_hash >> 6) & 63));
    return (word & bits) == bits;
}

// Whether the index was built from the cache's present tables.
bool find_index_matches(const QuillmateExpansionFindIndex& index,
                        const QuillmateExpansionCache& cache);

// The first table position whose text is `text` (ASCII case folded on the
// text's side when `fold_ascii`, the table's texts being lower case
// already), given the text's finished backward hash; none when no text is.
std::uint32_t find_literal_position(const QuillmateLiteralHashIndex& index,
                                    const QuillmateLiteralTable& table, std::string_view text,
                                    std::uint64_t finished_hash, bool fold_ascii);

}  // namespace internal

}  // namespace quillmate
