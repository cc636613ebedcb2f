#include "model/QuillmateInterning.h"

namespace quillmate {

bool QuillmateRulePlacementValue::is_none() const noexcept {
    return !database_dir && host_uuid.get().is_nil() && set_uuid.get().is_nil();
}

std::size_t hash_value(const QuillmateRulePlacementValue& placement) noexcept {
    // Members are hashed as Boost.Flyweight hashes a handle: by the address of
    // the interned value. Equal triples thus hash alike exactly when they are
    // made of the same interned members, which is what equality tests.
    std::size_t seed = 0;
    const std::string* database_dir =
        placement.database_dir ? &placement.database_dir->get() : nullptr;
    boost::hash_combine(seed, database_dir);
    boost::hash_combine(seed, placement.host_uuid);
    boost::hash_combine(seed, placement.set_uuid);
    return seed;
}

const QuillmateRulePlacement& rule_placement_none() {
    static const QuillmateRulePlacement none{QuillmateRulePlacementValue{
        std::nullopt, QuillmateUUID{boost::uuids::uuid{}}, QuillmateUUID{boost::uuids::uuid{}}}};
    return none;
}

std::optional<QuillmateDatabaseDir> intern_database_dir(std::string_view path) {
    if (path.empty())
        return std::nullopt;
    return QuillmateDatabaseDir{std::string{path}};
}

QuillmateRulePlacement intern_rule_placement(std::optional<QuillmateDatabaseDir> database_dir,
                                             const QuillmateUUID& host_uuid,
                                             const QuillmateUUID& set_uuid) {
    if (database_dir && database_dir->get().empty())
        database_dir.reset();
    return QuillmateRulePlacement{
        QuillmateRulePlacementValue{std::move(database_dir), host_uuid, set_uuid}};
}

}  // namespace quillmate
