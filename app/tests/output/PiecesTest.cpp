#include <gtest/gtest.h>

#include "expansion/ExpansionMarks.h"
#include "keystroke/ExpansionPieces.h"

using namespace keystroke;

namespace {

QString separatorWith(const QString& content) {
    return ExpansionMarks::expansionSeparatorWithContent(content);
}

QStringList describe(const PieceList& pieces) {
    QStringList out;
    for (const auto& piece : pieces) {
        if (auto* text = dynamic_cast<StringPiece*>(piece.get()))
            out << "text:" + text->text().string();
        else if (auto* special = dynamic_cast<SpecialPiece*>(piece.get()))
            out << "special:" + special->meaning();
        else
            out << QStringLiteral("image");
    }
    return out;
}

}  // namespace

TEST(ExpansionPieces, CuttingAtSeparatorsKeepsOnlyTheLastCursorMark) {
    const QString mark = ExpansionMarks::cursorMoveUnicodeMark();
    OutputSettings settings;
    PieceList pieces;
    CursorMove move;
    addPiecesOfString(ExpansionText(QStringLiteral("a") + mark + "b" + separatorWith("return") +
                                    "cd" + mark + "e"),
                      pieces, false, false, settings, move);
    EXPECT_EQ(describe(pieces), (QStringList{"text:ab", "special:return", "text:cde"}));
    EXPECT_EQ(move.characterMoves, 1);

    // An unmatched begin mark stays in the text, mark included.
    pieces.clear();
    const QString unmatched = QStringLiteral("x") + ExpansionMarks::expansionSeparatorBeginMark() + "y";
    addPiecesOfString(ExpansionText(unmatched), pieces, false, false, settings, move);
    EXPECT_EQ(describe(pieces), QStringList{"text:" + unmatched});

    // A separator at the end leaves no empty text after it.
    pieces.clear();
    addPiecesOfString(ExpansionText("x" + separatorWith("tab")), pieces, false, false, settings,
                      move);
    EXPECT_EQ(describe(pieces), (QStringList{"text:x", "special:tab"}));
}

TEST(ExpansionPieces, PunctuatedPasteAfterAKeyReplacesASelectedBlank) {
    OutputSettings settings;
    settings.directBeforePlainPaste = true;
    settings.directString = 0;  // the second text is pasted
    PieceList pieces;
    CursorMove move;
    addPiecesOfString(ExpansionText("first" + separatorWith("key#36") + "second, with punctuation"),
                      pieces, false, false, settings, move);
    EXPECT_EQ(describe(pieces),
              (QStringList{"text:first", "special:key#36", "special:delay:0.05", "special:key#49",
                           "special:key#123S", "special:delay:0.05",
                           "text:second, with punctuation"}));
}

