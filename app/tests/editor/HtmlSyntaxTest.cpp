#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <QTemporaryDir>
#include <QTest>

#include "foundation/LWDefaults.h"
#include "editor/DrawnFormat.h"
#include "windows/editor/ExpansionTextView.h"
#include "windows/editor/HtmlSyntax.h"
#include "windows/editor/ListController.h"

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

// Line by line, with the state carried over, the colours are those of the
// whole text: what the highlighter draws matches the scan of the text.
TEST(HtmlSyntax, LinesColourLikeTheWholeText) {
    const QStringList texts = {
        "<p\nclass=x>y</p>",   "<div class\n=x>", "a <!-- one\ntwo --> b <i>c</i>",
        "<\nb>x",              "<!-- open\nstill\n",  "</\nb>",
        "<br\n>\n<b>x</b>\nz", "<a\nb\nc d>e",
    };
    for (const QString& text : texts) {
        QString perLine;
        HtmlScanState state = HtmlScanState::Text;
        for (const QString& line : text.split('\n')) {
            QString marks(line.size(), QChar('?'));
            QList<HtmlRange> ranges;
            state = scanHtml(line, state, ranges);
            for (const HtmlRange& r : ranges) {
                for (qsizetype i = r.start; i < r.end; ++i) {
                    marks[i] = QChar("tgnc"[static_cast<int>(r.kind)]);
                }
            }
            perLine += marks + '\n';
        }
        perLine.chop(1);
        QString whole = kinds(text);
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                whole[i] = '\n';
            }
        }
        EXPECT_EQ(perLine, whole) << text.toStdString();
    }
}


TEST(HtmlSyntax, FormatterColoursWithoutEditingTheText) {
    QTextEdit view;
    view.setPlainText("a <b>x</b>");
    HTMLFormatter formatter(&view);
    formatter.applySyntaxColors();
    EXPECT_TRUE(formatter.isColouring());
    EXPECT_TRUE(editor_test::drawnFormat(view.document(), 3).font().bold());  // the "b" of "<b>"
    EXPECT_FALSE(editor_test::drawnFormat(view.document(), 0).font().bold());
    EXPECT_EQ(editor_test::drawnFormat(view.document(), 2).foreground().color(),
              htmlFormat(HtmlKind::Tag, false).foreground().color());
    // The document itself is as it was: nothing to undo, no format stored.
    EXPECT_EQ(view.document()->availableUndoSteps(), 0);
    QTextCursor cursor(view.document());
    cursor.setPosition(4);
    EXPECT_FALSE(cursor.charFormat().font().bold());

    // A comment opened on the first line colours the next as it is typed.
    view.setPlainText("<!-- note\nmore");
    EXPECT_EQ(editor_test::drawnFormat(view.document(), 11).foreground().color(),
              htmlFormat(HtmlKind::Comment, false).foreground().color());
    QTextCursor edit(view.document());
    edit.setPosition(3);
    edit.insertText(" ");  // "<!- - note": no comment any more
    EXPECT_NE(editor_test::drawnFormat(view.document(), 12).foreground().color(),
              htmlFormat(HtmlKind::Comment, false).foreground().color());

    formatter.formatFromToAs(0, 1, 7);  // unknown kind: ignored
    formatter.removeSyntaxColors();
    EXPECT_FALSE(formatter.isColouring());
    EXPECT_FALSE(editor_test::drawnFormat(view.document(), 1).font().bold());
}

// In the set editor an HTML rule is coloured as it is typed, and each edit
// is one undo step: undo takes the typing back, never a colouring.
TEST(HtmlSyntax, EditingAnHtmlRuleUndoesTheTyping) {
    QTemporaryDir dir;
    auto set = std::make_shared<AbbreviationSet>();
    set->setUniqueID("H");
    set->setVisibleName("Web");
    set->addAbbreviation(
        Abbreviation::abbreviationWithExpansion("hh", Abbreviation::htmlMark + "a <b>x</b>"));
    set->addAbbreviation(Abbreviation::abbreviationWithExpansion("pp", "a <b>x</b>"));
    SimulatedSetList sets;
    sets.setSets({set}, {});
    LWDefaults defaults(LWDefaults::Options{dir.path(), [] { return QVariantMap{}; }, {}});
    ListController controller(sets, defaults);
    controller.open();
    controller.tables().selectSetAtRowAbbreviationAtRow(0, 0);
    const AbbreviationPtr rule = controller.selectedAbbreviation();
    ASSERT_TRUE(rule);
    ASSERT_TRUE(rule->isHTML());
    QMExpTextView* field = controller.expField();
    EXPECT_EQ(field->toPlainText(), "a <b>x</b>");
    EXPECT_TRUE(editor_test::drawnFormat(field->document(), 3).font().bold());
    EXPECT_EQ(field->document()->availableUndoSteps(), 0);

    field->setFocus();
    field->moveCursor(QTextCursor::End);
    QTest::keyClicks(field, "<i");
    EXPECT_EQ(rule->expansion(), Abbreviation::htmlMark + "a <b>x</b><i");
    EXPECT_TRUE(editor_test::drawnFormat(field->document(), 11).font().bold());  // the new tag's name
    field->undo();
    EXPECT_NE(field->toPlainText(), "a <b>x</b><i");  // not a colouring undone
    while (field->document()->isUndoAvailable()) {
        field->undo();
    }
    EXPECT_EQ(field->toPlainText(), "a <b>x</b>");
    EXPECT_EQ(rule->expansion(), Abbreviation::htmlMark + "a <b>x</b>");

    // A plain rule with the same text is not coloured.
    controller.tables().selectSetAtRowAbbreviationAtRow(0, 1);
    ASSERT_EQ(controller.selectedAbbreviation()->abbreviation(), "pp");
    EXPECT_EQ(field->toPlainText(), "a <b>x</b>");
    EXPECT_FALSE(editor_test::drawnFormat(field->document(), 3).font().bold());
}
