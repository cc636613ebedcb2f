// The conventions every export follows: exceptions of any type become the
// documented failure value, outputs are written whole and NUL-terminated,
// and kept results serve only the immediate retry of the same request.
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include <boost/uuid/string_generator.hpp>

#include "CapiTestSupport.h"
#include "capi/QuillmateCapiRetry.h"
#include "capi/QuillmateCapiSupport.h"
#include "context/QuillmateContextInit.h"
#include "model/QuillmateInterning.h"

extern "C" {
int quillmate_c_probe_constants(void);
int quillmate_c_probe_uuid(const char* key, char* out);
size_t quillmate_c_probe_lang_json(const char* text, char* out, size_t out_size);
}

namespace quillmate::test {
namespace {

namespace capi = internal::capi;

TEST(CapiHeaderAsC, CallsThroughTheHeaderFromC) {
    EXPECT_EQ(quillmate_c_probe_constants(), 1);
    std::array<char, 40> from_c{};
    std::array<char, 40> from_cpp{};
    ASSERT_EQ(quillmate_c_probe_uuid("key", from_c.data()), 1);
    create_uuid_from_key("key", from_cpp.data());
    EXPECT_EQ(from_c, from_cpp);
    std::array<char, 4096> json{};
    const std::size_t size = quillmate_c_probe_lang_json("Hi {date}", json.data(), json.size());
    EXPECT_EQ(size, std::strlen(json.data()) + 1);
    EXPECT_NE(std::string(json.data()).find("QuillmateLangSequence"), std::string::npos)
        << json.data();
}

TEST(CapiGuards, EveryExceptionBecomesTheFailureValue) {
    EXPECT_EQ(capi::guarded(-2, []() -> int { throw std::runtime_error("boom"); }), -2);
    EXPECT_EQ(capi::guarded(-2, []() -> int { throw 42; }), -2);
    EXPECT_EQ(capi::guarded(0, []() -> int { throw std::bad_alloc(); }), 0);
    std::array<char, 64> buffer{};
    EXPECT_EQ(capi::guarded_text(buffer.data(), buffer.size(),
                                 []() -> std::string { throw std::runtime_error("boom"); }),
              5u);
    EXPECT_STREQ(buffer.data(), "boom");
    EXPECT_EQ(capi::guarded_text(buffer.data(), buffer.size(),
                                 []() -> std::string { throw "not a std::exception"; }),
              std::strlen("QuillmateCore caught an unknown exception") + 1);
    // The lock is free again after an exception.
    EXPECT_EQ(capi::guarded(0, [] { return 7; }), 7);
}

TEST(CapiOutputs, DataResultsCountAndTerminateAsDocumented) {
    struct Case {
        std::string_view data;
        bool count_nul;
        bool write_nul;
        std::size_t size;
        std::size_t needed;
        std::string_view written;  // what the buffer holds, "-" for untouched
    } cases[] = {
        // A text expansion counts its NUL.
        {"hello", true, false, 6, 6, std::string_view("hello\0", 6)},
        {"hello", true, false, 5, 6, "-"},
        // Binary data counts none and writes none.
        {"hello", false, false, 8, 5, std::string_view("hello###", 8)},
        // An error text with an empty MIME type counts none but is
        // terminated when there is room.
        {"error", false, true, 8, 5, std::string_view("error\0##", 8)},
        {"error", false, true, 5, 5, "error"},
        {"error", false, true, 4, 5, "-"},
    };
    for (const Case& c : cases) {
        std::string buffer(8, '#');
        EXPECT_EQ(capi::copy_data_result(c.data, c.count_nul, c.write_nul, buffer.data(), c.size),
                  c.needed)
            << c.data << " " << c.size;
        if (c.written == "-") {
            EXPECT_EQ(buffer, std::string(8, '#'));
        } else {
            EXPECT_EQ(buffer.substr(0, c.written.size()), c.written) << c.data << " " << c.size;
        }
    }
}

TEST(CapiOutputs, MimeTypesAreCutToFitWithTheirNul) {
    std::array<char, 256> out;
    out.fill('#');
    capi::write_mime_type_output(out.data(), "text/plain");
    EXPECT_STREQ(out.data(), "text/plain");
    EXPECT_TRUE(std::all_of(out.begin() + 10, out.end(), [](char c) { return c == '\0'; }));

    // A long error text (it may carry a caller's argument) keeps 255 bytes
    // and its NUL, and is not cut inside a UTF-8 sequence.
    std::string long_text(254, 'a');
    long_text += "\xC3\xA9\xC3\xA9";
    capi::write_mime_type_output(out.data(), long_text);
    EXPECT_EQ(std::strlen(out.data()), 254u);
    EXPECT_EQ(out[255], '\0');
    capi::write_mime_type_output(out.data(), std::string(300, 'b'));
    EXPECT_EQ(std::strlen(out.data()), 255u);
}

TEST(CapiOutputs, DigestsAreWrittenWithTheirPrefixAndPadding) {
    Digest digest;
    for (std::size_t i = 0; i < digest.bytes.size(); ++i) {
        digest.bytes[i] = static_cast<unsigned char>(i * 9);
    }
    std::array<char, 80> out;
    out.fill('#');
    capi::write_sha_output(out.data(), digest);
    EXPECT_EQ(std::string(out.data()), sha_to_string(digest));
    EXPECT_EQ(std::strlen(out.data()), 71u);
    EXPECT_TRUE(std::all_of(out.begin() + 71, out.end(), [](char c) { return c == '\0'; }));
}

class CapiRetryTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(set_base_dirs(base.text(), false, true), 0); }
    void TearDown() override { shut_down(); }
    TempBase base;
};

TEST_F(CapiRetryTest, OnlyTheImmediateRetryOfTheSameRequestIsServed) {
    capi::keep_text({"save", "a"}, "answer a");
    // The same request gets it once.
    EXPECT_EQ(capi::take_kept_text({"save", "a"}), "answer a");
    EXPECT_EQ(capi::take_kept_text({"save", "a"}), std::nullopt);

    // Another request in between drops it.
    capi::keep_text({"save", "a"}, "answer a");
    EXPECT_EQ(capi::take_kept_text({"save", "b"}), std::nullopt);
    EXPECT_EQ(capi::take_kept_text({"save", "a"}), std::nullopt);

    // Requests that would share a naive concatenation stay apart.
    capi::keep_text({"cmd", "ab", "c"}, "one");
    EXPECT_EQ(capi::take_kept_text({"cmd", "a", "bc"}), std::nullopt);

    // Clearing the context's caches (shut-down, demo mode) drops kept results.
    QuillmateExpansionResult result;
    result.expansion = "kept";
    capi::keep_expansion({"find", "x"}, result);
    EXPECT_EQ(capi::kept_result_count(), 1u);
    shut_down();
    EXPECT_EQ(capi::kept_result_count(), 0u);
    // Nothing is kept while the core is not initialised.
    capi::keep_expansion({"find", "x"}, result);
    EXPECT_EQ(capi::kept_result_count(), 0u);
}

}  // namespace
}  // namespace quillmate::test
