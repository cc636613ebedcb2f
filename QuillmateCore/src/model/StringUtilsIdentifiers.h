#pragma once
// Identifiers, digests and URLs: recognising, parsing, making and printing the
// values that key the core's records (UUIDs), its expansion data (SHA-256
// digests) and its subscriptions (URLs), plus the number test of calculations
// and the 64-bit string hash of the sync finger prints.
//
// Recognisers and parsers never throw: bad text gives false, the nil UUID or
// no value. The one throwing form is `url_from_string`.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

#include "model/QuillmateInterning.h"
#include "support/Digest.h"

namespace quillmate {

// True when the whole, non-empty text is one floating-point number in fixed or
// scientific notation (or inf, infinity, nan in any case, optionally negative).
// No leading "+", no white space, no thousands separators.
bool string_is_number(std::string_view text);

// True when the text is exactly a hyphenated 8-4-4-4-12 UUID, either case.
bool string_is_uuid(std::string_view text);

// Parses a UUID leniently: hyphenated or not, optionally in braces, either
// case. Empty or malformed text gives the nil UUID.
QuillmateUUID uuid_from_string(std::string_view text);

// A new random version-4 UUID from this thread's generator.
QuillmateUUID generate_uuid();

// The name-based version-5 UUID of the key's bytes, in the core's own
// namespace: the same key gives the same UUID on every host.
QuillmateUUID generate_deterministic_uuid(std::string_view key);

// The 16 bytes as a UUID; the nil UUID for any other length.
QuillmateUUID generate_uuid_from_bytes(std::span<const std::byte> bytes);

// True when the whole text is an absolute URI (scheme, ":", hierarchical part,
// optional query, no fragment).
bool string_is_url(std::string_view text);

// Parses an absolute URI into an owned URL that keeps the text as it is.
// Throws std::invalid_argument("invalid URL <text>") for anything else.
boost::urls::url url_from_string(std::string_view text);

// The URL's own text, valid as long as the URL lives unchanged.
std::string_view url_to_string(const boost::urls::url& url);

// The 64-bit string hash used by the sync finger prints. Its value is part of
// what hosts compare, so it must never change.
std::uint64_t fingerprint_from_string(std::string_view text);

// SHA-256 of the bytes.
Digest sha_compute(std::string_view bytes);
Digest sha_compute(std::span<const std::byte> bytes);

// True when the text is 64 hexadecimal digits, optionally after "sha256:".
bool string_is_sha(std::string_view text);

// "sha256:" followed by 64 lower-case hexadecimal digits.
std::string sha_to_string(const Digest& digest);

// Reads the text form back (prefix optional and lower case only, digits of
// either case); no value for anything else.
std::optional<Digest> sha_from_string(std::string_view text);

}  // namespace quillmate
