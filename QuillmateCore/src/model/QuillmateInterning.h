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
#include <boost/unordered_set.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_hash.hpp>
// Lets a handle be streamed (its UUID text), e.g. by test assertions.
#include <boost/uuid/uuid_io.hpp>

namespace quillmate::internal {

// The store behind every interned kind: a node-based hash set, so each value
// sits in its own heap node and keeps its address while the table rehashes.
// Handles are the addresses of those values.
template <typename Entry, typename Key>
class node_set_factory_class : public boost::flyweights::factory_marker {
  public:
    struct entry_hash {
        std::size_t operator()(const Entry& entry) const {
            return boost::hash<Key>{}(static_cast<const Key&>(entry));
        }
    };
    struct entry_equal {
        bool operator()(const Entry& a, const Entry& b) const {
            return static_cast<const Key&>(a) == static_cast<const Key&>(b);
        }
    };

    using handle_type = const Entry*;

    // Find-or-insert; called with the kind's mutex held.
    handle_type insert(Entry&& entry) { return &*entries_.insert(std::move(entry)).first; }
    handle_type insert(const Entry& entry) { return &*entries_.insert(entry).first; }

    // Interned values are never removed (they are not reference counted).
    // Boost.Flyweight only calls this when a value policy throws after the
    // insertion, which the plain value policy never does; keeping the entry is
    // harmless either way.
    void erase(handle_type) noexcept {}

    static const Entry& entry(handle_type handle) noexcept { return *handle; }

    std::size_t size() const noexcept { return entries_.size(); }

  private:
    boost::unordered_set<Entry, entry_hash, entry_equal> entries_;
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
