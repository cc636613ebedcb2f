#include <gtest/gtest.h>

#include "windows/editor/editing/MarkerInfoTitles.h"

#include <QTest>
#include <QTextBlock>

#include "windows/editor/ExpansionTextView.h"
#include "windows/editor/editing/ExpansionEditing.h"

using namespace editor;
using namespace editor::editing;

namespace {

struct View {
    QWidget parent;
    QMExpTextView* view = new QMExpTextView(&parent);
    ExpansionEditing editing{*view};
    QString text() const { return expansionPlainText(*view->document()); }
    void setText(const QString& text, int caret) {
        view->setPlainText(text);
        QTextCursor cursor = view->textCursor();
        cursor.setPosition(caret);
        view->setTextCursor(cursor);
    }
};

}  // namespace

TEST(ExpansionEditing, AltAndShiftReturnMakeTheirLineBreaksUndoably) {
    View v;
    v.setText("ab", 1);
    QTest::keyClick(v.view, Qt::Key_Return, Qt::AltModifier);
    EXPECT_EQ(v.text(), QString("a") + nonExpandingLineBreakMark + "\nb");
    v.view->undo();
    EXPECT_EQ(v.text(), "ab");
    v.setText("ab", 1);
    QTest::keyClick(v.view, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(v.text(), QString("a") + lineSeparator + "b");
    // Not after a line break, or with text selected: nothing.
    v.setText("ab", 1);
    EXPECT_FALSE(makeLineBreakNonExpanding(*v.view));
    v.setText("a\nb", 2);
    QTextCursor cursor = v.view->textCursor();
    cursor.setPosition(0);
    cursor.setPosition(2, QTextCursor::KeepAnchor);
    v.view->setTextCursor(cursor);
    EXPECT_FALSE(replaceLineBreakWithLineSeparator(*v.view));
}

TEST(ExpansionEditing, TheMarkerAtTheCaretIsHighlighted) {
    View v;
    int asked = 0;
    v.editing.setMarkerInfo([&](const QString& marker) -> std::optional<QString> {
        ++asked;
        if (marker == "{date}") {
            return QStringLiteral("{time zone}:Time");
        }
        return std::nullopt;
    });
    v.setText("x {date} {a{b}c}", 4);
    QList<QTextEdit::ExtraSelection> shown = v.view->extraSelections();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.front().cursor.selectedText(), "{date}");
    EXPECT_NEAR(shown.front().format.background().color().alphaF(), 0.3, 0.01);
    EXPECT_TRUE(v.editing.typeOfSelectedMarker().has_value());
    EXPECT_FALSE(v.editing.markerInfoField()->isHidden());
    EXPECT_EQ(v.editing.markerInfoField()->text(), "Time Zone");
    // Inside the inner marker of a nested pair: the inner one.
    QTextCursor cursor = v.view->textCursor();
    cursor.setPosition(13);
    v.view->setTextCursor(cursor);
    shown = v.view->extraSelections();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.front().cursor.selectedText(), "{b}");
    EXPECT_TRUE(v.editing.markerInfoField()->isHidden()) << "no info: the line stays hidden";
    cursor.setPosition(0);
    v.view->setTextCursor(cursor);
    EXPECT_TRUE(v.view->extraSelections().isEmpty());
    // Caret moves do not scan the text again.
    const QList<MarkerRange>* before = &v.editing.markerRanges();
    const QList<MarkerRange> ranges = *before;
    cursor.setPosition(5);
    v.view->setTextCursor(cursor);
    EXPECT_EQ(v.editing.markerRanges(), ranges);
}

TEST(ExpansionEditing, InsertingMarkers) {
    View v;
    v.setText("ab", 1);
    v.editing.insertMarker("{^}");
    v.editing.insertMarker("{^}");
    EXPECT_EQ(v.text().count("{^}"), 1);
    v.setText("", 0);
    v.editing.insertMarker("{date:[format]}");
    EXPECT_EQ(v.text(), "{date:format}");
    EXPECT_EQ(v.view->textCursor().selectedText(), "format");
}

TEST(ExpansionEditing, AnAssistantsCursorMarkerReplacesTheOldOneUndoably) {
    View v;
    v.setText("{^}abc{x}", 0);
    v.editing.replaceMarkerAtRange({6, 3}, "{^}");
    EXPECT_EQ(v.text(), "abc{^}");
    EXPECT_EQ(v.view->textCursor().selectionStart(), 3);
    EXPECT_EQ(v.view->textCursor().selectedText(), "{^}");
    v.view->undo();
    EXPECT_EQ(v.text(), "{^}abc{x}");
    v.view->setReadOnly(true);
    v.editing.replaceMarkerAtRange({6, 3}, "{time}");
    EXPECT_EQ(v.text(), "{^}abc{x}") << "a read-only editor drops the result";
}

TEST(ExpansionEditing, MarkerKindsReadAsNames) {
    const struct {
        const char* key;
        const char* title;
    } cases[] = {
        {"KEY", "Key"},           {"INPUT", "Input Field"},   {"TIME ZONE", "Time Zone"},
        {"DAYWEEK", "Day of Week"}, {"AMPM", "AM/PM"},        {"VAR=INPUT", "Variable from Input Field"},
        {"SCRIPT", "Script"},     {"UNKNOWN", "UNKNOWN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(editor::editing::markerInfoTitle(c.key), c.title) << c.key;
    }
}
