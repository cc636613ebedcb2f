#include "support/Compression.h"
#include "support/DataLimits.h"
#include "support/ProcessMemory.h"
#include "support/Scrambler.h"
#include "support/TextFiles.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zstd.h>

#include "../common/LogCapture.h"
#include "../common/RunProgram.h"
#include "support/QuillmateLog.h"

namespace quillmate {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
namespace fs = std::filesystem;

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(gen());
    }
    return bytes;
}

// Compressible text of the given size.
std::string sample_text(std::size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i) {
        text += "rule " + std::to_string(i % 997) + " expands to something\n";
    }
    text.resize(size);
    return text;
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        text.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        text.push_back(digits[static_cast<unsigned char>(c) & 0x0F]);
    }
    return text;
}

// A private temporary folder, removed with its content.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "quillmate-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path write(const std::string& name, std::string_view bytes) const {
        const fs::path file = path_ / name;
        std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return file;
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// A zstd frame header that declares `size` bytes, followed by one raw block.
std::string frame_declaring(std::uint64_t size) {
    std::string frame = "\x28\xB5\x2F\xFD"s;  // magic number
    frame.push_back('\xE0');                  // single segment, 8-byte content size
    for (int i = 0; i < 8; ++i) {
        frame.push_back(static_cast<char>(size >> (8 * i)));
    }
    frame += "\x19\x00\x00"s;  // last block, raw, 3 bytes
    frame += "abc";
    return frame;
}

// A frame header that declares `size` bytes, followed by `blocks` raw blocks
// of 128 KiB each.
std::string frame_of_raw_blocks(std::uint64_t size, int blocks) {
    std::string frame = frame_declaring(size);
    frame.resize(frame.size() - 6);  // the header only
    constexpr std::uint32_t block = 1u << 17;
    for (int b = 0; b < blocks; ++b) {
        const std::uint32_t head = (block << 3) | (b + 1 == blocks ? 1u : 0u);
        for (int i = 0; i < 3; ++i) {
            frame.push_back(static_cast<char>(head >> (8 * i)));
        }
        frame += std::string(block, static_cast<char>('a' + b));
    }
    return frame;
}

