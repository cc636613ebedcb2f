#pragma once
// What this process's own writes vouch for. SQLite's full check of a large
// file takes a second or more, so an opening for writing is spared it when
// the file is exactly as one of our own connections for writing left it,
// that connection having been checked (or vouched for) when it opened and no
// other connection having committed anything in between.
//
// Each opening for writing marks its connection, inside the read snapshot in
// which the file was found sound, with the file's identity and SQLite's data
// version (which moves with every commit of any other connection, of this
// process or another, and never with the connection's own). When the
// connection is done writing (kept for the next write, or closed), it reads
// the data version again in a snapshot of its own: unchanged, every change
// since the check was its own, and the file's state then (write time, size,
// change counter) is noted as vouched for. A later opening that finds the file
// in that very state needs no check; any change from outside (another
// process's commit moves the change counter; bytes written by anything else
// move the write time) makes the state differ, and the file is checked again.
// A file in write-ahead-log mode is never vouched for: there another
// process's commits leave the main file's state as it was.
#include <filesystem>

#include "db/QuillmateDBConnection.h"

namespace quillmate::internal {

// Begins a read transaction and takes the shared lock, so that no other
// connection commits until end_read_snapshot. False (and nothing begun)
// when it cannot.
bool begin_read_snapshot(const db_handle& db);
void end_read_snapshot(const db_handle& db);

// Whether `file`, as the connection sees it in its snapshot, is as a vouched
// connection of ours left it.
bool own_writes_vouch(const std::filesystem::path& file, const db_handle& db);

// Marks a connection opened for writing as checked, in the snapshot in which
// the file was found sound. The connection must close through
// close_write_connection.
void mark_checked_connection(const std::filesystem::path& file, const db_handle& db);

// Notes the file's state as vouched for when only the connection itself
// committed since it was marked; does nothing for an unmarked connection, one
// inside a transaction, or one that cannot tell.
void note_own_writes(sqlite3* db);

// The closer of every connection opened for writing: notes its own writes,
// forgets its mark and closes it.
int close_write_connection(sqlite3* db);

}  // namespace quillmate::internal
