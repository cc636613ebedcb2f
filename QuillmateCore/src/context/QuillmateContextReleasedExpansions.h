#pragma once
// Expansion data given up by the model once a client holds its own copy.
//
// A load keeps the expansion data of every rule up to the preload size in
// memory, so that the listings of the rules carry their expansions. A client
// that has read its listings holds every expansion itself; the core's copy
// is then dead weight (for a base of 100,000 rules some 15 MB). Released,
// the model keeps only what no database holds, later loads read no data
// ahead, and whatever needs data reads it from its database, as it always
// did for data beyond the preload size.
//
// One use of the copy remains: a local database deleted behind our back is
// made again from memory. The released data therefore stays in a compact
// form (the frames packed together and compressed, a small part of their
// size) and goes back into the model when that database is made again.
//
// The first load of the local database does not put its data in the
// model's map at all: it packs it in one text the listings read (some 60%
// of the map's size, in a few large blocks), so the client's rules grow
// while the core's copy is small, and the release then only compresses that
// text. Whatever needs data and finds none in the map reads its database.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/QuillmateContext.h"

namespace quillmate {

// The release in three steps, so that the packing holds no lock (for a
// large base it takes a tenth of a second and more):
//   1. Takes the loaded data the databases hold out of the model, from now
//      until the next initialisation; null before initialisation. Takes the
//      context mutex; the caller holds the export lock.
std::shared_ptr<const internal::QuillmateExpansionRelease> begin_expansion_release();
//   2. Packs it; nothing when it cannot be packed. Takes no lock.
std::optional<std::vector<std::string>> pack_expansion_release(
    const internal::QuillmateExpansionRelease& taken);
//   3. Keeps the packed pieces (or puts the data back when there are none).
//      False when nothing was released. Takes the context mutex; the caller
//      holds the export lock. The caller frees `taken` after, without locks.
bool finish_expansion_release(
    const std::shared_ptr<const internal::QuillmateExpansionRelease>& taken,
    std::optional<std::vector<std::string>> pieces);

namespace internal {

// Frames packed as records (a 4-byte length, then the frame) into pieces of
// about 1 MB, each compressed as it fills (a piece is one zstd frame, and
// the texts of a piece compress together): the compact form the released
// data is kept in. Takes no lock.
inline constexpr std::size_t released_piece_bytes = 1024 * 1024;
class ReleasedPiecesWriter {
  public:
    void add(std::string_view frame);
    // The pieces; none when a frame could not be packed.
    std::optional<std::vector<std::string>> finish() &&;

  private:
    void seal();

    std::vector<std::string> pieces_;
    std::string piece_;
    bool failed_ = false;
};

// The caller holds the context mutex in these.

// Whether the loaded data was released since the last initialisation.
bool expansion_data_released(const QuillmateContext& context);

// Keeps `frames` (of the model's expansion data) in the packed store. False,
// with nothing kept, when they cannot be packed.
bool keep_released_expansion_frames(QuillmateContext& context,
                                    const std::vector<std::string_view>& frames);

// Puts every released frame back into the model's expansion data (under the
// digest of its content; data still being packed or packed for listings as
// it is) and empties the store of compressed pieces; frames that cannot be
// read back are logged and left out.
void restore_released_expansion_data(QuillmateContext& context);

}  // namespace internal

}  // namespace quillmate
