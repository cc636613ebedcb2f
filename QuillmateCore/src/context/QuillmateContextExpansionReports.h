#pragma once
// Read-only reports over the host database for the caller: how often rules
// were expanded (expansions proper and spelling corrections, with the
// keystrokes typed and produced), and the metadata of every record and
// expansion blob stored there. Both answer compact JSON or, when the core is
// not initialised, the text "QuillmateCore not initialized".
#include <string>

namespace quillmate {

// Writes the statistics counted in memory first, under the context mutex,
// so the report includes every expansion so far.
std::string get_expansion_stats();

// The current version of every record and every blob of the host database,
// opened read-only and without the context mutex. An unreadable database
// gives seven empty arrays.
std::string get_model_metadata();

// Hands the context's model and expansion model to the expansion model's
// log routine.
void log_expansion_model();

}  // namespace quillmate
