#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>

#include "foundation/LWDefaults.h"
#include "foundation/text/StringExtensions.h"
#include "foundation/ui/DynamicColor.h"
#include "model/RefusedExpansions.h"
#include "model/RuleModelTestSupport.h"
#include "model/setlist/SetExpansionCounts.h"
#include "windows/editor/EditorTables.h"
#include "windows/editor/SetEditorTables.h"

using namespace editor;

TEST(EditorTableRules, SetRowResolution) {
    // header, A, B, header, R
    const QList<bool> headers = {true, false, false, true, false};
    struct Case {
        int row;
        int result;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{3, 4}, Case{9, 4}, Case{-1, -1}}) {
        EXPECT_EQ(resolvedSetRow(headers, c.row), c.result) << c.row;
    }
    EXPECT_EQ(resolvedSetRow({true, false, true}, 2), 1);  // back to the last set row
    EXPECT_EQ(resolvedSetRow({true, true}, 0), -1);        // only headers
    EXPECT_EQ(resolvedSetRow({}, 0), -1);
}

TEST(EditorTableRules, SplitLimitsAndFirstVisibleRow) {
    struct Case {
        double proposed;
        double width;
        SplitLimits limits;
        double result;
    };
    const QList<Case> cases = {
        {200, 1000, detailSplitLimits, 350},  // below the minimum
        {500, 1000, detailSplitLimits, 500},
        {700, 1000, detailSplitLimits, 549},  // 1000 - 1 - 450
        {300, 500, detailSplitLimits, 350},   // the minimum wins over a smaller maximum
        {50, 600, listSplitLimits, 100},
        {400, 600, listSplitLimits, 319},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(constrainedSplitPosition(c.proposed, c.width, 1, c.limits.minimum,
                                           c.limits.reserve),
                  c.result)
            << c.proposed;
    }
    EXPECT_EQ(indexOfFirstVisibleRow(0, 0, 20), 0);
    EXPECT_EQ(indexOfFirstVisibleRow(0, 9, 20), 0);
    EXPECT_EQ(indexOfFirstVisibleRow(0, 10, 20), 1);
    EXPECT_EQ(indexOfFirstVisibleRow(20, 40, 20), 3);
    EXPECT_TRUE(isTruncated(101, 100));
    EXPECT_FALSE(isTruncated(100, 100));
}

TEST(EditorTableRules, SortDescriptorsAndOrder) {
    const QList<SortDescriptor> two = {{"abbreviation", true}, {"useCountNumber", false}};
    EXPECT_EQ(sortDescriptorsFromText(sortDescriptorsText(two)), two);
    for (const QString bad : {"", "abbreviation", "abbreviation up", "nonsense asc", "x;y"}) {
        EXPECT_FALSE(sortDescriptorsFromText(bad)) << bad.toStdString();
    }
    QList<AbbreviationPtr> rules;
    for (const char* a : {"b10", "B2", "a", "b1", "A"}) {
        rules.append(Abbreviation::abbreviationWithExpansion(a, "x"));
    }
    sortRulesByDescriptors(rules, {{"abbreviation", true}});
    QStringList order;
    for (const AbbreviationPtr& r : rules) {
        order.append(r->abbreviation());
    }
    EXPECT_EQ(order, (QStringList{"a", "A", "b1", "B2", "b10"}));  // stable for equal keys
    sortRulesByDescriptors(rules, {{"abbreviation", false}});
    EXPECT_EQ(rules.front()->abbreviation(), "b10");
}

namespace {

AbbreviationSetPtr fixtureSet(const QString& id, const QString& name, const QStringList& abbrs,
                              bool regex = false) {
    auto set = std::make_shared<AbbreviationSet>();
    set->setUniqueID(id);
    set->setVisibleName(name);
    if (regex) {
        set->setRegExSet(true);
    }
    for (const QString& a : abbrs) {
        set->addAbbreviation(Abbreviation::abbreviationWithExpansion(a, "expansion of " + a));
    }
    return set;
}

class TablesFixture : public ::testing::Test {
  protected:
    TablesFixture() {
        QStringList many;
        for (int i = 0; i < 60; ++i) {
            many.append(QString("r%1").arg(i));
        }
        sets.setSets({fixtureSet("A", "Alpha", {"b10", "b2", "a"}),
                      fixtureSet("B", "Beta with a rather long name that will not fit", many)},
                     {fixtureSet("R", "Patterns", {"z+", "a+"}, true)});
    }
    std::unique_ptr<LWDefaults> profile() {
        return std::make_unique<LWDefaults>(
            LWDefaults::Options{dir.path(), [] { return QVariantMap{}; }, {}});
    }
    QStringList shownRules(SetEditorTables& tables) {
        QStringList shown;
        for (int r = 0; r < tables.ruleModel().rowCount(); ++r) {
            shown.append(tables.ruleModel().ruleAtRow(r)->abbreviation());
        }
        return shown;
    }

    QTemporaryDir dir;
    SimulatedSetList sets;
};

}  // namespace

TEST_F(TablesFixture, HeaderRowsAndSelection) {
    auto defaults = profile();
    QWidget window;
    SetEditorTables tables(sets, *defaults, &window);
    // Rows: header, Alpha, Beta, header, Patterns.
    EXPECT_EQ(tables.setModel().rowCount(), 5);
    EXPECT_FALSE(tables.setModel().flags(tables.setModel().index(0, 1)) & Qt::ItemIsSelectable);
    EXPECT_FALSE(tables.setModel().flags(tables.setModel().index(3, 1)) & Qt::ItemIsEditable);
    EXPECT_TRUE(tables.setModel().flags(tables.setModel().index(1, 1)) & Qt::ItemIsSelectable);
    EXPECT_EQ(tables.setModel().data(tables.setModel().index(3, 1), Qt::DisplayRole).toString(),
              "REGULAR EXPRESSIONS");

    tables.selectSet(0);
    EXPECT_EQ(tables.rowOfSelectedSet(), 1);
    EXPECT_EQ(defaults->stringForKey("Selected Set"), "A");
    EXPECT_EQ(shownRules(tables), (QStringList{"a", "b2", "b10"}));

    tables.selectSet(99);
    EXPECT_EQ(tables.selectedSet()->visibleName(), "Patterns");
    EXPECT_EQ(shownRules(tables), (QStringList{"z+", "a+"}));  // rank order kept

    tables.selectSet(-1);
    EXPECT_EQ(tables.selectedSet(), nullptr);
    EXPECT_EQ(defaults->stringForKey("Selected Set"), "");
    EXPECT_FALSE(tables.abbreviationTableView()->isEnabled());

    // Clicking a header row selects nothing.
    tables.selectSet(1);
    QTableView* setTable = tables.setTableView();
    window.resize(900, 600);
    window.show();
    QTest::mouseClick(setTable->viewport(), Qt::LeftButton, {},
                      setTable->visualRect(tables.setModel().index(0, 1)).center());
    EXPECT_EQ(tables.rowOfSelectedSet(), 1);

    // Out-of-range rows never fault.
    EXPECT_EQ(tables.setModel().setAtRow(-3), nullptr);
    EXPECT_EQ(tables.ruleModel().ruleAtRow(1000), nullptr);
    EXPECT_EQ(tables.ruleModel().data(tables.ruleModel().index(1000, 0), Qt::DisplayRole), "");
    EXPECT_EQ(tables.toolTipForRuleCell(1000, 0, true), "");
}

