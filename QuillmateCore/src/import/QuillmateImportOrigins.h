#pragma once
// Where an imported set came from, recorded where every program that imports
// through the core shares it: the host database's local settings hold one
// key per set, "set_origin.<set uuid>", whose value names the origin
// ({"origin": "imported"}). The application reads these records and runs no
// script of such a set until the user allows it, whichever program (the
// application, the command-line expander, any other caller) did the import.
// A set that receives imported rules counts as imported too: the foreign
// rules would otherwise run with the trust of the set they joined.
#include <string>
#include <string_view>

#include "model/QuillmateImportTypes.h"
#include "model/QuillmateRecords.h"
#include "support/QuillmateError.h"

namespace quillmate {

inline constexpr std::string_view set_origin_key_prefix = "set_origin.";

// "set_origin." followed by the set's UUID in lower case.
std::string set_origin_key(const QuillmateUUID& set_uuid);

namespace internal {

// The settings object that records every set the import brought rules
// into as imported; the empty text when it brought none.
std::string imported_set_origins_json(const QuillmateImportResult& result);

// Records the origins of an import that was committed to the host
// database; the database error when they could not be stored.
QuillmateResult<void> record_imported_set_origins(const QuillmateImportResult& result);

}  // namespace internal

}  // namespace quillmate
