#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include "foundation/text/TextCase.h"

namespace {

TEST(TextCaseTest, UpperCasingIsFullAndMapsBack) {
    EXPECT_EQ(TextCase::upperCased(u"stra\u00DFe"), QStringLiteral("STRASSE"));
    EXPECT_EQ(TextCase::upperCased(u"abc-xyz"), QStringLiteral("ABC-XYZ"));
    EXPECT_EQ(TextCase::upperCased(u"\u00E9t\u00E9"), QStringLiteral("\u00C9T\u00C9"));
    EXPECT_EQ(TextCase::lowerCased(u"\u00C9T\u00C9"), QStringLiteral("\u00E9t\u00E9"));
    const TextCase::MappedText mapped = TextCase::upperCasedWithOrigins(u"a\u00DFb");
    EXPECT_EQ(mapped.text, QStringLiteral("ASSB"));
    EXPECT_EQ(mapped.origin, (std::vector<std::int32_t>{0, 1, 1, 2}));
    EXPECT_EQ(mapped.sourceEnd(3, 3), 2);
    EXPECT_EQ(mapped.sourceEnd(2, 3), 2);
    // A surrogate pair stays one character.
    const TextCase::MappedText pair = TextCase::upperCasedWithOrigins(u"x\U00010428");
    EXPECT_EQ(pair.text, QString::fromStdU16String(u"X\U00010400"));
    EXPECT_EQ(pair.origin, (std::vector<std::int32_t>{0, 1, 1}));
}

TEST(TextCaseTest, FoldingForSearch) {
    EXPECT_EQ(TextCase::folded(u"Caf\u00E9", true), QStringLiteral("cafe"));
    EXPECT_EQ(TextCase::folded(u"Caf\u00E9", false), QStringLiteral("caf\u00E9"));
    EXPECT_EQ(TextCase::folded(u"Cafe\u0301", true), QStringLiteral("cafe"));
    const TextCase::MappedText mapped = TextCase::foldedForSearch(u"\u00C9cole", true);
    EXPECT_EQ(mapped.text, QStringLiteral("ecole"));
    EXPECT_EQ(mapped.sourceStart(1), 1);
}

TEST(TextCaseTest, CharacterClasses) {
    // Marks are alphanumeric here, unlike u_isalnum.
    EXPECT_FALSE(u_isalnum(0x0301));
    EXPECT_TRUE(TextCase::isAlphanumeric(0x0301));
    EXPECT_TRUE(TextCase::isAlphanumeric(u'7'));
    EXPECT_TRUE(TextCase::isAlphanumeric(0x00E9));
    EXPECT_FALSE(TextCase::isAlphanumeric(u'-'));
    EXPECT_FALSE(TextCase::isAlphanumeric(0xD800));
    EXPECT_TRUE(TextCase::isLetter(u'x'));
    EXPECT_FALSE(TextCase::isLetter(u'1'));
    EXPECT_TRUE(TextCase::isCasedLetter(u'x'));
    EXPECT_FALSE(TextCase::isCasedLetter(0x05D0));  // Hebrew has no case
    EXPECT_TRUE(TextCase::isWordCharacter(0x0301));
    EXPECT_FALSE(TextCase::isWordCharacter(u' '));
}

}  // namespace