// The set list loaded anew, as after another program's change: told while
// the old set objects still exist, the tables show the new ones with the same
// set and rule selected; then the old ones are freed, and nothing of them is
// read while the tables paint and answer (the sanitizer of the test build
// would report it).
TEST_F(TablesFixture, ReloadedSetListLetsTheOldSetsGo) {
    QList<AbbreviationSetPtr> old = {fixtureSet("A", "Alpha", {"a"}),
                                     fixtureSet("B", "Beta", {"r1", "r2", "r3"})};
    QList<AbbreviationSetPtr> oldPatterns = {fixtureSet("R", "Patterns", {"z+"}, true)};
    SimulatedSetList list;
    list.setSets(old, oldPatterns);
    auto defaults = profile();
    QWidget window;
    SetEditorTables tables(list, *defaults, &window);
    window.resize(900, 600);
    window.show();
    tables.selectSetAtRowAbbreviationAtRow(2, 1);
    const QString chosen = tables.selectedAbbreviation()->uuid();
    // What the store gives on a reload: new objects of the same sets and rules.
    const auto copyOf = [](const AbbreviationSet& stored, const QString& name) {
        auto set = fixtureSet(stored.uniqueIDIfPresent(), name, {});
        for (const AbbreviationPtr& rule : stored.list()) {
            AbbreviationPtr copy = Abbreviation::abbreviationWithExpansion(rule->abbreviation(), "again");
            copy->setUuid(rule->uuid());
            set->addAbbreviation(copy);
        }
        return set;
    };
    QList<AbbreviationSetPtr> again = {copyOf(*old[0], "Alpha again"), copyOf(*old[1], "Beta again")};
    const AbbreviationSet* beta = again[1].get();
    QList<AbbreviationSetPtr> againPatterns = {copyOf(*oldPatterns[0], "Patterns")};
    list.setSets(again, againPatterns);
    tables.setListReloaded();
    old.clear();
    oldPatterns.clear();
    QTest::qWait(50);  // the tables paint
    EXPECT_EQ(tables.selectedSet(), beta);
    ASSERT_TRUE(tables.selectedAbbreviation());
    EXPECT_EQ(tables.selectedAbbreviation()->uuid(), chosen);
    EXPECT_EQ(tables.selectedAbbreviation()->containingSet(), beta);
    EXPECT_EQ(tables.ruleModel().headerData(RuleTableModel::AbbreviationColumn, Qt::Horizontal, Qt::DisplayRole)
                  .toString(),
              "Abbreviation");
    EXPECT_EQ(tables.setModel().data(tables.setModel().index(2, 1), Qt::DisplayRole).toString(), "Beta again");

    // The selected set is gone from the new list: the first set is shown.
    list.setSets({fixtureSet("C", "Gamma", {"g"})}, {});
    tables.setListReloaded();
    again.clear();
    againPatterns.clear();
    QTest::qWait(50);
    ASSERT_NE(tables.selectedSet(), nullptr);
    EXPECT_EQ(tables.selectedSet()->visibleName(), "Gamma");
    EXPECT_EQ(shownRules(tables), QStringList{"g"});
    EXPECT_EQ(tables.setModel().rowCount(), 3);
}

// A search of the toolbar field filters every set; the sets of a reload are
// filtered by the same text, so the tables match the field that still holds it.
TEST_F(TablesFixture, ReloadedSetListKeepsTheSearch) {
    SimulatedSetList list;
    list.setSets({fixtureSet("A", "Alpha", {"apple", "pear"}), fixtureSet("B", "Beta", {"grape", "plum"})}, {});
    auto defaults = profile();
    QWidget window;
    SetEditorTables tables(list, *defaults, &window);
    tables.selectSetAtRowAbbreviationAtRow(1, 0);
    const QString search = "ap";
    tables.setSearchText(search);
    for (AbbreviationSet* set : tables.setModel().rows()) {
        set->filterAbbreviations(search);
    }
    tables.showRulesOfSelectedSet();
    ASSERT_EQ(shownRules(tables), QStringList{"apple"});

    list.setSets({fixtureSet("A", "Alpha", {"apple", "pear", "apricot"}), fixtureSet("B", "Beta", {"grape", "plum"})},
                 {});
    tables.setListReloaded();
    EXPECT_EQ(shownRules(tables), (QStringList{"apple", "apricot"}));
    const int betaRow = tables.setModel().rowOfSetWithUniqueID("B");
    ASSERT_GE(betaRow, 0);
    EXPECT_EQ(tables.setModel().setAtRow(betaRow)->filteredCount(), 1) << "every set is filtered, not only the shown one";
    tables.selectSet(betaRow);
    EXPECT_EQ(shownRules(tables), QStringList{"grape"});
}

// Tables made without a window own their views: none stays behind them.
TEST_F(TablesFixture, TablesWithoutAWindowTakeTheirViewsAlong) {
    const qsizetype before = QApplication::allWidgets().size();
    {
        auto defaults = profile();
        SetEditorTables tables(sets, *defaults);
        ASSERT_GT(QApplication::allWidgets().size(), before);
    }
    EXPECT_EQ(QApplication::allWidgets().size(), before);
}

