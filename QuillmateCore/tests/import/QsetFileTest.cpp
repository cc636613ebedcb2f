#include <gtest/gtest.h>

#include <string>

#include "import/QuillmateQsetFile.h"
#include "support/Compression.h"
#include "support/Digest.h"
#include "support/Scrambler.h"

namespace quillmate {
namespace {

constexpr QsetDecodeOptions generous{.max_header_size = 1 << 20, .max_payload_size = 1 << 20};

std::string le16(std::uint16_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string le32(std::uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}
std::string magic() {
    return std::string(qset_magic.data(), qset_magic.size());
}

// A file assembled by hand, so the reader is checked against the bytes and
// not against the writer.
std::string crafted(std::string_view header_json, std::string_view stored, std::uint16_t flags = 3,
                    std::uint16_t version = 1) {
    return magic() + le16(version) + le16(flags) +
           le32(static_cast<std::uint32_t>(header_json.size())) + std::string(header_json) +
           std::string(stored);
}

std::string header_with_hash(std::string_view stored) {
    return R"({"payload_hash":")" + sha_to_string(internal::sha256(stored)) + R"("})";
}

TEST(QsetFile, ErrorTextsAreFixed) {
    EXPECT_EQ(to_string(qset_error::bad_magic), "not a .qset file (bad magic)");
    EXPECT_EQ(to_string(qset_error::unsupported_version), "unsupported .qset container version");
    EXPECT_EQ(to_string(qset_error::truncated), "truncated .qset file");
    EXPECT_EQ(to_string(qset_error::header_too_large), "header exceeds the allowed maximum");
    EXPECT_EQ(to_string(qset_error::malformed_header), "malformed .qset header");
    EXPECT_EQ(to_string(qset_error::payload_hash_mismatch),
              "payload hash mismatch (file is corrupted)");
    EXPECT_EQ(to_string(qset_error::payload_too_large),
              "decompressed payload exceeds the allowed maximum");
    EXPECT_EQ(to_string(qset_error::decompression_failed), "payload could not be decompressed");
    EXPECT_EQ(to_string(static_cast<qset_error>(8)), "");
}

TEST(QsetFile, EncodeWritesTheDocumentedLayout) {
    QsetHeader header;
    header.publication_date = "2026-01-02T03:04:05.006Z";
    header.generator = "gen";
    header.redirect_url = "https://example.org/x";
    header.check_interval = 3600;
    header.sets.push_back({"u", "N\"", "d", "t", -2});
    const std::string payload = R"({"sets":[]})";
    const std::string file = encode_qset(payload, header);

    ASSERT_GE(file.size(), 16u);
    EXPECT_EQ(file.substr(0, 8), std::string("QSET\x0D\x0A\x1A\x0A", 8));
    EXPECT_EQ(file.substr(8, 4), std::string("\x01\x00\x03\x00", 4));
    const std::uint32_t header_length =
        static_cast<unsigned char>(file[12]) | (static_cast<unsigned char>(file[13]) << 8) |
        (static_cast<unsigned char>(file[14]) << 16) |
        (static_cast<std::uint32_t>(static_cast<unsigned char>(file[15])) << 24);
    const std::string stored = file.substr(16 + header_length);
    const std::string hash = sha_to_string(internal::sha256(stored));
    EXPECT_EQ(header.payload_hash, hash);
    EXPECT_EQ(
        file.substr(16, header_length),
        R"({"publication_date":"2026-01-02T03:04:05.006Z","generator":"gen","payload_hash":")" +
            hash +
            R"(","redirect_url":"https://example.org/x","check_interval":3600,"sets":[{"uuid":"u","name":"N\"",)"
            R"("description":"d","timestamp":"t","rule_count":-2}]})");
    // Compressed, then scrambled.
    EXPECT_EQ(expand_string(scramble_string(stored)), payload);
}

TEST(QsetFile, RoundTripKeepsPayloadAndHeader) {
    QsetHeader header;
    header.generator = "g";
    header.sets = {{"a", "", "", "", 7}, {"", "b", "", "", 0}};
    const std::string payload(10000, 'x');
    const std::string file = encode_qset(payload, header);
    const auto decoded = decode_qset(file, generous);
    ASSERT_TRUE(decoded.has_value()) << to_string(decoded.error());
    EXPECT_EQ(decoded->payload, payload);
    EXPECT_EQ(decoded->header, header);
    EXPECT_FALSE(decoded->header.redirect_url);
    EXPECT_FALSE(decoded->header.check_interval);

    QsetHeader empty_payload_header;
    const auto empty = decode_qset(encode_qset("", empty_payload_header), generous);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->payload, "");
}

TEST(QsetFile, ReadersReportEachDefect) {
    const std::string valid_header = R"({"sets":[]})";
    struct Case {
        const char* name;
        std::string data;
        std::uint64_t max_header;
        qset_error expected;
    };
    const Case cases[] = {
        {"fifteen bytes", std::string(15, 'Q'), 1024, qset_error::truncated},
        {"wrong first byte", "X" + magic().substr(1) + le16(1) + le16(3) + le32(0), 1024,
         qset_error::bad_magic},
        {"version 2", crafted(valid_header, "", 3, 2), 1024, qset_error::unsupported_version},
        {"version 2, nothing after", magic() + le16(2) + le16(3) + le32(0xFFFFFFFF), 1024,
         qset_error::unsupported_version},
        {"empty header", magic() + le16(1) + le16(3) + le32(0), 1024, qset_error::malformed_header},
        {"header over limit and short", magic() + le16(1) + le16(3) + le32(5000), 4096,
         qset_error::header_too_large},
        {"header cut short", magic() + le16(1) + le16(3) + le32(100) + "{}", 4096,
         qset_error::truncated},
        {"array header", crafted("[]", ""), 1024, qset_error::malformed_header},
        {"trailing comma", crafted(R"({"sets":[],})", ""), 1024, qset_error::malformed_header},
        {"comment", crafted(R"({/*c*/"sets":[]})", ""), 1024, qset_error::malformed_header},
        {"invalid utf-8", crafted("{\"generator\":\"\xff\"}", ""), 1024,
         qset_error::malformed_header},
        {"NaN", crafted(R"({"check_interval":NaN})", ""), 1024, qset_error::malformed_header},
        {"too deep", crafted(std::string(40, '[') + std::string(40, ']'), ""), 1024,
         qset_error::malformed_header},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto header = parse_qset_header(c.data, c.max_header);
        ASSERT_FALSE(header.has_value());
        EXPECT_EQ(header.error(), c.expected);
        const auto decoded =
            decode_qset(c.data, {.max_header_size = c.max_header, .max_payload_size = 1024});
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error(), c.expected);
    }
}

TEST(QsetFile, PreambleIsReadWithoutLookingFurther) {
    const auto preamble = parse_qset_preamble(magic() + le16(1) + le16(0x8003) + le32(123456));
    ASSERT_TRUE(preamble.has_value());
    EXPECT_EQ(preamble->version, 1);
    EXPECT_EQ(preamble->flags, 0x8003);
    EXPECT_EQ(preamble->header_length, 123456u);
    EXPECT_EQ(parse_qset_preamble("QSET").error(), qset_error::truncated);
}

TEST(QsetFile, HeaderFieldsAreReadLeniently) {
    const auto header = parse_qset_header(
        crafted(
            R"({"publication_date":1,"redirect_url":5,"check_interval":3600.9,)"
            R"("sets":["s",{"uuid":"x","rule_count":"12"},{"rule_count":18446744073709551615}]})",
            ""),
        1024);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->publication_date, "");
    EXPECT_FALSE(header->redirect_url);
    EXPECT_EQ(header->check_interval, 3600u);
    ASSERT_EQ(header->sets.size(), 2u);
    EXPECT_EQ(header->sets[0].uuid, "x");
    EXPECT_EQ(header->sets[0].rule_count, 0);
    EXPECT_EQ(header->sets[1].rule_count, -1);

