#include "windows/editor/SetEditorTables.h"

#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <utility>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/QMUtilities.h"
#include "windows/editor/EditorDelegates.h"

namespace editor {

namespace {

// Ends in-place renaming of a set without starting to edit another cell:
// Return keeps the focus on the set table, Tab moves it to the next key view.
class SetNameDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        auto* editor = qobject_cast<QWidget*>(object);
        if (editor && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab ||
                key == Qt::Key_Backtab) {
                Logger::logWithLevel(-1, "did end editing");
                Q_EMIT commitData(editor);
                Q_EMIT closeEditor(editor, QAbstractItemDelegate::NoHint);
                auto* table = qobject_cast<QWidget*>(parent());
                if (table) {
                    if (key == Qt::Key_Tab) {
                        table->nextInFocusChain()->setFocus(Qt::TabFocusReason);
                    } else if (key == Qt::Key_Backtab) {
                        table->previousInFocusChain()->setFocus(Qt::BacktabFocusReason);
                    } else {
                        table->setFocus(Qt::OtherFocusReason);
                    }
                }
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }
};

// Header rows are never selected: a click on one keeps the selection.
class SetSelectionModel : public QItemSelectionModel {
  public:
    SetSelectionModel(SetTableModel* model, QObject* parent)
        : QItemSelectionModel(model, parent), sets_(model) {}
    using QItemSelectionModel::select;
    void select(const QItemSelection& selection, SelectionFlags command) override {
        // A click on a header row asks to select nothing in its place.
        if (command & Select) {
            bool onlyHeaders = true;
            for (const QModelIndex& index : selection.indexes()) {
                if (!sets_->isHeaderRow(index.row())) {
                    onlyHeaders = false;
                }
            }
            if (onlyHeaders) {
                return;
            }
        }
        QItemSelectionModel::select(selection, command);
    }

  private:
    SetTableModel* sets_;
};

QTableView* makeTable(QWidget* parent) {
    auto* table = new QTableView(parent);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    table->setShowGrid(false);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideRight);
    table->horizontalHeader()->setSectionsMovable(true);
    return table;
}

}  // namespace

const QString SetEditorTables::selectedSetKey = QStringLiteral("Selected Set");
const QString SetEditorTables::sortOrderKey = QStringLiteral("Abbreviation Sort Order (Stat)");
const QString SetEditorTables::columnsKey = QStringLiteral("Abbreviation Columns (Stat)");
const QString SetEditorTables::statisticsModeKey = QStringLiteral("statisticsMode");

