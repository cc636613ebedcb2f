#pragma once
// The way back from a local database the core cannot start on: while the
// core is not initialised, the newest dated backup of the local root that
// opens as a sound database takes the place of the damaged file, which is
// renamed aside and kept, and the rules it still reads are carried over.
#include <string>
#include <string_view>

namespace quillmate {

// JSON text: {"path", "set_aside", "restored_from", "carried_rules",
// "carried_sets", "uncarried_rules", "uncarried_abbreviations"} when a
// backup was put in place (the rule and set rows the damaged file still read
// that the backup lacked are carried into it; live rules whose expansion
// could not be read are counted and the first named), else {"error"} with the reason (the core is
// initialised, the base folder holds no damaged local database, no backup opens). Nothing is
// changed on failure.
std::string restore_newest_backup(std::string_view base_path);

}  // namespace quillmate
