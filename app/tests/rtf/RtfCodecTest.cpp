#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QImage>

#include "common/LogCapture.h"
#include "expansion/ExpansionText.h"
#include "foundation/text/RtfCodec.h"
#include "model/Abbreviation.h"

namespace {

QByteArray pngHex(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png.toHex();
}

QTextCharFormat formatAt(const RtfCodec::ReadResult& result, const QString& piece) {
    const qsizetype index = result.text.string().indexOf(piece);
    EXPECT_GE(index, 0) << piece.toStdString();
    return result.text.formatAt(index);
}

struct Document {
    const char* name;
    QByteArray rtf;
    QString text;
};

}  // namespace

// Each document reads to its text, and what the writer makes of it reads back
// to the same characters and formats.
TEST(RtfCodecTest, DocumentsReadAndWriteBack) {
    QImage picture(3, 2, QImage::Format_ARGB32);
    picture.fill(QColor(10, 200, 30));
    const QList<Document> documents = {
        {"styles",
         "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}{\\f1\\froman Times New Roman;}}"
         "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
         "\\f0\\fs24 Plain {\\b bold} {\\i italic} {\\ul under}\\ul0  {\\strike gone} {\\f1\\fs36 big}\\par\n"
         "{\\cf1 red}{\\cb2 onblue}}",
         QStringLiteral("Plain bold italic under gone big\nredonblue")},
        {"unicode escapes",
         "{\\rtf1\\ansi\\uc1 caf\\u233? \\u-10179?\\u-8704? {\\uc2\\u8364\\'80\\'80}\\u8212\\'97end}",
         QStringLiteral("caf\u00E9 \U0001F600 \u20AC\u2014end")},
        {"code pages",
         "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset204 Arial Cyr;}}"
         "\\'80 \\'e9 {\\f1 \\'cf\\'f0\\'e8}}",
         QStringLiteral("\u20AC \u00E9 \u041F\u0440\u0438")},
        {"nested and skipped groups",
         "{\\rtf1{\\*\\generator Writer 1.0;}{\\info{\\title Secret}{\\author Me}}"
         "{\\stylesheet{\\s0 Normal;}}a{b{\\b c{\\i d}}}e{\\*\\unknowndest zzz}{\\field{\\*\\fldinst "
         "HYPERLINK x}{\\fldrslt f}}\\tab g\\line h\\~i\\emdash}",
         QStringLiteral("abcdef\tg\nh\u00A0i\u2014")},
        {"escaped characters", "{\\rtf1 a\\{b\\}c\\\\d\n\r e}", QStringLiteral("a{b}c\\d e")},
        {"embedded PNG",
         "{\\rtf1 before{\\*\\shppict{\\pict\\pngblip\\picw3\\pich2 " + pngHex(picture) +
             "}}{\\nonshppict{\\pict\\wmetafile8 0102}}after}",
         QStringLiteral("before\uFFFCafter")},
    };
    for (const Document& document : documents) {
        SCOPED_TRACE(document.name);
        const RtfCodec::ReadResult read = RtfCodec::read(document.rtf);
        EXPECT_TRUE(read.ok()) << read.failureReason.toStdString();
        EXPECT_EQ(read.text.string(), document.text);
        const QByteArray written = RtfCodec::write(read.text);
        EXPECT_TRUE(RtfCodec::looksLikeRtf(written));
        for (char c : written) {
            ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "the writer puts out ASCII only";
        }
        const RtfCodec::ReadResult again = RtfCodec::read(written);
        EXPECT_TRUE(again.ok()) << again.failureReason.toStdString();
        EXPECT_EQ(again.text.string(), read.text.string());
        const auto firstRuns = read.text.runs();
        const auto secondRuns = again.text.runs();
        ASSERT_EQ(firstRuns.size(), secondRuns.size());
        for (qsizetype i = 0; i < firstRuns.size(); ++i) {
            EXPECT_EQ(firstRuns[i].range.location, secondRuns[i].range.location);
            const QTextCharFormat& a = firstRuns[i].format;
            const QTextCharFormat& b = secondRuns[i].format;
            EXPECT_EQ(a.fontWeight(), b.fontWeight());
            EXPECT_EQ(a.fontItalic(), b.fontItalic());
            EXPECT_EQ(a.fontUnderline(), b.fontUnderline());
            EXPECT_EQ(a.fontStrikeOut(), b.fontStrikeOut());
            EXPECT_EQ(a.fontPointSize(), b.fontPointSize());
            EXPECT_EQ(a.fontFamilies(), b.fontFamilies());
            EXPECT_EQ(a.foreground(), b.foreground());
            EXPECT_EQ(a.background(), b.background());
            EXPECT_EQ(a.property(AttributedString::AttachmentData),
                      b.property(AttributedString::AttachmentData));
        }
    }
}

