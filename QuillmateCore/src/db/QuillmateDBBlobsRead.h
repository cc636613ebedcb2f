#pragma once
// Reading the expansion blob store: one blob by digest, the expansion data
// of many digests up to a preload size (for a whole model or for a model
// update), the data of one rule from the database it came from, what is
// known of stored blobs without their bytes, and the set of stored digests.
//
// Stored data is a zstd frame passed through the scrambler; the model keeps
// frames unscrambled and still compressed, so the loaders unscramble only.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBLiterals.h"
#include "model/QuillmateRecords.h"
#include "support/QuillmateError.h"

namespace quillmate {

using QuillmateSHASet = boost::unordered_flat_set<Digest, DigestHash>;

// Digest lists go into SQL as one IN list only up to this many digests (and
// only while they name a small share of the stored blobs); otherwise the
// table is scanned once and filtered in memory, with the same result.
inline constexpr std::size_t max_sha_list_length = 10000;

// The stored bytes of one blob, unscrambled, and decompressed when asked;
// no value when the digest is not stored, or (logged) when the stored frame
// does not expand to text with that digest.
std::optional<std::string> load_blob_data_from_database(const db_handle& db, const Digest& sha,
                                                        bool decompress);

// The data of the requested digests the model does not hold already, whose
// stored size is at most the preload limit; a value on a damaged page is
// left out, the others are read. `shas` loses the digests the model holds.
QuillmateSHAMap<QuillmateExpansion> load_expansion_data_from_database(
    const db_handle& db, const QuillmateModel& model, QuillmateSHASet& shas,
    expansion_preload_option preload);

// The same for the digests of every rule of the model that is not deleted
// (nor in a deleted set).
QuillmateSHAMap<QuillmateExpansion> load_expansion_data_from_database(
    const db_handle& db, const QuillmateModel& model, expansion_preload_option preload);

// The same for a model about to receive newly loaded rules and sets: the
// digests of the live rules the model will hold after the update.
QuillmateSHAMap<QuillmateExpansion> load_expansion_data_from_database(
    const db_handle& db, const QuillmateModel& model, const QuillmateVector<QuillmateRule>& rules,
    const QuillmateVector<QuillmateSet>& sets, expansion_preload_option preload);

// The rule's uncompressed expansion: from the model's memory, else from the
// database folder the rule came from. Damaged data is never returned: a frame
// that does not expand to text with the rule's digest is logged with the rule
// and gives no value, like missing data.
std::optional<std::string> load_expansion_data_from_database(const QuillmateRule& rule,
                                                             const QuillmateModel& model);

// The rule's compressed frame (unscrambled), from memory or its database,
// checked against the rule's digest the same way.
std::optional<std::string> load_compressed_expansion_data_from_database(
    const QuillmateRule& rule, const QuillmateModel& model);

// The same reads telling the failures apart: not_found when the data is
// neither in memory nor in the rule's database, corrupt when the data read is
// damaged (the rule's expansion is unreadable; the reason is also logged).
QuillmateResult<std::string> try_load_expansion_data_from_database(const QuillmateRule& rule,
                                                                   const QuillmateModel& model);
QuillmateResult<std::string> try_load_compressed_expansion_data_from_database(
    const QuillmateRule& rule, const QuillmateModel& model);

// The text of a stored frame when it expands and hashes to `sha`; corrupt
// otherwise. Every read that serves expansion text goes through this check.
QuillmateResult<std::string> verified_expansion_text(std::string_view frame, const Digest& sha);
// The same check without the text: the frame is expanded and hashed in
// pieces, so that checking a large value holds none of it whole.
QuillmateResult<void> verify_expansion_frame(std::string_view frame, const Digest& sha);

// The metadata of the given blobs, or of every blob for an empty span.
QuillmateVector<QuillmateBlobMetaData> load_blob_metadata_from_database(
    const db_handle& db, std::span<const Digest> shas);
std::optional<QuillmateBlobMetaData> load_blob_metadata_from_database(const db_handle& db,
                                                                      const Digest& sha);

// Every stored digest.
QuillmateSHASet load_blob_shas_from_database(const db_handle& db);
// Which of the given digests are stored: an empty span gives an empty set
// without a query; a list too long for one IN list gives every stored digest
// (callers only test membership).
QuillmateSHASet load_blob_shas_from_database(const db_handle& db, std::span<const Digest> shas);

namespace internal {

// prefix, then the blob literal of each projected digest joined by
// separator, then suffix.
template <typename Range, typename Projection>
std::string to_sha_list(const Range& range, Projection projection, std::string_view prefix,
                        std::string_view suffix, std::string_view separator) {
    std::string text;
    text.reserve(prefix.size() + suffix.size() +
                 static_cast<std::size_t>(std::size(range)) * (separator.size() + 67));
    text.append(prefix);
    for (const auto& element : range) {
        if (text.size() > prefix.size()) {
            text.append(separator);
        }
        text.append(sqlite_to_blob_literal(static_cast<const Digest&>(projection(element))));
    }
    text.append(suffix);
    return text;
}

// " WHERE sha IN (<literals>)".
template <typename Range>
std::string to_sha_list(const Range& range) {
    return to_sha_list(
        range, [](const Digest& sha) -> const Digest& { return sha; }, " WHERE sha IN (", ")", ",");
}

// The expansion loaders with a failed load reported as the SQLite code.
QuillmateResult<QuillmateSHAMap<QuillmateExpansion>> try_load_expansion_data_from_database(
    const db_handle& db, const QuillmateModel& model, QuillmateSHASet& shas,
    expansion_preload_option preload);
QuillmateResult<QuillmateSHAMap<QuillmateExpansion>> try_load_expansion_data_from_database(
    const db_handle& db, const QuillmateModel& model, const QuillmateVector<QuillmateRule>& rules,
    const QuillmateVector<QuillmateSet>& sets, expansion_preload_option preload);

// The stored rows of the given digests as (digest, stored size, frame
// unscrambled), read in lists of at most max_sha_list_length digests; the
// SQLite code of a failed read.
struct stored_blob {
    Digest sha{};
    std::uint64_t size = 0;
    std::string data;
};
QuillmateResult<QuillmateVector<stored_blob>> try_load_stored_blobs(const db_handle& db,
                                                                    std::span<const Digest> shas);

// The expansion data of a loaded update that fails its check (does not
// decompress, or does not match its digest), by digest with the reason.
// Every frame the update holds is checked, and the damaged ones are taken
// out of it; the data of its live rules left on disk (beyond the preload
// size) is read from `db` row by row and dropped after the check. Data
// `model` holds was checked when it was loaded, and data `db` does not hold
// is not looked at. A damaged page withholds only the values on it: the
// read goes on past it, and a value whose row cannot be read even alone
// counts as damaged (see QuillmateDBBlobsPastDamage.h). `sound`, when given,
// is handed every frame read from disk that passed its check (the
// unscrambled stored frame), so that a caller can keep what the check read
// without reading it again.
using SoundFrameSink = std::function<void(const Digest&, std::string_view)>;

// Every stored frame of a file, read and checked on a connection of its own
// while the caller loads the records, so that a start does not read and
// check the whole table once more after them. Frames up to `keep_limit`
// bytes that passed are kept (in table order) for the caller's sink. The
// scan goes on past damaged pages; the frames on them are not seen, and the
// check reads them itself. A scan that cannot finish (busy, stopped), or
// that would keep more than `memory_cap` bytes, is not `complete`: the check
// then reads the table itself.
struct prescanned_expansion_frames {
    struct kept_frame {
        Digest sha{};
        std::uint32_t chunk = 0;
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };
    bool complete = false;
    std::vector<kept_frame> kept;
    std::vector<std::string> chunks;
    QuillmateSHASet sound_not_kept;
    QuillmateSHAMap<std::string> damaged;

    std::string_view frame(const kept_frame& entry) const {
        return std::string_view{chunks[entry.chunk]}.substr(entry.offset, entry.size);
    }
};
prescanned_expansion_frames prescan_expansion_frames(const std::filesystem::path& file,
                                                     std::uint64_t keep_limit,
                                                     std::size_t memory_cap);

// `prescanned`, when complete, answers for the frames it saw; only the
// frames it did not see (written after it read) are read from `db`. With
// `missing_too`, a value a live rule names that `db` does not hold at all
// counts as damaged as well: in the host's own file it cannot be served.
QuillmateSHAMap<std::string> find_damaged_expansion_data(
    const db_handle& db, const QuillmateModel& model, QuillmateModel& update,
    const SoundFrameSink& sound = {}, const prescanned_expansion_frames* prescanned = nullptr,
    bool missing_too = false);

}  // namespace internal

}  // namespace quillmate
