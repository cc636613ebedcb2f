#pragma once
// QuillmateCoreWrapper — the C++ face of QuillmateCore for the application.
//
// A class of static members, one per exported function in general, built on
// nothing but the C interface of quillmate.h. Each method allocates its own
// result buffer, runs the buffer protocol (it grows the buffer to the size
// the core reports and calls again), converts the result and frees the
// buffer before it returns. It keeps no state and takes no lock: calls from
// several threads are as safe as the exports, which serialise themselves.
//
// Conversions:
//   text out   the result without its NUL, as std::string; no value when
//              the bytes are not valid UTF-8 or memory ran out;
//   JSON out   the result parsed with Boost.JSON; no value when it is not
//              JSON (the core's error texts are not) or memory ran out;
//   data out   the bytes as a vector;
//   nil in     an absent optional text becomes a NULL argument, which the
//              core takes as the empty text (for options: no options).
// No method throws.
//
// Using the JSON methods links Boost.JSON's compiled part into the caller
// (the shared library keeps its own copy private).
#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "quillmate/quillmate.h"

namespace quillmate {

// The outcome of an expansion or evaluation. The evaluation methods set
// neither `type` nor `ruleUUID`.
struct ExpansionInfo {
    std::optional<std::string> expansion;
    std::optional<std::string> type;
    std::optional<std::string> ruleUUID;
    std::optional<std::string> evaluationContextUUID;
};

namespace wrapper_detail {

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above
// U+10FFFF.
inline bool is_valid_utf8(std::string_view text) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        if (n - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
            return false;
        }
        i += length;
    }
    return true;
}

inline const char* c_text(const std::optional<std::string>& text) noexcept {
    return text ? text->c_str() : nullptr;
}

// Runs the buffer protocol: `call(buffer, size)` answers the size the whole
// result needs; the buffer grows to it and the call is repeated until the
// result fits. The buffer is cut to the result's size; no value when memory
// runs out.
template <typename Call>
std::optional<std::vector<char>> fetch(std::size_t first_size, Call&& call) noexcept {
    try {
        std::vector<char> buffer(first_size == 0 ? 1 : first_size);
        // Each retry is answered from the core's kept result or recomputed;
        // a result that keeps growing is given up after a few rounds.
        for (int round = 0; round < 8; ++round) {
            const std::size_t needed = call(buffer.data(), buffer.size());
            if (needed <= buffer.size()) {
                buffer.resize(needed);
                return buffer;
            }
            buffer.assign(needed, '\0');
        }
    } catch (...) {
    }
    return std::nullopt;
}

