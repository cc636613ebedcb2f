// The facade class: its buffer protocol and its conversions.
#include <algorithm>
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

// A size told beforehand comes from a stored record, which damage can turn
// into terabytes: the first buffer stays bounded and grows to what the call
// really answers.
TEST(CapiFacadeProtocol, ASizeToldBeforehandIsOnlyAHint) {
    for (const std::size_t told : {std::size_t{5}, std::size_t{1} << 41, std::size_t(-1)}) {
        std::vector<std::size_t> sizes;
        auto data = wrapper_detail::data_out(told, [&](char* b, std::size_t s) {
            sizes.push_back(s);
            if (s >= 5) {
                std::copy_n("bytes", 5, b);
            }
            return std::size_t{5};
        });
        ASSERT_TRUE(data.has_value()) << told;
        EXPECT_EQ(std::string(data->begin(), data->end()), "bytes");
        EXPECT_LE(sizes.front(), wrapper_detail::first_buffer_limit);
    }
}

TEST(CapiFacadeProtocol, TextAndJsonConversionsRefuseWhatTheyCannotRead) {
    auto as_buffer = [](std::string_view text) {
        std::string bytes(text);
        bytes.push_back('\0');
        return std::optional<wrapper_detail::result_buffer>(wrapper_detail::result_buffer(bytes));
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

namespace quillmate::test {
namespace {

TEST(CapiFacadeProtocol, RulePagesStartSizedByTheRangeWithoutOverflow) {
    using wrapper_detail::rule_page_buffer_size;
    EXPECT_EQ(rule_page_buffer_size(0, 1536, 1 << 25), 1536u);
    EXPECT_EQ(rule_page_buffer_size(10, 1536, 1 << 25), 15360u);
    EXPECT_EQ(rule_page_buffer_size(SIZE_MAX, 1536, 1 << 25), std::size_t{1} << 25);
    EXPECT_EQ(rule_page_buffer_size(SIZE_MAX / 1536 + 2, 1536, 1 << 25), std::size_t{1} << 25);
    EXPECT_EQ(wrapper_detail::index_of(SIZE_MAX), INT_MAX);
}

TEST_F(CapiFacadeTest, ConvertsRecordsExpansionsAndBlobs) {
    EXPECT_EQ(Wrapper::allQuillmateSetsIncludeDeleted(false), std::nullopt);
    ASSERT_EQ(Wrapper::setQuillmateLocalBaseDir(base.text()), 0);
    ASSERT_TRUE(Wrapper::saveQuillmateModel(model_document(Wrapper::localHostUUID(), 3)));

    auto sets = Wrapper::allQuillmateSetsIncludeDeleted(false);
    ASSERT_TRUE(sets && sets->is_object());
    EXPECT_EQ(Wrapper::countOfRulesInSetIncludeDeleted(std::string(test_set_uuid), false), 3);
    auto page =
        Wrapper::rulesInSetInRangeIncludeDeleted(std::string(test_set_uuid), {1, SIZE_MAX}, false);
    ASSERT_TRUE(page && page->is_array());
    EXPECT_EQ(page->as_array().size(), 2u);
    auto empty =
        Wrapper::rulesInSetInRangeIncludeDeleted(std::string(test_set_uuid), {1, 0}, false);
    ASSERT_TRUE(empty && empty->is_array());
    EXPECT_TRUE(empty->as_array().empty());

    // Expansions: none for a miss; text without its NUL; the reason for a
    // malformed rule UUID, with an empty type and the caller's UUID.
    EXPECT_EQ(Wrapper::findAndExpandAbbreviationWithApplication("nothing", "app"), std::nullopt);
    auto found = Wrapper::findAndExpandAbbreviationWithApplication("say xq2 ", "app");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->expansion, "Expansion of xq2");
    EXPECT_EQ(found->type, "text/plain");
    EXPECT_EQ(found->ruleUUID, "8a4e1f00-0000-4000-8000-000000000002");
    EXPECT_EQ(found->evaluationContextUUID->size(), 36u);
    auto malformed = Wrapper::expandAbbreviationInputApplication("bad", "xq0 ", "app");
    ASSERT_TRUE(malformed.has_value());
    EXPECT_EQ(malformed->expansion, "rule UUID bad is malformed");
    EXPECT_EQ(malformed->type, "");
    EXPECT_EQ(malformed->ruleUUID, "bad");

    auto data = Wrapper::getExpansionData("8a4e1f00-0000-4000-8000-000000000000");
    ASSERT_TRUE(data.has_value());
    ASSERT_FALSE(data->empty());
    EXPECT_EQ(data->back(), 0) << "a text expansion's data ends with its NUL";

    auto suggestions = Wrapper::findApplicableAbbreviationsApplicationMaxCount("xq", "app", 5);
    ASSERT_TRUE(suggestions.has_value());
    EXPECT_EQ(suggestions->size(), 3u);
    EXPECT_TRUE(Wrapper::findApplicableAbbreviationsApplicationMaxCount("xq", "app", 0)->empty());

    const std::vector<std::uint8_t> bytes = {0, 1, 2, 250, 251};
    auto sha = Wrapper::saveBlobData(bytes);
    ASSERT_TRUE(sha.has_value());
    EXPECT_EQ(sha->size(), 71u);
    EXPECT_EQ(Wrapper::getBlobData(*sha), bytes);

    auto evaluated =
        Wrapper::evaluateQuillmateLangApplicationIDContext("plain", "app", std::nullopt);
    ASSERT_TRUE(evaluated.has_value());
    EXPECT_EQ(evaluated->expansion, "plain");
    EXPECT_EQ(evaluated->type, std::nullopt);
}

}  // namespace
}  // namespace quillmate::test
