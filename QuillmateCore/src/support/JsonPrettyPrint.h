#pragma once
// An indented printer of JSON values for the core's diagnostic dumps.
#include <boost/json/value.hpp>
#include <ostream>
#include <string>

namespace quillmate {

// Writes the value with one TAB per nesting level, each array element and
// object member on its own line, empty containers as [] and {}; no final
// line break. Nesting depth is limited only by memory.
std::ostream& pretty_print_json(std::ostream& out, const boost::json::value& value);

// The same into a string, followed by one line break.
std::string pretty_serialize_json(const boost::json::value& value);

}  // namespace quillmate
