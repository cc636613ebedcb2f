// The facade class: its buffer protocol and its conversions.
#include <string>
#include <vector>

#include "CapiTestSupport.h"
#include "context/QuillmateContextInit.h"
#include "quillmate/QuillmateCoreWrapper.h"

namespace quillmate::test {
namespace {

using Wrapper = QuillmateCoreWrapper;

// A result of `length` bytes (NUL included) fetched from a fake export that
// counts its calls.
TEST(CapiFacadeProtocol, GrowsTheBufferOnceToTheReportedSize) {
    struct Case {
        std::size_t length;
        int calls;
    } cases[] = {{1, 1}, {102400, 1}, {102401, 2}, {5'000'000, 2}};
    for (const Case& c : cases) {
        int calls = 0;
        std::vector<std::size_t> sizes;
        auto buffer =
            wrapper_detail::fetch(Wrapper::initialBufferSize, [&](char* b, std::size_t s) {
                ++calls;
                sizes.push_back(s);
                if (s >= c.length) {
                    std::fill(b, b + c.length - 1, 'a');
                    b[c.length - 1] = '\0';
                }
                return c.length;
            });
        ASSERT_TRUE(buffer.has_value());
        EXPECT_EQ(calls, c.calls) << c.length;
        EXPECT_EQ(sizes.front(), Wrapper::initialBufferSize);
        EXPECT_EQ(buffer->size(), c.length);
        EXPECT_EQ(wrapper_detail::text_out(buffer)->size(), c.length - 1);
    }
}

TEST(CapiFacadeProtocol, TextAndJsonConversionsRefuseWhatTheyCannotRead) {
    auto as_buffer = [](std::string_view text) {
        std::vector<char> bytes(text.begin(), text.end());
        bytes.push_back('\0');
        return std::optional<std::vector<char>>(std::move(bytes));
    };
    EXPECT_EQ(wrapper_detail::text_out(as_buffer("plain")), "plain");
    EXPECT_EQ(wrapper_detail::text_out(as_buffer("caf\xC3\xA9")), "caf\xC3\xA9");
    EXPECT_EQ(wrapper_detail::text_out(as_buffer("bad \xC3")), std::nullopt);
    EXPECT_EQ(wrapper_detail::text_out(as_buffer("\xED\xA0\x80")), std::nullopt);  // surrogate
    EXPECT_EQ(wrapper_detail::text_out(std::nullopt), std::nullopt);
    EXPECT_TRUE(wrapper_detail::json_out(as_buffer(R"({"a":[1,2]})"))->is_object());
    EXPECT_EQ(wrapper_detail::json_out(as_buffer("QuillmateCore not initialized")), std::nullopt);
}

class CapiFacadeTest : public ::testing::Test {
  protected:
    void TearDown() override { Wrapper::shutDownQuillmate(); }
    TempBase base;
};

TEST_F(CapiFacadeTest, AnswersBeforeAndAfterInitialisation) {
    EXPECT_EQ(Wrapper::localHostUUID(), "");
    EXPECT_EQ(Wrapper::diagnosticInfo(), "QuillmateCore not initialized");
    EXPECT_FALSE(Wrapper::setLogLevelLogFileLevel("warn", "debug"));
    ASSERT_EQ(Wrapper::setQuillmateLocalBaseDir(base.text()), 0);
    EXPECT_TRUE(Wrapper::setLogLevelLogFileLevel("warn", "debug"));
    EXPECT_EQ(Wrapper::localHostUUID().size(), 36u);
    EXPECT_EQ(Wrapper::createUUIDfromKey("key"), Wrapper::createUUIDfromKey("key"));
    EXPECT_NE(Wrapper::createUUID(), Wrapper::createUUID());
    EXPECT_TRUE(Wrapper::isQuillmateBaseDirectory(base.text()));
}

// A setting larger than the first buffer comes back whole through the
// second call.
TEST_F(CapiFacadeTest, LargeResultsComeBackWhole) {
    ASSERT_EQ(Wrapper::setQuillmateLocalBaseDir(base.text()), 0);
    const std::string value(200'000, 'v');
    EXPECT_EQ(Wrapper::updateLocalSettings(R"({"big":")" + value + R"("})"), 1);
    EXPECT_EQ(Wrapper::localSettingFor("big"), "\"" + value + "\"");
    EXPECT_EQ(Wrapper::updateLocalSettings(std::nullopt), 0);

    const std::string document = model_document(Wrapper::localHostUUID(), 400);
    auto saved = Wrapper::saveQuillmateModel(document);
    ASSERT_TRUE(saved.has_value());
    EXPECT_NE(saved->find("xq399"), std::string::npos);
}

}  // namespace
}  // namespace quillmate::test
