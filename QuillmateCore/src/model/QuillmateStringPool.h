#pragma once
// A pool of texts shared by one model and its copies. Record fields that hold
// text are views into the pool; the pool keeps every text until the pool
// itself is destroyed, and never moves a text once pooled (each text sits in
// its own heap node, short texts stored inside the string object included), so
// a view stays valid whatever is pooled later.
//
// The pool has no lock: a pool and the records pointing into it are used by
// one thread at a time, or only read.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered_set.hpp>

namespace quillmate {

template <typename String, typename StringView>
class basic_string_pool {
  public:
    // Boost's hash of the characters; transparent, so a view finds a pooled
    // text without building a temporary string.
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(StringView text) const noexcept {
            return boost::hash_range(text.begin(), text.end());
        }
        std::size_t operator()(const String& text) const noexcept {
            return (*this)(StringView{text});
        }
    };
    struct StringEqual {
        using is_transparent = void;
        bool operator()(StringView a, StringView b) const noexcept { return a == b; }
    };

    using set_type = boost::unordered_set<String, StringHash, StringEqual>;

    // The pooled texts. Read directly for statistics (the count of texts).
    set_type strings;
    // Requests to pool a text: `insert` counts itself; callers of `emplace`
    // count their request before the call.
    std::uint64_t insert_count = 0;

    basic_string_pool() = default;
    // Views point into this object's nodes: a pool is shared, never copied.
    basic_string_pool(const basic_string_pool&) = delete;
    basic_string_pool& operator=(const basic_string_pool&) = delete;
    // Moving keeps the nodes, so views stay valid.
    basic_string_pool(basic_string_pool&&) = default;
    basic_string_pool& operator=(basic_string_pool&&) = default;

    // Returns a view of the pooled copy of `text`, pooling a copy first when
    // no equal text is pooled. The view never points into `text` itself.
    // Throws std::length_error (before anything changes) for a text longer
    // than a string can hold.
    StringView insert(StringView text) {
        if (text.size() > String{}.max_size()) {
            throw std::length_error("basic_string_pool::insert: text too long");
        }
        ++insert_count;
        if (auto found = strings.find(text); found != strings.end()) {
            return StringView{*found};
        }
        return StringView{*strings.emplace(String{text}).first};
    }

    // Returns a view of the pooled text equal to `text`; when there is none,
    // `text` is moved into the pool (and left empty). Does not count.
    StringView emplace(String&& text) {
        if (auto found = strings.find(StringView{text}); found != strings.end()) {
            return StringView{*found};
        }
        return StringView{*strings.emplace(std::move(text)).first};
    }

    // The sum of the lengths of all pooled texts.
    std::uint64_t total_string_size() const noexcept {
        std::uint64_t total = 0;
        for (const auto& text : strings)
            total += text.size();
        return total;
    }

    // The number of pooled texts.
    std::size_t size() const noexcept { return strings.size(); }
};

using string_pool = basic_string_pool<std::string, std::string_view>;

}  // namespace quillmate
