#include "support/HtmlEntities.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmate::internal {
namespace {

TEST(HtmlEntities, TableHoldsTheStandardNames) {
    const auto table = html_entities();
    EXPECT_EQ(table.size(), 2125u);
    EXPECT_EQ(std::ranges::count_if(
                  table, [](const HtmlEntity& e) { return e.replacement().size() == 2; }),
              93);
}

TEST(HtmlEntities, LooksUpNamesCaseSensitively) {
    struct Case {
        const char* name;
        std::u32string expected;
    };
    const Case cases[] = {
        {"AElig", U"\u00C6"},
        {"amp", U"&"},
        {"AMP", U"&"},
        {"Amp", U""},
        {"nbsp", U"\u00A0"},
        {"zwnj", U"\u200C"},
        {"NotEqualTilde", U"\u2242\u0338"},
        {"fjlig", U"fj"},
        {"CounterClockwiseContourIntegral", U"\u2233"},
        {"amp;", U""},
        {"", U""},
        {"bogus", U""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_html_entity(c.name), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace quillmate::internal
