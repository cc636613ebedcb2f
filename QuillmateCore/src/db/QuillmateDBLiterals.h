#pragma once
// How each kind of value looks in SQL text. The literal tuples of rows are
// built from these by literal_row (QuillmateDBRowWriter.h), which also binds
// rows to prepared statements; selections use them for their lists of keys.
// Column readers live in QuillmateDBRowReader.h.
#include <cstdint>
#include <string>
#include <string_view>

#include "db/QuillmateDBConnection.h"
#include "model/QuillmateRecords.h"
#include "support/Digest.h"
#include "support/QuillmateError.h"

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

}  // namespace quillmate::internal
