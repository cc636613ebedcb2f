#pragma once
// The imports, the qset export and the import preflight on the current core
// context: the not-initialised check, the context mutex around the work, and
// the model update (host database, synced folders, expansion model) after an
// import changed the model. Each answers one text: the result JSON, or a
// plain error text (never JSON).
#include <string>
#include <string_view>

namespace quillmate {

// Import-result JSON or an error text ("CSV file does not exist", ...).
std::string import_csv(std::string_view path, std::string_view options_json);
std::string import_espanso(std::string_view path, std::string_view options_json);
std::string import_atext(std::string_view path, std::string_view options_json);
std::string import_qset(std::string_view path, std::string_view options_json);

// Writes the sets named by `set_uuids_json` (a JSON array of UUID texts)
// into a qset file; the export's result JSON or an error text.
std::string export_qset(std::string_view set_uuids_json, std::string_view options_json,
                        std::string_view path);

// What the file is and what it would bring, as preflight report JSON.
std::string import_preflight(std::string_view path);

}  // namespace quillmate
