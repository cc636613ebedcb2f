#pragma once
// The one way JSON text enters the core: every parse of model text, payload
// text and JSON database columns goes through these functions, so that every
// reader refuses the same things (deep nesting, invalid UTF-8, lone
// surrogates, infinities and NaN, numbers too large for a double) and
// accepts the same extensions (comments, trailing commas).
#include <boost/json/kind.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "support/QuillmateError.h"

namespace quillmate {

// Parses model JSON text into `storage`. A failed parse is logged and gives
// a JSON string (allocated from `storage`) holding the parser's message; a
// model document is an object, so callers tell the two apart by kind.
boost::json::value parse_model_json_string(std::string_view text, boost::json::storage_ptr storage);

namespace internal {

// First block of the transient arenas that hold a document for one call.
inline constexpr std::size_t small_arena_first_block = 1024;
inline constexpr std::size_t model_arena_first_block = 1024 * 1024;

// At most 32 nesting levels, comments and trailing commas allowed, invalid
// UTF-8 refused (the library refuses lone surrogate escapes, Infinity and NaN
// by itself).
boost::json::parse_options json_parse_options() noexcept;

// The message of a parse that met a number that does not fit a double.
inline constexpr std::string_view number_out_of_range_message = "number out of range";

// Parses `text` with the common options into `storage`. A number that
// overflows to infinity (1e400) fails the parse like any syntax error, so no
// non-finite double ever enters a document. The error is invalid_argument
// with the parser's message. Never throws but for memory exhaustion.
QuillmateResult<boost::json::value> parse_json_text(std::string_view text,
                                                    boost::json::storage_ptr storage);

// parse_json_text, logging a failure at error level as
// "parsing <type_word> from JSON failed with error: <message>" and turning it
// into a JSON string holding the message.
boost::json::value parse_json_text_logged(std::string_view text, boost::json::storage_ptr storage,
                                          std::string_view type_word);

// The kind's name as error and log lines write it: "null", "bool", "int64",
// "uint64", "double", "string", "array", "object".
std::string_view kind_name(boost::json::kind kind) noexcept;
std::string_view kind_name(const boost::json::value& value) noexcept;

// True when the value holds a double that is infinite or NaN anywhere inside.
// Values built in memory (not parsed) can hold them; parsed ones cannot.
bool contains_non_finite_number(const boost::json::value& value) noexcept;

}  // namespace internal

}  // namespace quillmate
