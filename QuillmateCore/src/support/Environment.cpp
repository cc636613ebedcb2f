#include "support/Environment.h"

#include <cstdlib>

namespace quillmate {

std::string get_env_str(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return {};
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::string(value) : std::string();
}

void set_env_str(const char* name, const char* value) {
    if (name == nullptr || value == nullptr || *name == '\0')
        return;
    ::setenv(name, value, 1);
}

void set_env_str(std::string_view name, std::string_view value) {
    // A NUL would cut the text short and set some other variable or value.
    if (name.empty() || name.find('\0') != std::string_view::npos ||
        value.find('\0') != std::string_view::npos) {
        return;
    }
    ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

}  // namespace quillmate
