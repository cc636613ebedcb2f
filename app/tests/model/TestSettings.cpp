// Points the settings of this test program at a private folder before any
// test asks the shared settings store; the folder goes when the program ends.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string& settingsFolder() {
    static std::string folder;
    return folder;
}

const bool privateSettings = [] {
    char pattern[] = "/tmp/quillmate-rules-test-XXXXXX";
    if (const char* folder = mkdtemp(pattern)) {
        settingsFolder() = folder;
        const std::string& base = settingsFolder();
        setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
        setenv("XDG_STATE_HOME", (base + "/state").c_str(), 1);
        setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(settingsFolder(), ignored);
        });
    }
    return true;
}();

}  // namespace
