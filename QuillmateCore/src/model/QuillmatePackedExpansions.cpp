#include "model/QuillmatePackedExpansions.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>
#include <utility>

namespace quillmate {

namespace {

constexpr std::size_t run_count = 1U << 16U;
// Frames go into blocks of this size; a larger frame gets a block of its own.
constexpr std::size_t block_bytes = 1024 * 1024;

std::size_t run_of(const Digest& sha) {
    return (static_cast<std::size_t>(sha.bytes[0]) << 8U) | sha.bytes[1];
}

std::size_t whole_pages(std::size_t bytes) {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (std::max<std::size_t>(bytes, 1) + page - 1) / page * page;
}

}  // namespace

QuillmatePackedExpansions::Mapping::Mapping(std::size_t bytes) : size_(whole_pages(bytes)) {
    void* mapped =
        ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        size_ = 0;
        throw std::bad_alloc();
    }
    data_ = static_cast<char*>(mapped);
}

QuillmatePackedExpansions::Mapping::Mapping(Mapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

QuillmatePackedExpansions::Mapping& QuillmatePackedExpansions::Mapping::operator=(
    Mapping&& other) noexcept {
    if (this != &other) {
        Mapping old(std::move(*this));
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

QuillmatePackedExpansions::Mapping::~Mapping() {
    if (data_ != nullptr) {
        ::munmap(data_, size_);
    }
}

void QuillmatePackedExpansions::Mapping::grow(std::size_t bytes) {
    if (bytes <= size_) {
        return;
    }
    if (data_ == nullptr) {
        *this = Mapping(bytes);
        return;
    }
    const std::size_t size = whole_pages(bytes);
    void* moved = ::mremap(data_, size_, size, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) {
        throw std::bad_alloc();
    }
    data_ = static_cast<char*>(moved);
    size_ = size;
}

void QuillmatePackedExpansions::reserve(std::size_t entries) {
    entries_.grow(entries * sizeof(Entry));
}

void QuillmatePackedExpansions::add(const Digest& sha, std::string_view frame) {
    constexpr std::size_t most = std::numeric_limits<std::uint32_t>::max();
    if (entry_count_ >= most || blocks_.size() >= most || frame.size() > most) {
        throw std::length_error("too many expansions to pack");
    }
    if ((entry_count_ + 1) * sizeof(Entry) > entries_.size()) {
        entries_.grow(std::max<std::size_t>(2 * entries_.size(), 1024 * sizeof(Entry)));
    }
    if (blocks_.empty() || blocks_.back().bytes.size() - blocks_.back().used < frame.size()) {
        blocks_.push_back({Mapping(std::max(block_bytes, frame.size())), 0});
    }
    Block& block = blocks_.back();
    if (!frame.empty()) {
        std::memcpy(block.bytes.data() + block.used, frame.data(), frame.size());
    }
    entries()[entry_count_++] = {sha, static_cast<std::uint32_t>(blocks_.size() - 1),
                                 static_cast<std::uint32_t>(block.used),
                                 static_cast<std::uint32_t>(frame.size())};
    block.used += frame.size();
}

void QuillmatePackedExpansions::seal() {
    const std::span<Entry> all(entries(), entry_count_);
    std::ranges::stable_sort(all, {}, &Entry::sha);
    // A frame added twice (a read tried again) is kept once.
    const auto repeated = std::ranges::unique(all, {}, &Entry::sha);
    entry_count_ = static_cast<std::size_t>(repeated.begin() - all.begin());
    runs_.assign(run_count + 1, 0);
    for (const Entry& entry : all.first(entry_count_)) {
        ++runs_[run_of(entry.sha) + 1];
    }
    for (std::size_t run = 1; run <= run_count; ++run) {
        runs_[run] += runs_[run - 1];
    }
}

std::string_view QuillmatePackedExpansions::frame(std::size_t index) const {
    const Entry& entry = entries()[index];
    if (entry.size == 0) {
        return {};
    }
    return {blocks_[entry.block].bytes.data() + entry.offset, entry.size};
}

std::optional<std::string_view> QuillmatePackedExpansions::find(const Digest& sha) const {
    const std::optional<std::size_t> index = index_of(sha);
    if (!index) {
        return std::nullopt;
    }
    return frame(*index);
}

std::optional<std::size_t> QuillmatePackedExpansions::index_of(const Digest& sha) const {
    if (entry_count_ == 0 || runs_.empty()) {
        return std::nullopt;
    }
    const std::size_t run = run_of(sha);
    Entry* const first = entries() + runs_[run];
    Entry* const last = entries() + runs_[run + 1];
    Entry* const found = std::ranges::lower_bound(first, last, sha, {}, &Entry::sha);
    if (found == last || found->sha != sha) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - entries());
}

}  // namespace quillmate