SetEditorTables::SetEditorTables(const SetListSource& sets, LWDefaults& defaults, QWidget* parent)
    : QObject(parent), defaults_(defaults), setModel_(sets) {
    listSplit_ = new QSplitter(Qt::Horizontal, parent);
    setTable_ = makeTable(listSplit_);
    ruleTable_ = makeTable(listSplit_);
    setTable_->setObjectName("setTableView");
    ruleTable_->setObjectName("abbreviationTableView");
    setTable_->setModel(&setModel_);
    QItemSelectionModel* defaultSelection = setTable_->selectionModel();
    setTable_->setSelectionModel(new SetSelectionModel(&setModel_, setTable_));
    delete defaultSelection;
    ruleTable_->setModel(&ruleModel_);
    setTable_->setSelectionMode(QAbstractItemView::SingleSelection);
    ruleTable_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    setTable_->setItemDelegateForColumn(SetTableModel::NameColumn, new SetNameDelegate(setTable_));
    setTable_->horizontalHeader()->setSectionResizeMode(SetTableModel::NameColumn,
                                                        QHeaderView::Stretch);
    ruleTable_->horizontalHeader()->setStretchLastSection(true);
    ruleTable_->setItemDelegateForColumn(
        RuleTableModel::AbbreviationColumn,
        new DisplayFormDelegate(
            DisplayFormDelegate::Form::Abbreviation,
            [this] {
                AbbreviationContext context;
                if (selectedSet_) {
                    context.prefix = QMUtilities::stringWithVisibleSpaces(selectedSet_->prefixString());
                    context.suffix = QMUtilities::stringWithVisibleSpaces(selectedSet_->suffixString());
                    context.patternTemplates = selectedSet_->patternTemplates();
                }
                return context;
            },
            ruleTable_));
    ruleTable_->setItemDelegateForColumn(
        RuleTableModel::ExpansionColumn,
        new DisplayFormDelegate(DisplayFormDelegate::Form::Expansion, {}, ruleTable_));
    ruleTable_->setSortingEnabled(false);
    ruleTable_->horizontalHeader()->setSortIndicatorShown(true);
    ruleTable_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    for (QTableView* table : {setTable_.data(), ruleTable_.data()}) {
        table->installEventFilter(this);
        table->viewport()->installEventFilter(this);
    }
    listSplit_->setChildrenCollapsible(false);
    connect(listSplit_, &QSplitter::splitterMoved, this, [this](int pos, int) {
        const int wanted = static_cast<int>(constrainedSplitPosition(
            pos, listSplit_->width(), listSplit_->handleWidth(), listSplitLimits.minimum,
            listSplitLimits.reserve));
        if (wanted != pos) {
            listSplit_->setSizes({wanted, std::max(0, listSplit_->width() - wanted)});
        }
    });
    connect(setTable_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { setSelectionDidChange(); });
    connect(ruleTable_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { ruleSelectionDidChange(); });
    connect(&ruleModel_, &RuleTableModel::rowsSorted, this, &SetEditorTables::rulesSorted);
    connect(ruleTable_->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            [this](int section, Qt::SortOrder order) {
                if (updatingSetTableSelection_) {
                    return;
                }
                const QString key = RuleTableModel::columnIdentifiers.value(section);
                const SortDescriptor clicked{key == "abbreviationDisplay" ? QString("abbreviation") : key,
                                             order == Qt::AscendingOrder};
                setSortDescriptors(descriptorsAfterClick(sortDescriptorsForSet(nullptr), clicked));
            });
    connect(ruleTable_->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this] { saveColumnLayout(); });
    connect(ruleTable_->horizontalHeader(), &QHeaderView::sectionMoved, this,
            [this] { saveColumnLayout(); });
    countTimer_.setSingleShot(true);
    connect(&countTimer_, &QTimer::timeout, this, &SetEditorTables::updateExpansionCounts);

    restoreColumnLayout();
    reloadSets();
}

SetEditorTables::~SetEditorTables() {
    // Nobody else owns a split view made without a parent: left alone, its
    // whole tree of tables, headers and delegates would outlive these tables.
    if (listSplit_ && listSplit_->parent() == nullptr) {
        delete listSplit_;
    }
}

