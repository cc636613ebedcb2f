#pragma once
// How a stored column value becomes a field of a record again: the one set
// of column readers every record loader uses.
//
// Readers of a record take one named column of a selected row and fall back
// to the default when the column is missing, NULL or unusable, with a warning
// for an unusable stored value; readers of a statement do the same for a
// column of a stepped statement. Texts that records keep go into the string
// pool of the model they are loaded for.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>
#include <boost/url/url.hpp>

#include "db/QuillmateDBRecord.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateRecords.h"
#include "model/QuillmateStringPool.h"
#include "support/Digest.h"
#include "support/TimeStamp.h"

namespace quillmate::internal {

// ------------------------------------------------------- readers of a record

// Instantiated for unsigned long long, unsigned long, unsigned int and
// unsigned char.
template <typename Unsigned>
Unsigned extract_integer(const db_record& record, db_record_key key, Unsigned default_value = 0);

// A 0/1 column: any stored number other than 0 is true.
bool extract_flag(const db_record& record, db_record_key key, bool default_value = false);

// Instantiated for double and float.
template <typename Floating>
Floating extract_floating_point(const db_record& record, db_record_key key,
                                Floating default_value = 0);

// A missing column gives the default; any present column its bytes (so NULL,
// INTEGER and REAL give the empty text).
std::string extract_string(const db_record& record, db_record_key key,
                           std::string_view default_value = {});
std::string_view extract_string_view(const db_record& record, string_pool& pool, db_record_key key,
                                     std::string_view default_value = {});

// The bytes, unscrambled when `scramble` and then decompressed when
// `compress`; the empty string when missing, empty or not decompressible.
std::string extract_blob_string(const db_record& record, db_record_key key, bool scramble,
                                bool compress);
std::string_view extract_blob_string_view(const db_record& record, string_pool& pool,
                                          db_record_key key, bool scramble, bool compress);

// A packed text column (compressed, then scrambled): the text, interned.
std::string_view extract_packed_text(const db_record& record, string_pool& pool, db_record_key key);

// JSON array / object text of strings; stored text that is not of that kind
// gives an empty list or map (not the default).
QuillmateVector<std::string_view> extract_string_view_vector(
    const db_record& record, string_pool& pool, db_record_key key,
    QuillmateVector<std::string_view> default_value = {});
QuillmateStringMap<std::string_view> extract_string_view_map(
    const db_record& record, string_pool& pool, db_record_key key,
    QuillmateStringMap<std::string_view> default_value = {});

// Whole milliseconds since the epoch.
TimeStamp extract_time_stamp(const db_record& record, db_record_key key,
                             TimeStamp default_value = TimeStamp{});

Digest extract_blob_sha(const db_record& record, db_record_key key, Digest default_value = {});
QuillmateUUID extract_blob_uuid(const db_record& record, db_record_key key,
                                QuillmateUUID default_value = QuillmateUUID{});

// Throws std::invalid_argument ("invalid URL ...") for stored text that is not
// an absolute URI: the row's conversion then drops the row.
boost::urls::url extract_url(const db_record& record, db_record_key key,
                             boost::urls::url default_value = {});

// A URL column read leniently: text that is not an absolute URL is dropped
// alone, with a warning naming the record, because losing the whole row would
// lose the record (and, for a set, leave its rules without one).
boost::urls::url read_url_column(const db_record& record, db_record_key key,
                                 std::string_view record_kind, const QuillmateUUID& uuid);

// ---------------------------------------------------- readers of a statement

// The bytes of a blob or text column (empty for NULL); valid until the
// statement steps on.
std::string_view column_bytes(sqlite3_stmt* statement, int index);

// A stored digest, or no value for a column that is not 32 bytes long.
std::optional<Digest> column_sha(sqlite3_stmt* statement, int index);

QuillmateUUID column_uuid(sqlite3_stmt* statement, int index);
TimeStamp column_time_stamp(sqlite3_stmt* statement, int index, TimeStamp default_value);

// The time stamp of a stored millisecond count, or nothing when the count is
// beyond what a time stamp of microseconds can hold.
std::optional<TimeStamp> time_stamp_from_millis(std::int64_t milliseconds);

}  // namespace quillmate::internal
