// Bounds of one evaluation: its whole output is capped (many text functions
// cannot multiply their own caps), marker ranges behind long output convert
// to the right grapheme positions, and long input fields are still fields.
#include <gtest/gtest.h>

#include "LangEvalTestSupport.h"
#include "lang/QuillmateLangEvaluationContext.h"

namespace quillmate::test {
namespace {

// Sets a small output limit for the test's lifetime.
class SmallOutputLimit {
  public:
    explicit SmallOutputLimit(std::size_t limit)
        : previous_(internal::set_evaluation_output_limit(limit)) {}
    ~SmallOutputLimit() { internal::set_evaluation_output_limit(previous_); }

  private:
    std::size_t previous_;
};

TEST(LangEvalLimits, OutputBeyondTheLimitFailsTheWholeEvaluation) {
    const SmallOutputLimit limit(1000);
    struct Case {
        std::string text;
        bool within;
    };
    const Case cases[] = {
        {"{/Repeat 400 ab}{/Repeat 100 x}", true},                   // 900 bytes
        {"{/Repeat 400 ab}{/Repeat 100 x}{/Repeat 101 y}", false},   // 1,001 bytes
        {"{/Repeat 300 abc}{/Repeat 300 abc}", false},               // each within
        {"{/Uppercase {/Repeat 300 abc}{/Repeat 300 abc}}", false},  // nested
        {std::string(1001, 'x'), false},
        // A long first part is taken over whole; the limit still holds.
        {"{/Repeat 897 x}{^}", true},
        {"{/Repeat 1001 x}{^}", false},
        {"{/Repeat 998 x}{^}", false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        auto context = answered_context();
        const Evaluation evaluation = evaluate_text(c.text, context);
        if (c.within) {
            EXPECT_EQ(evaluation.text.size(), 900u) << c.text;
            EXPECT_EQ(log.lines_with("template output beyond"), 0u) << c.text;
        } else {
            EXPECT_EQ(evaluation.text, "") << c.text;
            EXPECT_EQ(log.lines_with("template output beyond 1000 bytes"), 1u) << c.text;
        }
    }
    // The next evaluation starts with a fresh budget.
    auto context = answered_context();
    EXPECT_EQ(evaluate_text("{/Repeat 3 ab}", context).text, "ababab");
}

TEST(LangEvalLimits, ManyMarkersBehindLongOutputGetTheirGraphemePositions) {
    std::string text = "{/Repeat 50000 e\xCC\x81}";
    for (int i = 0; i < 40; ++i) {
        text += "{^}x";
    }
    auto context = answered_context();
    const Evaluation evaluation = evaluate_text(text, context);
    ASSERT_EQ(evaluation.graphemes.size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) {
        const std::size_t start = 150000 + i * 4;
        EXPECT_EQ(evaluation.bytes[i], QuillmateLangRange(start, start + 3));
        const std::size_t cluster = 50000 + i * 4;
        EXPECT_EQ(evaluation.graphemes[i], QuillmateLangRange(cluster, cluster + 3));
    }
}

// Cursor positions count user-perceived characters: CR LF, a letter with its
// combining mark, an emoji with its modifier are one each, in ASCII text and
// in text with other characters alike.
TEST(LangEvalLimits, CursorPositionsCountGraphemes) {
    struct Case {
        std::string text;
        std::vector<QuillmateLangRange> graphemes;
    };
    const Case cases[] = {
        {"ab{^}", {{2, 5}}},
        {"a\r\n{^}b", {{2, 5}}},
        {"\r\n\r\n{^}\r\n{^}", {{2, 5}, {6, 9}}},
        {"\r{^}\n", {{1, 4}}},
        {"e\u0301{^}", {{1, 4}}},
        {"{^}\u0301x{^}", {{0, 3}, {4, 7}}},
        {"\U0001F600{^}x\U0001F600{^}", {{1, 4}, {6, 9}}},
        {"\U0001F44D\U0001F3FD{^}", {{1, 4}}},
        {"\u00e9\r\n{^}", {{2, 5}}},
    };
    for (const Case& c : cases) {
        auto context = answered_context();
        const Evaluation evaluation = evaluate_text(c.text, context);
        EXPECT_EQ(evaluation.graphemes, c.graphemes) << c.text;
    }
}

TEST(LangEvalLimits, LongInputFieldsAreFields) {
    const std::string label(2000, 'L');
    const std::string text = "{{v=?" + label + " (" + std::string(1000, 'c') + "|d) <d>}}";
    auto context = fresh_context();
    const Evaluation evaluation = evaluate_text(text, context);
    EXPECT_FALSE(evaluation.full);
    EXPECT_EQ(evaluation.interactive_count, 1);
}

}  // namespace
}  // namespace quillmate::test
