#include <gtest/gtest.h>

#include <QFont>

#include "foundation/text/AttributedString.h"

namespace {

QTextCharFormat fontFormat(const QString& family = QStringLiteral("Sans")) {
    QTextCharFormat format;
    format.setFontFamilies({family});
    format.setFontPointSize(12);
    return format;
}

QTextCharFormat colourFormat() {
    QTextCharFormat format = fontFormat();
    format.setForeground(Qt::red);
    return format;
}

AttributedString plain(const QString& text) {
    return AttributedString(text, fontFormat());
}

// The text of every stretch that carries a link, with its URL.
QList<QPair<QString, QString>> links(const AttributedString& text) {
    QList<QPair<QString, QString>> result;
    for (const auto& run : text.runs()) {
        if (const auto url = AttributedString::linkOf(run.format)) {
            result.append({text.string().mid(run.range.location, run.range.length), *url});
        }
    }
    return result;
}

QString styled(const AttributedString& text, bool (*has)(const QTextCharFormat&)) {
    QString result;
    for (qsizetype i = 0; i < text.length(); ++i) {
        if (has(text.formatAt(i))) {
            result += text.string()[i];
        }
    }
    return result;
}

bool isBold(const QTextCharFormat& f) {
    return f.fontWeight() == QFont::Bold;
}
bool isItalic(const QTextCharFormat& f) {
    return f.fontItalic();
}

}  // namespace

TEST(AttributedText, CaseChangesKeepRuns) {
    AttributedString text(QStringLiteral("straße "), fontFormat());
    text.append(QStringLiteral("ok"), colourFormat());
    const AttributedString upper = text.uppercaseAttributedString();
    EXPECT_EQ(upper.string(), QStringLiteral("STRASSE OK"));
    ASSERT_EQ(upper.runs().size(), 2);
    EXPECT_EQ(upper.runs()[0].range.length, 8);  // the sharp s grew and kept its run
    EXPECT_EQ(upper.runs()[1].format, colourFormat());
    EXPECT_EQ(text.string(), QStringLiteral("straße ok"));

    EXPECT_EQ(plain(QStringLiteral("ÉCOLE d'été")).capitalizedAttributedString().string(),
              QStringLiteral("École D'Été"));
    EXPECT_EQ(plain(QStringLiteral("hello-world o'neil")).capitalizedAttributedString().string(),
              QStringLiteral("Hello-World O'Neil"));
    EXPECT_EQ(plain(QStringLiteral("MIXED case")).lowercaseAttributedString().string(),
              QStringLiteral("mixed case"));

    AttributedString range = plain(QStringLiteral("a straße b"));
    AttributedString::Range r{2, 6};
    range.convertRangeToUpperCase(r);
    EXPECT_EQ(range.string(), QStringLiteral("a STRASSE b"));
    EXPECT_EQ(r.length, 7);
}

TEST(AttributedText, RepetitionReplacementAndTraits) {
    AttributedString two(QStringLiteral("a"), fontFormat());
    two.append(QStringLiteral("b"), colourFormat());
    const AttributedString five = two.repeated(5);
    EXPECT_EQ(five.string(), QStringLiteral("ababababab"));
    EXPECT_EQ(five.runs().size(), 10);
    EXPECT_EQ(two.repeated(0).length(), 0);
    EXPECT_EQ(two.repeated(1), two);

    AttributedString replaced = plain(QStringLiteral("a-b-c"));
    EXPECT_EQ(replaced.replaceOccurrencesOfStringWithStringOptions(QStringLiteral("-"),
                                                                   QStringLiteral("--")),
              0);
    EXPECT_EQ(replaced.string(), QStringLiteral("a--b--c"));
    AttributedString caseless = plain(QStringLiteral("Ab ab"));
    caseless.replaceOccurrencesOfStringWithStringOptions(QStringLiteral("AB"), QStringLiteral("x"),
                                                         Qt::CaseInsensitive);
    EXPECT_EQ(caseless.string(), QStringLiteral("x x"));

    AttributedString traits(QStringLiteral("abc"), fontFormat());
    traits.append(QStringLiteral("def"), QTextCharFormat());  // no font: left alone
    traits.applyBoldToRange({1, 100});
    EXPECT_EQ(styled(traits, isBold), QStringLiteral("bc"));
    traits.applyItalicToRange({0, 1});
    EXPECT_EQ(styled(traits, isItalic), QStringLiteral("a"));
}