TEST(ExpansionPieces, TypingOrPastingATextFollowsTheApplicationsLimits) {
    struct Case {
        const char* what;
        QString text;
        int directString;
        std::optional<QString> directEOL;
        bool directTab;
        QString exceptions;
        std::optional<QString> typed;  // nothing: pasted
    } cases[] = {
        {"150 units", QString(150, u'a'), 200, {}, false, {}, QString(150, u'a')},
        {"250 units", QString(250, u'a'), 200, {}, false, {}, std::nullopt},
        {"limit 0", QStringLiteral("short"), 0, {}, false, {}, std::nullopt},
        {"line break, no eol", QStringLiteral("a\nb"), 200, {}, false, {}, std::nullopt},
        {"line break, CR", QStringLiteral("a\nb"), 200, QStringLiteral("CR"), false, {},
         QStringLiteral("a\rb")},
        {"tab refused", QStringLiteral("a\tb"), 200, {}, false, {}, std::nullopt},
        {"tab allowed", QStringLiteral("a\tb"), 200, {}, true, {}, QStringLiteral("a\tb")},
        {"exception list hit", QStringLiteral("see @home"), 200, {}, false, QStringLiteral("|@|#|"),
         std::nullopt},
        {"exception list miss", QStringLiteral("see home"), 200, {}, false, QStringLiteral("|@|#|"),
         QStringLiteral("see home")},
        {"single exception", QStringLiteral("a|b"), 200, {}, false, QStringLiteral("|x"),
         QStringLiteral("a|b")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutputSettings settings;
        settings.directString = c.directString;
        settings.directEOL = c.directEOL;
        settings.directTab = c.directTab;
        settings.directException = c.exceptions;
        StringPiece piece(ExpansionText(c.text), StringPiece::Form::Plain);
        EXPECT_EQ(piece.needsClipboard(settings), !c.typed.has_value());
        EXPECT_EQ(piece.directString(), c.typed);
    }
    OutputSettings settings;
    settings.directString = 200;
    StringPiece html(ExpansionText(QStringLiteral("<b>x</b>")), StringPiece::Form::Html);
    EXPECT_TRUE(html.needsClipboard(settings));
    StringPiece formatted(ExpansionText(QStringLiteral("x")), StringPiece::Form::Formatted);
    EXPECT_TRUE(formatted.needsClipboard(settings));
    settings.quickExpansion = false;
    StringPiece off(ExpansionText(QStringLiteral("x")), StringPiece::Form::Plain);
    EXPECT_TRUE(off.needsClipboard(settings));
}

TEST(ExpansionPieces, KeyAndDelayMeanings) {
    using K = SpecialPiece::KeyStroke;
    EXPECT_EQ(SpecialPiece::parseKeyMeaning("key#3*123S"), (K{123, 0x200, 3}));
    EXPECT_EQ(SpecialPiece::parseKeyMeaning("key#36"), (K{36, 0, 1}));
    EXPECT_EQ(SpecialPiece::parseKeyMeaning("key#2000*51"), (K{51, 0, 1000}));
    EXPECT_EQ(SpecialPiece::parseKeyMeaning("key#200C"), (K{200, 0, 1}));
    EXPECT_EQ(SpecialPiece::parseKeyMeaning("key#9^S"), (K{9, 0x1200, 1}));
    EXPECT_EQ(SpecialPiece::parseKeyMeaning("return"), (K{36, 0, 1}));
    EXPECT_EQ(SpecialPiece::parseKeyMeaning("something"), std::nullopt);
    EXPECT_DOUBLE_EQ(SpecialPiece::parseDelayMeaning("delay:7"), 5.0);
    EXPECT_DOUBLE_EQ(SpecialPiece::parseDelayMeaning("delay:0.5"), 0.5);
    EXPECT_DOUBLE_EQ(SpecialPiece::parseDelayMeaning("delay:0"), 0.0);
    EXPECT_DOUBLE_EQ(SpecialPiece::parseDelayMeaning("delay:-1"), 0.0);
}

TEST(ExpansionPieces, ClipboardFormsOfTexts) {
    OutputSettings settings;
    AttributedString formatted;
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    formatted.append(QStringLiteral("bold"), bold);
    formatted.append(QStringLiteral(" {x}\nnext é"), QTextCharFormat());
    StringPiece piece(ExpansionText::fromAttributedString(formatted), StringPiece::Form::Formatted);
    const auto contents = piece.clipboardContents(settings, {});
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->immediate.at(ClipboardTypes::plain), QByteArray("bold {x}\nnext \xc3\xa9"));
    const QByteArray rtf = contents->lazy.at(ClipboardTypes::rtf);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
    EXPECT_TRUE(rtf.contains("\\b bold\\b0  \\{x\\}\\par\nnext \\u233?")) << rtf.toStdString();
    EXPECT_TRUE(contents->lazy.contains(ClipboardTypes::html));

    StringPiece html(ExpansionText(QStringLiteral("<p>Hi <i>there</i></p>")), StringPiece::Form::Html);
    const auto htmlContents = html.clipboardContents(settings, {});
    EXPECT_EQ(htmlContents->immediate.at(ClipboardTypes::plain), QByteArray("Hi there"));

    StringPiece lines(ExpansionText(QStringLiteral("two\r\n\n")), StringPiece::Form::Plain);
    EXPECT_EQ(lines.stripTrailingEmptyLines(), 3u);
    EXPECT_EQ(lines.stripTrailingEmptyLines(), 3u);
    EXPECT_EQ(lines.text().string(), QStringLiteral("two"));
}
