#pragma once
// Helpers shared by the codec's tests: fixture files and a capture of the
// core logger's lines.
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "../common/LogCapture.h"

namespace quillmate::test {

inline std::filesystem::path json_fixture_dir() {
    return std::filesystem::path(QM_TEST_DATA_DIR) / "json";
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace quillmate::test
