#include "expansion/QuillmateExpansionFindIndex.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include <sys/mman.h>

#include "expansion/QuillmateExpansionModel.h"
#include "model/QuillmateModelConstruction.h"

namespace quillmate {

namespace internal {

std::uint64_t backward_hash(std::string_view text, bool fold_ascii) {
    std::uint64_t hash = backward_hash_seed;
    for (std::size_t i = text.size(); i-- > 0;) {
        const auto byte = static_cast<unsigned char>(text[i]);
        hash = backward_hash_step(
            hash, fold_ascii ? static_cast<unsigned char>(ascii_folded(byte)) : byte);
    }
    return backward_hash_finish(hash);
}

namespace {

QuillmateLiteralHashIndex make_literal_hash_index(const QuillmateLiteralTable& table,
                                                  bool fold_ascii) {
    QuillmateLiteralHashIndex index;
    index.table_data = table.data();
    index.table_size = table.size();
    std::size_t capacity = 16;
    while (capacity < table.size() * 2)
        capacity *= 2;
    index.slots.resize(capacity);
    index.mask = capacity - 1;
    for (std::uint32_t position = 0; position < table.size(); ++position) {
        const std::uint64_t hash = backward_hash(table[position].text, fold_ascii);
        std::uint64_t at = hash & index.mask;
        while (index.slots[at].position != QuillmateLiteralHashIndex::empty_slot)
            at = (at + 1) & index.mask;
        index.slots[at] = {static_cast<std::uint32_t>(hash >> 32), position};
    }
    return index;
}

bool equals_folded(std::string_view text, std::string_view lower_case) {
    if (text.size() != lower_case.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ascii_folded(static_cast<unsigned char>(text[i])) !=
            static_cast<unsigned char>(lower_case[i]))
            return false;
    }
    return true;
}

bool index_matches(const QuillmateLiteralHashIndex& index, const QuillmateLiteralTable& table) {
    return index.table_data == table.data() && index.table_size == table.size();
}

}  // namespace

namespace {

// A keystroke reads the block's header and one filter word picked by the
// text, anywhere in the filter. Between keystrokes other work evicts the
// processor's address translations as well as its cached lines, and each
// page touched then costs a page walk (a long one in a virtual machine):
// a large filter is therefore placed in one huge page where the system
// offers them, so that the whole block needs one translation.
constexpr std::size_t huge_page = std::size_t{2} << 20;
constexpr std::size_t huge_block_threshold = std::size_t{64} << 10;

std::size_t round_to_huge(std::size_t bytes) {
    return (bytes + huge_page - 1) / huge_page * huge_page;
}

// A private anonymous mapping aligned to a huge page, the kernel asked to
// back it with huge pages before it is first touched; null when mapping
// fails (the caller then takes ordinary memory).
void* map_huge_block(std::size_t bytes) {
    const std::size_t size = round_to_huge(bytes);
    void* raw = ::mmap(nullptr, size + huge_page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + huge_page - 1) / huge_page * huge_page;
    if (aligned > start)
        ::munmap(raw, aligned - start);
    const std::uintptr_t end = start + size + huge_page;
    if (end > aligned + size)
        ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    // Advice only: without huge pages the block still works, on small ones.
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

QuillmateFindFastBlockPointer make_fast_block(const QuillmateExpansionCache& cache,
                                              const QuillmateModel* model) {
    // About 16 bits per text: one text outside the tables in some fifty
    // passes.
    const std::size_t texts =
        cache.literal_abbreviations.size() + cache.caseless_literal_abbreviations.size();
    std::size_t words = 1;
    while (words * 64 < texts * 16)
        words *= 2;
    const std::size_t bytes =
        sizeof(QuillmateFindFastBlock) + 2 * words * sizeof(std::uint64_t) + words;
    void* memory = bytes >= huge_block_threshold ? map_huge_block(bytes) : nullptr;
    const bool mapped = memory != nullptr;
    if (!mapped)
        memory = ::operator new(bytes, std::align_val_t{alignof(QuillmateFindFastBlock)});
    QuillmateFindFastBlockPointer block(new (memory) QuillmateFindFastBlock);
    block->mapped_bytes = mapped ? round_to_huge(bytes) : 0;
    std::uint64_t* filter = block->filter();
    std::fill(filter, filter + 2 * words, std::uint64_t{0});
    block->exact_data = cache.literal_abbreviations.data();
    block->caseless_data = cache.caseless_literal_abbreviations.data();
    block->exact_size = cache.literal_abbreviations.size();
    block->caseless_size = cache.caseless_literal_abbreviations.size();
    block->longest_exact_literal = cache.longest_exact_literal;
    block->longest_caseless_literal = cache.longest_caseless_literal;
    for (char32_t c = 0; c < 128; ++c) {
        if (is_word_break(c))
            block->ascii_breaks[c >> 6] |= std::uint64_t{1} << (c & 63);
    }
    block->regex_size = cache.regex_abbreviations.size();
    block->regex_without_word_break =
        std::any_of(cache.regex_abbreviations.begin(), cache.regex_abbreviations.end(),
                    [](const QuillmateRegexAbbreviation& entry) {
                        return !entry.word_break_required;
                    });
    block->filter_words = words;
    std::uint8_t* longest = block->longest_in_word();
    std::fill(longest, longest + words, std::uint8_t{0});
    // A row whose rule is not in the model is kept in both: the filter
    // only ever lets through more than the tables hold.
    const auto needs_word_break = [&](const QuillmateUUID& rule_uuid) {
        if (!model)
            return false;
        const auto found = model->rules.find(rule_uuid);
        return found != model->rules.end() &&
               rule_expand_option(*model, found->second) ==
                   QuillmateRuleExpandOption::expand_at_word_break;
    };
    const auto add = [&](const QuillmateLiteralTable& table) {
        for (const QuillmateLiteralAbbreviation& pair : table) {
            const std::uint64_t hash = backward_hash(pair.text, true);
            const std::uint64_t bits =
                (std::uint64_t{1} << (hash & 63)) | (std::uint64_t{1} << ((hash >> 6) & 63));
            const std::size_t word = folded_filter_word(pair.text, words);
            filter[2 * word] |= bits;
            longest[word] = static_cast<std::uint8_t>(
                std::max<std::size_t>(longest[word], std::min<std::size_t>(pair.text.size(), 255)));
            if (!needs_word_break(pair.rule_uuid))
                filter[2 * word + 1] |= bits;
        }
    };
    add(cache.literal_abbreviations);
    add(cache.caseless_literal_abbreviations);
    return block;
}

}  // namespace

QuillmateExpansionFindIndex make_expansion_find_index(const QuillmateExpansionCache& cache,
                                                      const QuillmateModel* model) {
    QuillmateExpansionFindIndex index;
    index.exact = make_literal_hash_index(cache.literal_abbreviations, false);
    index.caseless = make_literal_hash_index(cache.caseless_literal_abbreviations, true);
    index.longest_exact_literal = cache.longest_exact_literal;
    index.longest_caseless_literal = cache.longest_caseless_literal;
    index.fast = make_fast_block(cache, model);
    return index;
}

bool find_index_matches(const QuillmateExpansionFindIndex& index,
                        const QuillmateExpansionCache& cache) {
    return index_matches(index.exact, cache.literal_abbreviations) &&
           index_matches(index.caseless, cache.caseless_literal_abbreviations) &&
           index.longest_exact_literal == cache.longest_exact_literal &&
           index.longest_caseless_literal == cache.longest_caseless_literal;
}

std::uint32_t find_literal_position(const QuillmateLiteralHashIndex& index,
                                    const QuillmateLiteralTable& table, std::string_view text,
                                    std::uint64_t finished_hash, bool fold_ascii) {
    const auto tag = static_cast<std::uint32_t>(finished_hash >> 32);
    std::uint32_t found = QuillmateLiteralHashIndex::empty_slot;
    // Texts in a built table are distinct, but a hand-made one may repeat a
    // text: the first of them is the one a search of the sorted table finds.
    for (std::uint64_t at = finished_hash & index.mask;; at = (at + 1) & index.mask) {
        const QuillmateLiteralHashIndex::Slot slot = index.slots[at];
        if (slot.position == QuillmateLiteralHashIndex::empty_slot)
            return found;
        if (slot.tag != tag || slot.position >= found)
            continue;
        const std::string_view candidate = table[slot.position].text;
        if (fold_ascii ? equals_folded(text, candidate) : candidate == text)
            found = slot.position;
    }
}

}  // namespace internal

void QuillmateFindFastBlockDeleter::operator()(QuillmateFindFastBlock* block) const noexcept {
    const std::size_t mapped_bytes = block->mapped_bytes;
    block->~QuillmateFindFastBlock();
    if (mapped_bytes != 0)
        ::munmap(block, mapped_bytes);
    else
        ::operator delete(block, std::align_val_t{alignof(QuillmateFindFastBlock)});
}

const QuillmateExpansionFindIndex& QuillmateExpansionFindIndexSlot::get(
    const QuillmateExpansionCache& cache, const QuillmateModel* model) const {
    State& state = *state_;
    std::call_once(state.built, [&] {
        state.index = std::make_unique<const QuillmateExpansionFindIndex>(
            internal::make_expansion_find_index(cache, model));
        ready_.store(state.index->fast.get(), std::memory_order_release);
    });
    return *state.index;
}

}  // namespace quillmate