// Text out: the bytes before the terminating NUL.
inline std::optional<std::string> text_out(
    const std::optional<std::vector<char>>& buffer) noexcept {
    if (!buffer) {
        return std::nullopt;
    }
    try {
        const std::size_t length = buffer->empty() ? 0 : buffer->size() - 1;
        std::string text(buffer->data(), length);
        if (!is_valid_utf8(text)) {
            return std::nullopt;
        }
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

inline std::optional<boost::json::value> json_out(
    const std::optional<std::vector<char>>& buffer) noexcept {
    if (!buffer || buffer->empty()) {
        return std::nullopt;
    }
    try {
        boost::json::error_code error;
        boost::json::value value =
            boost::json::parse(std::string_view(buffer->data(), buffer->size() - 1), error);
        if (error) {
            return std::nullopt;
        }
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

// A 40-byte UUID output read up to its NUL; no value when memory runs out.
template <typename Call>
std::optional<std::string> uuid_out(Call&& call) noexcept {
    try {
        std::string uuid(QUILLMATE_UUID_BUFFER_SIZE, '\0');
        if (!call(uuid.data())) {
            return std::nullopt;
        }
        uuid.resize(uuid.find('\0') == std::string::npos ? uuid.size() : uuid.find('\0'));
        return uuid;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace wrapper_detail

class QuillmateCoreWrapper {
  public:
    // The first result buffer of every method but the two below.
    static constexpr std::size_t initialBufferSize = 102400;
    // The model metadata lists every record of the model.
    static constexpr std::size_t modelMetaDataBufferSize = 33554432;
    // A page of rules starts with this much per requested rule.
    static constexpr std::size_t bufferSizePerRule = 1536;

    QuillmateCoreWrapper() = delete;

    // ------------------------------------------------------------ lifecycle

    static int quillmateApiVersion() noexcept { return get_quillmate_api_version(); }
    static int getUUIDBufferSize() noexcept { return get_uuid_buffer_size(); }
    static int getMimeTypeBufferSize() noexcept { return get_mime_type_buffer_size(); }

    static bool isQuillmateBaseDirectory(const std::string& path) noexcept {
        return is_quillmate_base_directory(path.c_str()) == 1;
    }
    // 0 initialised, -1 failed, -2 internal failure.
    static int setQuillmateBaseDir(const std::string& path) noexcept {
        return set_quillmate_base_dirs(path.c_str());
    }
    static int resetQuillmateBaseDir(const std::string& path) noexcept {
        return reset_quillmate_base_dirs(path.c_str());
    }
    static int setQuillmateLocalBaseDir(const std::string& path) noexcept {
        return set_quillmate_base_dirs_without_synced_dirs(path.c_str());
    }
    static void shutDownQuillmate() noexcept { shut_down_quillmate(); }
    static void forceQuillmateCrash() noexcept { force_quillmate_crash(); }
    static void setQuillmateDemoMode(bool enable) noexcept { set_quillmate_demo_mode(enable); }

    static bool setLogLevelLogFileLevel(const std::string& console_level,
                                        const std::string& file_level) noexcept {
        return set_log_level(console_level.c_str(), file_level.c_str()) == 1;
    }

    // The empty text before initialisation or when memory runs out.
    static std::string localHostUUID() noexcept {
        auto uuid =
            wrapper_detail::uuid_out([](char* out) { return get_local_host_uuid(out) == 0; });
        return uuid ? std::move(*uuid) : std::string();
    }

    static std::optional<std::string> cacheDirectoryPath() noexcept {
        return text_method(
            [](char* b, std::size_t s) { return get_quillmate_cache_directory(b, s); });
    }
    static std::optional<std::string> diagnosticInfo() noexcept {
        return text_method(
            [](char* b, std::size_t s) { return get_quillmate_diagnostic_info(b, s); });
    }

    static std::optional<std::string> createUUID() noexcept {
        return wrapper_detail::uuid_out([](char* out) { return create_uuid(out) == 0; });
    }
    static std::optional<std::string> createUUIDfromKey(const std::string& key) noexcept {
        return wrapper_detail::uuid_out(
            [&](char* out) { return create_uuid_from_key(key.c_str(), out) == 0; });
    }

    // ------------------------------------------------------------- settings

    static std::optional<std::string> allLocalSettings() noexcept {
        return text_method([](char* b, std::size_t s) { return get_all_local_settings(b, s); });
    }
    static std::optional<std::string> localSettingFor(const std::string& key) noexcept {
        return text_method(
            [&](char* b, std::size_t s) { return get_local_setting(key.c_str(), b, s); });
    }
    static int updateLocalSettings(const std::optional<std::string>& json) noexcept {
        return update_local_settings(wrapper_detail::c_text(json));
    }
    static bool deleteAllLocalSettings() noexcept { return delete_all_local_settings() > 0; }

    // --------------------------------------------------------------- model

    static bool isModelUpdateAvailable() noexcept { return quillmate_model_update_available() > 0; }
    static bool updateQuillmateModel(bool force) noexcept {
        return (force ? force_update_quillmate_model() : update_quillmate_model()) > 0;
    }
    static std::optional<std::string> saveQuillmateModel(const std::string& json) noexcept {
        return text_method(
            [&](char* b, std::size_t s) { return save_quillmate_model(json.c_str(), b, s); });
    }

    // ------------------------------------------------------------ templates

    static bool containsQuillmateLang(const std::string& text) noexcept {
        return contains_quillmate_lang(text.c_str()) > 0;
    }

  private:
    template <typename Call>
    static std::optional<std::string> text_method(Call&& call,
                                                  std::size_t first = initialBufferSize) noexcept {
        return wrapper_detail::text_out(wrapper_detail::fetch(first, std::forward<Call>(call)));
    }
    template <typename Call>
    static std::optional<boost::json::value> json_method(
        Call&& call, std::size_t first = initialBufferSize) noexcept {
        return wrapper_detail::json_out(wrapper_detail::fetch(first, std::forward<Call>(call)));
    }
};

}  // namespace quillmate
