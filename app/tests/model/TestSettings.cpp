// Points the settings of this test program at a private folder before any
// test asks the shared settings store.
#include <QByteArray>

#include <cstdlib>
#include <string>

namespace {

const bool privateSettings = [] {
    char pattern[] = "/tmp/quillmate-rules-test-XXXXXX";
    if (const char* folder = mkdtemp(pattern)) {
        const std::string base(folder);
        setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
        setenv("XDG_STATE_HOME", (base + "/state").c_str(), 1);
        setenv("XDG_CACHE_HOME", (base + "/cache").c_str(), 1);
    }
    return true;
}();

}  // namespace
