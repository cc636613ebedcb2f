#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include "editor/DrawnFormat.h"
#include "windows/editor/ExpansionTextView.h"
#include "windows/editor/SpellingService.h"

using namespace editor;

TEST(ExpansionTextView, KeyActions) {
    struct Case {
        Qt::KeyboardModifiers modifiers;
        int key;
        QString text;
        ExpansionKeyAction action;
    };
    const QList<Case> cases = {
        {Qt::ControlModifier, Qt::Key_Equal, "=", ExpansionKeyAction::InsertCursorMarker},
        {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Equal, "=", ExpansionKeyAction::PassOn},
        {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_V, "V", ExpansionKeyAction::PasteAsPlainText},
        {Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier, Qt::Key_V, "V",
         ExpansionKeyAction::PasteAsPlainText},
        {Qt::ControlModifier | Qt::ShiftModifier | Qt::MetaModifier, Qt::Key_V, "V",
         ExpansionKeyAction::PassOn},
        {Qt::NoModifier, Qt::Key_A, "a", ExpansionKeyAction::PassOn},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expansionKeyAction(c.modifiers, c.key, c.text), c.action) << c.key;
    }
}

TEST(ExpansionTextView, TypingMarkersQuotesDashesAndPlainPaste) {
    QMExpTextView view;
    view.show();
    QTest::keyClick(&view, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_EQ(view.toPlainText(), "{^}");

    view.clear();
    view.setToggleEnabled(ExpansionToggle::QuoteSubstitution, true);
    view.setToggleEnabled(ExpansionToggle::DashSubstitution, true);
    QTest::keyClicks(&view, "\"hi\" a--b");
    EXPECT_EQ(view.toPlainText(), QString::fromUtf8("“hi” a—b"));

    view.clear();
    auto* mime = new QMimeData;
    mime->setHtml("<b>bold</b>");
    mime->setText("bold");
    QApplication::clipboard()->setMimeData(mime);
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(view.toPlainText(), "bold");
    QTextCursor cursor(view.document());
    cursor.setPosition(2);
    EXPECT_FALSE(cursor.charFormat().font().bold());
}

TEST(ExpansionTextView, UnsupportedTogglesAreRefusedOnce) {
    QMExpTextView view;
    int saves = 0;
    QObject::connect(&view, &QMExpTextView::smartAndSpellingSettingsChanged, [&] { ++saves; });
    view.setToggleEnabled(ExpansionToggle::GrammarChecking, true);
    EXPECT_FALSE(view.toggleEnabled(ExpansionToggle::GrammarChecking));
    EXPECT_FALSE(QMExpTextView::methodIsSupported(toggleOperationName(ExpansionToggle::GrammarChecking)));
    EXPECT_TRUE(QMExpTextView::refusedOperations().contains("setGrammarCheckingEnabled"));
    EXPECT_EQ(saves, 0);
    view.setToggleEnabled(ExpansionToggle::ContinuousSpellChecking, true);
    EXPECT_TRUE(view.toggleEnabled(ExpansionToggle::ContinuousSpellChecking));
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(toggleKeyStem(ExpansionToggle::DashSubstitution), "smartDashes");
}

TEST(ExpansionTextView, SpellCheckingUnderlinesMisspeltWords) {
    const auto service = SpellingService::withDictionary("/usr/share/hunspell", "en_US");
    if (!service->isAvailable()) {
        GTEST_SKIP() << "no en_US dictionary installed (hunspell-en-us)";
    }
    EXPECT_TRUE(service->isCorrect("house"));
    EXPECT_FALSE(service->isCorrect("hosue"));
    EXPECT_TRUE(service->suggestions("hosue").contains("house"));
    QMExpTextView view;
    view.setSpellingService(service.get());
    view.setToggleEnabled(ExpansionToggle::ContinuousSpellChecking, true);
    view.setPlainText("the hosue {qwzx} abc2\nsecnod line\n{marker\nqwzx} thrid");
    // Checked a moment after the edit, not at once.
    EXPECT_TRUE(view.spellingSelections().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(view.spellingSelections().size(), 3, 5000);
    QStringList marked;
    for (const QTextEdit::ExtraSelection& mark : view.spellingSelections()) {
        marked << mark.cursor.selectedText();
    }
    // A marker spanning lines hides its words on the next line too.
    EXPECT_EQ(marked, QStringList({"hosue", "secnod", "thrid"}));
    EXPECT_FALSE(SpellingService::withDictionary("/nonexistent", "xx")->isAvailable());
}

// A burst of typing is checked once, after it, and only the lines it touched;
// the marks of the other lines move with the text.
TEST(ExpansionTextView, SpellCheckingWaitsForTypingAndReadsOnlyEditedLines) {
    const auto service = SpellingService::withDictionary("/usr/share/hunspell", "en_US");
    if (!service->isAvailable()) {
        GTEST_SKIP() << "no en_US dictionary installed (hunspell-en-us)";
    }
    QMExpTextView view;
    view.setSpellingService(service.get());
    view.setPlainText("one hosue\ntwo\nthree secnod");
    view.setToggleEnabled(ExpansionToggle::ContinuousSpellChecking, true);  // checks all at once
    ASSERT_EQ(view.spellingSelections().size(), 2);
    EXPECT_EQ(view.lastSpellingCheckLineCount(), 3);

    view.show();
    view.setFocus();
    QTextCursor cursor(view.document());
    cursor.setPosition(view.document()->findBlockByNumber(1).position());
    view.setTextCursor(cursor);
    QTest::keyClicks(&view, "tpyo ");
    EXPECT_EQ(view.spellingSelections().size(), 2);  // not checked yet
    QTRY_COMPARE_WITH_TIMEOUT(view.spellingSelections().size(), 3, 5000);
    EXPECT_EQ(view.lastSpellingCheckLineCount(), 1);
    QStringList marked;
    for (const QTextEdit::ExtraSelection& mark : view.spellingSelections()) {
        marked << mark.cursor.selectedText();
    }
    EXPECT_EQ(marked, QStringList({"hosue", "tpyo", "secnod"}));

    // Mending the word takes its mark away; switching off takes all.
    cursor = view.textCursor();
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
    cursor.insertText("typo");
    view.checkPendingSpelling();
    EXPECT_EQ(view.spellingSelections().size(), 2);
    view.setToggleEnabled(ExpansionToggle::ContinuousSpellChecking, false);
    EXPECT_TRUE(view.spellingSelections().isEmpty());
}

TEST(ExpansionTextView, InvisiblesAndZoom) {
    EXPECT_EQ(invisibleSymbolFor(' ')->symbol, QChar(0x00B7));
    EXPECT_EQ(invisibleSymbolFor('\t')->symbol, QChar(0x2192));
    EXPECT_EQ(invisibleSymbolFor('\n')->symbol, QChar(0x00B6));
    EXPECT_EQ(invisibleSymbolFor(QChar(0x2028))->symbol, QChar(0x21A9));
    EXPECT_FALSE(invisibleSymbolFor('a'));
    EXPECT_DOUBLE_EQ(invisibleSymbolSize(24, 20), 14);
    EXPECT_DOUBLE_EQ(invisibleSymbolSize(18, 20), 14);
    EXPECT_DOUBLE_EQ(invisibleSymbolSize(18, 100), 18);
    EXPECT_EQ(clampedZoom(0.1), 0.25);
    EXPECT_EQ(clampedZoom(20), 16);
    EXPECT_DOUBLE_EQ(documentWidthForZoom(415, 2), 200);

    QMExpTextView view;
    view.setPlainText("a b\tc\nd");
    view.setShowsInvisibles(true);
    view.resize(300, 200);
    view.show();
    view.grab();  // paints the symbols without faulting
    const double before = view.document()->defaultFont().pointSizeF();
    view.setScaleFactor(2);
    EXPECT_DOUBLE_EQ(view.document()->defaultFont().pointSizeF(), before * 2);
    view.setScaleFactor(100);
    EXPECT_EQ(view.scaleFactor(), 16);
}


TEST(CommentEditor, KeepsTheCommentStyle) {
    CommentEditor editor;
    editor.show();
    QTest::keyClicks(&editor, "note");
    // The style is drawn, not stored: typing leaves only the typing to undo.
    editor.undo();
    EXPECT_EQ(editor.toPlainText(), "");
    QTest::keyClicks(&editor, "note");
    editor.textCursor().insertHtml("<b style='color:red'>X</b>");
    for (int at : {1, 4}) {
        const QTextCharFormat format = editor_test::drawnFormat(editor.document(), at);
        EXPECT_TRUE(format.font().italic()) << at;
        EXPECT_FALSE(format.font().bold()) << at;
        EXPECT_EQ(format.font().pointSizeF(), 12) << at;
        EXPECT_EQ(format.foreground().color(), QColor(Qt::gray)) << at;
    }
}
