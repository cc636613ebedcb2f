#pragma once
// The one account of the local database file's health for the caller:
// sound, not usable now (and why), or damaged (and whether what a rebuild
// kept was proven whole), and whether a profile is new, so that first sets
// are made only into a file that provably holds none.
#include <filesystem>
#include <string>

namespace quillmate {

// A JSON object: "state" ("sound", "unchecked", "not_usable", "damaged",
// "none"), "reason" (for not_usable: "permission", "in_use",
// "not_regular_file", "io"), "message", "path", and for damage "proven",
// "missing_records", "missing_by_table", "missing_counted",
// "damaged_values", "hidden_rules", "served_empty_rules";
// "rebuilt_set_aside" when a rebuild that proved every record replaced the
// file. Before an initialisation it describes why the last one was
// refused, and while one runs it says so. Without `wait_for_check` it takes
// no lock a start or a save holds for long (the counts of what the lists
// show are left out while the core is busy); with it, it first waits for
// the start and the verdict of its check.
std::string get_database_health(bool wait_for_check);

// 1 when the model holds no set and no rule and the local database file,
// read through its tables themselves, holds none either and passes the full
// check; 0 otherwise (also in demo mode, for a damaged or unusable file);
// -1 before initialisation.
int profile_is_new();

namespace internal {

// The start tells the account when it begins and how it ended, so that the
// account answers without waiting for the start.
void note_start_begun();
void note_start_ended(bool initialized, const std::filesystem::path& local_file);
void note_shut_down();

}  // namespace internal

}  // namespace quillmate