TEST(RtfCodecTest, FormatsLandOnTheirCharacters) {
    const RtfCodec::ReadResult read = RtfCodec::read(
        "{\\rtf1\\ansi{\\fonttbl{\\f0 Helvetica;}{\\f1 Times New Roman;}}"
        "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
        "\\f0\\fs24 Plain {\\b bold} {\\i italic} {\\ul under} {\\f1\\fs36 big} {\\cf1 red}{\\cb2 blue}"
        "{\\b\\i both\\b0  italic only}\\plain  reset}");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(formatAt(read, "Plain").fontFamilies().toStringList(), QStringList{"Helvetica"});
    EXPECT_EQ(formatAt(read, "Plain").fontPointSize(), 12.0);
    EXPECT_FALSE(formatAt(read, "Plain").hasProperty(QTextFormat::FontWeight));
    EXPECT_EQ(formatAt(read, "bold").fontWeight(), QFont::Bold);
    EXPECT_TRUE(formatAt(read, "italic").fontItalic());
    EXPECT_TRUE(formatAt(read, "under").fontUnderline());
    EXPECT_EQ(formatAt(read, "big").fontFamilies().toStringList(), QStringList{"Times New Roman"});
    EXPECT_EQ(formatAt(read, "big").fontPointSize(), 18.0);
    EXPECT_EQ(formatAt(read, "red").foreground().color(), QColor(255, 0, 0));
    EXPECT_EQ(formatAt(read, "blue").background().color(), QColor(0, 0, 255));
    EXPECT_EQ(formatAt(read, "both").fontWeight(), QFont::Bold);
    EXPECT_TRUE(formatAt(read, "both").fontItalic());
    EXPECT_EQ(formatAt(read, "italic only").fontWeight(), QFont::Normal);
    EXPECT_TRUE(formatAt(read, "italic only").fontItalic());
    EXPECT_FALSE(formatAt(read, "reset").hasProperty(QTextFormat::FontItalic));
}

// Text the application formatted itself comes back with the same formats.
TEST(RtfCodecTest, WrittenTextReadsBackEqual) {
    AttributedString text;
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    bold.setFontFamilies({QStringLiteral("DejaVu Sans")});
    bold.setFontPointSize(13.5);
    QTextCharFormat coloured;
    coloured.setForeground(QColor(1, 2, 3));
    coloured.setBackground(QColor(250, 240, 230));
    coloured.setFontUnderline(true);
    text.append(QStringLiteral("plain {braces} \\ "), QTextCharFormat());
    text.append(QStringLiteral("Gr\u00FC\u00DFe \U0001F44B\n"), bold);
    text.append(QStringLiteral("\tfarbig"), coloured);
    const RtfCodec::ReadResult read = RtfCodec::read(RtfCodec::write(text));
    ASSERT_TRUE(read.ok()) << read.failureReason.toStdString();
    EXPECT_EQ(read.text.string(), text.string());
    // Formats compare by their properties (QTextFormat's own == depends on
    // the order in which they were set).
    for (qsizetype i = 0; i < text.length(); ++i) {
        EXPECT_EQ(read.text.formatAt(i).properties(), text.formatAt(i).properties()) << i;
    }

    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    AttributedString withPicture(QStringLiteral("x"));
    withPicture.append(AttributedString::attributedStringWithImage(picture));
    const RtfCodec::ReadResult pictureRead = RtfCodec::read(RtfCodec::write(withPicture));
    ASSERT_TRUE(pictureRead.ok());
    ASSERT_EQ(pictureRead.text.string(), QStringLiteral("x\uFFFC"));
    const QImage back =
        pictureRead.text.formatAt(1).property(AttributedString::AttachmentImage).value<QImage>();
    EXPECT_EQ(back.size(), QSize(4, 4));
    EXPECT_EQ(back.pixelColor(1, 1), QColor(Qt::red));
}