TEST_F(TablesFixture, OnlyHeaderRowsSelectNothing) {
    SimulatedSetList empty;
    empty.setSets({}, {});
    auto defaults = profile();
    defaults->setStringForKey("A", "Selected Set");
    // The window owns the tables' views, as the set editor's does.
    QWidget window;
    SetEditorTables tables(empty, *defaults, &window);
    EXPECT_EQ(tables.selectedSet(), nullptr);
    EXPECT_EQ(defaults->stringForKey("Selected Set"), "");
    EXPECT_FALSE(tables.abbreviationTableView()->isEnabled());
}

TEST_F(TablesFixture, SortColumnsSelectionAndScrollSurviveReloadAndRestart) {
    {
        auto defaults = profile();
        QWidget window;
        window.resize(900, 400);
        SetEditorTables tables(sets, *defaults, &window);
        window.show();
        tables.selectSet(2);
        tables.setSortDescriptors({{"abbreviation", false}});
        EXPECT_EQ(shownRules(tables).front(), "r59");
        QHeaderView* header = tables.abbreviationTableView()->horizontalHeader();
        header->resizeSection(RuleTableModel::AbbreviationColumn, 133);
        header->moveSection(header->visualIndex(RuleTableModel::ExpansionColumn), 0);

        // Scroll memory: row 20 at the top, away and back.
        tables.abbreviationTableView()->scrollTo(tables.ruleModel().index(20, 0),
                                                 QAbstractItemView::PositionAtTop);
        QApplication::processEvents();
        const int top = tables.indexOfFirstVisibleAbbreviation();
        EXPECT_GT(top, 0);
        tables.selectSet(1);
        tables.selectSet(2);
        EXPECT_EQ(tables.indexOfFirstVisibleAbbreviation(), top);
        // Another search text than when it was saved: no scrolling.
        tables.selectSet(1);
        tables.setSearchText("r");
        tables.selectSet(2);
        EXPECT_EQ(tables.indexOfFirstVisibleAbbreviation(), 0);
        tables.setSearchText("");
        tables.selectSet(2);
        ASSERT_TRUE(defaults->synchronize());
    }
    auto defaults = profile();
    QWidget window;
    SetEditorTables tables(sets, *defaults, &window);
    EXPECT_EQ(tables.selectedSet()->uniqueIDIfPresent(), "B");
    EXPECT_EQ(shownRules(tables).front(), "r59");
    QHeaderView* header = tables.abbreviationTableView()->horizontalHeader();
    EXPECT_EQ(header->sectionSize(RuleTableModel::AbbreviationColumn), 133);
    EXPECT_EQ(header->logicalIndex(0), RuleTableModel::ExpansionColumn);
    // A reload keeps the set too.
    tables.reloadSets();
    EXPECT_EQ(tables.selectedSet()->uniqueIDIfPresent(), "B");
}

TEST_F(TablesFixture, UnreadableStoredValuesFallBack) {
    auto defaults = profile();
    defaults->setStringForKey("garbage ~~", "Abbreviation Sort Order (Stat)");
    defaults->setObjectForKey(QVariantList{"nope", "wide", "abbreviationDisplay", -4},
                              "Abbreviation Columns (Stat)");
    defaults->setStringForKey("no such set", "Selected Set");
    QWidget window;
    SetEditorTables tables(sets, *defaults, &window);
    EXPECT_EQ(tables.selectedSet()->uniqueIDIfPresent(), "A");
    EXPECT_EQ(shownRules(tables), (QStringList{"a", "b2", "b10"}));
}

TEST_F(TablesFixture, CountsAndTooltips) {
    auto defaults = profile();
    QWidget window;
    SetEditorTables tables(sets, *defaults, &window);
    SetTableModel& model = tables.setModel();
    EXPECT_EQ(model.data(model.index(1, SetTableModel::CountColumn), Qt::DisplayRole), "3");
    EXPECT_EQ(model.data(model.index(0, SetTableModel::CountColumn), Qt::DisplayRole), "");
    // The count column is named, with the total beside its name; the
    // options column explains its symbols.
    EXPECT_EQ(model.headerData(SetTableModel::CountColumn, Qt::Horizontal, Qt::DisplayRole), "Rules 65");
    EXPECT_FALSE(model.headerData(SetTableModel::CountColumn, Qt::Horizontal, Qt::ToolTipRole).toString().isEmpty());
    const QString legend =
        tables.ruleModel().headerData(RuleTableModel::OptionsColumn, Qt::Horizontal, Qt::ToolTipRole).toString();
    for (const QString& symbol : {QStringLiteral("a=A"), QStringLiteral("a\u2260A"), QStringLiteral("a\u21E7A"),
                                 QStringLiteral("\u25A0")}) {
        EXPECT_TRUE(legend.contains(symbol)) << symbol.toStdString();
    }
    EXPECT_EQ(tables.totalCountText(), "65");

    EXPECT_EQ(tables.toolTipForSetCell(2, SetTableModel::NameColumn, true),
              "Beta with a rather long name that will not fit");
    EXPECT_EQ(tables.toolTipForSetCell(2, SetTableModel::NameColumn, false), "");
    EXPECT_EQ(tables.toolTipForSetCell(0, SetTableModel::NameColumn, true), "");
    EXPECT_EQ(tables.toolTipForSetCell(2, SetTableModel::CountColumn, true), "");
    tables.selectSet(1);
    EXPECT_EQ(tables.toolTipForRuleCell(0, RuleTableModel::AbbreviationColumn, false), "");
    EXPECT_EQ(tables.toolTipForRuleCell(0, RuleTableModel::AbbreviationColumn, true), "a");
    EXPECT_EQ(tables.toolTipForRuleCell(0, RuleTableModel::ExpansionColumn, false), "");
    EXPECT_EQ(tables.toolTipForRuleCell(0, RuleTableModel::ExpansionColumn, true), "expansion of a");
    EXPECT_TRUE(tables.toolTipForRuleCell(0, RuleTableModel::OptionsColumn, false).contains(u'\n'));
    tables.ruleModel().ruleAtRow(0)->setComment("a note");
    EXPECT_EQ(tables.toolTipForRuleCell(0, RuleTableModel::ExpansionColumn, false), "expansion of a");
}

