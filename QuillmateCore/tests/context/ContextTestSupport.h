#pragma once
// Shared pieces of the context tests: a temporary base folder per test, a
// capture of the core's log lines, and a few shortcuts into the context.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "context/QuillmateContext.h"
#include "context/QuillmateContextInit.h"
#include "context/QuillmateContextPaths.h"
#include "db/QuillmateDBConnection.h"
#include "db/QuillmateDBDiscovery.h"
#include "support/QuillmateLog.h"

namespace quillmate::test {

// A fresh folder below the system's temporary folder, removed afterwards.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qm-context-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string text() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

// Collects the core's log lines ("<level> <message>") while it lives.
class ContextLogCapture {
  public:
    ContextLogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
        sink_->set_pattern("%l %v");
        internal::add_log_sink(sink_);
    }
    ~ContextLogCapture() { internal::remove_log_sink(sink_); }
    std::string text() {
        internal::core_logger()->flush();
        return stream_.str();
    }
    bool contains(std::string_view line) { return text().find(line) != std::string::npos; }

  private:
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A test that initialises the core on its own base folder and shuts it down
// at the end, so tests run in one process do not see each other's state.
class ContextTest : public ::testing::Test {
  protected:
    void SetUp() override { internal::set_database_busy_timeout_ms(50); }
    void TearDown() override {
        shut_down();
        internal::set_database_busy_timeout_ms(1000);
    }

    void init(bool reset = false) { ASSERT_EQ(set_base_dirs(base.text(), reset, true), 0); }

    internal::QuillmateContext& context() { return internal::current_context(); }

    std::filesystem::path host_folder() {
        return internal::quillmate_host_path(context().local_directory, context().host_uuid);
    }
    std::filesystem::path database_file() { return get_database_path(host_folder()); }

    TempFolder base;
};

}  // namespace quillmate::test
