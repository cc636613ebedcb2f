#pragma once
// One selected row as the record conversions see it: each column's value,
// findable by the column's result name. Values are views into SQLite's row
// buffer and valid only while the conversion runs; a conversion that keeps a
// text or blob copies it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

namespace quillmate {

// A stored row that fails its check, as a whole-table read met it: its rowid
// and its `uuid` column's stored bytes. The rowid alone does not name one
// row: a page written over another can give a table two rows of one rowid,
// one of them sound.
struct damaged_row {
    std::int64_t rowid = -1;
    std::string uuid;

    friend auto operator<=>(const damaged_row&, const damaged_row&) = default;
};

// A result column's name. Names match byte for byte (case-sensitively).
struct db_record_key {
    std::string_view name;

    constexpr db_record_key() noexcept = default;
    constexpr db_record_key(std::string_view text) noexcept : name(text) {}
    constexpr db_record_key(const char* text) noexcept : name(text) {}

    friend constexpr bool operator==(db_record_key a, db_record_key b) noexcept {
        return a.name == b.name;
    }
};

// The standard library's string hash: every field of every loaded row is
// found by its column's name, and a byte-at-a-time hash cost more than the
// lookup itself.
struct db_record_key_hash {
    std::size_t operator()(db_record_key key) const noexcept {
        return std::hash<std::string_view>{}(key.name);
    }
};

// One column value. TEXT and BLOB are both bytes; INTEGER and REAL are a
// number with empty bytes; NULL is not present.
struct db_record_value {
    std::string_view bytes;
    bool present = false;
    std::variant<std::monostate, std::int64_t, double> number;
};

struct db_record {
    using index_map = boost::unordered_flat_map<db_record_key, std::size_t, db_record_key_hash>;
    using entry = std::pair<db_record_key, db_record_value>;

    // Built once per execution of a statement and shared by its rows.
    std::shared_ptr<const index_map> index;
    // One entry per result column, in the statement's column order.
    std::vector<entry> values;

    // The first column with this name, or null.
    const entry* find(db_record_key key) const {
        if (!index) {
            return nullptr;
        }
        // Conversions ask for their columns by literal names, the same few
        // for every row: the answer for a name's address is remembered, and
        // taken again only where that column still bears the name.
        remembered_column& remembered = remembered_[remembered_slot(key)];
        if (remembered.name == key.name.data() && remembered.index == index.get() &&
            remembered.position < values.size()) {
            const std::string_view name = values[remembered.position].first.name;
            if (name.size() == key.name.size() &&
                (name.empty() || std::memcmp(name.data(), key.name.data(), name.size()) == 0)) {
                return &values[remembered.position];
            }
        }
        const auto found = index->find(key);
        if (found == index->end() || found->second >= values.size()) {
            return nullptr;
        }
        remembered = {key.name.data(), index.get(), found->second};
        return &values[found->second];
    }

  private:
    struct remembered_column {
        const char* name = nullptr;
        const index_map* index = nullptr;
        std::size_t position = 0;
    };
    static constexpr std::size_t remembered_count = 32;
    static std::size_t remembered_slot(db_record_key key) noexcept {
        const auto address = reinterpret_cast<std::uintptr_t>(key.name.data());
        return ((address >> 3) ^ (address >> 9)) % remembered_count;
    }
    mutable std::array<remembered_column, remembered_count> remembered_{};
};

}  // namespace quillmate
