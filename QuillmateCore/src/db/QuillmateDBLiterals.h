#pragma once
// How each kind of value looks in SQL text, and how a stored column value
// becomes a field of a record again.
//
// Writers build literals for the INSERT texts that run inside transactions;
// readers take one named column of a selected row (or of a stepped
// statement) and fall back to the caller's default when the column is
// missing, NULL or unusable, with a warning for an unusable stored value.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <sqlite3.h>
#include <boost/url/url.hpp>

#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBRecord.h"
#include "model/QuillmateInterning.h"
#include "model/QuillmateRecords.h"
#include "model/QuillmateStringPool.h"
#include "support/Digest.h"
#include "support/TimeStamp.h"

namespace quillmate::internal {

// The parameter with which packed texts and stored expansion data pass
// through the scrambling routine. Every writer and reader of a scrambled
// column uses this one value; changing it makes existing files unreadable.
inline constexpr std::uint16_t database_scramble_parameter = 0x514D;

// ------------------------------------------------------------------ writers

// 'text' with every apostrophe doubled. A text holding a NUL byte is written
// as CAST(X'<hex>' AS TEXT) instead: SQLite's statement runner stops at the
// first NUL of the SQL text, so a raw NUL would cut the statement short.
std::string sqlite_to_string_literal(std::string_view text);

// X'<hex>' of the bytes, compressed first when `compress` and then scrambled
// when `scramble`.
std::string sqlite_to_blob_literal(std::string_view bytes, bool scramble, bool compress);
std::string sqlite_to_blob_literal(const Digest& digest);
std::string sqlite_to_blob_literal(const QuillmateUUID& uuid);

// The 16 bytes of a UUID in the order of its text form.
std::string_view uuid_bytes(const QuillmateUUID& uuid);

// ------------------------------------------------------------------ parsers

// Reads back what sqlite_to_string_literal writes.
std::expected<std::string, db_error> sqlite_from_string_literal(std::string_view literal);

// Accepts 'bytes' (taken unchanged), X'<hex>' (either case) and Base64 text.
std::expected<std::string, db_error> sqlite_from_blob_literal(std::string_view literal);

// ------------------------------------------------------- readers of a record

// Instantiated for unsigned long long, unsigned long, unsigned int and
// unsigned char.
template <typename Unsigned>
Unsigned extract_integer(const db_record& record, db_record_key key, Unsigned default_value);

// Instantiated for double and float.
template <typename Floating>
Floating extract_floating_point(const db_record& record, db_record_key key, Floating default_value);

// A missing column gives the default; any present column its bytes (so NULL,
// INTEGER and REAL give the empty text).
std::string extract_string(const db_record& record, db_record_key key,
                           std::string_view default_value);
std::string_view extract_string_view(const db_record& record, string_pool& pool, db_record_key key,
                                     std::string_view default_value);

// The bytes, unscrambled when `scramble` and then decompressed when
// `compress`; the empty string when missing, empty or not decompressible.
std::string extract_blob_string(const db_record& record, db_record_key key, bool scramble,
                                bool compress);
std::string_view extract_blob_string_view(const db_record& record, string_pool& pool,
                                          db_record_key key, bool scramble, bool compress);

// JSON array / object text of strings; stored text that is not of that kind
// gives an empty list or map (not the default).
QuillmateVector<std::string_view> extract_string_view_vector(
    const db_record& record, string_pool& pool, db_record_key key,
    QuillmateVector<std::string_view> default_value);
QuillmateStringMap<std::string_view> extract_string_view_map(
    const db_record& record, string_pool& pool, db_record_key key,
    QuillmateStringMap<std::string_view> default_value);

// Whole milliseconds since the epoch.
TimeStamp extract_time_stamp(const db_record& record, db_record_key key, TimeStamp default_value);

Digest extract_blob_sha(const db_record& record, db_record_key key, Digest default_value);
QuillmateUUID extract_blob_uuid(const db_record& record, db_record_key key,
                                QuillmateUUID default_value);

// Throws std::invalid_argument ("invalid URL ...") for stored text that is not
// an absolute URI: the row's conversion then drops the row.
boost::urls::url extract_url(const db_record& record, db_record_key key,
                             boost::urls::url default_value);

// ---------------------------------------------------- readers of a statement

QuillmateUUID column_uuid(sqlite3_stmt* statement, int index);
TimeStamp column_time_stamp(sqlite3_stmt* statement, int index, TimeStamp default_value);

// The time stamp of a stored millisecond count, or nothing when the count is
// beyond what a time stamp of microseconds can hold.
std::optional<TimeStamp> time_stamp_from_millis(std::int64_t milliseconds);

}  // namespace quillmate::internal
