#pragma once
// Local settings: keys with JSON values in the host database's append-only
// settings table; the newest row of a key is its value, a null value removes
// it.
#include <string>
#include <string_view>

namespace quillmate {

// The key's JSON value, "null" when it has none.
std::string get_local_setting(std::string_view key);

// All current settings as one JSON object.
std::string get_all_local_settings();

// Appends one row per member of the object; the number appended, -1 when not
// initialised, for invalid input encoding, or when the database cannot be
// opened or written.
int update_local_settings(std::string_view json);

// True when every row was deleted; false when not initialised or the
// database cannot be opened or written.
bool delete_all_local_settings();

}  // namespace quillmate
