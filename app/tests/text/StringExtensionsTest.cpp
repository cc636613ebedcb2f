#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "foundation/text/StringExtensions.h"

using namespace StringExtensions;

namespace {

QString fromPoints(std::initializer_list<char32_t> points) {
    QString text;
    for (char32_t p : points) {
        text += QString::fromUcs4(&p, 1);
    }
    return text;
}

QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

}  // namespace

TEST(StringCharacters, CountsAndWalksCodePoints) {
    EXPECT_EQ(numberOfUnicodeCharacters(fromPoints({'a', 0x1F600})), 2);
    EXPECT_EQ(numberOfUnicodeCharacters(QString(QChar(0xD83D))), 1);  // lone high surrogate
    EXPECT_EQ(longCharacterAtIndex(fromPoints({'a', 0x1F600}), 1), 0x1F600u);
    EXPECT_EQ(UTF32Character(fromPoints({0x1F600})), 0x1F600u);
    EXPECT_EQ(UTF32Character(QStringLiteral("ab")), 0u);

    // Lone low surrogate passes; a high surrogate followed by a non-low unit
    // is dropped together with that unit; a trailing high surrogate dropped.
    QString mixed;
    mixed += QChar(0xDC00);
    mixed += QChar(0xD800);
    mixed += QLatin1Char('x');
    mixed += QLatin1Char('y');
    mixed += QChar(0xD800);
    EXPECT_EQ(UTF32SequenceString(mixed), QStringLiteral("DC00,0079"));
    EXPECT_EQ(UTF16SequenceString(QStringLiteral("A\n")), QStringLiteral("0041,000A"));
    EXPECT_EQ(UTF16SequenceString(QString()), QString());
}

TEST(StringCharacters, VirtualCharacters) {
    EXPECT_EQ(stringWithUTF32Character(0xA0000 + 26 * 3 + 4),
              fromPoints({0x1F1E6 + 3, 0x1F1E6 + 4}));
    EXPECT_EQ(stringWithUTF32Character(0xA1001), fromPoints({'*', 0x20E3}));
    EXPECT_EQ(stringWithUTF32Character(0x1F600), fromPoints({0x1F600}));
    EXPECT_EQ(stringWithUTF32Character('x'), QStringLiteral("x"));
    // Fixed values of named sequences.
    EXPECT_EQ(stringWithUTF32Character(0xA0300), fromPoints({0x1F636, 0x200D, 0x1F32B, 0xFE0F}));
    EXPECT_EQ(stringWithUTF32Character(0xA0303), fromPoints({0x2764, 0xFE0F, 0x200D, 0x1F525}));
    EXPECT_EQ(stringWithUTF32Character(0xA030A), fromPoints({0x1F468, 0x200D, 0x1F9B3}));
    EXPECT_EQ(stringWithUTF32Character(0xA0364), fromPoints({0x1F935, 0x200D, 0x2642, 0xFE0F}));
    EXPECT_EQ(stringWithUTF32Character(0xA03B6), fromPoints({0x1F48F}));
    EXPECT_EQ(stringWithUTF32Character(0xA03B7),
              fromPoints({0x1F469, 0x200D, 0x2764, 0xFE0F, 0x200D, 0x1F48B, 0x200D, 0x1F468}));
    EXPECT_EQ(stringWithUTF32Character(0xA03C8),
              fromPoints({0x1F468, 0x200D, 0x1F468, 0x200D, 0x1F467, 0x200D, 0x1F467}));
    EXPECT_EQ(stringWithUTF32Character(0xA03DE), fromPoints({0x1F3F4, 0x200D, 0x2620, 0xFE0F}));

    for (char32_t outside : {0xA02A4u, 0xA03DFu, 0xA100Cu, 0xBFFFFu}) {
        EXPECT_FALSE(isVirtualCharacter(outside)) << std::hex << unsigned(outside);
    }
    for (char32_t inside :
         {0xA0000u, 0xA02A3u, 0xA0300u, 0xA03DEu, 0xA1000u, 0xA100Bu, 0xB0000u, 0xBFFFEu}) {
        EXPECT_TRUE(isVirtualCharacter(inside)) << std::hex << unsigned(inside);
    }
    EXPECT_TRUE(utf32CharactersForVirtualCharacter(0xB0000).isEmpty());

    defineLigatures({QStringLiteral("ffi")});
    EXPECT_EQ(stringWithUTF32Character(0xB0000), QStringLiteral("ffi"));
    // Beyond the list: an ordinary supplementary code point.
    EXPECT_EQ(stringWithUTF32Character(0xB0001), fromPoints({0xB0001}));
    defineLigatures({});
}

