#pragma once
// Collects what the core logger writes while it lives, for tests that check
// a failure was reported (and reported once).
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/QuillmateLog.h"

namespace quillmate::test {

class LogCapture {
  public:
    // Lines at `level` and above, each formatted by `pattern` (spdlog's
    // syntax; the default gives the level name, a space and the message).
    explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace,
                        const std::string& pattern = "%l %v")
        : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
        sink_->set_level(level);
        sink_->set_pattern(pattern);
        internal::core_logger()->sinks().push_back(sink_);
    }
    ~LogCapture() { std::erase(internal::core_logger()->sinks(), sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything captured, one line per message, each ending in a newline.
    std::string text() const { return stream_.str(); }

    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream all(text());
        for (std::string line; std::getline(all, line);) {
            result.push_back(line);
        }
        return result;
    }
    bool empty() const { return text().empty(); }

    bool contains(std::string_view fragment) const {
        return text().find(fragment) != std::string::npos;
    }
    // Occurrences of `fragment` anywhere in the text.
    std::size_t count(std::string_view fragment) const {
        const std::string all = text();
        std::size_t found = 0;
        for (auto at = all.find(fragment); at != std::string::npos;
             at = all.find(fragment, at + fragment.size())) {
            ++found;
        }
        return found;
    }
    // Lines that contain `fragment`.
    std::size_t lines_with(std::string_view fragment) const {
        const auto all = lines();
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& l) {
            return l.find(fragment) != std::string_view::npos;
        }));
    }

  private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace quillmate::test