int SetEditorTables::rowOfSelectedSet() const {
    const QModelIndexList rows = setTable_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void SetEditorTables::selectSet(int row) {
    const int found = resolvedSetRow(setModel_.headerRows(), row);
    if (found < 0) {
        updatingSetTableSelection_ = true;
        setTable_->clearSelection();
        updatingSetTableSelection_ = false;
        selectedSet_ = nullptr;
        ruleModel_.showSet(nullptr, {});
        ruleTable_->setEnabled(false);
        defaults_.setStringForKey(QString(), selectedSetKey);
        return;
    }
    rememberAbbreviationTableScrollPosition();
    selectedSet_ = setModel_.setAtRow(found);
    updatingSetTableSelection_ = true;
    setTable_->selectionModel()->select(
        setModel_.index(found, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    setTable_->selectionModel()->setCurrentIndex(setModel_.index(found, 0),
                                                 QItemSelectionModel::NoUpdate);
    const QList<SortDescriptor> descriptors = sortDescriptorsForSet(selectedSet_);
    sortWhenShown_ = sortsOnlyWhenShown() && !descriptors.isEmpty() && !ruleTable_->isVisible();
    ruleModel_.showSet(selectedSet_, sortWhenShown_ ? QList<SortDescriptor>() : descriptors);
    if (!descriptors.isEmpty()) {
        const QString key = descriptors.front().key == "abbreviation"
                                ? QStringLiteral("abbreviationDisplay")
                                : descriptors.front().key;
        ruleTable_->horizontalHeader()->setSortIndicator(
            static_cast<int>(RuleTableModel::columnIdentifiers.indexOf(key)),
            descriptors.front().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    } else {
        ruleTable_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    }
    updatingSetTableSelection_ = false;
    ruleTable_->setEnabled(true);
    // The first rule in the table's order is chosen once it is sorted.
    if (!sortWhenShown_) {
        selectInitialAbbreviation();
    }
    setTable_->scrollTo(setModel_.index(found, 0));
    defaults_.setStringForKey(selectedSet_->uniqueID(), selectedSetKey);
    Q_EMIT selectionChanged();
}

void SetEditorTables::reloadSets() {
    reloadSetsSelecting(nullptr);
}

void SetEditorTables::reloadSetsSelecting(const AbbreviationSet* set) {
    const QString id = defaults_.stringForKey(selectedSetKey);
    setModel_.reload();
    int row = set != nullptr ? static_cast<int>(setModel_.rows().indexOf(set)) : -1;
    if (row < 0) {
        row = setModel_.rowOfSetWithUniqueID(id);
    }
    selectSet(row < 0 ? 0 : row);
    updateTotalCount();
}

void SetEditorTables::setListReloaded() {
    const AbbreviationPtr rule = selectedAbbreviation();
    const QString ruleID = rule ? rule->uuid() : QString();
    updatingSetTableSelection_ = true;
    selectedSet_ = nullptr;
    ruleModel_.showSet(nullptr, {});
    updatingSetTableSelection_ = false;
    // Its keys are the addresses of the old sets, which new ones may reuse.
    scrollMemory_.clear();
    const QString id = defaults_.stringForKey(selectedSetKey);
    setModel_.reload();
    // The new sets show what the search field holds, as the old ones did.
    if (!searchText_.isEmpty()) {
        AbbreviationSet::filterAbbreviationsOfSets(setModel_.rows(), searchText_);
    }
    const int setRow = setModel_.rowOfSetWithUniqueID(id);
    selectSet(setRow < 0 ? 0 : setRow);
    updateTotalCount();
    if (ruleID.isEmpty() || !selectedSet_) {
        return;
    }
    for (int row = 0; row < ruleModel_.rowCount(); ++row) {
        const AbbreviationPtr shown = ruleModel_.ruleAtRow(row);
        if (shown && shown->uuid() == ruleID) {
            selectSetAtRowAbbreviationAtRow(rowOfSelectedSet(), row);
            return;
        }
    }
}

void SetEditorTables::selectSetAtRowAbbreviationAtRow(int setRow, int ruleRow) {
    selectSet(setRow);
    const int rows = ruleModel_.rowCount();
    if (rows > 0) {
        const int row = std::clamp(ruleRow, 0, rows - 1);
        ruleTable_->selectionModel()->select(
            ruleModel_.index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        ruleTable_->scrollTo(ruleModel_.index(row, 0));
    }
    Q_EMIT selectionChanged();
}

void SetEditorTables::showRulesOfSelectedSet() {
    sortWhenShown_ = false;
    ruleModel_.showSet(selectedSet_, sortDescriptorsForSet(selectedSet_));
}

AbbreviationPtr SetEditorTables::selectedAbbreviation() const {
    const QModelIndexList rows = ruleTable_->selectionModel()->selectedRows();
    if (!selectedSet_ || rows.size() != 1) {
        return {};
    }
    return ruleModel_.ruleAtRow(rows.front().row());
}

QList<SortDescriptor> SetEditorTables::sortDescriptorsForSet(const AbbreviationSet* set) {
    if (set && set->isRegExSet()) {
        return {};
    }
    if (!sortDescriptors_) {
        const QString stored = defaults_.stringForKey(sortOrderKey);
        sortDescriptors_ = sortDescriptorsFromText(stored);
        if (!sortDescriptors_) {
            if (!stored.isEmpty()) {
                Logger::logWithLevel(1, "unreadable stored sort order (%d characters)",
                                     static_cast<int>(stored.size()));
            }
            sortDescriptors_ = defaultSortDescriptors();
        }
    }
    return *sortDescriptors_;
}

void SetEditorTables::setSortDescriptors(const QList<SortDescriptor>& descriptors) {
    if (selectedSet_ && selectedSet_->isRegExSet()) {
        // Regular-expression rules keep their rank order.
        updatingSetTableSelection_ = true;
        ruleTable_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
        updatingSetTableSelection_ = false;
        return;
    }
    Logger::logWithLevel(-1, "sort changed");
    sortDescriptors_ = descriptors;
    defaults_.setStringForKey(sortDescriptorsText(descriptors), sortOrderKey);
    resortKeepingSelection(true, true);
}

void SetEditorTables::resortKeepingSelection(bool keep, bool scroll) {
    if (!selectedSet_) {
        Logger::logWithLevel(-1, "resortKeepingSelection without set");
        return;
    }
    if (selectedSet_->isRegExSet()) {
        return;
    }
    sortWhenShown_ = false;
    QList<AbbreviationPtr> noted;
    if (keep) {
        for (const QModelIndex& index : ruleTable_->selectionModel()->selectedRows()) {
            noted.append(ruleModel_.ruleAtRow(index.row()));
        }
    }
    QSignalBlocker block(ruleTable_->selectionModel());
    ruleModel_.resort(sortDescriptorsForSet(selectedSet_));
    // Sorted beside the main thread: the rows stay, the selection moves
    // with its rules when the order comes in.
    if (ruleModel_.sorting()) {
        scrollWhenSorted_ = scrollWhenSorted_ || scroll;
        return;
    }
    ruleTable_->clearSelection();
    bool first = true;
    for (const AbbreviationPtr& rule : noted) {
        const int row = ruleModel_.rowOfRule(rule.get());
        if (row < 0) {
            continue;
        }
        ruleTable_->selectionModel()->select(
            ruleModel_.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (first && scroll) {
            ruleTable_->scrollTo(ruleModel_.index(row, 0));
        }
        first = false;
    }
    ruleTable_->viewport()->update();
}

int SetEditorTables::indexOfFirstVisibleAbbreviation() const {
    int pitch = ruleTable_->verticalHeader()->defaultSectionSize();
    if (ruleModel_.rowCount() > 1) {
        pitch = ruleTable_->rowViewportPosition(1) - ruleTable_->rowViewportPosition(0);
    }
    // The viewport's origin is below the header, so the header counts once.
    const int y = -ruleTable_->rowViewportPosition(0);
    return indexOfFirstVisibleRow(0, y, pitch);
}

void SetEditorTables::rememberAbbreviationTableScrollPosition() {
    if (!selectedSet_) {
        return;
    }
    ScrollMemory& memory = scrollMemory_[selectedSet_];
    memory.firstVisible = indexOfFirstVisibleAbbreviation();
    memory.searchText = searchText_;
    memory.selected = selectedAbbreviation();
    Logger::logWithLevel(-1, "save scroll position: %d", memory.firstVisible);
}

void SetEditorTables::selectInitialAbbreviation() {
    Logger::logWithLevel(-1, "selectInitialAbbreviation");
    // The first rule in the table's order: known once the order is in.
    if (ruleModel_.sorting()) {
        selectInitialWhenSorted_ = true;
        return;
    }
    selectInitialWhenSorted_ = false;
    const int rows = ruleModel_.rowCount();
    if (rows == 0 || !selectedSet_) {
        return;
    }
    const auto memory = scrollMemory_.constFind(selectedSet_);
    if (!ruleTable_->selectionModel()->hasSelection()) {
        int row = 0;
        if (memory != scrollMemory_.cend()) {
            if (const AbbreviationPtr rule = memory->selected.lock()) {
                row = std::max(0, ruleModel_.rowOfRule(rule.get()));
            }
        }
        ruleTable_->selectionModel()->select(
            ruleModel_.index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        ruleTable_->scrollTo(ruleModel_.index(row, 0));
    }
    const int saved = memory != scrollMemory_.cend() && memory->searchText == searchText_
                          ? memory->firstVisible
                          : 0;
    if (saved > 0) {
        ruleTable_->scrollToBottom();
        ruleTable_->scrollTo(ruleModel_.index(std::min(saved, rows - 1), 0),
                             QAbstractItemView::PositionAtTop);
    }
}

QString SetEditorTables::totalCountText() const {
    return QString::number(setModel_.totalCount());
}

void SetEditorTables::updateTotalCount() {
    Q_EMIT setModel_.headerDataChanged(Qt::Horizontal, SetTableModel::CountColumn,
                                       SetTableModel::CountColumn);
}

void SetEditorTables::updateExpansionCounts() {
    countTimer_.stop();
    if (!setTable_->isVisible() || !defaults_.boolForKey(statisticsModeKey)) {
        return;
    }
    // An open cell editor is a child of the table's viewport with the focus.
    auto editing = [](const QTableView* view) {
        const QWidget* focus = QApplication::focusWidget();
        return focus && view->viewport()->isAncestorOf(focus);
    };
    if (editing(setTable_) || editing(ruleTable_)) {
        countTimer_.start(2000);
        return;
    }
    setTable_->viewport()->update();
    ruleTable_->viewport()->update();
    updateTotalCount();
    resortKeepingSelection(true, false);
    countTimer_.start(60000);
}

void SetEditorTables::saveColumnLayout() {
    QVariantList layout;
    QHeaderView* header = ruleTable_->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        layout.append(RuleTableModel::columnIdentifiers.value(logical));
        layout.append(header->sectionSize(logical));
    }
    defaults_.setObjectForKey(layout, columnsKey);
}

void SetEditorTables::restoreColumnLayout() {
    const QVariantList layout = defaults_.objectForKey(columnsKey).toList();
    QHeaderView* header = ruleTable_->horizontalHeader();
    const QSignalBlocker block(header);
    int visual = 0;
    for (qsizetype i = 0; i + 1 < layout.size(); i += 2) {
        const int logical =
            static_cast<int>(RuleTableModel::columnIdentifiers.indexOf(layout[i].toString()));
        bool ok = false;
        const int width = layout[i + 1].toInt(&ok);
        if (logical < 0 || !ok || width <= 0) {
            continue;  // an unknown or unreadable entry keeps the default
        }
        header->moveSection(header->visualIndex(logical), visual++);
        header->resizeSection(logical, width);
    }
    const bool statistics = statisticsMode();
    header->setSectionHidden(RuleTableModel::OptionsColumn, statistics);
    header->setSectionHidden(RuleTableModel::LastUsedColumn, !statistics);
    header->setSectionHidden(RuleTableModel::UseCountColumn, !statistics);
    setModel_.setStatisticsMode(statistics);
}

bool SetEditorTables::statisticsMode() const {
    return defaults_.boolForKey(statisticsModeKey);
}

void SetEditorTables::setUpColumnsAccordingToStatisticsMode() {
    const bool statistics = statisticsMode();
    QHeaderView* header = ruleTable_->horizontalHeader();
    header->setSectionHidden(RuleTableModel::OptionsColumn, statistics);
    header->setSectionHidden(RuleTableModel::LastUsedColumn, !statistics);
    header->setSectionHidden(RuleTableModel::UseCountColumn, !statistics);
    setModel_.setStatisticsMode(statistics);
    if (statistics) {
        const int useCount = header->visualIndex(RuleTableModel::UseCountColumn);
        const int lastUsed = header->visualIndex(RuleTableModel::LastUsedColumn);
        if (useCount >= 0 && useCount < lastUsed) {
            Logger::logWithLevel(-1, "last used and count columns in incorrect order; swap columns");
            header->moveSection(lastUsed, useCount);
        }
        updateExpansionCounts();
    } else {
        updateTotalCount();
    }
    setTable_->viewport()->update();
    ruleTable_->viewport()->update();
}

void SetEditorTables::toggleStatistics() {
    const bool on = !statisticsMode();
    defaults_.setBoolForKey(on, statisticsModeKey);
    Logger::logWithLevel(-1, "toggle statistics: %d", on ? 1 : 0);
    setUpColumnsAccordingToStatisticsMode();
}

QString SetEditorTables::toolTipForSetCell(int row, int column, bool truncated) const {
    const AbbreviationSet* set = setModel_.setAtRow(row);
    if (!set || set->isHeader() || column != SetTableModel::NameColumn || !truncated) {
        return {};
    }
    return set->visibleName();
}

QString SetEditorTables::toolTipForRuleCell(int row, int column, bool truncated) const {
    const AbbreviationPtr rule = ruleModel_.ruleAtRow(row);
    if (!rule) {
        return {};
    }
    if (column == RuleTableModel::AbbreviationColumn) {
        return truncated ? ruleModel_.data(ruleModel_.index(row, column), Qt::DisplayRole).toString()
                         : QString();
    }
    if (column == RuleTableModel::OptionsColumn) {
        return RuleTableModel::optionsToolTip(*rule);  // the symbols in words
    }
    if (column == RuleTableModel::ExpansionColumn) {
        if (rule->expansionType() == Abbreviation::PictureType) {
            return {};
        }
        if (truncated || rule->comment()) {
            return rule->expansionDescriptorNoComment();
        }
    }
    return {};
}

bool SetEditorTables::cellIsTruncated(QTableView* view, const QModelIndex& index) const {
    const QString text = index.data(Qt::DisplayRole).toString();
    const double width = view->fontMetrics().horizontalAdvance(text);
    // The cell's text area is narrower than its rectangle by the margins.
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    return isTruncated(width, view->visualRect(index).width() - 2 * margin);
}

namespace {
bool& sortsOnlyWhenShownFlag() {
    static bool on = false;
    return on;
}
}  // namespace

void SetEditorTables::setSortsOnlyWhenShown(bool on) {
    sortsOnlyWhenShownFlag() = on;
}

bool SetEditorTables::sortsOnlyWhenShown() {
    return sortsOnlyWhenShownFlag();
}

bool SetEditorTables::eventFilter(QObject* watched, QEvent* event) {
    // Shown for the first time since its set was chosen hidden: sorted now.
    if (event->type() == QEvent::Show && watched == ruleTable_ && sortWhenShown_) {
        resortKeepingSelection(true, true);
        selectInitialAbbreviation();
    }
    if (event->type() == QEvent::ToolTip) {
        QTableView* view = watched == setTable_->viewport()    ? setTable_.data()
                           : watched == ruleTable_->viewport() ? ruleTable_.data()
                                                               : nullptr;
        if (view) {
            auto* help = static_cast<QHelpEvent*>(event);
            const QModelIndex index = view->indexAt(help->pos());
            QString tip;
            if (index.isValid()) {
                const bool truncated = cellIsTruncated(view, index);
                tip = view == setTable_ ? toolTipForSetCell(index.row(), index.column(), truncated)
                                        : toolTipForRuleCell(index.row(), index.column(), truncated);
            }
            if (tip.isEmpty()) {
                QToolTip::hideText();
            } else {
                QToolTip::showText(help->globalPos(), tip, view);
            }
            return true;
        }
    }
    if (event->type() == QEvent::KeyPress && (watched == setTable_ || watched == ruleTable_)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete) &&
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            Q_EMIT deleteKeyInTable(static_cast<QWidget*>(watched));
            return true;
        }
        if (key->key() == Qt::Key_Home || key->key() == Qt::Key_End) {
            auto* view = static_cast<QTableView*>(watched);
            const int rows = view->model()->rowCount();
            if (rows >= 2) {
                const int row = key->key() == Qt::Key_Home ? 0 : rows - 1;
                if (view == setTable_) {
                    selectSet(row);
                } else {
                    view->selectionModel()->select(
                        view->model()->index(row, 0),
                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                    view->scrollTo(view->model()->index(row, 0));
                }
            }
            return true;  // consumed even when nothing moved
        }
        const QString typed = key->text();
        const bool command = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier);
        if (!command && typed.size() == 1 && typed[0].isPrint() && !typed[0].isSpace() &&
            selectedSet_) {
            Q_EMIT typedInTable(static_cast<QWidget*>(watched), typed, key->timestamp() / 1000.0);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void SetEditorTables::setSelectionDidChange() {
    if (updatingSetTableSelection_) {
        return;
    }
    const int row = rowOfSelectedSet();
    if (row < 0 || !setModel_.setAtRow(row) || setModel_.isHeaderRow(row)) {
        rememberAbbreviationTableScrollPosition();
        selectedSet_ = nullptr;
        defaults_.setStringForKey(QString(), selectedSetKey);
        ruleModel_.showSet(nullptr, {});
        ruleTable_->setEnabled(false);
        Q_EMIT selectionChanged();
        return;
    }
    if (setModel_.setAtRow(row) != selectedSet_) {
        selectSet(row);
    }
}

void SetEditorTables::ruleSelectionDidChange() {
    // A rule chosen while the set is sorted stays chosen.
    if (ruleTable_->selectionModel()->hasSelection()) {
        selectInitialWhenSorted_ = false;
    }
    if (!updatingSetTableSelection_) {
        Q_EMIT selectionChanged();
    }
}

void SetEditorTables::rulesSorted() {
    if (std::exchange(selectInitialWhenSorted_, false)) {
        scrollWhenSorted_ = false;
        selectInitialAbbreviation();
        return;
    }
    if (std::exchange(scrollWhenSorted_, false)) {
        const QModelIndexList selected = ruleTable_->selectionModel()->selectedRows();
        if (!selected.isEmpty()) {
            ruleTable_->scrollTo(selected.front());
        }
    }
    ruleTable_->viewport()->update();
}

}  // namespace editor
