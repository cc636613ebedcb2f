#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTest>

#include "foundation/QMUtilities.h"
#include "windows/editor/EditableRange.h"
#include "windows/editor/PreSuffixTextView.h"

using namespace editor;

TEST(EditableRange, LimitsAndRestriction) {
    const EditableRange r{4, 2, 0};  // ";;ab"
    EXPECT_EQ(r.limits(), (TextRange{2, 2}));
    struct Case {
        TextRange in;
        TextRange out;
    };
    for (const Case& c : {Case{{0, 4}, {2, 2}}, Case{{1, 2}, {2, 1}}, Case{{0, 1}, {2, 0}},
                          Case{{3, 0}, {3, 0}}, Case{{4, 3}, {4, 0}}}) {
        EXPECT_EQ(r.restricted(c.in), c.out) << c.in.location << "," << c.in.length;
    }
    EXPECT_FALSE(r.mayDeleteBackward({2, 0}));
    EXPECT_TRUE(r.mayDeleteBackward({3, 0}));
    EXPECT_TRUE(r.mayDeleteBackward({2, 1}));
    EXPECT_FALSE(r.mayStepLeft({2, 0}));
    EXPECT_FALSE(r.mayStepRight({4, 0}));

    const EditableRange suffixed{5, 2, 1};  // ";;ab!"
    EXPECT_FALSE(suffixed.mayDeleteForward({4, 0}));
    EXPECT_TRUE(suffixed.mayDeleteForward({3, 0}));
    // A suffix longer than the text leaves the range open to the end.
    EXPECT_EQ((EditableRange{2, 0, 5}).limits(), (TextRange{0, 2}));
}

TEST(EditableRange, Normalising) {
    const QString vs = QMUtilities::visibleSpace();
    EXPECT_EQ(normalizedAbbreviationText("a b\tc\r\nd"), "a" + vs + "bcd");
    EXPECT_FALSE(containsForbiddenInAbbreviation("a\tb\n"));
    EXPECT_TRUE(containsForbiddenInAbbreviation(QString("a") + QChar(7)));
}

TEST(PreSuffixTextView, KeepsEditsInsideTheEditablePart) {
    QWidget window;
    PreSuffixTextView field(&window);
    field.setPrefix(";;");
    field.setText(";;ab");
    window.show();
    field.setFocus();
    field.selectAll();
    EXPECT_EQ(field.selectedText(), "ab");

    field.setSelectedRange({2, 0});
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.text(), ";;ab");

    QTest::keyClick(&field, Qt::Key_Home);
    QTest::keyClicks(&field, "x");
    EXPECT_EQ(field.text(), ";;xab");

    field.setSelectedRange({1, 3});
    EXPECT_EQ(field.singleSelection(), (TextRange{2, 2}));

    field.setSelectedRange({5, 0});
    QApplication::clipboard()->setText("a b\nc");
    QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field.text(), ";;xaba" + QMUtilities::visibleSpace() + "bc");
    EXPECT_FALSE(field.insertUserText(QString("q") + QChar(7)));
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(field.text(), ";;xaba" + QMUtilities::visibleSpace() + "bc");

    field.setText("");
    field.setSelectedRange({3, 2});
    EXPECT_EQ(field.singleSelection(), (TextRange{0, 0}));
}
