#pragma once
// The core's uniform entry: one JSON text {"kind": ..., "payload": {...}}
// names an operation and carries its arguments, one text comes back (the
// operation's JSON or error text, unchanged, unless the kind says
// otherwise). The handler takes no lock; the operations lock as they need.
// A required payload key that is missing or of the wrong type raises the
// JSON library's exception, which the C interface turns into its message.
#include <string>
#include <string_view>

namespace quillmate {

std::string handle_command(std::string_view command_text);

}  // namespace quillmate
