#pragma once
// Reading and setting the process environment's variables.
#include <string>
#include <string_view>

namespace quillmate {

// The variable's value, or empty text when it is not set.
std::string get_env_str(std::string_view name);
// Sets (overwrites) the variable; nothing happens when either argument is
// missing or the name is empty. The process environment is not thread-safe:
// callers must not change it from two threads at once.
void set_env_str(const char* name, const char* value);
void set_env_str(std::string_view name, std::string_view value);

}  // namespace quillmate
