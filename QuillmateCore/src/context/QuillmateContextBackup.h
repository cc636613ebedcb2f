#pragma once
// Backups of the host's local database into the local backups folder.
namespace quillmate {

// True when a backup was written, or none was due and pruning went well.
// False before initialisation, in demo mode and on any failure.
bool backup_local_quillmate_database(bool force);

}  // namespace quillmate
