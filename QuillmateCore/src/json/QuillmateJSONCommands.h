#pragma once
// The JSON of the core's general command entry, and of a small error object.
//
// A command is {"kind": <one of the command kinds>, "payload": {...}}. The
// verifier knows, per kind, the payload members the command needs; kinds
// without members are judged by their kind alone. The reader does not
// compare the kind with the list: dispatching is the handler's business.
//
// Payload members are checked at the document's top, so their lines name
// the member right after the leading "/" (a missing file path reads
// "/file_path string expected"); only the line about a `set_uuids` that is
// no array names "/payload/set_uuids".
#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "model/QuillmateStringPool.h"

namespace quillmate {

// One decoded command.
struct QuillmateCommand {
    // The kind as written, pooled in the reader's pool.
    std::string_view kind;
    // A copy of the payload in the default memory resource, so that it
    // outlives the parsed document; empty when the command has none.
    boost::json::object payload;
};

// Every command kind, in the order in which error lines list them.
extern const std::initializer_list<std::string_view> command_kinds;

// The parsed document, or on failure (logged) a JSON string holding the
// parser's message.
boost::json::value parse_command_json_string(std::string_view text,
                                             boost::json::storage_ptr storage);

std::string verify_command_json_string(std::string_view text);
std::string verify_command_json_value(const boost::json::value& document);

// No value (and an error log) when the document is no object, has no string
// `kind`, or has a `payload` that is no object. Needs no prior verification.
std::optional<QuillmateCommand> command_from_json_value(const boost::json::value& document,
                                                        string_pool& pool);

// {"error": {"code": code, "message": message}}, every value allocated from
// `storage`.
boost::json::object error_to_json_value(std::string_view code, std::string_view message,
                                        boost::json::storage_ptr storage);
// The same as compact text.
std::string error_to_json_string(std::string_view code, std::string_view message);

}  // namespace quillmate