TEST_F(TablesFixture, HomeEndAndTimer) {
    auto defaults = profile();
    QWidget window;
    SetEditorTables tables(sets, *defaults, &window);
    window.show();
    tables.selectSet(2);
    QTableView* rules = tables.abbreviationTableView();
    QTest::keyClick(rules, Qt::Key_End);
    EXPECT_EQ(rules->selectionModel()->selectedRows().front().row(), 59);
    QTest::keyClick(rules, Qt::Key_Home);
    EXPECT_EQ(rules->selectionModel()->selectedRows().front().row(), 0);
    QTest::keyClick(tables.setTableView(), Qt::Key_End);
    EXPECT_EQ(tables.selectedSet()->visibleName(), "Patterns");

    defaults->setBoolForKey(true, "statisticsMode");
    tables.updateExpansionCounts();
    EXPECT_TRUE(tables.expansionCountTimer().isActive());
    EXPECT_EQ(tables.expansionCountTimer().interval(), 60000);
    defaults->setBoolForKey(false, "statisticsMode");
    tables.updateExpansionCounts();
    EXPECT_FALSE(tables.expansionCountTimer().isActive());
}

TEST(EditorTableRules, AClickPutsItsColumnFirstAndKeepsTheEarlierKeys) {
    const QList<SortDescriptor> previous = {{"abbreviation", true}, {"useCountNumber", false}};
    struct Case {
        SortDescriptor clicked;
        QList<SortDescriptor> result;
    };
    const QList<Case> cases = {
        {{"optionsSymbol", true}, {{"optionsSymbol", true}, {"abbreviation", true}, {"useCountNumber", false}}},
        {{"useCountNumber", true}, {{"useCountNumber", true}, {"abbreviation", true}}},
        {{"abbreviation", false}, {{"abbreviation", false}, {"useCountNumber", false}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(descriptorsAfterClick(previous, c.clicked), c.result) << c.clicked.key.toStdString();
    }
}

TEST(EditorTableRules, LaterDescriptorsBreakTiesOfEarlierOnes) {
    // Same options for x1 and x10, different ones for y; the comment makes
    // the expansion descriptor.
    QList<AbbreviationPtr> rules;
    const struct {
        const char* abbreviation;
        const char* expansion;
        bool wholeWord;
    } fixture[] = {{"x10", "b", false}, {"Y", "a", true}, {"x1", "b", false}, {"x2", "a", false}};
    for (const auto& f : fixture) {
        rules.append(Abbreviation::abbreviationWithExpansion(f.abbreviation, f.expansion));
        rules.back()->setWholeWord(f.wholeWord);
    }
    auto order = [&rules] {
        QStringList shown;
        for (const AbbreviationPtr& r : rules) {
            shown.append(r->abbreviation());
        }
        return shown;
    };
    EXPECT_TRUE(sortRulesByDescriptors(rules, {{"expansionDescriptor", true}, {"abbreviation", false}}));
    EXPECT_EQ(order(), (QStringList{"Y", "x2", "x10", "x1"}));
    EXPECT_TRUE(sortRulesByDescriptors(rules, {{"expansionDescriptor", false}, {"abbreviation", true}}));
    EXPECT_EQ(order(), (QStringList{"x1", "x10", "x2", "Y"}));
    // An unknown key is skipped, the next one sorts.
    EXPECT_TRUE(sortRulesByDescriptors(rules, {{"nonsense", true}, {"abbreviation", true}}));
    EXPECT_EQ(order(), (QStringList{"x1", "x2", "x10", "Y"}));
    // Rules already in order (equal keys included) stay as they are and say so.
    const QList<AbbreviationPtr> before = rules;
    EXPECT_FALSE(sortRulesByDescriptors(rules, {{"abbreviation", true}}));
    EXPECT_EQ(rules, before);
}

// A large list is compared and sorted in parts on several threads: the order
// is the one a single stable sort gives, equal keys keeping their order.
TEST(EditorTableRules, ALargeListSortsAsOneStableSortWould) {
    QList<AbbreviationPtr> rules;
    unsigned seed = 7;
    for (int i = 0; i < 24000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Few distinct keys: many ties, in upper and lower case, with digit runs.
        const QString abbreviation = QStringLiteral("%1x%2")
                                         .arg(QChar(static_cast<char16_t>(
                                             ((seed >> 8) % 2 ? u'a' : u'A') + (seed >> 12) % 5)))
                                         .arg((seed >> 16) % 200);
        rules.append(Abbreviation::abbreviationWithExpansion(abbreviation, QString::number(i)));
    }
    const auto stablySorted = [](const QList<AbbreviationPtr>& list, bool ascending) {
        std::vector<std::pair<QString, AbbreviationPtr>> keyed;
        for (const AbbreviationPtr& rule : list) {
            keyed.emplace_back(abbreviationSortKey(rule->abbreviation()), rule);
        }
        std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
            const int c = StringExtensions::numericCompare(a.first, b.first);
            return ascending ? c < 0 : c > 0;
        });
        QList<AbbreviationPtr> sorted;
        for (const auto& [key, rule] : keyed) {
            sorted.append(rule);
        }
        return sorted;
    };
    for (const bool ascending : {true, false}) {
        QList<AbbreviationPtr> sorted = rules;
        EXPECT_TRUE(sortRulesByDescriptors(sorted, {{"abbreviation", ascending}}));
        EXPECT_EQ(sorted, stablySorted(rules, ascending)) << ascending;
        EXPECT_FALSE(sortRulesByDescriptors(sorted, {{"abbreviation", ascending}}));
        // One rule out of place at the end of the list is found.
        sorted.move(0, sorted.size() - 1);
        const QList<AbbreviationPtr> moved = sorted;
        EXPECT_TRUE(sortRulesByDescriptors(sorted, {{"abbreviation", ascending}}));
        EXPECT_EQ(sorted, stablySorted(moved, ascending)) << ascending;
    }
}

