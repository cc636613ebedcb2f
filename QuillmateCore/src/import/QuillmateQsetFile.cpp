#include "import/QuillmateQsetFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "support/Compression.h"
#include "support/Digest.h"
#include "support/JsonParse.h"
#include "support/Scrambler.h"

namespace quillmate {

namespace {

constexpr std::array<std::string_view, 8> qset_error_texts = {
    "not a .qset file (bad magic)",
    "unsupported .qset container version",
    "truncated .qset file",
    "header exceeds the allowed maximum",
    "malformed .qset header",
    "payload hash mismatch (file is corrupted)",
    "decompressed payload exceeds the allowed maximum",
    "payload could not be decompressed",
};

std::uint16_t read_u16_le(std::string_view data, std::size_t offset) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(data[offset]) |
                                      (static_cast<unsigned char>(data[offset + 1]) << 8));
}

std::uint32_t read_u32_le(std::string_view data, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[offset + i]))
                 << (8 * i);
    }
    return value;
}

void append_u16_le(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void append_u32_le(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

std::string json_string_or_empty(const boost::json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    if (value == nullptr || !value->is_string()) {
        return {};
    }
    return std::string(value->get_string());
}

// A number of any JSON kind as signed 64-bit: unsigned values bit for bit,
// doubles truncated toward zero (and held inside the range, where a plain
// cast would be undefined).
std::int64_t json_number_as_int64(const boost::json::value& value) {
    if (value.is_int64()) {
        return value.get_int64();
    }
    if (value.is_uint64()) {
        return static_cast<std::int64_t>(value.get_uint64());
    }
    const double number = std::trunc(value.get_double());
    if (!(number > -9223372036854775808.0)) {
        return std::numeric_limits<std::int64_t>::min();
    }
    if (number >= 9223372036854775808.0) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(number);
}

std::int64_t json_int_or(const boost::json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    if (value == nullptr || !value->is_number()) {
        return 0;
    }
    return json_number_as_int64(*value);
}

QsetHeader header_from_json(const boost::json::object& root) {
    QsetHeader header;
    header.publication_date = json_string_or_empty(root, "publication_date");
    header.generator = json_string_or_empty(root, "generator");
    header.payload_hash = json_string_or_empty(root, "payload_hash");
    if (const auto* url = root.if_contains("redirect_url"); url != nullptr && url->is_string()) {
        header.redirect_url = std::string(url->get_string());
    }
    if (const auto* interval = root.if_contains("check_interval");
        interval != nullptr && interval->is_number()) {
        header.check_interval = static_cast<std::uint32_t>(json_number_as_int64(*interval));
    }
    if (const auto* sets = root.if_contains("sets"); sets != nullptr && sets->is_array()) {
        for (const auto& element : sets->get_array()) {
            if (!element.is_object()) {
                continue;
            }
            const auto& object = element.get_object();
            header.sets.push_back(QsetManifestEntry{
                .uuid = json_string_or_empty(object, "uuid"),
                .name = json_string_or_empty(object, "name"),
                .description = json_string_or_empty(object, "description"),
                .timestamp = json_string_or_empty(object, "timestamp"),
                .rule_count = json_int_or(object, "rule_count"),
            });
        }
    }
    return header;
}

std::string header_to_json(const QsetHeader& header) {
    boost::json::object root;
    root["publication_date"] = header.publication_date;
    root["generator"] = header.generator;
    root["payload_hash"] = header.payload_hash;
    if (header.redirect_url) {
        root["redirect_url"] = *header.redirect_url;
    }
    if (header.check_interval) {
        root["check_interval"] = static_cast<std::uint64_t>(*header.check_interval);
    }
    boost::json::array sets;
    sets.reserve(header.sets.size());
    for (const auto& entry : header.sets) {
        boost::json::object object;
        object["uuid"] = entry.uuid;
        object["name"] = entry.name;
        object["description"] = entry.description;
        object["timestamp"] = entry.timestamp;
        object["rule_count"] = entry.rule_count;
        sets.emplace_back(std::move(object));
    }
    root["sets"] = std::move(sets);
    return boost::json::serialize(root);
}

// File formats are read strictly: no comments, no trailing commas, valid
// UTF-8 only, no non-finite numbers, at most 32 levels.
std::expected<QsetHeader, qset_error> parse_header_text(std::string_view text) {
    boost::json::parse_options options;
    options.max_depth = 32;
    boost::system::error_code error;
    const auto value = boost::json::parse(text, error, boost::json::storage_ptr(), options);
    if (error || internal::contains_non_finite_number(value) || !value.is_object()) {
        return std::unexpected(qset_error::malformed_header);
    }
    return header_from_json(value.get_object());
}

}  // namespace

std::string_view to_string(qset_error error) noexcept {
    const auto index = static_cast<std::size_t>(error);
    return index < qset_error_texts.size() ? qset_error_texts[index] : std::string_view{};
}

std::string encode_qset(std::string_view payload, QsetHeader& header) {
    // A frame of empty content records the size 0, which readers take for a
    // frame without a size; an empty payload is therefore stored as no bytes
    // at all, which readers decode to the empty text.
    const std::string stored =
        payload.empty() ? std::string() : scramble_string(compress_string(payload));
    header.payload_hash = sha_to_string(internal::sha256(stored));
    const std::string header_json = header_to_json(header);

    std::string out;
    out.reserve(qset_preamble_size + header_json.size() + stored.size());
    out.append(qset_magic.data(), qset_magic.size());
    append_u16_le(out, qset_version);
    append_u16_le(out, qset_flag_compressed | qset_flag_scrambled);
    append_u32_le(out, static_cast<std::uint32_t>(header_json.size()));
    out.append(header_json);
    out.append(stored);
    return out;
}

std::expected<QsetPreamble, qset_error> parse_qset_preamble(std::string_view data) {
    if (data.size() < qset_preamble_size) {
        return std::unexpected(qset_error::truncated);
    }
    if (std::memcmp(data.data(), qset_magic.data(), qset_magic.size()) != 0) {
        return std::unexpected(qset_error::bad_magic);
    }
    QsetPreamble preamble{
        .version = read_u16_le(data, 8),
        .flags = read_u16_le(data, 10),
        .header_length = read_u32_le(data, 12),
    };
    if (preamble.version != qset_version) {
        return std::unexpected(qset_error::unsupported_version);
    }
    return preamble;
}

std::expected<QsetHeader, qset_error> parse_qset_header(std::string_view data,
                                                        std::uint64_t max_header_size) {
    const auto preamble = parse_qset_preamble(data);
    if (!preamble) {
        return std::unexpected(preamble.error());
    }
    if (preamble->header_length > max_header_size) {
        return std::unexpected(qset_error::header_too_large);
    }
    if (data.size() - qset_preamble_size < preamble->header_length) {
        return std::unexpected(qset_error::truncated);
    }
    return parse_header_text(data.substr(qset_preamble_size, preamble->header_length));
}

std::expected<QsetFile, qset_error> decode_qset(std::string_view data,
                                                const QsetDecodeOptions& options) {
    auto header = parse_qset_header(data, options.max_header_size);
    if (!header) {
        return std::unexpected(header.error());
    }
    // The preamble was read successfully above.
    const QsetPreamble preamble = *parse_qset_preamble(data);
    const std::string_view stored = data.substr(qset_preamble_size + preamble.header_length);

    // The digest proves the bytes as stored before anything works on them.
    if (sha_to_string(internal::sha256(stored)) != header->payload_hash) {
        return std::unexpected(qset_error::payload_hash_mismatch);
    }

    std::string bytes(stored);
    if ((preamble.flags & qset_flag_scrambled) != 0) {
        bytes = scramble_string(bytes);
    }
    std::string text;
    if ((preamble.flags & qset_flag_compressed) != 0) {
        const std::uint64_t size = expanded_size(bytes);
        if (size == 0 && !bytes.empty()) {
            return std::unexpected(qset_error::decompression_failed);
        }
        // Checked from the frame header before any decompression.
        if (size > options.max_payload_size) {
            return std::unexpected(qset_error::payload_too_large);
        }
        text = bytes.empty() ? std::string() : expand_string(bytes);
        if (text.size() != size) {
            return std::unexpected(qset_error::decompression_failed);
        }
    } else {
        text = std::move(bytes);
    }
    return QsetFile{.header = std::move(*header), .payload = std::move(text)};
}

}  // namespace quillmate