// The reader sets a format's properties in another order than the editor
// and the writer do; texts and runs compare by the properties they hold, so
// a text read back from what was stored is not taken for a changed one.
TEST(RtfCodecTest, TextReadBackFromItsStoredFormComparesEqual) {
    const RtfCodec::ReadResult first = RtfCodec::read("{\\rtf\\b\\fs4e}");
    ASSERT_TRUE(first.ok()) << first.failureReason.toStdString();
    const RtfCodec::ReadResult second = RtfCodec::read(RtfCodec::write(first.text));
    ASSERT_TRUE(second.ok()) << second.failureReason.toStdString();
    EXPECT_TRUE(second.text == first.text);
    EXPECT_EQ(second.text.runs().size(), 1);

    const auto boldThenSize = [](qreal size) {
        QTextCharFormat format;
        format.setFontWeight(QFont::Bold);
        format.setFontPointSize(size);
        return format;
    };
    QTextCharFormat sizeThenBold;
    sizeThenBold.setFontPointSize(2);
    sizeThenBold.setFontWeight(QFont::Bold);
    const struct {
        const char* name;
        QTextCharFormat other;
        bool same;
    } cases[] = {
        {"same properties set in another order", sizeThenBold, true},
        {"another size", boldThenSize(3), false},
        {"one property fewer", [] { QTextCharFormat f; f.setFontPointSize(2); return f; }(), false},
    };
    for (const auto& c : cases) {
        AttributedString a(QStringLiteral("ab"), boldThenSize(2));
        AttributedString b(QStringLiteral("a"), boldThenSize(2));
        b.append(QStringLiteral("b"), c.other);
        EXPECT_EQ(AttributedString::sameFormat(boldThenSize(2), c.other), c.same) << c.name;
        EXPECT_EQ(a == b, c.same) << c.name;
        EXPECT_EQ(b.runs().size(), c.same ? 1 : 2) << c.name;
        EXPECT_EQ(ExpansionText::fromAttributedString(a) == ExpansionText::fromAttributedString(b), c.same)
            << c.name;
    }

    // Setting a rule's formatted text to what it reads back as changes nothing.
    Abbreviation rule;
    rule.setFormattedExpansionWithSavingBlob(first.text, false);
    rule.setMustSave(false);
    rule.setFormattedExpansionWithSavingBlob(second.text, false);
    EXPECT_FALSE(rule.isMustSaveSet());
}

// Damaged documents give their characters as plain text and a logged reason;
// none of them crashes or throws.
TEST(RtfCodecTest, DamagedDocumentsGivePlainTextAndAReason) {
    struct Case {
        const char* name;
        QByteArray rtf;
        QString text;
        QString reasonPart;
    };
    const QList<Case> cases = {
        {"not RTF", "just some words", QStringLiteral("just some words"), QStringLiteral("not an RTF")},
        {"empty", "", QString(), QStringLiteral("not an RTF")},
        {"cut off", "{\\rtf1 abc{\\b def", QStringLiteral("abcdef"), QStringLiteral("open group")},
        {"cut in escape", "{\\rtf1 abc\\'", QStringLiteral("abc"), QStringLiteral("escape")},
        {"cut in control word", "{\\rtf1 abc\\", QStringLiteral("abc"), QStringLiteral("control word")},
        {"too deep", "{\\rtf1 x" + QByteArray(5000, '{') + "y" + QByteArray(5000, '}') + "}",
         QStringLiteral("x"), QStringLiteral("nested deeper")},
        {"binary past the end", "{\\rtf1 a{\\pict\\bin99999 xx}}", QStringLiteral("a"),
         QStringLiteral("binary data")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app_test::LogCapture log(Logger::Warning);
        const RtfCodec::ReadResult read = RtfCodec::read(c.rtf);
        EXPECT_FALSE(read.ok());
        EXPECT_TRUE(read.failureReason.contains(c.reasonPart)) << read.failureReason.toStdString();
        EXPECT_EQ(read.text.string(), c.text);
        for (const auto& run : read.text.runs()) {
            EXPECT_TRUE(run.format.properties().isEmpty()) << "plain text only";
        }
        EXPECT_TRUE(log.contains(QStringLiteral("read as plain text")));
        if (c.text.size() > 3) {
            EXPECT_FALSE(log.contains(c.text)) << "the log never shows the text";
        }
    }
    // A picture whose data is not a picture is left out; the rest reads.
    const RtfCodec::ReadResult badPicture =
        RtfCodec::read("{\\rtf1 a{\\pict\\pngblip 00zz11}b}");
    EXPECT_TRUE(badPicture.ok());
    EXPECT_EQ(badPicture.text.string(), QStringLiteral("ab"));
}
