#include "model/StringUtilsIdentifiers.h"

#include <array>
#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

#include <fast_float/fast_float.h>
#include <fmt/format.h>
#include <boost/regex.hpp>
#include <boost/url/parse.hpp>
#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/string_generator.hpp>

#include "model/StringUtilsCodecs.h"

namespace quillmate {

namespace internal {
namespace {

const boost::regex& uuid_regex() {
    static const boost::regex pattern(
        R"(^[0-9a-fA-F]{8}\b-[0-9a-fA-F]{4}\b-[0-9a-fA-F]{4}\b-[0-9a-fA-F]{4}\b-[0-9a-fA-F]{12}$)");
    return pattern;
}

// The recogniser and the reader keep their own patterns: the reader captures
// the digits.
const boost::regex& sha256_recognise_regex() {
    static const boost::regex pattern(R"(^(sha256:)?[0-9a-fA-F]{64}$)");
    return pattern;
}

const boost::regex& sha256_read_regex() {
    static const boost::regex pattern(R"(^(?:sha256:)?([0-9a-fA-F]{64})$)");
    return pattern;
}

// The namespace of the core's name-based UUIDs. Changing it would change
// every deterministic UUID ever handed out.
const boost::uuids::uuid& quillmate_namespace_uuid() {
    static const boost::uuids::uuid value =
        boost::uuids::string_generator()("4df837fa-f05e-11f0-bc7e-479a1374da8e");
    return value;
}

// Fills the whole Mersenne-twister state straight from the system's random
// device, rather than stretching one small seed over 624 words.
struct RandomDeviceSeedSequence {
    using result_type = std::uint32_t;

    template <typename Iterator>
    void generate(Iterator first, Iterator last) {
        std::random_device device("/dev/urandom");
        for (; first != last; ++first) {
            *first = static_cast<result_type>(device());
        }
    }
};

std::mt19937& thread_generator() {
    thread_local std::mt19937 gen = [] {
        RandomDeviceSeedSequence seeds;
        return std::mt19937(seeds);
    }();
    return gen;
}

// mulx: the low half XOR the high half of the full 128-bit product.
std::uint64_t mulx(std::uint64_t x, std::uint64_t y) {
    const unsigned __int128 product = static_cast<unsigned __int128>(x) * y;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// Little-endian reads, independent of the machine's byte order.
std::uint64_t read_le64(const unsigned char* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

std::uint32_t read_le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c - 'A' + 10;  // the callers matched [0-9a-fA-F] already
}

}  // namespace
}  // namespace internal

bool string_is_number(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    double value = 0;
    const char* last = text.data() + text.size();
    const auto result =
        fast_float::from_chars(text.data(), last, value, fast_float::chars_format::general);
    return result.ec == std::errc() && result.ptr == last;
}

bool string_is_uuid(std::string_view text) {
    return boost::regex_match(text.begin(), text.end(), internal::uuid_regex());
}

QuillmateUUID uuid_from_string(std::string_view text) {
    if (text.empty()) {
        return QuillmateUUID(boost::uuids::nil_uuid());
    }
    try {
        return QuillmateUUID(boost::uuids::string_generator()(text.begin(), text.end()));
    } catch (const std::runtime_error&) {
        return QuillmateUUID(boost::uuids::nil_uuid());
    }
}

QuillmateUUID generate_uuid() {
    std::mt19937& gen = internal::thread_generator();
    boost::uuids::uuid value;
    for (std::size_t word = 0; word < 4; ++word) {
        const std::uint32_t bits = static_cast<std::uint32_t>(gen());
        for (std::size_t byte = 0; byte < 4; ++byte) {
            value.data[word * 4 + byte] = static_cast<std::uint8_t>(bits >> (8 * byte));
        }
    }
    value.data[6] = static_cast<std::uint8_t>((value.data[6] & 0x0F) | 0x40);
    value.data[8] = static_cast<std::uint8_t>((value.data[8] & 0x3F) | 0x80);
    return QuillmateUUID(value);
}

QuillmateUUID generate_deterministic_uuid(std::string_view key) {
    const boost::uuids::name_generator_sha1 generator(internal::quillmate_namespace_uuid());
    return QuillmateUUID(generator(key.data(), key.size()));
}

QuillmateUUID generate_uuid_from_bytes(std::span<const std::byte> bytes) {
    boost::uuids::uuid value = boost::uuids::nil_uuid();
    if (bytes.size() == value.size()) {
        std::memcpy(value.data, bytes.data(), value.size());
    }
    return QuillmateUUID(value);
}

bool string_is_url(std::string_view text) {
    return boost::urls::parse_absolute_uri(text).has_value();
}

boost::urls::url url_from_string(std::string_view text) {
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) {
        throw std::invalid_argument(fmt::format("invalid URL {}", text));
    }
    return boost::urls::url(*parsed);
}

std::string_view url_to_string(const boost::urls::url& url) {
    const auto text = url.buffer();
    return std::string_view(text.data(), text.size());
}

std::uint64_t fingerprint_from_string(std::string_view text) {
    using internal::mulx;
    constexpr std::uint64_t q = 0x9e3779b97f4a7c15ULL;
    constexpr std::uint64_t k = 0xdf442d22ce4859b9ULL;  // q * q

    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t left = text.size();

    std::uint64_t w = mulx(q, k);
    std::uint64_t h = w ^ static_cast<std::uint64_t>(text.size());

    while (left >= 8) {
        const std::uint64_t v = internal::read_le64(p);
        w += q;
        h ^= mulx(v + w, k);
        p += 8;
        left -= 8;
    }

    std::uint64_t v = 0;
    if (left >= 4) {
        v = static_cast<std::uint64_t>(internal::read_le32(p + left - 4)) << (8 * (left - 4)) |
            internal::read_le32(p);
    } else if (left >= 1) {
        const std::size_t a = (left - 1) & 2;
        const std::size_t b = left >> 1;
        v = static_cast<std::uint64_t>(p[a]) << (8 * a) |
            static_cast<std::uint64_t>(p[b]) << (8 * b) | p[0];
    }
    w += q;
    h ^= mulx(v + w, k);

    return mulx(h + w, k);
}

Digest sha_compute(std::string_view bytes) {
    return internal::sha256(bytes);
}

Digest sha_compute(std::span<const std::byte> bytes) {
    return internal::sha256(bytes);
}

bool string_is_sha(std::string_view text) {
    return boost::regex_match(text.begin(), text.end(), internal::sha256_recognise_regex());
}

std::string sha_to_string(const Digest& digest) {
    return "sha256:" + hex_encode_string(std::string_view(
                           reinterpret_cast<const char*>(digest.data()), Digest::size()));
}

std::optional<Digest> sha_from_string(std::string_view text) {
    boost::match_results<std::string_view::const_iterator> match;
    if (!boost::regex_match(text.begin(), text.end(), match, internal::sha256_read_regex())) {
        return std::nullopt;
    }
    const auto digits = match[1].first;
    Digest digest;
    for (std::size_t i = 0; i < Digest::size(); ++i) {
        digest.bytes[i] = static_cast<unsigned char>(internal::hex_value(digits[2 * i]) << 4 |
                                                     internal::hex_value(digits[2 * i + 1]));
    }
    return digest;
}

}  // namespace quillmate
