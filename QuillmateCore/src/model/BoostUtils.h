#pragma once
// Small services over Boost: an indented printer of JSON values for the
// core's diagnostic dumps, and the random numbers behind the template
// language's random choices.
#include <boost/json/value.hpp>
#include <cstdint>
#include <ostream>
#include <string>

namespace quillmate {

// Writes the value with one TAB per nesting level, each array element and
// object member on its own line, empty containers as [] and {}; no final
// line break. Nesting depth is limited only by memory.
std::ostream& pretty_print_json(std::ostream& out, const boost::json::value& value);

// The same into a string, followed by one line break.
std::string pretty_serialize_json(const boost::json::value& value);

// A uniformly distributed number in [min, max] (the bounds are swapped when
// given the wrong way round). Safe from any thread: each thread draws from
// its own generator, seeded once from the system's random device.
std::uint64_t get_random_number(std::uint64_t min, std::uint64_t max);

}  // namespace quillmate
