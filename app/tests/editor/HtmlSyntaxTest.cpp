#include <gtest/gtest.h>

#include <QTextEdit>

#include "windows/editor/HtmlSyntax.h"

using namespace editor;

namespace {

// One letter per character: t text, g tag, n name, c comment (the last range
// covering a character wins, as drawing does).
QString kinds(const QString& text) {
    QString marks(text.size(), QChar('?'));
    for (const HtmlRange& r : htmlSyntaxRanges(text)) {
        const char letter = "tgnc"[static_cast<int>(r.kind)];
        for (qsizetype i = r.start; i < r.end; ++i) {
            marks[i] = QChar(letter);
        }
    }
    return marks;
}

}  // namespace

TEST(HtmlSyntax, Examples) {
    struct Case {
        QString text;
        QString kinds;
    };
    const QList<Case> cases = {
        {"a <b>x</b> c", "ttgngtggngtt"},
        {"<p class=x>", "gnggggggggg"},
        {"<div", "gnnn"},
        {"<!-- a <b> -->", "cccccccccccccc"},
        {"x <!-- open", "ttccccccccc"},
        {"plain text", "tttttttttt"},
        {"<br\n>", "gnnng"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kinds(c.text), c.kinds) << c.text.toStdString();
    }
    EXPECT_TRUE(htmlSyntaxRanges("").isEmpty());
}

TEST(HtmlSyntax, FontAndZoomClamps) {
    struct Case {
        double stored;
        double size;
    };
    for (const Case& c : {Case{30, 24}, Case{5, 9}, Case{0, 0}, Case{-3, 0}, Case{12, 12}}) {
        EXPECT_EQ(clampedExpansionFontSize(c.stored), c.size) << c.stored;
    }
    EXPECT_EQ(clampedExpansionZoom(20), 0.5);
    EXPECT_EQ(clampedExpansionZoom(100), 1.0);
    EXPECT_EQ(clampedExpansionZoom(1000), 4.0);
}

TEST(HtmlSyntax, FormatterColoursTheView) {
    QTextEdit view;
    view.setPlainText("a <b>x</b>");
    HTMLFormatter formatter(&view);
    formatter.applySyntaxColors();
    QTextCursor cursor(view.document());
    cursor.setPosition(4);  // after "a <b": inside the name
    EXPECT_TRUE(cursor.charFormat().font().bold());
    cursor.setPosition(1);
    EXPECT_FALSE(cursor.charFormat().font().bold());
    formatter.formatFromToAs(0, 1, 7);  // unknown kind: ignored
}