TEST_F(TablesFixture, SortingGoesThroughTheSetWithEveryDescriptor) {
    auto defaults = profile();
    QWidget window;
    SetEditorTables tables(sets, *defaults, &window);
    tables.selectSet(1);
    AbbreviationSet* alpha = tables.selectedSet();
    auto setOrder = [alpha] {
        QStringList order;
        for (const AbbreviationPtr& r : alpha->list()) {
            order.append(r->abbreviation());
        }
        return order;
    };
    EXPECT_EQ(setOrder(), shownRules(tables));
    // The user clicks "Expansion" (all differ: the abbreviation no longer
    // matters) and then "Abbreviation" descending; both keys are stored.
    QHeaderView* header = tables.abbreviationTableView()->horizontalHeader();
    header->setSortIndicator(RuleTableModel::ExpansionColumn, Qt::AscendingOrder);
    header->setSortIndicator(RuleTableModel::AbbreviationColumn, Qt::DescendingOrder);
    EXPECT_EQ(defaults->stringForKey("Abbreviation Sort Order (Stat)"),
              "abbreviation desc;expansionDescriptor asc");
    EXPECT_EQ(shownRules(tables), (QStringList{"b10", "b2", "a"}));
    EXPECT_EQ(setOrder(), shownRules(tables));
    // Type-select asks the set, which now has the shown order.
    EXPECT_EQ(alpha->indexOfFilteredPrefix("b"), 0);

    // A regular-expression set keeps its rank order and shows no indicator.
    tables.selectSet(4);
    header->setSortIndicator(RuleTableModel::AbbreviationColumn, Qt::AscendingOrder);
    EXPECT_EQ(shownRules(tables), (QStringList{"z+", "a+"}));
    EXPECT_EQ(header->sortIndicatorSection(), -1);
    EXPECT_EQ(defaults->stringForKey("Abbreviation Sort Order (Stat)"),
              "abbreviation desc;expansionDescriptor asc");
}

// The program's editor starts hidden: its rule table leaves the set in the
// order it has until the table is shown, then sorts it, keeping a rule
// chosen meanwhile or else choosing the first in the table's order.
TEST_F(TablesFixture, AHiddenRuleTableSortsItsSetWhenShown) {
    SetEditorTables::setSortsOnlyWhenShown(true);
    const auto restore = qScopeGuard([] { SetEditorTables::setSortsOnlyWhenShown(false); });
    auto defaults = profile();
    for (const bool choose : {false, true}) {
        SCOPED_TRACE(choose ? "a rule chosen while hidden" : "nothing chosen");
        sets.setSets({fixtureSet("A", "Alpha", {"b10", "b2", "a"})},
                     {fixtureSet("R", "Patterns", {"z+", "a+"}, true)});
        QWidget window;
        SetEditorTables tables(sets, *defaults, &window);
        tables.selectSet(1);
        EXPECT_EQ(shownRules(tables), (QStringList{"b10", "b2", "a"}));
        EXPECT_EQ(tables.selectedAbbreviation(), nullptr);
        if (choose) {
            tables.selectSetAtRowAbbreviationAtRow(1, 1);  // "b2"
        }
        window.resize(900, 600);
        window.show();
        EXPECT_EQ(shownRules(tables), (QStringList{"a", "b2", "b10"}));
        ASSERT_NE(tables.selectedAbbreviation(), nullptr);
        EXPECT_EQ(tables.selectedAbbreviation()->abbreviation(), choose ? "b2" : "a");
        // Shown, the table sorts at once again.
        window.hide();
        window.show();
        tables.selectSet(1);
        EXPECT_EQ(shownRules(tables), (QStringList{"a", "b2", "b10"}));
    }
}

// Showing the set again (as every search keystroke does) sorts it again
// only when a rule's text or the list changed since it was last sorted.
TEST_F(TablesFixture, ARuleEditedOrAddedIsSortedWhenTheSetIsShownAgain) {
    auto defaults = profile();
    QWidget window;
    SetEditorTables tables(sets, *defaults, &window);
    tables.selectSet(1);
    AbbreviationSet* alpha = tables.selectedSet();
    ASSERT_EQ(shownRules(tables), (QStringList{"a", "b2", "b10"}));
    alpha->abbreviationAtIndex(0)->setAbbreviation(QStringLiteral("c"));
    tables.showRulesOfSelectedSet();
    EXPECT_EQ(shownRules(tables), (QStringList{"b2", "b10", "c"}));
    alpha->addAbbreviationsFromArray({Abbreviation::abbreviationWithExpansion("b1", "one")});
    tables.showRulesOfSelectedSet();
    EXPECT_EQ(shownRules(tables), (QStringList{"b1", "b2", "b10", "c"}));
    // By the expansions' descriptors: a changed comment moves its rule.
    tables.abbreviationTableView()->horizontalHeader()->setSortIndicator(RuleTableModel::ExpansionColumn,
                                                                         Qt::AscendingOrder);
    EXPECT_EQ(shownRules(tables), (QStringList{"c", "b2", "b10", "b1"}));
    alpha->abbreviationAtIndex(3)->setComment(QStringLiteral("a comment"));
    tables.showRulesOfSelectedSet();
    EXPECT_EQ(shownRules(tables), (QStringList{"b1", "c", "b2", "b10"}));
}

