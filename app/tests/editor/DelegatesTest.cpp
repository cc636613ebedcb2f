#include <gtest/gtest.h>

#include <QTableView>
#include <QTest>

#include <algorithm>
#include <vector>

#include "model/AbbreviationSet.h"
#include "windows/editor/AbbrTextField.h"
#include "windows/editor/EditorDelegates.h"
#include "windows/editor/EditorTables.h"

using namespace editor;

TEST(EditorDelegates, DisplayFormsOfRuleCells) {
    AbbreviationSet set;
    set.setPrefixString("x");
    AbbreviationPtr plain = Abbreviation::abbreviationWithExpansion("xab", "  a\tb  ");
    AbbreviationPtr commented = Abbreviation::abbreviationWithExpansion("xcd", "text");
    commented->setComment("note");
    set.addAbbreviation(plain);
    set.addAbbreviation(commented);
    RuleTableModel model;
    model.showSet(&set, defaultSortDescriptors());
    DisplayFormDelegate abbreviations(DisplayFormDelegate::Form::Abbreviation,
                                      [] { return AbbreviationContext{"x", "", {}, {}, false}; });
    DisplayFormDelegate expansions(DisplayFormDelegate::Form::Expansion, {});
    const DisplayText abbr = abbreviations.displayFormFor(model.index(0, 0));
    EXPECT_EQ(abbr.text, "xab");
    EXPECT_EQ(abbr.kindsAt(0), (QList<DisplayKind>{DisplayKind::PrefixSuffix}));
    const DisplayText exp = expansions.displayFormFor(model.index(0, 1));
    EXPECT_EQ(exp.text, QString::fromUtf8("a⇥b"));
    EXPECT_TRUE(expansions.displayFormFor(model.index(1, 1)).hasKind(DisplayKind::Comment));
    EXPECT_TRUE(formatForKind(DisplayKind::Strike).fontStrikeOut());
    EXPECT_EQ(formatForKind(DisplayKind::Transparent).foreground().color().alpha(), 0);

    QTableView view;
    view.setModel(&model);
    view.setItemDelegateForColumn(0, &abbreviations);
    view.setItemDelegateForColumn(1, &expansions);
    view.resize(400, 200);
    view.show();
    view.grab();  // draws through the delegates
    view.setItemDelegateForColumn(0, nullptr);
    view.setItemDelegateForColumn(1, nullptr);
    model.showSet(nullptr, {});
}

TEST(AbbrTextField, UndoRedoAndExpansionMarker) {
    AbbrTextField field;
    QStringList edits;
    QObject::connect(&field, &AbbrTextField::abbreviationEdited,
                     [&](const QString& text) { edits.append(text); });
    field.setText("abc");
    field.rememberOriginalString();
    field.show();
    field.setFocus();
    field.end(false);
    QTest::keyClicks(&field, "d");
    EXPECT_EQ(edits.back(), "abcd");
    field.undo();
    EXPECT_EQ(field.text(), "abc");
    EXPECT_EQ(edits.back(), "abc");
    field.redo();
    EXPECT_EQ(field.text(), "abcd");
    EXPECT_EQ(edits.back(), "abcd");
    field.redo();  // nothing more to redo
    EXPECT_EQ(edits.size(), 3);

    field.toggleExpansionMarker();
    EXPECT_EQ(field.text(), QString(AbbrTextField::expansionMarker()) + "abcd");
    field.toggleExpansionMarker();
    EXPECT_EQ(field.text(), "abcd");
    field.setShowsFixedPrefix(true);
    field.toggleExpansionMarker();
    EXPECT_EQ(field.text(), "abcd");

    int searches = 0;
    QObject::connect(&field, &AbbrTextField::enterSearchField, [&] { ++searches; });
    QTest::keyClick(&field, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(searches, 1);
}

// A cell shows what fits its width, however long the rule's text: a text far
// longer than the cell is cut before it is laid out, and still ends in the
// ellipsis, with no half of a character pair before it; a short one shows
// whole.
TEST(EditorDelegates, ALongTextShowsAsMuchAsTheCellHolds) {
    struct Case {
        const char* what;
        QString abbreviation;
        bool cut;
    };
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    const std::vector<Case> cases = {
        {"short", QStringLiteral("brb"), false},
        {"20,000 dots", QString(20'000, u'.'), true},
        {"10,000 emoji", emoji.repeated(10'000), true},
        {"zero-width marks", QStringLiteral("a") + QString(5'000, QChar(0x0301)), true},
    };
    AbbreviationSet set;
    for (const Case& c : cases) {
        set.addAbbreviation(Abbreviation::abbreviationWithExpansion(c.abbreviation, "x"));
    }
    RuleTableModel model;
    model.showSet(&set, {});
    DisplayFormDelegate abbreviations(DisplayFormDelegate::Form::Abbreviation, {});
    QTableView view;
    view.setModel(&model);
    view.setItemDelegateForColumn(0, &abbreviations);
    view.setColumnWidth(0, 120);
    view.resize(400, 200);
    view.show();
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        const auto* rule = static_cast<const Abbreviation*>(index.data(RuleTableModel::RuleRole).value<void*>());
        const auto found = std::ranges::find_if(cases, [&](const Case& c) { return c.abbreviation == rule->abbreviation(); });
        ASSERT_NE(found, cases.end());
        const QString shown = abbreviations.shownText(index, view);
        SCOPED_TRACE(found->what);
        if (!found->cut) {
            EXPECT_EQ(shown, found->abbreviation);
            continue;
        }
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.size();
        EXPECT_LT(shown.size(), 200);
        EXPECT_TRUE(found->abbreviation.startsWith(shown.chopped(1)));
        EXPECT_FALSE(shown.size() >= 2 && shown[shown.size() - 2].isHighSurrogate());
    }
    view.grab();  // draws through the delegate
    view.setItemDelegateForColumn(0, nullptr);
    model.showSet(nullptr, {});
}
