#pragma once
// Shared pieces of the C interface's tests: the shared library loaded as a
// program loads it, a private temporary base folder, and the model document
// the save tests use.
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quillmate/quillmate.h"

namespace quillmate::test {

// The library built next to the tests, opened once per process with
// dlopen. Its state is its own: the statically linked copy the other tests
// use does not share it.
class LoadedCore {
  public:
    static LoadedCore& instance() {
        static LoadedCore core;
        return core;
    }
    void* handle() const { return handle_; }
    const char* error() const { return error_.c_str(); }

    template <typename Function>
    Function function(const char* name) const {
        return reinterpret_cast<Function>(dlsym(handle_, name));
    }

  private:
    LoadedCore() {
        handle_ = dlopen(QM_CORE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            error_ = dlerror();
        }
    }
    // Left open: the library's state is destroyed at process exit.
    void* handle_ = nullptr;
    std::string error_;
};

// The loaded library's function of that name, typed as the header declares it.
#define QM_LOADED(name) ::quillmate::test::LoadedCore::instance().function<decltype(&::name)>(#name)

class TempBase {
  public:
    TempBase() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qm-capi-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempBase() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempBase(const TempBase&) = delete;
    TempBase& operator=(const TempBase&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string text() const { return path_.string(); }

  private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline constexpr std::string_view test_set_uuid = "6f1c2c60-3b0e-4a5e-9d3f-0a1b2c3d4e5f";

// A model document with one set of one rule per abbreviation, all
// expanding to `expansion` followed by the abbreviation.
inline std::string model_document(std::string_view host_uuid, int rules,
                                  std::string_view expansion = "Expansion of ",
                                  std::string_view time = "2025-02-01T00:00:00.000Z") {
    std::string rule_list;
    for (int i = 0; i < rules; ++i) {
        rule_list += fmt::format(
            R"({}{{"uuid":"8a4e1f00-0000-4000-8000-{:012d}","timestamp":"{}","abbreviation":"xq{}",)"
            R"("abbreviation_type":"text/plain","expansion_type":"text/plain","enabled":true,)"
            R"("expansion":"{}xq{}"}})",
            i == 0 ? "" : ",", i, time, i, expansion, i);
    }
    return fmt::format(
        R"({{"timestamp":"2025-01-01T00:00:00.000Z","host_uuid":"{}","sets":[{{"uuid":"{}",)"
        R"("name":"Capi","timestamp":"{}","rule_type":"abbreviation_rules",)"
        R"("purpose":"shortcut_expansion","enabled":true,"rules":[{}]}}]}})",
        host_uuid, test_set_uuid, time, rule_list);
}

}  // namespace quillmate::test