TEST_F(TablesFixture, StatisticsColumnsCountsAndTheirOrder) {
    QTemporaryDir counts;
    SetExpansionCounts::setCountsFolder(counts.path());
    auto defaults = profile();
    QWidget window;
    window.resize(900, 500);
    SetEditorTables tables(sets, *defaults, &window);
    window.show();
    tables.selectSet(1);
    AbbreviationSet* alpha = tables.selectedSet();
    SetExpansionCounts& alphaCounts = SetExpansionCounts::forSet(*alpha);
    alphaCounts.recordExpansionOfAbbreviation("a");
    alphaCounts.recordExpansionOfAbbreviation("a");
    alphaCounts.recordExpansionOfAbbreviation("b10");
    const QDateTime now = QDateTime::currentDateTime().addSecs(2 * 3600 + 5 * 60);
    tables.ruleModel().setClock([now] { return now; });

    // The user had put the use count left of the last use.
    QHeaderView* header = tables.abbreviationTableView()->horizontalHeader();
    header->moveSection(header->visualIndex(RuleTableModel::UseCountColumn),
                        header->visualIndex(RuleTableModel::LastUsedColumn));
    ASSERT_LT(header->visualIndex(RuleTableModel::UseCountColumn),
              header->visualIndex(RuleTableModel::LastUsedColumn));

    tables.toggleStatistics();
    EXPECT_TRUE(defaults->boolForKey("statisticsMode"));
    EXPECT_TRUE(header->isSectionHidden(RuleTableModel::OptionsColumn));
    EXPECT_FALSE(header->isSectionHidden(RuleTableModel::LastUsedColumn));
    EXPECT_FALSE(header->isSectionHidden(RuleTableModel::UseCountColumn));
    EXPECT_LT(header->visualIndex(RuleTableModel::LastUsedColumn),
              header->visualIndex(RuleTableModel::UseCountColumn));
    EXPECT_TRUE(tables.expansionCountTimer().isActive());

    SetTableModel& setModel = tables.setModel();
    EXPECT_EQ(setModel.data(setModel.index(1, SetTableModel::CountColumn), Qt::DisplayRole), "3");
    EXPECT_EQ(setModel.data(setModel.index(2, SetTableModel::CountColumn), Qt::DisplayRole), "");
    EXPECT_EQ(tables.totalCountText(), "3");
    EXPECT_EQ(setModel.data(setModel.index(1, SetTableModel::CountColumn), Qt::ForegroundRole).value<QColor>(),
              QMColor::petrolColor().effectiveColor());

    RuleTableModel& rules = tables.ruleModel();
    auto cell = [&rules](int row, int column) {
        return rules.data(rules.index(row, column), Qt::DisplayRole).toString();
    };
    ASSERT_EQ(shownRules(tables), (QStringList{"a", "b2", "b10"}));
    EXPECT_EQ(cell(0, RuleTableModel::UseCountColumn), "2");
    EXPECT_EQ(cell(1, RuleTableModel::UseCountColumn), "");
    EXPECT_EQ(cell(0, RuleTableModel::LastUsedColumn), "2:05");
    EXPECT_EQ(cell(1, RuleTableModel::LastUsedColumn), "");
    EXPECT_EQ(rules.data(rules.index(0, RuleTableModel::UseCountColumn), Qt::ForegroundRole).value<QColor>(),
              QMColor::petrolColor().effectiveColor());

    // Sorted by use count (most first), the order follows new counts when
    // they are refreshed, keeping the selected rule selected.
    tables.setSortDescriptors({{"useCountNumber", false}, {"abbreviation", true}});
    EXPECT_EQ(shownRules(tables), (QStringList{"a", "b10", "b2"}));
    tables.selectSetAtRowAbbreviationAtRow(1, 2);  // b2
    for (int i = 0; i < 3; ++i) {
        alphaCounts.recordExpansionOfAbbreviation("b2");
    }
    tables.updateExpansionCounts();
    EXPECT_EQ(shownRules(tables), (QStringList{"b2", "a", "b10"}));
    EXPECT_EQ(tables.selectedAbbreviation()->abbreviation(), "b2");

    tables.toggleStatistics();
    EXPECT_FALSE(header->isSectionHidden(RuleTableModel::OptionsColumn));
    EXPECT_TRUE(header->isSectionHidden(RuleTableModel::UseCountColumn));
    EXPECT_EQ(setModel.data(setModel.index(1, SetTableModel::CountColumn), Qt::DisplayRole), "3");
    EXPECT_EQ(tables.totalCountText(), "65");

    SetExpansionCounts::cancelAllWrites();
    for (AbbreviationSet* set : sets.setsWithHeaders()) {
        SetExpansionCounts::forgetSet(*set);
    }
    SetExpansionCounts::setCountsFolder(QString());
}

