#pragma once
// The qset exchange file: a 16-byte preamble, a compact JSON header that
// lists the sets inside (readable without touching the rest), and a payload
// holding the sets as JSON text, compressed, then scrambled, guarded by a
// SHA-256 digest stored in the header.
//
// These functions work on bytes in memory only: no file system, model or
// logging, so that the exporter, the importer and the preflight share one
// reading of the format. Every defect of the data comes back as one
// qset_error; nothing raises but memory exhaustion.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmate {

inline constexpr std::array<char, 8> qset_magic = {'Q',    'S',    'E',    'T',
                                                   '\x0D', '\x0A', '\x1A', '\x0A'};
inline constexpr std::uint16_t qset_version = 1;
inline constexpr std::size_t qset_preamble_size = 16;
inline constexpr std::uint16_t qset_flag_compressed = 1u << 0;
inline constexpr std::uint16_t qset_flag_scrambled = 1u << 1;

enum class qset_error : std::uint8_t {
    bad_magic = 0,
    unsupported_version = 1,
    truncated = 2,
    header_too_large = 3,
    malformed_header = 4,
    payload_hash_mismatch = 5,
    payload_too_large = 6,
    decompression_failed = 7,
};

// The fixed text of an error; empty for a value outside the enumeration.
std::string_view to_string(qset_error error) noexcept;

struct QsetManifestEntry {
    std::string uuid;
    std::string name;
    std::string description;
    std::string timestamp;
    std::int64_t rule_count = 0;

    bool operator==(const QsetManifestEntry&) const = default;
};

struct QsetHeader {
    std::string publication_date;
    std::string generator;
    std::string payload_hash;
    std::optional<std::string> redirect_url;
    std::optional<std::uint32_t> check_interval;  // seconds
    std::vector<QsetManifestEntry> sets;

    bool operator==(const QsetHeader&) const = default;
};

struct QsetFile {
    QsetHeader header;
    std::string payload;  // the payload JSON text, unscrambled and decompressed
};

struct QsetDecodeOptions {
    std::uint64_t max_header_size = 0;
    std::uint64_t max_payload_size = 0;  // decompressed bytes
};

struct QsetPreamble {
    std::uint16_t version = 0;
    std::uint16_t flags = 0;
    std::uint32_t header_length = 0;
};

// The limits the importer reads with.
inline constexpr std::uint64_t qset_import_max_header_size = 16ull * 1024 * 1024;
inline constexpr std::uint64_t qset_import_max_payload_size = 256ull * 1024 * 1024;

// The complete file for `payload`. Fills header.payload_hash (the digest of
// the stored, compressed and scrambled bytes) and writes every other field
// as given.
std::string encode_qset(std::string_view payload, QsetHeader& header);

// Reads the first 16 bytes only.
std::expected<QsetPreamble, qset_error> parse_qset_preamble(std::string_view data);

// Reads the preamble and the header; the payload is neither read nor checked.
std::expected<QsetHeader, qset_error> parse_qset_header(std::string_view data,
                                                        std::uint64_t max_header_size);

// The whole file: header, digest check, unscrambling, decompression within
// the options' limits.
std::expected<QsetFile, qset_error> decode_qset(std::string_view data,
                                                const QsetDecodeOptions& options);

}  // namespace quillmate