TEST(Zstd, RoundTrips) {
    for (const std::string& bytes :
         {std::string(), "a"s, sample_text(100'000), random_bytes(3'000'000, 7),
          sample_text(5'000'000), std::string(40'000'000, 'z')}) {
        const std::string frame = compress_string(bytes);
        ASSERT_FALSE(frame.empty());
        EXPECT_EQ(expanded_size(frame), bytes.size());
        EXPECT_EQ(expand_string(frame), bytes);
    }
    EXPECT_LT(compress_string(sample_text(100'000)).size(), 20'000u);
}

TEST(Zstd, FramesAreReadByTheCommandLineTool) {
    const TempFolder folder;
    const std::string text = sample_text(200'000);
    const fs::path frame = folder.write("text.zst", compress_string(text));
    const fs::path output = folder.path() / "text.out";
    ASSERT_EQ(test::run_program({"zstd", "-q", "-d", "-c", frame.string()}, output), 0);
    EXPECT_EQ(read_file(output), text);
}

TEST(Zstd, BadFramesExpandToNothing) {
    // A frame written by the streaming interface without a recorded size.
    const std::string text = sample_text(5'000);
    std::string unsized(ZSTD_compressBound(text.size()), '\0');
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    ZSTD_outBuffer out{unsized.data(), unsized.size(), 0};
    ZSTD_inBuffer in{text.data(), text.size(), 0};
    ASSERT_EQ(ZSTD_compressStream2(context, &out, &in, ZSTD_e_end), 0u);
    ZSTD_freeCCtx(context);
    unsized.resize(out.pos);

    std::string damaged = compress_string(text);
    damaged[damaged.size() / 2] ^= 0x55;
    damaged[damaged.size() / 2 + 1] ^= 0x55;

    const std::string large = compress_string(sample_text(3'000'000));
    for (const std::string& frame :
         {random_bytes(1'000, 3), std::string(), unsized, damaged,
          compress_string(text).substr(0, 20), compress_string("x") + compress_string("y"),
          large + compress_string("y"), large.substr(0, large.size() / 2)}) {
        EXPECT_TRUE(expand_string(frame).empty()) << frame.size();
    }
    EXPECT_EQ(expanded_size(random_bytes(1'000, 3)), 0u);
    EXPECT_EQ(expanded_size(""), 0u);
    EXPECT_EQ(expanded_size(unsized), 0u);
}

// A frame checked in pieces gives exactly what expand_string gives, never
// more than a piece at a time, and fails where expand_string refuses: sound
// frames small and large (decoded through the growing buffer), and frames
// cut off, damaged, followed by another, without a recorded size, or
// declaring more than they hold.
TEST(Zstd, PiecesAreTheContentExpandStringGives) {
    const test::LogCapture warnings{spdlog::level::warn, "%v"};
    const std::string large = compress_string(sample_text(1'500'000));
    std::string damaged_large = large;
    damaged_large[damaged_large.size() / 2] ^= 0x55;
    std::string unsized(64, '\0');
    {
        ZSTD_CCtx* context = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
        ZSTD_outBuffer out{unsized.data(), unsized.size(), 0};
        ZSTD_inBuffer in{"abc", 3, 0};
        ASSERT_EQ(ZSTD_compressStream2(context, &out, &in, ZSTD_e_end), 0u);
        ZSTD_freeCCtx(context);
        unsized.resize(out.pos);
    }
    const std::string empty = compress_string("");
    // Twelve raw blocks of 128 KiB hold 1.5 MiB.
    constexpr std::size_t held = std::size_t{12} << 17;
    for (const std::string& frame :
         {empty, compress_string("a"), compress_string(sample_text(100'000)), large,
          random_bytes(1'000, 3), std::string(), unsized, damaged_large, large.substr(0, large.size() / 2),
          large + compress_string("y"), frame_of_raw_blocks(held, 12), frame_of_raw_blocks(held - 1, 12),
          frame_of_raw_blocks(held + 1, 12), frame_declaring(3), frame_declaring(2'000'000),
          frame_declaring(max_data_size + 1)}) {
        std::string content;
        std::size_t largest = 0;
        const bool whole = expand_string_in_pieces(frame, [&](std::string_view piece) {
            content += piece;
            largest = std::max(largest, piece.size());
        });
        const std::string expected = expand_string(frame);
        EXPECT_EQ(whole, !expected.empty() || frame == empty) << frame.size();
        if (whole) {
            EXPECT_EQ(content, expected) << frame.size();
        }
        if (expected.size() > (std::size_t{1} << 20)) {
            EXPECT_LE(largest, std::size_t{256} << 10);
        }
    }
}

TEST(Zstd, DeclaredSizeAboveTheCeilingIsRefused) {
    const test::LogCapture warnings{spdlog::level::warn, "%v"};
    for (const std::uint64_t size :
         {max_data_size + 1, std::uint64_t{1} << 40, ~std::uint64_t{0} >> 1}) {
        const std::string frame = frame_declaring(size);
        EXPECT_EQ(expanded_size(frame), size);
        EXPECT_EQ(expand_string(frame), "");
    }
    EXPECT_EQ(warnings.lines().size(), 3u);
    // The same frame, declaring its true size, is fine.
    EXPECT_EQ(expand_string(frame_declaring(3)), "abc");
}

// A frame of a few bytes may declare hundreds of megabytes: the buffer grows
// with what really arrives, never to the declared size up front.
TEST(Zstd, ADeclaredSizeIsNotAllocatedBeforeTheDataArrives) {
    const std::uint64_t before = get_peak_rss();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(expand_string(frame_declaring(max_data_size - 1)), "");
        EXPECT_EQ(expand_string(frame_declaring(200'000'000)), "");
    }
    EXPECT_LT(get_peak_rss() - before, std::uint64_t{64} << 20);
}

TEST(Zstd, BufferFormsStayInsideTheSpan) {
    const std::string data = random_bytes(1'000, 11);
    std::array<char, 64> memory;
    memory.fill('#');

    // Too small: nothing past the span's end is touched, the result is empty.
    EXPECT_TRUE(compress_string_to_buffer(data, std::span(memory).first(10)).empty());
    EXPECT_EQ(std::string_view(memory.data() + 10, 54), std::string(54, '#'));

    const std::string frame = compress_string(sample_text(1'000));
    EXPECT_TRUE(expand_string_to_buffer(frame, std::span(memory).first(20)).empty());
    EXPECT_EQ(std::string_view(memory.data() + 20, 44), std::string(44, '#'));

    // Large enough: the written part is the frame / the content.
    std::vector<char> big(ZSTD_compressBound(data.size()));
    const auto written = compress_string_to_buffer(data, big);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.data(), big.data());
    EXPECT_EQ(expand_string(std::string_view(written.data(), written.size())), data);

    std::vector<char> out(2'000);
    const auto expanded = expand_string_to_buffer(frame, out);
    EXPECT_EQ(std::string_view(expanded.data(), expanded.size()), sample_text(1'000));
    EXPECT_TRUE(expand_string_to_buffer(random_bytes(100, 5), out).empty());
}

TEST(Scrambler, IsItsOwnInverseAndKeepsTheLength) {
    for (const std::string& original : {std::string(), "x"s, random_bytes(1'001, 9)}) {
        for (const std::uint16_t parameter : {0, 1, 1001, 65535}) {
            std::string bytes = original;
            scramble_bytes_inplace(bytes, parameter);
            EXPECT_EQ(bytes.size(), original.size());
            if (original.size() > 8) {
                EXPECT_NE(bytes, original);
            }
            scramble_bytes_inplace(bytes, parameter);
            EXPECT_EQ(bytes, original);
        }
        const std::string scrambled = scramble_string(original);
        EXPECT_EQ(scrambled.size(), original.size());
        EXPECT_EQ(scramble_string(scrambled), original);
        EXPECT_EQ(scramble_string(scrambled), original);
    }
    std::string one = sample_text(64), other = sample_text(64);
    scramble_bytes_inplace(one, 1);
    scramble_bytes_inplace(other, 2);
    EXPECT_NE(one, other);
}

TEST(Scrambler, KeyStreamIsFixed) {
    // Stored data depends on these exact bytes: a change here means existing
    // databases and exchange files can no longer be read.
    struct Case {
        std::uint16_t parameter;
        std::string_view key_stream;
    };
    const Case cases[] = {
        {0, "82e95ecfd34e4de769b1b2a5bfada3c67042d043"},
        {1, "c1dba699674b7045468982a582195d016065aa4b"},
        {513, "e55cfed3479728952a57a4a36615f8468792a666"},
        {65535, "c22e18f37366ec8c21efc4ff8a09497434f74a8b"},
    };
    for (const auto& c : cases) {
        std::string zeros(20, '\0');
        scramble_bytes_inplace(zeros, c.parameter);
        EXPECT_EQ(hex(zeros), c.key_stream) << c.parameter;
    }
    EXPECT_EQ(hex(scramble_string(std::string(20, '\0'))), cases[0].key_stream);
}

// A frame made with: printf 'Hello, LZ4 frame.\n' | lz4
constexpr std::string_view hello_frame =
    "\x04\x22\x4d\x18\x64\x40\xa7\x12\x00\x00\x80\x48\x65\x6c\x6c\x6f\x2c\x20\x4c\x5a\x34\x20"
    "\x66\x72\x61\x6d\x65\x2e\x0a\x00\x00\x00\x00\x89\xa2\xc8\xa1"sv;

TEST(Lz4, DecodesFramesOfTheCommandLineTool) {
    EXPECT_EQ(lz4_decompress_frame(hello_frame), "Hello, LZ4 frame.\n");
    EXPECT_EQ(lz4_decompress_frame(std::string(hello_frame) + "garbage after the frame"),
              "Hello, LZ4 frame.\n");

    // Made with: lz4 -B7 -BD -BX --content-size (4 MiB linked blocks with
    // block checksums), so one block is far larger than a decoding chunk.
    std::string expected;
    for (int i = 0; i < 30000; ++i) {
        expected += "line " + std::to_string(i % 1000) + "\n";
    }
    const std::string frame = read_file(fs::path(QM_TEST_DATA_DIR) / "lz4/lines_4mb_blocks.lz4");
    const auto decoded = lz4_decompress_frame(frame);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->size(), expected.size());
    EXPECT_EQ(*decoded, expected);

    // Without its end mark and checksum the whole block has still been
    // decoded; what the decoder holds back must not be lost.
    const auto cut = lz4_decompress_frame(std::string_view(frame).substr(0, frame.size() - 8));
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->size(), expected.size());
}

TEST(Lz4, DamagedInput) {
    {
        const test::LogCapture warnings{spdlog::level::warn, "%v"};
        EXPECT_EQ(lz4_decompress_frame("this is not an lz4 frame"), std::nullopt);
        ASSERT_EQ(warnings.lines().size(), 1u);
        EXPECT_TRUE(warnings.lines()[0].starts_with("LZ4: decompress error: "))
            << warnings.lines()[0];
    }
    // Input that stops inside the frame yields what was decoded so far.
    const auto truncated = lz4_decompress_frame(hello_frame.substr(0, 20));
    ASSERT_TRUE(truncated.has_value());
    EXPECT_TRUE(std::string_view("Hello, LZ4 frame.\n").starts_with(*truncated)) << *truncated;
    EXPECT_EQ(lz4_decompress_frame(""), "");
}

TEST(Lz4, OutputAboveTheCeilingIsRefused) {
    const test::LogCapture warnings{spdlog::level::warn, "%v"};
    EXPECT_EQ(internal::lz4_decompress_frame(hello_frame, 17), std::nullopt);
    EXPECT_EQ(warnings.lines().size(), 1u);
    EXPECT_EQ(internal::lz4_decompress_frame(hello_frame, 18), "Hello, LZ4 frame.\n");
}

TEST(TextFiles, DecodedByByteOrderMark) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"utf8-bom", "\xEF\xBB\xBFH\xC3\xA9", "H\xC3\xA9"},
        {"utf16le", "\xFF\xFEH\x00\xE9\x00"s, "H\xC3\xA9"},
        {"utf16be", "\xFE\xFF\x00H\x00\xE9"s, "H\xC3\xA9"},
        {"utf16le-pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
        {"utf16le-lone-high", "\xFF\xFE\x00\xD8H\x00"s, "\xEF\xBF\xBDH"},
        {"utf16be-lone-low", "\xFE\xFF\xDC\x00"s, "\xEF\xBF\xBD"},
        {"utf16le-odd-byte", "\xFF\xFEH\x00i\x00!"s, "Hi"},
        {"utf16le-mark-only", "\xFF\xFE", ""},
        {"plain-utf8",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"plain-ascii-with-nul", "a\0b"s, "a\0b"s},
        {"latin1", "\xE9", "\xC3\xA9"},
        {"latin1-mixed", "caf\xE9 \xFF\x80", "caf\xC3\xA9 \xC3\xBF\xC2\x80"},
        {"utf8-bom-invalid-rest",
         "\xEF\xBB\xBF"
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"empty", "", ""},
    };
    const TempFolder folder;
    for (const auto& c : cases) {
        EXPECT_EQ(read_text_file_as_utf8(folder.write(c.name, c.bytes)), c.text) << c.name;
    }
    EXPECT_EQ(read_text_file_as_utf8(folder.path() / "missing"), "");
    EXPECT_EQ(read_text_file_as_utf8(folder.path()), "");  // a folder, not a file
}

TEST(TextFiles, FilesAboveTheCeilingAreRefused) {
    const TempFolder folder;
    const fs::path file = folder.write("ten", "0123456789");
    const test::LogCapture warnings{spdlog::level::warn, "%v"};
    EXPECT_EQ(internal::read_text_file_as_utf8(file, 9), "");
    EXPECT_EQ(warnings.lines().size(), 1u);
    EXPECT_EQ(internal::read_text_file_as_utf8(file, 10), "0123456789");
}

}  // namespace
}  // namespace quillmate
