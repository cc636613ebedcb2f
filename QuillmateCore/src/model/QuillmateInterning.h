#pragma once
// Interned values: one shared, immutable copy per distinct value, reached
// through a one-word handle (the address of that copy). Two handles are equal
// exactly when they point to the same copy, so maps keyed by handles hash and
// compare one address instead of the value.
//
// Three kinds are interned process-wide, each with its own recursive mutex
// (Boost.Flyweight's simple_locking) taken only while a value is inserted:
//   - QuillmateUUID: the identity of every record and every UUID reference;
//   - QuillmateDatabaseDir: the directory of the database a rule came from;
//   - QuillmateRulePlacement: the triple (database directory, host, set)
//     shared by all rules of one set in one database.
// Nothing is ever removed: interned values live until the process exits, so
// references to them never dangle.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/container_hash/hash.hpp>
#include <boost/flyweight/factory_tag.hpp>
#include <boost/flyweight/flyweight.hpp>
#include <boost/flyweight/no_tracking.hpp>
#include <boost/flyweight/simple_locking.hpp>
#include <boost/flyweight/static_holder.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_hash.hpp>
// Lets a handle be streamed (its UUID text), e.g. by test assertions.
#include <boost/uuid/uuid_io.hpp>

namespace quillmate::internal {

// The store behind every interned kind: each value sits in a deque (whose
// elements keep their addresses as it grows) and an open-addressing hash
// set of pointers finds them. Handles are the addresses of those values.
// Every loaded record interns its UUID, so a lookup is one probe of a flat
// table and one compare, and a value costs its own size and one pointer
// slot, not a node of its own with its allocation and bucket.
template <typename Entry, typename Key>
class node_set_factory_class : public boost::flyweights::factory_marker {
  public:
    using handle_type = const Entry*;

    // Find-or-insert; called with the kind's mutex held.
    handle_type insert(Entry&& entry) {
        if (const auto found = index_.find(static_cast<const Key&>(entry)); found != index_.end()) {
            return *found;
        }
        entries_.push_back(std::move(entry));
        return *index_.insert(&entries_.back()).first;
    }
    handle_type insert(const Entry& entry) { return insert(Entry{entry}); }

    // Interned values are never removed (they are not reference counted).
    // Boost.Flyweight only calls this when a value policy throws after the
    // insertion, which the plain value policy never does; keeping the entry is
    // harmless either way.
    void erase(handle_type) noexcept {}

    static const Entry& entry(handle_type handle) noexcept { return *handle; }

    std::size_t size() const noexcept { return index_.size(); }

  private:
    // Hash and equality of stored values, looked up by pointer or by key.
    struct entry_hash {
        using is_transparent = void;
        std::size_t operator()(const Key& key) const { return boost::hash<Key>{}(key); }
        std::size_t operator()(const Entry* entry) const {
            return (*this)(static_cast<const Key&>(*entry));
        }
    };
    struct entry_equal {
        using is_transparent = void;
        static const Key& key_of(const Key& key) noexcept { return key; }
        static const Key& key_of(const Entry* entry) noexcept {
            return static_cast<const Key&>(*entry);
        }
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const {
            return key_of(a) == key_of(b);
        }
    };

    std::deque<Entry> entries_;
    boost::unordered_flat_set<const Entry*, entry_hash, entry_equal> index_;
};

// The factory specifier given to Boost.Flyweight.
struct node_set_factory : boost::flyweights::factory_marker {
    template <typename Entry, typename Key>
    struct apply {
        using type = node_set_factory_class<Entry, Key>;
    };
};

template <typename T>
using interned = boost::flyweights::flyweight<T, boost::flyweights::no_tracking, node_set_factory>;

}  // namespace quillmate::internal

namespace quillmate {

// An interned UUID. The default value is the interned nil UUID.
// Ordering (operator<) compares the 16 bytes; equality and hashing use the
// address of the interned copy.
using QuillmateUUID = internal::interned<boost::uuids::uuid>;

// An interned database directory path.
using QuillmateDatabaseDir = internal::interned<std::string>;

// The value of a rule placement: where a rule lives. An empty directory is
// never stored: the directory is then absent.
struct QuillmateRulePlacementValue {
    std::optional<QuillmateDatabaseDir> database_dir;
    QuillmateUUID host_uuid;
    QuillmateUUID set_uuid;

    // The directory text, empty when absent. Valid for the life of the process.
    std::string_view database_dir_text() const noexcept {
        return database_dir ? std::string_view{database_dir->get()} : std::string_view{};
    }

    bool is_none() const noexcept;

    friend bool operator==(const QuillmateRulePlacementValue& a,
                           const QuillmateRulePlacementValue& b) noexcept {
        const auto* dir_a = a.database_dir ? &a.database_dir->get() : nullptr;
        const auto* dir_b = b.database_dir ? &b.database_dir->get() : nullptr;
        return dir_a == dir_b && a.host_uuid == b.host_uuid && a.set_uuid == b.set_uuid;
    }
};

// hash_combine from seed 0 over the addresses of the three interned members
// (an absent directory counts as address 0).
std::size_t hash_value(const QuillmateRulePlacementValue& placement) noexcept;

using QuillmateRulePlacement = internal::interned<QuillmateRulePlacementValue>;

// The placement of a rule that has none: no directory, nil host, nil set.
// Created once, on first use, and kept for the life of the process.
const QuillmateRulePlacement& rule_placement_none();

// Interns a UUID given by value.
inline QuillmateUUID intern_uuid(const boost::uuids::uuid& uuid) {
    return QuillmateUUID{uuid};
}

// Interns a directory path; the empty path gives no directory.
std::optional<QuillmateDatabaseDir> intern_database_dir(std::string_view path);

// Interns the triple; an empty directory counts as none.
QuillmateRulePlacement intern_rule_placement(std::optional<QuillmateDatabaseDir> database_dir,
                                             const QuillmateUUID& host_uuid,
                                             const QuillmateUUID& set_uuid);

}  // namespace quillmate
