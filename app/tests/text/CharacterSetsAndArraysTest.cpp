#include <gtest/gtest.h>

#include "foundation/text/CharacterSetExtensions.h"
#include "foundation/text/IndexSetExtensions.h"
#include "foundation/text/LWIntegerArray.h"

using namespace CharacterSetExtensions;
using IndexSetExtensions::IndexSet;

TEST(CharacterSets, FixedSetsAndWalking) {
    EXPECT_TRUE(rightToLeftCharacterSet().contains(0x05D0));
    EXPECT_TRUE(combiningCharacters().contains(0x0301));
    EXPECT_TRUE(privateUseCharacters().contains(0x10FFFD));
    EXPECT_FALSE(privateUseCharacters().contains(0x10FFFE));
    EXPECT_TRUE(cjkCharacters().contains(0x4E2D));

    icu::UnicodeSet set = mutableEmptySet();
    EXPECT_EQ(firstCharacter(set), 0u);
    EXPECT_EQ(lastCharacter(set), 0u);
    EXPECT_EQ(stringWithCharacterNumbers(set), QStringLiteral("()"));
    addCharacter(set, 0);
    EXPECT_EQ(firstCharacter(set), 0u);

    icu::UnicodeSet letters;
    addCharactersFrom(letters, 'A', 'C');
    addCharactersFrom(letters, 'Z', 'Y');  // reversed: nothing
    addCharacter(letters, 'Z');
    EXPECT_EQ(numberOfCharacters(letters), 4);
    EXPECT_EQ(stringWithNumberRanges(letters), QStringLiteral("(41-43, 5A-5A)"));
    EXPECT_EQ(stringWithCharacterNumbers(letters), QStringLiteral("(41, 42, 43, 5A)"));
    EXPECT_EQ(stringWithCharacters(letters), QStringLiteral("ABCZ"));
    EXPECT_EQ(nextCharacter(letters, 'C'), char32_t('Z'));
    EXPECT_EQ(nextCharacter(letters, 'A'), char32_t('B'));

    icu::UnicodeSet high;
    addCharacter(high, 0x10000);
    EXPECT_EQ(nextCharacter(high, 0xFFFF), 0x10000u);
    EXPECT_EQ(nextCharacter(high, 0x10FFFF), 0u);
    EXPECT_EQ(stringWithCharacters(high), QString::fromUtf16(u"\U00010000"));

    EXPECT_TRUE(containsAllCharactersInString(letters, QStringLiteral("ABBA")));
    EXPECT_TRUE(containsAllCharactersInString(letters, QString()));
    EXPECT_FALSE(
        containsAllCharactersInString(high, QString::fromUtf16(u"\U00010000")));  // unit by unit

    EXPECT_EQ(numberOfCharacters(unionWith(letters, high)), 5);
    EXPECT_EQ(numberOfCharacters(intersectionWith(letters, high)), 0);
}

TEST(IntegerArray, ConstructionAndForms) {
    const QByteArray bytes("\x00\x00\x00\x01\xFF\xFF\xFF\xFE\x07", 9);
    const LWIntegerArray fromData = LWIntegerArray::arrayWithData(bytes);
    ASSERT_EQ(fromData.count(), 2u);
    EXPECT_EQ(fromData.integerAtIndex(0), 1);
    EXPECT_EQ(fromData.integerAtIndex(1), -2);
    EXPECT_EQ(fromData.data(), bytes.left(8));

    struct Parse {
        const char* text;
        const char* description;
    };
    for (const Parse& p : {Parse{"3, -4;5-6", "(3, -4, 5, 6)"}, Parse{"1 0 0", "(1)"},
                           Parse{"x", "()"}, Parse{"", "()"}, Parse{"-0 7-", "(0, 7)"}}) {
        EXPECT_EQ(LWIntegerArray::arrayWithString(QString::fromLatin1(p.text)).description(),
                  QString::fromLatin1(p.description))
            << p.text;
    }
    EXPECT_EQ(
        LWIntegerArray::arrayWithUTF32Numbers(QString::fromUtf16(u"a\U0001F600")).description(),
        QStringLiteral("(97, 128512)"));
    EXPECT_EQ(LWIntegerArray::arrayWithUTF32Numbers(QString::fromUtf16(u"a\U0001F600"))
                  .UTF32NumbersAsString(),
              QString::fromUtf16(u"a\U0001F600"));

    LWIntegerArray sparse;
    sparse.setIntegerAtIndex(7, 20);
    EXPECT_EQ(sparse.count(), 21u);
    EXPECT_EQ(sparse.capacity(), 32u);
    EXPECT_EQ(sparse.integerAtIndex(19), 0);
    EXPECT_EQ(sparse.integerAtIndex(99), 0);

    LWIntegerArray pair;
    pair.addInteger(1);
    pair.addInteger(2);
    EXPECT_EQ(pair.tabDelimitedString(), QStringLiteral("1\t2"));
    EXPECT_EQ(LWIntegerArray().description(), QStringLiteral("()"));
    EXPECT_EQ(LWIntegerArray().tabDelimitedString(), QString());

    LWIntegerArray swapped = pair;
    swapped.swapByteOrder();
    EXPECT_EQ(swapped.integerAtIndex(0), 0x01000000);
    EXPECT_EQ(LWIntegerArray::arrayWithCapacity(0).capacity(), 0u);
    EXPECT_EQ(LWIntegerArray::arrayWithCapacity(17).capacity(), 32u);
}

