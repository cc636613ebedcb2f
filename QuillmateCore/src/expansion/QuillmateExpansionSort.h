#pragma once
// The threads the expansion build works on, and the parallel sort its
// tables use: Boost.Sort's block indirect sort on as many threads as the
// hardware offers, with a block size chosen per table; small inputs stay on
// the calling thread, where starting threads would cost more than the sort.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <thread>

#include <boost/sort/block_indirect_sort/block_indirect_sort.hpp>

namespace quillmate::internal {

// The threads the expansion build spreads its independent pieces over: the
// build is what the user waits for after a change, so it takes every core.
inline std::size_t expansion_threads() {
    return std::max(1u, std::thread::hardware_concurrency());
}

// Below this a table is sorted on the calling thread: there starting
// threads costs about what they save, and the caches' regular-expression
// tables, sorted while the caches are finished side by side, would only
// take threads from one another.
inline constexpr std::size_t sequential_sort_limit = 16384;

template <std::uint32_t BlockSize, typename Iterator, typename Less>
void expansion_parallel_sort(Iterator first, Iterator last, Less less) {
    const auto count = static_cast<std::size_t>(std::distance(first, last));
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    if (count < 2)
        return;
    if (count < sequential_sort_limit || threads < 2) {
        std::sort(first, last, less);
        return;
    }
    boost::sort::blk_detail::block_indirect_sort<BlockSize, 64, Iterator, Less>(first, last, less,
                                                                                threads);
}

}  // namespace quillmate::internal
