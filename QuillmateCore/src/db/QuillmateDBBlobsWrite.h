#pragma once
// Writing the expansion blob store: each expansion's content is stored once
// per SHA-256 digest, compressed and scrambled, in the table
// `expansion_blobs` of every database that has a rule using it. A model save
// writes the data the model holds in memory, copies inside SQLite what
// another database file of a rule already holds (attached read-only), and
// skips what the target holds; single blobs can also be saved directly.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "db/QuillmateDBBlobsRead.h"
#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBTransaction.h"
#include "model/QuillmateRecords.h"

namespace quillmate {

// Stores one blob (`data` a compressed frame, `size` its content size) in
// its own transaction; a digest already stored keeps its row. Refused, with
// an empty handle back, when the data exceeds the connection's length limit.
db_handle save_blob_data_to_database(db_handle db, const Digest& sha, TimeStamp timestamp,
                                     std::size_t size, std::string_view data);

namespace internal {

// One row to write from memory. `data` views a compressed frame, unscrambled,
// that must stay unchanged until the insert has run.
struct expansion_blob_row {
    Digest sha{};
    TimeStamp timestamp{};
    std::uint64_t size = 0;
    std::string_view data;
};

// What one save writes into the blob store. A digest occurs at most once
// across the rows and all digest lists, and never one the target holds.
struct expansion_blobs_insert {
    // Database files to attach and copy from, and per file its digests in
    // ascending byte order.
    QuillmateVector<std::filesystem::path> source_paths;
    QuillmateVector<QuillmateVector<Digest>> source_shas;
    // The time stamp of every row this save writes or copies.
    TimeStamp timestamp{};
    QuillmateVector<expansion_blob_row> rows;
    // Source files beyond what one connection can attach: their blobs are
    // read into memory before the transaction (read_overflow_blobs) and
    // written as rows, so no expansion is left out for want of attachments.
    QuillmateVector<std::filesystem::path> overflow_paths;
    QuillmateVector<QuillmateVector<Digest>> overflow_shas;
    // Frames read from overflow files; rows view them (a deque never moves
    // its elements when it grows).
    std::deque<std::string> owned_frames;
};

// Plans the blobs of a save of `model` into a database that holds `stored`
// (extended with every digest scheduled). Rules whose data is neither stored,
// in memory nor in an existing file of their database folder are reported
// and left out. At most `max_sources` files are to be attached; further ones
// are planned as overflow files.
expansion_blobs_insert make_expansion_blobs_insert(const QuillmateModel& model,
                                                   QuillmateSHASet& stored,
                                                   std::size_t max_sources);

// Reads the planned overflow blobs into the plan's rows. False when a file
// that exists could not be read (the save must then fail); a file that
// cannot be opened, or lacks a digest, copies nothing, as an attached file
// does.
bool read_overflow_blobs(expansion_blobs_insert& plan);

// INSERT OR IGNORE of the rows, each scrambled into one reused buffer; with
// `replace`, INSERT OR REPLACE (for rows that repair damaged stored data).
bound_insert make_expansion_blobs_bound_insert(std::span<const expansion_blob_row> rows,
                                               bool replace = false);

// The digests among `stored` whose stored data is damaged while the model
// holds good data for them in memory; they are taken out of `stored`, so that
// the save writes them again (each is logged). Only stored bytes that differ
// from the model's are checked, so an intact store costs one comparison per
// digest held in memory.
QuillmateSHASet take_repairable_blobs(const db_handle& db, const QuillmateModel& model,
                                      QuillmateSHASet& stored);

// INSERT OR IGNORE ... SELECT of each digest from the database attached
// under `alias`, with a new time stamp and the stored bytes unchanged.
bound_insert make_expansion_blobs_copy_bound_insert(std::string_view alias,
                                                    std::span<const Digest> shas,
                                                    TimeStamp timestamp);

}  // namespace internal

}  // namespace quillmate
