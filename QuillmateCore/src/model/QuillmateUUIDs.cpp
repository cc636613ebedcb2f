#include "model/QuillmateUUIDs.h"

#include <cstring>
#include <random>
#include <stdexcept>
#include <utility>

#include <boost/regex.hpp>
#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace quillmate {

namespace internal {
namespace {

const boost::regex& uuid_regex() {
    static const boost::regex pattern(
        R"(^[0-9a-fA-F]{8}\b-[0-9a-fA-F]{4}\b-[0-9a-fA-F]{4}\b-[0-9a-fA-F]{4}\b-[0-9a-fA-F]{12}$)");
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

}  // namespace
}  // namespace internal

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

std::string uuid_to_string(const QuillmateUUID& uuid) {
    return boost::uuids::to_string(uuid.get());
}

QuillmateResult<QuillmateUUID> parse_record_uuid(std::string_view kind, std::string_view text) {
    if (string_is_uuid(text))
        return uuid_from_string(text);
    std::string message{kind};
    if (!message.empty())
        message.push_back(' ');
    message.append("UUID ").append(text).append(" is malformed");
    return make_error(QuillmateErrorCode::invalid_argument, std::move(message));
}

}  // namespace quillmate
