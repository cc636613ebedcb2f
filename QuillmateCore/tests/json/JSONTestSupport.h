#pragma once
// Helpers shared by the codec's tests: fixture files and a capture of the
// core logger's lines.
#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "context/QuillmateLog.h"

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

// Collects the core logger's lines (message text only, one per line) while
// it lives.
class LogCapture {
  public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
        sink_->set_pattern("%l %v");
        internal::core_logger()->sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = internal::core_logger()->sinks();
        std::erase(sinks, sink_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return stream_.str(); }
    bool contains(std::string_view fragment) const {
        return text().find(fragment) != std::string::npos;
    }
    std::size_t count(std::string_view fragment) const {
        const std::string all = text();
        std::size_t found = 0;
        for (auto at = all.find(fragment); at != std::string::npos;
             at = all.find(fragment, at + fragment.size())) {
            ++found;
        }
        return found;
    }

  private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace quillmate::test