TEST(StringCharacters, SkinColours) {
    const QString thumbs = fromPoints({0x1F44D});
    const QString medium = emojiStringWithSkinColor(thumbs, 4);
    EXPECT_EQ(medium, fromPoints({0x1F44D, 0x1F3FD}));
    EXPECT_EQ(emojiStringWithSkinColor(medium, 0), thumbs);
    EXPECT_EQ(emojiStringWithSkinColor(fromPoints({0x1F44D, 0x1F3FB}), 2),
              fromPoints({0x1F44D, 0x1F3FB}));
    EXPECT_EQ(emojiStringWithSkinColor(fromPoints({0x1F44D, 0x1F3FB}), 6),
              fromPoints({0x1F44D, 0x1F3FF}));
    // The variation selector before a joiner gives way to the modifier.
    EXPECT_EQ(emojiStringWithSkinColor(fromPoints({0x1F3CC, 0xFE0F, 0x200D, 0x2642, 0xFE0F}), 1),
              fromPoints({0x1F3CC, 0x1F3FB, 0x200D, 0x2642, 0xFE0F}));
    EXPECT_EQ(emojiStringWithSkinColor(QString(), 3), QString());
}

TEST(StringCharacters, TrimmingLinesAndSplitting) {
    EXPECT_EQ(stringByTrimmingWhitespace(QString::fromUtf16(u" \t\u00A0 ")), QString());
    EXPECT_EQ(stringByTrimmingWhitespace(QStringLiteral(" x\n")), QStringLiteral("x"));
    EXPECT_EQ(asSingleLine(QString::fromUtf16(u" a\tb\u200Dc\n")), QStringLiteral("a b c"));

    EXPECT_EQ(arrayOfLines(QStringLiteral("a\r\nb\nc")), QStringList({"a", "b\nc"}));
    EXPECT_EQ(arrayOfLines(QStringLiteral("a\nb\rc")), QStringList({"a", "b\rc"}));
    EXPECT_EQ(arrayOfLines(QStringLiteral("a\rb")), QStringList({"a", "b"}));

    EXPECT_EQ(withLineSeparator(QStringLiteral("a\rb\r\nc\nd"), QStringLiteral("\r\n")),
              QStringLiteral("a\r\nb\r\nc\r\nd"));
    EXPECT_EQ(withLineSeparator(QStringLiteral("a\rb\r\nc"), QString()), QStringLiteral("abc"));
    const QString plain = QString::fromLatin1("no breaks");
    EXPECT_EQ(withLineSeparator(plain, QStringLiteral("\n")).constData(), plain.constData());

    struct Split {
        const char* text;
        QStringList pieces;
    };
    const Split splits[] = {{"a,,b", {"a", "", "b"}}, {"a,b,", {"a", "b"}}, {"", {}}, {",", {""}}};
    for (const Split& s : splits) {
        EXPECT_EQ(componentsSeparatedByCharacter(QString::fromLatin1(s.text), QLatin1Char(',')),
                  s.pieces)
            << s.text;
    }
    EXPECT_EQ(repeated(QStringLiteral("ab"), 3), QStringLiteral("ababab"));
}

TEST(StringCharacters, LegacyForms) {
    EXPECT_EQ(stringWithOSType(0x54455854), QStringLiteral("TEXT"));
    EXPECT_EQ(stringWithMacRomanCString("caf\x8E"), QString::fromUtf16(u"caf\u00E9"));
    EXPECT_EQ(stringWithQuotedLiteral(QStringLiteral("@\"a\\tb\\\\n\\\"\"")),
              QStringLiteral("a\tb\n\""));
    EXPECT_EQ(stringWithQuotedLiteral(QStringLiteral("@\"")), QString());
}

