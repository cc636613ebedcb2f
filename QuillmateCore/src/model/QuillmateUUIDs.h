#pragma once
// The text forms and the making of the UUIDs that key the core's records.
//
// Recognisers and parsers never throw: bad text gives false or the nil UUID.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "model/QuillmateInterning.h"
#include "support/QuillmateError.h"

namespace quillmate {

// True when the text is exactly a hyphenated 8-4-4-4-12 UUID, either case.
bool string_is_uuid(std::string_view text);

// Parses a UUID leniently: hyphenated or not, optionally in braces, either
// case. Empty or malformed text gives the nil UUID.
QuillmateUUID uuid_from_string(std::string_view text);

// The UUID a caller named a record by, read strictly (as string_is_uuid):
// invalid_argument "<kind> UUID <text> is malformed" for other text, or
// "UUID <text> is malformed" when `kind` is empty. Callers log as they see
// fit; the text is the one every record query answers with.
QuillmateResult<QuillmateUUID> parse_record_uuid(std::string_view kind, std::string_view text);

// A new random version-4 UUID from this thread's generator.
QuillmateUUID generate_uuid();

// The name-based version-5 UUID of the key's bytes, in the core's own
// namespace: the same key gives the same UUID on every host.
QuillmateUUID generate_deterministic_uuid(std::string_view key);

// The 16 bytes as a UUID; the nil UUID for any other length.
QuillmateUUID generate_uuid_from_bytes(std::span<const std::byte> bytes);

// True when the whole text is an absolute URI (scheme, ":", hierarchical part,
// The 36-character lower-case text of the UUID (8-4-4-4-12 with hyphens); the
// nil UUID gives zeros in that form.
std::string uuid_to_string(const QuillmateUUID& uuid);

}  // namespace quillmate
