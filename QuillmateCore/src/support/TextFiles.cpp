#include "support/TextFiles.h"

#include <array>
#include <fstream>
#include <optional>
#include <string_view>

#include "support/QuillmateLog.h"
#include "support/Utf.h"

namespace quillmate {

namespace internal {
namespace {

std::string latin1_to_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text.push_back(c);
        } else {
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

std::string utf16_bytes_to_utf8(std::string_view bytes, bool big_endian) {
    std::u16string units(bytes.size() / 2, u'\0');  // an odd last byte is ignored
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        units[i] = big_endian ? static_cast<char16_t>(first << 8 | second)
                              : static_cast<char16_t>(second << 8 | first);
    }
    return utf16_to_utf8_lossy(units);
}

// Reads the whole file (empty when it cannot be read), or gives no value when
// it is larger than max_size. The size is checked as the bytes arrive rather than
// taken from the file system, so special files cannot make us read forever.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path,
                                           std::uint64_t max_size) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::string();
    }
    std::string content;
    std::array<char, 65536> chunk;
    while (file) {
        file.read(chunk.data(), chunk.size());
        const auto count = static_cast<std::size_t>(file.gcount());
        if (content.size() + count > max_size) {
            QM_LOG_WARN("text file {} is larger than {} bytes, not read", path.string(), max_size);
            return std::nullopt;
        }
        content.append(chunk.data(), count);
    }
    if (file.bad()) {
        return std::string();
    }
    return content;
}

}  // namespace

std::string read_text_file_as_utf8(const std::filesystem::path& path, std::uint64_t max_size) {
    const auto read = read_file_bytes(path, max_size);
    if (!read) {
        return {};
    }
    const std::string_view content = *read;
    if (content.starts_with("\xEF\xBB\xBF")) {
        // A declared UTF-8 file is taken at its word, but ill-formed bytes
        // become U+FFFD so that what we hand on is UTF-8 in every case.
        const std::string_view rest = content.substr(3);
        return is_valid_utf8(rest) ? std::string(rest) : utf8_replace_invalid(rest);
    }
    if (content.starts_with("\xFF\xFE")) {
        return utf16_bytes_to_utf8(content.substr(2), false);
    }
    if (content.starts_with("\xFE\xFF")) {
        return utf16_bytes_to_utf8(content.substr(2), true);
    }
    if (is_valid_utf8(content)) {
        return *read;
    }
    return latin1_to_utf8(content);
}

}  // namespace internal

std::string read_text_file_as_utf8(const std::filesystem::path& path) {
    return internal::read_text_file_as_utf8(path, max_data_size);
}

}  // namespace quillmate