TEST(StringNumbers, TruthValuesAndNumbers) {
    for (const char* yes : {"yes", "True", "1x", "2", "  7"}) {
        EXPECT_TRUE(booleanValue(QString::fromLatin1(yes))) << yes;
    }
    for (const char* no : {"no", "0", "", "x1", "false"}) {
        EXPECT_FALSE(booleanValue(QString::fromLatin1(no))) << no;
    }
    struct Float {
        const char* text;
        float value;
    };
    for (const Float& f : {Float{"3,5", 3.5f}, Float{"1,234.5", 1234.5f}, Float{"1.234,5", 1234.5f},
                           Float{"abc", 0.0f}, Float{" -2.25x", -2.25f}}) {
        EXPECT_FLOAT_EQ(smartFloatValue(QString::fromLatin1(f.text)), f.value) << f.text;
    }
    EXPECT_EQ(numericValue(QStringLiteral("0x1F")), 31);
    EXPECT_EQ(numericValue(QStringLiteral("017")), 15);
    EXPECT_EQ(numericValue(QStringLiteral("12abc")), 12);
    EXPECT_EQ(numericValue(QStringLiteral("abc")), 0);
    EXPECT_TRUE(isIntegerNumber(QStringLiteral("0123")));
    EXPECT_FALSE(isIntegerNumber(QStringLiteral("-1")));
    EXPECT_FALSE(isIntegerNumber(QString()));
    EXPECT_EQ(unsingedIntegerValue(QStringLiteral("-1")),
              std::numeric_limits<std::uint64_t>::max());

    EXPECT_LT(numericCompare(QStringLiteral("a2"), QStringLiteral("a10")), 0);
    EXPECT_GT(numericCompare(QStringLiteral("B"), QStringLiteral("a")), -2);
    EXPECT_EQ(caseInsensitiveNumericCompare(QStringLiteral("File10"), QStringLiteral("file10")), 0);
    EXPECT_LT(casdInsensitiveNumericCompare(QStringLiteral("file9"), QStringLiteral("FILE10")), 0);
}

TEST(StringPatterns, WildcardsRegexAndEscapes) {
    struct Wild {
        const char* text;
        const char* pattern;
        bool matches;
    };
    const Wild cases[] = {
        {"abcabc", "a*c", true},  {"abcabc", "*b*", true}, {"abcabc", "abc*abc", true},
        {"abc", "abc*bc", false}, {"abc", "*", true},      {"abc", "**", true},
        {"abc", "abc", true},     {"abc", "ab", false},    {"abc", "*d", false},
    };
    for (const Wild& w : cases) {
        EXPECT_EQ(
            matchesWildcardPattern(QString::fromLatin1(w.text), QString::fromLatin1(w.pattern)),
            w.matches)
            << w.text << " ~ " << w.pattern;
    }

    EXPECT_EQ(stringByReplacingOccurrencesOfRegexPattern(
                  QStringLiteral("12kg 3kg"), QStringLiteral("(\\d+)kg"), QStringLiteral("$1 kg")),
              QStringLiteral("12 kg 3 kg"));
    EXPECT_EQ(stringByReplacingOccurrencesOfRegexPattern(QStringLiteral("x"), QStringLiteral("("),
                                                         QStringLiteral("y")),
              QStringLiteral("x"));

    EXPECT_EQ(stringByEscapingCharacters(QStringLiteral("a\tb\"c"), QStringLiteral("\t\"")),
              QStringLiteral("a\\tb\\\"c"));
    const QString untouched = QString::fromLatin1("abc");
    EXPECT_EQ(stringByEscapingCharacters(untouched, QStringLiteral("x")).constData(),
              untouched.constData());

    EXPECT_EQ(
        stringByExpandingEscapedCharacters(QStringLiteral("a\\nb\\tc\\rd"), QStringLiteral("\n\t")),
        QStringLiteral("a\nb\tc\\rd"));
    EXPECT_EQ(stringByExpandingEscapedCharacters(QStringLiteral("\\\\n"), QStringLiteral("\\n")),
              QStringLiteral("\\n"));

    QString doubled = QStringLiteral("\\\\n");
    EXPECT_FALSE(expandEscapedControlCharactersIncludingBackslash(doubled, false));
    EXPECT_EQ(doubled, QStringLiteral("\\\\n"));
    EXPECT_TRUE(expandEscapedControlCharactersIncludingBackslash(doubled, true));
    EXPECT_EQ(doubled, QStringLiteral("\\n"));
    EXPECT_EQ(stringByExpandingEscapedControlCharacters(QStringLiteral("a\\tb\\x")),
              QStringLiteral("a\tb\\x"));
}

