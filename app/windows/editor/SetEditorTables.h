#pragma once
// The list window's two tables side by side: which set and rule are
// selected and how that survives reloads, sorting, closing and restarts,
// the rule table's scroll memory per set, the counts, the tooltips on
// truncated cells, Home/End, and the two split views' limits.
#include <QHash>
#include <QPointer>
#include <QSplitter>
#include <QString>
#include <QTableView>
#include <QTimer>

#include "windows/editor/EditorTables.h"

class LWDefaults;

namespace editor {

class SetEditorTables : public QObject {
    Q_OBJECT
  public:
    static const QString selectedSetKey;   // "Selected Set"
    static const QString sortOrderKey;     // "Abbreviation Sort Order (Stat)"
    static const QString columnsKey;       // "Abbreviation Columns (Stat)"
    static const QString statisticsModeKey;

    // Without a parent the split view and its tables are top-level widgets
    // that belong to these tables and go with them.
    SetEditorTables(const SetListSource& sets, LWDefaults& defaults, QWidget* parent = nullptr);
    ~SetEditorTables() override;

    // The program's editor is made hidden at every start: with this on, a
    // rule table that is not shown leaves its set in the order it has and
    // sorts it (keeping the selected rules) when it is shown. Sorting a
    // large set takes a tenth of a second or more, and only the person
    // looking at the table needs its order. Off: sorted at once.
    static void setSortsOnlyWhenShown(bool on);
    static bool sortsOnlyWhenShown();

    QTableView* setTableView() const { return setTable_; }
    QTableView* abbreviationTableView() const { return ruleTable_; }
    QSplitter* listSplitView() const { return listSplit_; }
    SetTableModel& setModel() { return setModel_; }
    RuleTableModel& ruleModel() { return ruleModel_; }

    // Selects the set at or near the row and shows its rules; -1 clears.
    void selectSet(int row);
    AbbreviationSet* selectedSet() const { return selectedSet_; }
    int rowOfSelectedSet() const;
    // Reloads the set list and selects the stored set (else the first).
    void reloadSets();
    // Reloads the set list and selects the given set where the list holds
    // it (else as above): the set shown before is not shown again on the
    // way, which costs a sort of its rules (a second's worth in a large set).
    void reloadSetsSelecting(const AbbreviationSet* set);
    // The set list was loaded anew; called while the old set objects still
    // exist, which go right after: the tables note the selected rule, let go
    // of them, show the new ones and select the same set and rule again
    // where they still exist.
    void setListReloaded();
    void selectSetAtRowAbbreviationAtRow(int setRow, int ruleRow);
    AbbreviationPtr selectedAbbreviation() const;
    // Shows the selected set's rules again (after a search or an edit of the
    // list), without touching the scroll memory.
    void showRulesOfSelectedSet();

    QList<SortDescriptor> sortDescriptorsForSet(const AbbreviationSet* set);
    // The user chose another order: stored, and the rules resorted keeping
    // the selection.
    void setSortDescriptors(const QList<SortDescriptor>& descriptors);
    void resortKeepingSelection(bool keep, bool scroll);

    void rememberAbbreviationTableScrollPosition();
    void selectInitialAbbreviation();
    int indexOfFirstVisibleAbbreviation() const;
    // The text the search field held when the position was saved counts.
    void setSearchText(const QString& text) { searchText_ = text; }

    // The total count shown in the count column's header.
    QString totalCountText() const;
    void updateTotalCount();
    // Every 60 s while statistics are shown (2 s while a cell is edited).
    QTimer& expansionCountTimer() { return countTimer_; }
    void updateExpansionCounts();

    void saveColumnLayout();
    void restoreColumnLayout();
    // Statistics mode shows the last-used and use-count columns (last used
    // first) instead of the options column, and expansion counts in the set
    // table; the counts refresh every 60 s while the window shows them.
    bool statisticsMode() const;
    void setUpColumnsAccordingToStatisticsMode();
    void toggleStatistics();

    // The tooltip of a cell: only when its text is truncated (the
    // expansion column also for commented rules).
    QString toolTipForSetCell(int row, int column, bool truncated) const;
    QString toolTipForRuleCell(int row, int column, bool truncated) const;

  Q_SIGNALS:
    // The selected rule or set changed: the details pane refreshes.
    void selectionChanged();
    // A printable key in a focused table (type-select); time in seconds.
    void typedInTable(QWidget* table, const QString& text, double time);
    // Backspace or Delete in a focused table: the list window removes what
    // is selected there.
    void deleteKeyInTable(QWidget* table);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct ScrollMemory {
        int firstVisible = 0;
        QString searchText;
        std::weak_ptr<Abbreviation> selected;
    };
    void setSelectionDidChange();
    void ruleSelectionDidChange();
    // The rule table's set came back sorted from beside the main thread.
    void rulesSorted();
    bool cellIsTruncated(QTableView* view, const QModelIndex& index) const;

    LWDefaults& defaults_;
    SetTableModel setModel_;
    RuleTableModel ruleModel_;
    QPointer<QSplitter> listSplit_;
    QPointer<QTableView> setTable_;
    QPointer<QTableView> ruleTable_;
    AbbreviationSet* selectedSet_ = nullptr;
    bool updatingSetTableSelection_ = false;
    // The rule table shows its set unsorted until it is shown.
    bool sortWhenShown_ = false;
    // While the rule table's set is sorted beside the main thread: the first
    // rule is chosen once the order is in (unless one was chosen meanwhile),
    // and the selection is scrolled to where it went.
    bool selectInitialWhenSorted_ = false;
    bool scrollWhenSorted_ = false;
    std::optional<QList<SortDescriptor>> sortDescriptors_;
    QHash<const AbbreviationSet*, ScrollMemory> scrollMemory_;
    QString searchText_;
    QTimer countTimer_;
};

}  // namespace editor
