#include "expansion/QuillmateExpansionFindIndex.h"

#include <algorithm>

#include "expansion/QuillmateExpansionModel.h"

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

QuillmateExpansionFindIndex make_expansion_find_index(const QuillmateExpansionCache& cache) {
    QuillmateExpansionFindIndex index;
    index.exact = make_literal_hash_index(cache.literal_abbreviations, false);
    index.caseless = make_literal_hash_index(cache.caseless_literal_abbreviations, true);
    index.longest_exact_literal = cache.longest_exact_literal;
    index.longest_caseless_literal = cache.longest_caseless_literal;
    // About 16 bits per text: one text outside the tables in some fifty
    // passes.
    const std::size_t texts =
        cache.literal_abbreviations.size() + cache.caseless_literal_abbreviations.size();
    std::size_t words = 1;
    while (words * 64 < texts * 16)
        words *= 2;
    index.folded_filter.assign(words, 0);
    const auto add = [&](const QuillmateLiteralTable& table) {
        for (const QuillmateLiteralAbbreviation& pair : table) {
            const std::uint64_t hash = backward_hash(pair.text, true);
            index.folded_filter[folded_filter_word(pair.text, words)] |=
                (std::uint64_t{1} << (hash & 63)) | (std::uint64_t{1} << ((hash >> 6) & 63));
        }
    };
    add(cache.literal_abbreviations);
    add(cache.caseless_literal_abbreviations);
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

const QuillmateExpansionFindIndex& QuillmateExpansionFindIndexSlot::get(
    const QuillmateExpansionCache& cache) const {
    State& state = *state_;
    std::call_once(state.built, [&] {
        state.index = std::make_unique<const QuillmateExpansionFindIndex>(
            internal::make_expansion_find_index(cache));
    });
    return *state.index;
}

}  // namespace quillmate