    const auto empty = parse_qset_header(crafted("{}", ""), 1024);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, QsetHeader{});
    EXPECT_EQ(decode_qset(crafted("{}", ""), generous).error(), qset_error::payload_hash_mismatch);
}

TEST(QsetFile, PayloadIsProvedBeforeItIsUsed) {
    QsetHeader header;
    std::string file = encode_qset("{\"sets\":[]}", header);
    std::string changed = file;
    changed.back() = static_cast<char>(changed.back() ^ 0x01);
    EXPECT_EQ(decode_qset(changed, generous).error(), qset_error::payload_hash_mismatch);

    const std::string stored = "plain";
    const std::string digits = sha_to_string(internal::sha256(stored)).substr(7);
    EXPECT_EQ(
        decode_qset(crafted(R"({"payload_hash":")" + digits + "\"}", stored, 0), generous).error(),
        qset_error::payload_hash_mismatch);
}

TEST(QsetFile, FlagsSelectTheStoredForm) {
    const std::string plain = "hello";
    for (const std::uint16_t flags : {std::uint16_t{0}, std::uint16_t{0x8000}}) {
        const auto decoded = decode_qset(crafted(header_with_hash(plain), plain, flags), {1024, 1});
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->payload, plain);  // no size limit without compression
    }
    const std::string compressed = compress_string(plain);
    const auto only_compressed =
        decode_qset(crafted(header_with_hash(compressed), compressed, 1), generous);
    ASSERT_TRUE(only_compressed.has_value());
    EXPECT_EQ(only_compressed->payload, plain);

    EXPECT_EQ(decode_qset(crafted(header_with_hash(compressed), compressed, 1), {1024, 4}).error(),
              qset_error::payload_too_large);

    const std::string empty_frame = compress_string("");
    EXPECT_EQ(decode_qset(crafted(header_with_hash(empty_frame), empty_frame, 1), generous).error(),
              qset_error::decompression_failed);
    const std::string garbage = "not a frame";
    EXPECT_EQ(decode_qset(crafted(header_with_hash(garbage), garbage, 1), generous).error(),
              qset_error::decompression_failed);
    const std::string cut = compressed.substr(0, compressed.size() - 2);
    EXPECT_EQ(decode_qset(crafted(header_with_hash(cut), cut, 1), generous).error(),
              qset_error::decompression_failed);
    const auto empty = decode_qset(crafted(header_with_hash(""), "", 3), generous);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->payload, "");
}

TEST(QsetFile, LargeFrameIsRefusedBeforeDecompression) {
    const std::string big(1 << 20, 'a');
    const std::string compressed = compress_string(big);
    const auto decoded =
        decode_qset(crafted(header_with_hash(compressed), compressed, 1), {1024, (1 << 20) - 1});
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), qset_error::payload_too_large);
}

}  // namespace
}  // namespace quillmate
