#include "model/QuillmateEnums.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../common/LogCapture.h"
#include "support/QuillmateLog.h"

namespace quillmate {
namespace {

// Every value's text parses back to the value; the byte after the last value
// and the unset value have the empty text.
template <typename Enum, typename Parse>
void expect_round_trips(const std::vector<std::string_view>& texts, Parse parse,
                        bool zero_is_unset = true) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto value = static_cast<Enum>(i);
        EXPECT_EQ(to_string(value), texts[i]) << "value " << i;
        if (!texts[i].empty()) {
            EXPECT_EQ(parse(texts[i]), value) << texts[i];
        }
    }
    EXPECT_EQ(to_string(static_cast<Enum>(texts.size())), "");
    EXPECT_EQ(to_string(static_cast<Enum>(255)), "");
    if (zero_is_unset) {
        EXPECT_EQ(parse(""), Enum{});
        EXPECT_EQ(parse("no such option"), Enum{});
    }
}

TEST(Enums, TextsRoundTrip) {
    expect_round_trips<QuillmateRuleExpandOption>({"", "expand_on_match", "expand_at_word_break"},
                                                  expand_option_from_string);
    expect_round_trips<QuillmateRuleCaseOption>({"", "case_match", "case_ignore", "case_apply"},
                                                case_option_from_string);
    expect_round_trips<QuillmateRuleChainOption>(
        {"", "chain_none", "chain_previous", "chain_next", "chain_previous_next"},
        chain_option_from_string);
    expect_round_trips<QuillmateQuickSearchInclusionOption>(
        {"", "quicksearch_include_none", "quicksearch_include_abbreviation",
         "quicksearch_include_expansion", "quicksearch_include_abbreviation_expansion"},
        quicksearch_inclusion_option_from_string);
    expect_round_trips<QuillmateAccessOption>({"", "local", "synced"}, access_option_from_string);
    expect_round_trips<QuillmateActivityOption>({"", "paused", "resumed"},
                                                activity_option_from_string);
    expect_round_trips<QuillmateSetPermissionOption>({"r", "rw"}, permission_option_from_string,
                                                     false);
}

TEST(Enums, ParsersCompareWholeTextCaseSensitively) {
    EXPECT_EQ(case_option_from_string("Case_Match"), QuillmateRuleCaseOption::unset);
    EXPECT_EQ(case_option_from_string("case_match "), QuillmateRuleCaseOption::unset);
    EXPECT_EQ(chain_option_from_string("chain_previous_nex"), QuillmateRuleChainOption::unset);
}

TEST(Enums, AccessAliases) {
    const std::vector<std::pair<std::string_view, QuillmateAccessOption>> cases{
        {"is_local", QuillmateAccessOption::local},
        {"is_synced", QuillmateAccessOption::synced},
        {"synchronized", QuillmateAccessOption::synced},
        {"Synced", QuillmateAccessOption::unset},
        {"LOCAL", QuillmateAccessOption::unset},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(access_option_from_string(text), expected) << text;
    }
}

TEST(Enums, PermissionIsReadWriteUnlessExactlyR) {
    const std::vector<std::pair<std::string_view, QuillmateSetPermissionOption>> cases{
        {"r", QuillmateSetPermissionOption::r},   {"R", QuillmateSetPermissionOption::r},
        {"rw", QuillmateSetPermissionOption::rw}, {"RW", QuillmateSetPermissionOption::rw},
        {"", QuillmateSetPermissionOption::rw},   {"read", QuillmateSetPermissionOption::rw},
        {"r ", QuillmateSetPermissionOption::rw},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(permission_option_from_string(text), expected) << "'" << text << "'";
    }
}

TEST(Enums, PreloadSizes) {
    const std::vector<std::pair<int, std::uint64_t>> cases{{0, 256},     {1, 1024}, {2, 16384},
                                                           {3, 1048576}, {4, 0},    {255, 0}};
    for (const auto& [option, size] : cases) {
        EXPECT_EQ(expansion_preload_option_to_size(static_cast<expansion_preload_option>(option)),
                  size)
            << option;
    }
}

TEST(ExpansionType, KnownMimeTexts) {
    struct Case {
        std::string_view mime;
        QuillmateExpansionType::kind kind;
        bool text;
        bool image;
    };
    const std::vector<Case> cases{
        {"", QuillmateExpansionType::none, false, false},
        {"text/plain", QuillmateExpansionType::text_plain, true, false},
        {"text/richtext", QuillmateExpansionType::text_richtext, true, false},
        {"text/rtf", QuillmateExpansionType::text_rtf, true, false},
        {"text/html", QuillmateExpansionType::text_html, true, false},
        {"application/pdf", QuillmateExpansionType::application_pdf, false, true},
        {"image/png", QuillmateExpansionType::image_png, false, true},
        {"image/tiff", QuillmateExpansionType::image_tiff, false, true},
        {"image/jpeg", QuillmateExpansionType::image_jpeg, false, true},
    };
    for (const auto& c : cases) {
        QuillmateExpansionType type{c.mime};
        EXPECT_EQ(type.get_kind(), c.kind) << c.mime;
        EXPECT_EQ(type.view(), c.mime);
        EXPECT_EQ(type.is_text(), c.text) << c.mime;
        EXPECT_EQ(type.is_image(), c.image) << c.mime;
    }
    EXPECT_EQ(QuillmateExpansionType{static_cast<QuillmateExpansionType::kind>(9)}.view(), "");
}

TEST(ExpansionType, UnknownMimeTextBecomesPlainTextWithOneWarning) {
    const test::LogCapture captured;
    QuillmateExpansionType gif{"image/gif"};
    QuillmateExpansionType upper{"TEXT/PLAIN"};
    const auto lines = captured.lines();

    EXPECT_EQ(gif.get_kind(), QuillmateExpansionType::text_plain);
    EXPECT_EQ(upper.view(), "text/plain");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("unknown expansion type 'image/gif', using text/plain"),
              std::string::npos);
    EXPECT_NE(lines[0].find("warn"), std::string::npos);
}

}  // namespace
}  // namespace quillmate
