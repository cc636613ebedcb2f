// The memory of template nodes. Compiling a rule of a few dozen markers makes
// a few dozen small nodes and destroying the tree frees them all at once,
// more than the allocator's per-thread cache holds, so most of them took the
// allocator's slower paths. Freed node blocks are kept here instead, per
// thread and by size, a bounded number of each, and handed out again.
//
// A block may be freed on another thread than the one that made it; it then
// joins that thread's blocks, which is fine for memory from operator new.
// When a thread ends its kept blocks go back to operator delete; nodes freed
// after that (trees destroyed by static destructors) go there directly.
//
// The address sanitizer build keeps nothing: every node goes straight to
// operator new and operator delete, so a node used after it was freed, or
// freed twice, is reported instead of hiding in a kept block.
#include <cstddef>
#include <cstdint>
#include <new>

#include "lang/QuillmateLangNode.h"

#if defined(__SANITIZE_ADDRESS__)
#define QM_NODE_BLOCKS_KEPT 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QM_NODE_BLOCKS_KEPT 0
#endif
#endif
#ifndef QM_NODE_BLOCKS_KEPT
#define QM_NODE_BLOCKS_KEPT 1
#endif

namespace quillmate {

#if QM_NODE_BLOCKS_KEPT

namespace {

// Sizes in steps of 16 bytes up to 256; larger nodes are rare.
constexpr std::size_t block_step = 16;
constexpr std::size_t block_size_classes = 16;
constexpr std::size_t max_kept_blocks_per_class = 128;

struct FreeBlock {
    FreeBlock* next;
};

// Trivially destructible, so that it is still there for nodes freed while
// the thread ends; `BlocksRelease` hands the blocks back.
struct KeptBlocks {
    FreeBlock* heads[block_size_classes];
    std::uint32_t counts[block_size_classes];
    bool release_registered;
    bool released;
};
constinit thread_local KeptBlocks kept_blocks{};

struct BlocksRelease {
    ~BlocksRelease() {
        for (std::size_t index = 0; index < block_size_classes; ++index) {
            const std::size_t size = (index + 1) * block_step;
            while (FreeBlock* block = kept_blocks.heads[index]) {
                kept_blocks.heads[index] = block->next;
                ::operator delete(block, size);
            }
            kept_blocks.counts[index] = 0;
        }
        kept_blocks.released = true;
    }
};
thread_local BlocksRelease blocks_release;

// The class of a size, or block_size_classes when it is not kept.
constexpr std::size_t size_class(std::size_t size) noexcept {
    return size == 0 ? 0 : (size - 1) / block_step;
}

}  // namespace

void* QuillmateLangNode::operator new(std::size_t size) {
    const std::size_t index = size_class(size);
    if (index >= block_size_classes)
        return ::operator new(size);
    const std::size_t block_size = (index + 1) * block_step;
    if (FreeBlock* block = kept_blocks.heads[index]) {
        kept_blocks.heads[index] = block->next;
        --kept_blocks.counts[index];
        return block;
    }
    return ::operator new(block_size);
}

void QuillmateLangNode::operator delete(void* block, std::size_t size) noexcept {
    const std::size_t index = size_class(size);
    if (index >= block_size_classes) {
        ::operator delete(block, size);
        return;
    }
    const std::size_t block_size = (index + 1) * block_step;
    if (kept_blocks.released || kept_blocks.counts[index] >= max_kept_blocks_per_class) {
        ::operator delete(block, block_size);
        return;
    }
    if (!kept_blocks.release_registered) {
        // Touching the thread's release object makes it run when the thread ends.
        static_cast<void>(&blocks_release);
        kept_blocks.release_registered = true;
    }
    auto* free_block = static_cast<FreeBlock*>(block);
    free_block->next = kept_blocks.heads[index];
    kept_blocks.heads[index] = free_block;
    ++kept_blocks.counts[index];
}

#else

void* QuillmateLangNode::operator new(std::size_t size) {
    return ::operator new(size);
}

void QuillmateLangNode::operator delete(void* block, std::size_t size) noexcept {
    ::operator delete(block, size);
}

#endif

}  // namespace quillmate