TEST(AttributedText, MarkdownLinks) {
    struct Case {
        const char* text;
        const char* result;
        QList<QPair<QString, QString>> links;
    };
    const Case cases[] = {
        {"<x:a.b>", "x:a.b", {{"x:a.b", "x:a.b"}}},
        {"mail <me@x.org> now", "mail me@x.org now", {{"me@x.org", "mailto:me@x.org"}}},
        {"<x:y>", "<x:y>", {}},
        {"<a b:c.d>", "<a b:c.d>", {}},
        {"<:a.b>", "<:a.b>", {}},
        {"[x](x:a.b)", "x", {{"x", "x:a.b"}}},
        {"see [x][Ref] here\n[ref]: x:a.b\n", "see x here\n", {{"x", "x:a.b"}}},
        {"[x][]\n[x]: http://e.org \"T\"\n", "x\n", {{"x", "http://e.org"}}},
        {"[x][nope] y", "[x][nope] y", {}},
        {"a\n[ref]: x:a.b", "a\n[ref]: x:a.b", {}},  // last line without a break stays text
        {"\\[x](y)", "[x](y)", {}},
        // A "]" not followed by a target leaves the link open.
        {"[a] b](c:d.e)", "a] b", {{"a] b", "c:d.e"}}},
    };
    for (const Case& c : cases) {
        const AttributedString result =
            plain(QString::fromUtf8(c.text)).attributedStringWithMarkdown();
        EXPECT_EQ(result.string(), QString::fromUtf8(c.result)) << c.text;
        EXPECT_EQ(links(result), c.links) << c.text;
    }

    AttributedString withTitle = plain(QStringLiteral("   [Key]: http://x.org 'The title'\nrest"));
    const auto definitions = withTitle.collect_markdown_url_definitions();
    ASSERT_TRUE(definitions.contains(QStringLiteral("key")));
    EXPECT_EQ(definitions[QStringLiteral("key")][QStringLiteral("key")].toString(),
              QStringLiteral("Key"));
    EXPECT_EQ(definitions[QStringLiteral("key")][QStringLiteral("title")].toString(),
              QStringLiteral("The title"));
    EXPECT_EQ(withTitle.string(), QStringLiteral("rest"));
}

TEST(AttributedText, MarkdownEmphasisAndEscapes) {
    struct Case {
        const char* text;
        const char* result;
        const char* bold;
        const char* italic;
    };
    const Case cases[] = {
        {"**bold** and *it*", "bold and it", "bold", "it"},
        {"a * b", "a * b", "", ""},
        {"a ** b", "a ** b", "", ""},
        {"**a", "**a", "", ""},
        {"_a*b_", "a*b", "", "a*b"},
        {"**a *b** c*", "a b c", "a b", "b c"},
        {"__x__ \\*y\\*", "x *y*", "x", ""},
        {"\\\\n", "\\n", "", ""},
        {"a\\.b", "a.b", "", ""},
    };
    for (const Case& c : cases) {
        const AttributedString result =
            plain(QString::fromUtf8(c.text)).attributedStringWithMarkdown();
        EXPECT_EQ(result.string(), QString::fromUtf8(c.result)) << c.text;
        EXPECT_EQ(styled(result, isBold), QString::fromUtf8(c.bold)) << c.text;
        EXPECT_EQ(styled(result, isItalic), QString::fromUtf8(c.italic)) << c.text;
    }
    const AttributedString none = plain(QStringLiteral("nothing to do"));
    EXPECT_EQ(none.attributedStringWithMarkdown(), none);
}

TEST(AttributedText, HtmlAndPictures) {
    AttributedString text(QStringLiteral("a "), fontFormat());
    QTextCharFormat bold = fontFormat();
    bold.setFontWeight(QFont::Bold);
    text.append(QStringLiteral("b"), bold);
    const QString html = text.htmlRepresentation();
    EXPECT_FALSE(html.contains(QLatin1String("<body")));
    EXPECT_FALSE(html.contains(QLatin1String("DOCTYPE")));
    EXPECT_TRUE(html.contains(QLatin1String("font-weight:700"))) << html.toStdString();

    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    const AttributedString picture = AttributedString::attributedStringWithImage(image);
    ASSERT_EQ(picture.length(), 1);
    EXPECT_EQ(picture.string()[0], AttributedString::attachmentCharacter);
    EXPECT_EQ(picture.formatAt(0).property(AttributedString::AttachmentFileName).toString(),
              QStringLiteral("picture.png"));
    QImage back;
    ASSERT_TRUE(back.loadFromData(
        picture.formatAt(0).property(AttributedString::AttachmentData).toByteArray()));
    EXPECT_EQ(back.size(), image.size());
    EXPECT_TRUE(picture.htmlRepresentation().contains(QLatin1String("<img")));
}
