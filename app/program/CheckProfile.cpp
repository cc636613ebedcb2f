#include "program/CheckProfile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace program {

namespace {

std::string temporaryParent() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
}

}  // namespace

std::unique_ptr<CheckProfile> CheckProfile::enter() {
    std::string pattern = temporaryParent() + "/quillmate-check-XXXXXX";
    // mkdtemp makes the folder for this user only (0700).
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "quillmate: no temporary profile for the check: %s\n", std::strerror(errno));
        return nullptr;
    }
    std::unique_ptr<CheckProfile> profile(new CheckProfile(pattern));
    // The X server's cookie stays where the session keeps it: the check
    // still opens the user's display.
    if (std::getenv("XAUTHORITY") == nullptr) {
        if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
            const std::string cookie = std::string(home) + "/.Xauthority";
            if (::access(cookie.c_str(), R_OK) == 0) {
                ::setenv("XAUTHORITY", cookie.c_str(), 1);
            }
        }
    }
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "config"},
        {"XDG_DATA_HOME", "data"},
        {"XDG_STATE_HOME", "state"},
        {"XDG_CACHE_HOME", "cache"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto& [variable, name] : folders) {
        const std::string path = pattern + "/" + name;
        if (::mkdir(path.c_str(), 0700) != 0) {
            std::fprintf(stderr, "quillmate: no temporary profile for the check: %s\n", std::strerror(errno));
            return nullptr;
        }
        ::setenv(variable, path.c_str(), 1);
    }
    return profile;
}

CheckProfile::~CheckProfile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace program