TEST(StringPatterns, DigestsElementsAndPercentEscapes) {
    EXPECT_EQ(MD5String(QString()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(MD5String(QStringLiteral("abc")), QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_EQ(xmlElementForKey(QStringLiteral("<a><b>x</b></a>"), QStringLiteral("b")),
              QStringLiteral("x"));
    EXPECT_FALSE(xmlElementForKey(QStringLiteral("<b>x"), QStringLiteral("b")).has_value());
    EXPECT_EQ(stringWithExpandedPercentEscapes(QStringLiteral("a%20b%C3%A9")),
              QString::fromUtf16(u"a b\u00E9"));
    EXPECT_EQ(stringWithExpandedPercentEscapes(QStringLiteral("100%")), QStringLiteral("100%"));
    EXPECT_EQ(stringWithPercentEscapes(QStringLiteral("http://x.org/a b#frag")),
              QStringLiteral("http://x.org/a%20b#frag"));
    EXPECT_EQ(stringByExpandingHTMLEntities(QStringLiteral("<b>a &amp; b</b>")),
              QStringLiteral("a & b"));
}

TEST(StringEncodings, HtmlCharsetsAndFiles) {
    const QByteArray utf8Page =
        "<html><head><meta charset=utf-8></head><body>caf\xC3\xA9</body></html>";
    EXPECT_TRUE(stringWithHTML(utf8Page).contains(QString::fromUtf16(u"caf\u00E9")));
    const QByteArray quoted =
        "<html><head><meta charset=\"utf-8\"></head><body>caf\xC3\xA9</body></html>";
    EXPECT_TRUE(stringWithHTML(quoted).contains(QString::fromUtf16(u"caf\u00C3\u00A9")));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Bom {
        const char* name;
        QByteArray bytes;
        const char* encoding;
    };
    const Bom boms[] = {
        {"empty", QByteArray(), "default"},
        {"u32be", QByteArray("\x00\x00\xFE\xFFx", 5), "UTF-32BE"},
        {"u32le", QByteArray("\xFF\xFE\x00\x00", 4), "UTF-32LE"},
        {"ffe", QByteArray("\xFF\xFE", 2), "UTF-32LE"},  // the missing bytes count as zero
        {"u8", QByteArray("\xEF\xBB\xBFx"), "UTF-8"},
        {"u16le", QByteArray("\xFF\xFEx\x00", 4), "UTF-16LE"},
        {"u16be", QByteArray("\xFE\xFF\x00x", 4), "UTF-16BE"},
        {"plain", QByteArray("text"), "default"},
    };
    for (const Bom& b : boms) {
        EXPECT_EQ(explicitEncodingOfFile(writeFile(dir, b.name, b.bytes), "default"),
                  QByteArray(b.encoding))
            << b.name;
    }
    EXPECT_EQ(explicitEncodingOfFile(dir.filePath("missing"), "default"), QByteArray("default"));

    EXPECT_EQ(stringWithBestEncodingFromFile(writeFile(dir, "bom8",
                                                       "\xEF\xBB\xBF"
                                                       "caf\xC3\xA9")),
              QString::fromUtf16(u"caf\u00E9"));
    EXPECT_EQ(stringWithBestEncodingFromFile(
                  writeFile(dir, "utf8", "na\xC3\xAFve caf\xC3\xA9 cr\xC3\xA8me")),
              QString::fromUtf16(u"na\u00EFve caf\u00E9 cr\u00E8me"));
    EXPECT_FALSE(stringWithBestEncodingFromFile(dir.filePath("missing")).has_value());

    EXPECT_TRUE(std::isnan(reasonableTextFactor(QString(), "x")));
    EXPECT_DOUBLE_EQ(reasonableTextFactor(QStringLiteral("ab c"), "x"), 1.0);
    EXPECT_DOUBLE_EQ(reasonableTextFactor(QString::fromUtf16(u"a\u0001"), "x"), 0.0);

    const QString log = dir.filePath("append.txt");
    EXPECT_TRUE(appendToFile(QStringLiteral("a"), log, "UTF-8"));
    EXPECT_TRUE(appendToFile(QString::fromUtf16(u"\u00E9"), log, "ISO-8859-1"));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("a\xE9"));
    EXPECT_FALSE(appendToFile(QStringLiteral("a"), dir.filePath("no/such/folder/x"), "UTF-8"));
}