TEST(IntegerArray, EditingAndComparing) {
    LWIntegerArray a = LWIntegerArray::arrayWithString(QStringLiteral("5 3 5 1"));
    a.insertIntegerAtIndex(9, 1);
    EXPECT_EQ(a.description(), QStringLiteral("(5, 9, 3, 5, 1)"));
    a.removeInteger(5);
    EXPECT_EQ(a.description(), QStringLiteral("(9, 3, 1)"));
    // The freed slots hold zeros, so growing again exposes zeros.
    a.resize(5);
    EXPECT_EQ(a.description(), QStringLiteral("(9, 3, 1, 0, 0)"));
    a.trim();
    a.removeIntegerAtIndex(0);
    a.removeIntegerAtIndex(10);
    EXPECT_EQ(a.description(), QStringLiteral("(3, 1)"));
    a.sortAscending();
    EXPECT_EQ(a.description(), QStringLiteral("(1, 3)"));
    a.sortDescending();
    EXPECT_EQ(a.indexOfInteger(1), 1u);
    EXPECT_EQ(a.indexOfInteger(7), LWIntegerArray::notFound);
    EXPECT_EQ(a.indexOfIntegerInRange(1, 0, 1), LWIntegerArray::notFound);

    const LWIntegerArray oneTwo = LWIntegerArray::arrayWithString(QStringLiteral("1 2"));
    LWIntegerArray oneTwoZero = oneTwo;
    oneTwoZero.addInteger(0);
    EXPECT_EQ(oneTwo.compare(&oneTwoZero), -1);
    const LWIntegerArray one = LWIntegerArray::arrayWithString(QStringLiteral("1"));
    EXPECT_EQ(LWIntegerArray::arrayWithString(QStringLiteral("-1")).compare(&one), -1);
    EXPECT_EQ(oneTwo.compare(nullptr), 1);
    EXPECT_EQ(oneTwo.compare(&oneTwo), 0);
    EXPECT_EQ(oneTwo.indexOfFirstDifferenceFrom(&oneTwoZero), LWIntegerArray::notFound);
    EXPECT_TRUE(oneTwo.isEqualToExceptValueAtIndex(
        LWIntegerArray::arrayWithString(QStringLiteral("1 7")), 1));
    EXPECT_EQ(oneTwo.hash(), 2u | (32u * 1 + 2));
    EXPECT_EQ(LWIntegerArray().hash(), 0u);
    EXPECT_FALSE(oneTwo == oneTwoZero);

    LWIntegerArray joined = oneTwo;
    joined.addIntegerArray(oneTwo);
    EXPECT_EQ(joined.description(), QStringLiteral("(1, 2, 1, 2)"));
    joined.removeAllIntegers();
    EXPECT_EQ(joined.count(), 0u);
    EXPECT_EQ(joined.capacity(), 0u);
}

TEST(IndexSets, CompactTextBothWays) {
    struct Case {
        IndexSet indexes;
        const char* text;
    };
    IndexSet thirteen;
    for (std::uint64_t k = 0; k <= 12; ++k) {
        thirteen.insert(6 * k + 1);
    }
    const Case cases[] = {
        {{}, "@"},
        {{0}, "A"},
        {{5}, "e"},
        {{0, 7}, "AB"},
        {{12}, "0A"},
        {{6}, "@A"},
        {{0, 1, 2, 3, 4, 5}, "$"},
        {{0, 6, 12, 18}, "A1"},
        {thirteen, "B9B"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IndexSetExtensions::compactStringRepresentation(c.indexes),
                  QString::fromLatin1(c.text))
            << c.text;
        EXPECT_EQ(IndexSetExtensions::indexSetFromCompactStringRepresentation(
                      QString::fromLatin1(c.text)),
                  c.indexes)
            << c.text;
    }
    EXPECT_EQ(IndexSetExtensions::indexSetFromCompactStringRepresentation(QStringLiteral("9")),
              IndexSet{});
    EXPECT_EQ(IndexSetExtensions::indexSetFromCompactStringRepresentation(QStringLiteral("9A")),
              IndexSet{66});
    EXPECT_EQ(IndexSetExtensions::indexSetFromCompactStringRepresentation(QStringLiteral("?A")),
              IndexSet{6});
    const IndexSet roundTrip{1, 2, 3, 100, 1000};
    EXPECT_EQ(IndexSetExtensions::indexSetFromCompactStringRepresentation(
                  IndexSetExtensions::compactStringRepresentation(roundTrip)),
              roundTrip);
}