TEST_F(TablesFixture, ASearchShowsTheFilteredRulesAndCounts) {
    auto defaults = profile();
    QWidget window;
    SetEditorTables tables(sets, *defaults, &window);
    SetTableModel& model = tables.setModel();
    AbbreviationSet* alpha = model.setAtRow(1);
    AbbreviationSet* beta = model.setAtRow(2);
    alpha->filterAbbreviations(QStringLiteral("b1"));
    beta->filterAbbreviations(QStringLiteral("no such text"));
    model.reload();
    tables.selectSet(1);
    EXPECT_EQ(shownRules(tables), (QStringList{"b10"}));
    EXPECT_EQ(model.data(model.index(1, SetTableModel::CountColumn), Qt::DisplayRole), "1");
    EXPECT_TRUE(model.data(model.index(1, SetTableModel::CountColumn), Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(model.data(model.index(2, SetTableModel::CountColumn), Qt::DisplayRole), "--");
    EXPECT_EQ(model.data(model.index(2, SetTableModel::CountColumn), Qt::ForegroundRole).value<QColor>(),
              QColor(Qt::gray));
    EXPECT_EQ(tables.totalCountText(), "3");  // Patterns is not searched: its 2 rules count
    // Sorting while searching orders the set and its filtered rules alike.
    alpha->filterAbbreviations(QStringLiteral("b"));
    tables.selectSet(1);
    tables.setSortDescriptors({{"abbreviation", false}});
    EXPECT_EQ(shownRules(tables), (QStringList{"b10", "b2"}));
    EXPECT_EQ(alpha->list().front()->abbreviation(), "b10");
    EXPECT_EQ(alpha->list().back()->abbreviation(), "a");
    alpha->filterAbbreviations(std::nullopt);
    beta->filterAbbreviations(std::nullopt);
}

// A rule that can never expand says so in the list, beside its abbreviation:
// one in conflict with another rule of its set, one with a tab; the rule
// that keeps the other from firing shows the conflict too, with the caution
// of a rule that works but is marked; a rule that works and meets no other
// shows nothing there. The icon is drawn in the cell, left of the text.
TEST_F(TablesFixture, TheRuleListShowsTheStatusIconOfAConflictAndATab) {
    auto set = std::make_shared<AbbreviationSet>();
    set->setUniqueID("C");
    set->setVisibleName("Conflicts");
    for (const char* abbreviation : {"qqa", "qqab", "zz", "ta\tb"}) {
        const AbbreviationPtr rule = Abbreviation::abbreviationWithExpansion(abbreviation, "x");
        rule->setWholeWord(false);
        set->addAbbreviation(rule);
    }
    sets.setSets({set});
    auto defaults = profile();
    QWidget window;
    window.resize(900, 600);
    SetEditorTables tables(sets, *defaults, &window);
    tables.selectSet(1);
    window.show();
    RuleTableModel& model = tables.ruleModel();
    const auto rowOf = [&](const QString& abbreviation) {
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.ruleAtRow(row)->abbreviation() == abbreviation) {
                return row;
            }
        }
        return -1;
    };
    const auto icon = [&](const QString& abbreviation) {
        return model
            .data(model.index(rowOf(abbreviation), RuleTableModel::AbbreviationColumn),
                  Qt::DecorationRole)
            .value<QIcon>();
    };
    ASSERT_EQ(model.ruleAtRow(rowOf("qqab"))->status(), Abbreviation::StatusConflict);
    // A rule that works keeps an empty place of the icon's size, so that
    // the abbreviations line up.
    const auto visible = [&](const QString& abbreviation) {
        const QImage shown = icon(abbreviation).pixmap(16, 16).toImage();
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                if (qAlpha(shown.pixel(x, y)) != 0) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(visible("qqab"));
    EXPECT_TRUE(visible("ta\tb"));
    EXPECT_FALSE(visible("zz"));
    EXPECT_TRUE(visible("qqa"));
    // Not the error of the rule that cannot fire: the one that fires works.
    EXPECT_NE(icon("qqa").pixmap(16, 16).toImage(), icon("qqab").pixmap(16, 16).toImage());
    EXPECT_TRUE(
        model.data(model.index(rowOf("zz"), RuleTableModel::ExpansionColumn), Qt::DecorationRole)
            .isNull());

    // What the table paints where the icon goes.
    QTableView* table = tables.abbreviationTableView();
    const QImage shown = table->viewport()->grab().toImage();
    const auto iconArea = [&](const QString& abbreviation) {
        const QRect cell =
            table->visualRect(model.index(rowOf(abbreviation), RuleTableModel::AbbreviationColumn));
        return shown.copy(QRect(cell.left(), cell.top(), 22, cell.height()));
    };
    const QImage plain = iconArea("zz");
    EXPECT_NE(iconArea("qqab"), plain);
    EXPECT_NE(iconArea("ta\tb"), plain);
}

namespace {

// Sets of at least this many rules are sorted beside the main thread while
// it lives (three rules, so that the order is easy to read).
class SortBesideFrom {
  public:
    explicit SortBesideFrom(qsizetype rules) : before_(RuleTableModel::sortsBesideFrom()) {
        RuleTableModel::setSortsBesideFrom(rules);
    }
    ~SortBesideFrom() { RuleTableModel::setSortsBesideFrom(before_); }
    SortBesideFrom(const SortBesideFrom&) = delete;
    SortBesideFrom& operator=(const SortBesideFrom&) = delete;

  private:
    qsizetype before_;
};

// The sort's keys are taken one rule's a turn of the event loop while it lives.
class KeysOneAtATime {
  public:
    KeysOneAtATime() { RuleTableModel::setKeySlices(1, 0); }
    ~KeysOneAtATime() { RuleTableModel::setKeySlices(2048, 8); }
    KeysOneAtATime(const KeysOneAtATime&) = delete;
    KeysOneAtATime& operator=(const KeysOneAtATime&) = delete;
};

QStringList setOrder(const AbbreviationSet& set) {
    QStringList order;
    for (const AbbreviationPtr& rule : set.list()) {
        order.append(rule->abbreviation());
    }
    return order;
}

}  // namespace

// A large set out of the shown order is sorted beside the main thread: the
// table shows the rows as the set holds them until the order comes back,
// then the order a sort on the main thread gives, which the set takes too;
// the first rule is chosen then, and a rule chosen meanwhile stays chosen
// wherever its rule went.
TEST_F(TablesFixture, ALargeSetIsSortedBesideTheMainThread) {
    const SortBesideFrom beside(3);
    auto defaults = profile();
    for (const bool choose : {false, true}) {
        SCOPED_TRACE(choose ? "a rule chosen while sorting" : "nothing chosen");
        sets.setSets({fixtureSet("A", "Alpha", {"b10", "b2", "a", "B1"})},
                     {fixtureSet("R", "Patterns", {"z+", "a+"}, true)});
        QWidget window;
        SetEditorTables tables(sets, *defaults, &window);
        QSignalSpy sorted(&tables.ruleModel(), &RuleTableModel::rowsSorted);
        ASSERT_TRUE(tables.ruleModel().sorting());
        EXPECT_EQ(shownRules(tables), (QStringList{"b10", "b2", "a", "B1"}));
        EXPECT_EQ(tables.selectedAbbreviation(), nullptr);
        if (choose) {
            tables.selectSetAtRowAbbreviationAtRow(1, 1);  // "b2"
        }
        ASSERT_TRUE(sorted.wait(30000));
        EXPECT_FALSE(tables.ruleModel().sorting());
        EXPECT_EQ(shownRules(tables), (QStringList{"a", "B1", "b2", "b10"}));
        EXPECT_EQ(setOrder(*tables.selectedSet()), shownRules(tables));
        ASSERT_NE(tables.selectedAbbreviation(), nullptr);
        EXPECT_EQ(tables.selectedAbbreviation()->abbreviation(), choose ? "b2" : "a");
        // Another order chosen: the rows stay until it comes back, the
        // chosen rule moves with it.
        tables.abbreviationTableView()->horizontalHeader()->setSortIndicator(RuleTableModel::AbbreviationColumn,
                                                                             Qt::DescendingOrder);
        ASSERT_TRUE(tables.ruleModel().sorting());
        EXPECT_EQ(shownRules(tables), (QStringList{"a", "B1", "b2", "b10"}));
        ASSERT_TRUE(sorted.wait(30000));
        EXPECT_EQ(shownRules(tables), (QStringList{"b10", "b2", "B1", "a"}));
        ASSERT_NE(tables.selectedAbbreviation(), nullptr);
        EXPECT_EQ(tables.selectedAbbreviation()->abbreviation(), choose ? "b2" : "a");
        // In order now: shown again (a search keystroke), nothing is sorted.
        tables.showRulesOfSelectedSet();
        EXPECT_FALSE(tables.ruleModel().sorting());
        defaults->setStringForKey(QString(), SetEditorTables::sortOrderKey);
    }
}

// Changes made to the set while it is sorted beside the main thread are
// kept: a rule renamed makes the order found wrong, so the set is sorted
// again before it is shown; a rule added shows the set again at once (as
// the editing commands do), and the order comes back with it in place.
TEST_F(TablesFixture, ARuleChangedWhileTheSetIsSortedBesideIsKept) {
    const SortBesideFrom beside(3);
    auto defaults = profile();
    sets.setSets({fixtureSet("A", "Alpha", {"b10", "b2", "a"})}, {});
    QWidget window;
    SetEditorTables tables(sets, *defaults, &window);
    QSignalSpy sorted(&tables.ruleModel(), &RuleTableModel::rowsSorted);
    AbbreviationSet* alpha = tables.selectedSet();
    ASSERT_TRUE(tables.ruleModel().sorting());
    alpha->abbreviationAtIndex(2)->setAbbreviation(QStringLiteral("c"));  // "a"
    ASSERT_TRUE(sorted.wait(30000));
    EXPECT_EQ(shownRules(tables), (QStringList{"b2", "b10", "c"}));
    EXPECT_EQ(setOrder(*alpha), shownRules(tables));

    alpha->abbreviationAtIndex(0)->setAbbreviation(QStringLiteral("d"));  // "b2"
    tables.showRulesOfSelectedSet();
    ASSERT_TRUE(tables.ruleModel().sorting());
    alpha->addAbbreviationsFromArray({Abbreviation::abbreviationWithExpansion("b1", "one")});
    tables.showRulesOfSelectedSet();
    EXPECT_EQ(tables.ruleModel().rowCount(), 4);
    ASSERT_TRUE(sorted.wait(30000));
    EXPECT_EQ(shownRules(tables), (QStringList{"b1", "b10", "c", "d"}));
    EXPECT_EQ(setOrder(*alpha), shownRules(tables));
    EXPECT_EQ(sorted.size(), 2);
}

// The keys of a large set are taken a piece at a time: a rule renamed after
// its key was taken makes the order found wrong, which the keys taken again
// when it comes back show; the set is sorted again, by the new name.
TEST_F(TablesFixture, ARuleRenamedAfterItsKeyWasTakenIsSortedByItsNewName) {
    const SortBesideFrom beside(3);
    const KeysOneAtATime slices;
    auto defaults = profile();
    sets.setSets({fixtureSet("A", "Alpha", {"b10", "b2", "a", "c"})}, {});
    QWidget window;
    SetEditorTables tables(sets, *defaults, &window);
    QSignalSpy sorted(&tables.ruleModel(), &RuleTableModel::rowsSorted);
    AbbreviationSet* alpha = tables.selectedSet();
    ASSERT_TRUE(tables.ruleModel().sorting());
    alpha->abbreviationAtIndex(0)->setAbbreviation(QStringLiteral("d"));  // "b10", its key taken
    ASSERT_TRUE(sorted.wait(30000));
    EXPECT_EQ(shownRules(tables), (QStringList{"a", "b2", "c", "d"}));
    EXPECT_EQ(setOrder(*alpha), shownRules(tables));
    EXPECT_FALSE(tables.ruleModel().sorting());
}

// A damaged base refuses most stored expansions, and each question of the
// store about a refused record takes long. The rule table never asks the
// store on the main thread: the cells of one drawing are asked for in one
// batch beside it and show nothing until it is in, then what was read; a
// refused expansion is not asked for again however often it is drawn.
TEST(EditorTableRules, TheExpansionsOfDrawnCellsAreReadBesideTheMainThread) {
    RefusedExpansions::forgetAll();
    const QString refused(64, QLatin1Char('d'));
    const QString readable(64, QLatin1Char('e'));
    QThread* const mainThread = QThread::currentThread();
    std::atomic<int> readsOnTheMainThread{0};
    std::atomic<int> batchesBeside{0};
    std::atomic<int> asked{0};
    RuleModelServices fake;
    fake.blobForSha = [&](const QString& sha) -> std::optional<QByteArray> {
        readsOnTheMainThread += QThread::currentThread() == mainThread ? 1 : 0;
        ++asked;
        return sha == readable ? std::optional<QByteArray>(QByteArrayLiteral("stored text")) : std::nullopt;
    };
    fake.blobsForShas = [&](const QStringList& shas) {
        (QThread::currentThread() == mainThread ? readsOnTheMainThread : batchesBeside) += 1;
        asked += static_cast<int>(shas.size());
        QHash<QString, QByteArray> found;
        if (shas.contains(readable)) {
            found.insert(readable, QByteArrayLiteral("stored text"));
        }
        return found;
    };
    fake.blobsForShasFromAnyThread = [] { return true; };
    app_test::RecordingRuleServices services(fake);
    auto set = app_test::makeSet(QStringLiteral("Damaged"));
    QList<AbbreviationPtr> rules;
    for (const QString& sha : {refused, readable, refused}) {
        AbbreviationPtr rule = Abbreviation::create();
        rule->setAbbreviation(QStringLiteral("r%1").arg(rules.size()));
        rule->setStoredExpansionSha(sha);
        rule->setMustSave(false);
        set->addAbbreviation(rule);
        rules.append(rule);
    }
    RuleTableModel model;
    model.showSet(set.get(), {});
    const auto drawn = [&model] {
        QStringList cells;
        for (int row = 0; row < model.rowCount(); ++row) {
            cells.append(model.data(model.index(row, RuleTableModel::ExpansionColumn), Qt::DisplayRole).toString());
        }
        return cells;
    };
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_EQ(drawn(), (QStringList{"", "", ""}));
    EXPECT_EQ(drawn(), (QStringList{"", "", ""}));  // drawn again before the batch: asked once
    EXPECT_EQ(asked.load(), 0);
    ASSERT_TRUE(changed.wait(30000));
    EXPECT_EQ(batchesBeside.load(), 1);
    EXPECT_EQ(asked.load(), 3);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(drawn(), (QStringList{"", "stored text", ""}));
    }
    EXPECT_TRUE(rules[0]->storedExpansionRefused());
    EXPECT_TRUE(rules[2]->storedExpansionRefused());
    EXPECT_EQ(readsOnTheMainThread.load(), 0);
    EXPECT_EQ(asked.load(), 3);
    RefusedExpansions::forgetAll();
}
