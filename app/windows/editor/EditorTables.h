#pragma once
// The set editor's two tables as Qt models: the set table (every set under
// its header rows, which are unselectable group rows) and the rule table
// (the selected set's rules in the chosen sort order). Also the pure rules
// the tables follow: which row a selection lands on, the split limits, the
// first visible row and when a cell gets a tooltip.
#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "model/Abbreviation.h"
#include "windows/editor/ExpansionCellReads.h"
#include "windows/editor/RuleSortOrder.h"
#include "windows/editor/SetListSource.h"
#include "windows/editor/editing/TableDragDrop.h"

namespace editor {

// --- Sort descriptors ----------------------------------------------------------

QString sortDescriptorsText(const QList<SortDescriptor>& descriptors);
// Nothing for an unreadable text (the caller falls back to the default).
std::optional<QList<SortDescriptor>> sortDescriptorsFromText(const QString& text);
QList<SortDescriptor> defaultSortDescriptors();

// The rule table's order after the user clicked a column: that column's key
// first, the earlier keys after it (without the clicked one), so ties of the
// new key keep the order the user chose before.
QList<SortDescriptor> descriptorsAfterClick(const QList<SortDescriptor>& previous,
                                            const SortDescriptor& clicked);

// --- Pure table rules ----------------------------------------------------------

// The set row a selection of `row` lands on: the first set row at or after
// it (clamped to the last row), else the last set row; -1 for none.
int resolvedSetRow(const QList<bool>& rowIsHeader, int row);

// The divider position of a split view with a minimum and a reserve.
double constrainedSplitPosition(double proposed, double boundsWidth, double dividerThickness,
                                double minimum, double reserve);
struct SplitLimits {
    double minimum;
    double reserve;
};
inline constexpr SplitLimits detailSplitLimits{350, 450};
inline constexpr SplitLimits listSplitLimits{100, 280};

// The row that sits at least half visible at the top.
int indexOfFirstVisibleRow(int headerHeight, int visibleOriginY, int rowPitch);

// Whether text of that width is cut off in a cell of that width.
inline bool isTruncated(double textWidth, double cellWidth) {
    return textWidth > cellWidth;
}

// --- Set table -----------------------------------------------------------------

class SetTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { EnabledColumn = 0, NameColumn = 1, CountColumn = 2, ColumnCount = 3 };
    static const QStringList columnIdentifiers;  // setIsEnabled, visibleName, visibleFilteredCount

    explicit SetTableModel(const SetListSource& source, QObject* parent = nullptr);
    void reload();
    // In statistics mode the count column shows each set's expansions (empty
    // for none) and the total counts the expansions of all sets.
    void setStatisticsMode(bool on);
    bool statisticsMode() const { return statisticsMode_; }
    AbbreviationSet* setAtRow(int row) const;
    // Every row as last loaded, headers included.
    const QList<AbbreviationSet*>& rows() const { return rows_; }
    // Whether the list holds the set now: while the list reloads, the rows
    // and the selection still name sets of the old list until reload().
    bool sourceHolds(const AbbreviationSet* set) const;
    bool isHeaderRow(int row) const;
    QList<bool> headerRows() const;
    int rowOfSetWithUniqueID(const QString& id) const;
    // All rules of all sets; in statistics mode all their expansions.
    qsizetype totalCount() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Dragging and dropping go to the handler (none: the table takes none).
    void setDragDrop(editing::TableDragDrop* handler) { dragDrop_ = handler; }
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    // Link too: on X11 Alt proposes it, and Alt means copy here (the
    // handler decides from the keys, not from the proposed action).
    Qt::DropActions supportedDropActions() const override {
        return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    }
    Qt::DropActions supportedDragActions() const override {
        return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    }

  private:
    const SetListSource& source_;
    QList<AbbreviationSet*> rows_;
    bool statisticsMode_ = false;
    editing::TableDragDrop* dragDrop_ = nullptr;
};

// --- Rule table ----------------------------------------------------------------

class RuleTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column {
        AbbreviationColumn = 0,
        ExpansionColumn = 1,
        OptionsColumn = 2,
        LastUsedColumn = 3,
        UseCountColumn = 4,
        ColumnCount = 5
    };
    static const QStringList columnIdentifiers;
    // What the options column's symbols mean, and one rule's options in words.
    static QString optionsLegend();
    static QString optionsToolTip(const Abbreviation& rule);
    // The display form a delegate draws (EditorDelegates): DisplayText as
    // a QVariant of the value under this role.
    static constexpr int StrikeRole = Qt::UserRole + 1;
    static constexpr int RuleRole = Qt::UserRole + 2;

    explicit RuleTableModel(QObject* parent = nullptr);
    // Waits for a sort under way beside the main thread.
    ~RuleTableModel() override;
    // Shows the set's filtered rules after sorting the set by the
    // descriptors (a regular-expression set keeps its rank order). A large
    // set out of that order is sorted beside the main thread: its rows show
    // in the set's present order until the sorted order comes back, and
    // then move there (rowsSorted; a selection moves with its rules).
    void showSet(AbbreviationSet* set, const QList<SortDescriptor>& descriptors);
    void resort(const QList<SortDescriptor>& descriptors);
    // Whether the shown set is being sorted beside the main thread.
    bool sorting() const { return besideSort_ != nullptr; }
    // Sets of at least this many rules are sorted beside the main thread
    // (smaller ones at once: tests lower it to sort three rules beside).
    static void setSortsBesideFrom(qsizetype rules);
    static qsizetype sortsBesideFrom();
    // The sort's keys are taken in pieces of `rules` until a turn of the
    // event loop has taken `budgetMs` (tests take one rule's a turn).
    static void setKeySlices(qsizetype rules, qint64 budgetMs);
    // The time "last used" is measured against (tests fix it).
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }
    AbbreviationSet* set() const { return set_; }
    // Nothing when out of range.
    AbbreviationPtr ruleAtRow(int row) const;
    int rowOfRule(const Abbreviation* rule) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Dragging and dropping go to the handler (none: the table takes none).
    void setDragDrop(editing::TableDragDrop* handler) { dragDrop_ = handler; }
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    // Link too: on X11 Alt proposes it, and Alt means copy here (the
    // handler decides from the keys, not from the proposed action).
    Qt::DropActions supportedDropActions() const override {
        return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    }
    Qt::DropActions supportedDragActions() const override {
        return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    }

  Q_SIGNALS:
    // The order a sort beside the main thread found is shown (and the set
    // holds it), or the set already had it.
    void rowsSorted();

  private:
    struct BesideSort;
    struct BesideSortWork;
    // Sorts the set at once, or starts (or keeps) a sort beside the main
    // thread for a large set; the rows are left to the caller.
    void sortRows(const QList<SortDescriptor>& descriptors);
    bool needsSort(const QList<SortDescriptor>& descriptors) const;
    void startSortBeside(const QList<SortDescriptor>& descriptors);
    // Takes a slice of the sort's keys; once all are in, the worker sorts
    // by them (or the order that came back is checked against them).
    void takeKeys(const std::shared_ptr<BesideSort>& sort);
    void sortArrived(const std::shared_ptr<BesideSortWork>& work);
    // The set takes the order found and the rows move there.
    void adoptOrder(const BesideSort& sort, std::uint64_t textChanges);
    // The rows the set filters now, persistent indexes (the selection)
    // moved along with their rules.
    void moveToFilteredRows();
    void takeFilteredRows();
    AbbreviationSet* set_ = nullptr;
    QList<AbbreviationPtr> rows_;
    std::function<QDateTime()> now_;
    editing::TableDragDrop* dragDrop_ = nullptr;
    std::shared_ptr<BesideSort> besideSort_;
    // Every sort started beside the main thread that may still run.
    std::vector<std::future<void>> sorters_;
    mutable ExpansionCellReads expansionReads_;
};

}  // namespace editor
