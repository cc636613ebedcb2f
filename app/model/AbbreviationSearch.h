#pragma once
// What the searches over many rules know of the rules' folded texts as a
// whole.
#include <cstdint>

namespace AbbreviationSearch {

// Counts every change of any rule's searched texts (its abbreviation,
// expansion, comment or type, or its expansion loaded): a result computed
// from the texts holds while the count stays the same. Read from any thread.
std::uint64_t textChangeCount();

}  // namespace AbbreviationSearch
