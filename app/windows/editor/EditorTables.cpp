#include "windows/editor/EditorTables.h"

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <algorithm>
#include <chrono>
#include <utility>
#include <limits>

#include "foundation/QMUtilities.h"
#include "foundation/ui/DynamicColor.h"
#include "model/AbbreviationSearch.h"
#include "model/AbbreviationSet.h"
#include "model/setlist/RuleUsage.h"
#include "model/setlist/SetExpansionCounts.h"

namespace editor {

// --- Sort descriptors ----------------------------------------------------------

QString sortDescriptorsText(const QList<SortDescriptor>& descriptors) {
    QStringList parts;
    for (const SortDescriptor& d : descriptors) {
        parts.append(d.key + (d.ascending ? QStringLiteral(" asc") : QStringLiteral(" desc")));
    }
    return parts.join(QLatin1Char(';'));
}

std::optional<QList<SortDescriptor>> sortDescriptorsFromText(const QString& text) {
    QList<SortDescriptor> descriptors;
    if (text.trimmed().isEmpty()) {
        return std::nullopt;
    }
    for (const QString& part : text.split(QLatin1Char(';'))) {
        const QStringList words = part.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() != 2 || (words[1] != "asc" && words[1] != "desc")) {
            return std::nullopt;
        }
        const QString& key = words[0];
        if (key != "abbreviation" && !RuleTableModel::columnIdentifiers.contains(key)) {
            return std::nullopt;
        }
        descriptors.append({key, words[1] == "asc"});
    }
    return descriptors;
}

QList<SortDescriptor> defaultSortDescriptors() {
    return {SortDescriptor{}};
}

QList<SortDescriptor> descriptorsAfterClick(const QList<SortDescriptor>& previous,
                                            const SortDescriptor& clicked) {
    QList<SortDescriptor> descriptors{clicked};
    for (const SortDescriptor& d : previous) {
        if (d.key != clicked.key) {
            descriptors.append(d);
        }
    }
    return descriptors;
}

// --- Pure table rules ----------------------------------------------------------

int resolvedSetRow(const QList<bool>& rowIsHeader, int row) {
    if (row < 0 || rowIsHeader.isEmpty()) {
        return -1;
    }
    row = std::min(row, static_cast<int>(rowIsHeader.size()) - 1);
    for (int r = row; r < rowIsHeader.size(); ++r) {
        if (!rowIsHeader[r]) {
            return r;
        }
    }
    for (int r = static_cast<int>(rowIsHeader.size()) - 1; r >= 0; --r) {
        if (!rowIsHeader[r]) {
            return r;
        }
    }
    return -1;
}

double constrainedSplitPosition(double proposed, double boundsWidth, double dividerThickness,
                                double minimum, double reserve) {
    const double maximum = boundsWidth - dividerThickness - reserve;
    if (proposed < minimum) {
        return minimum;
    }
    return std::min(proposed, maximum);
}

int indexOfFirstVisibleRow(int headerHeight, int visibleOriginY, int rowPitch) {
    if (rowPitch <= 0) {
        return 0;
    }
    return (headerHeight + visibleOriginY + rowPitch / 2) / rowPitch;
}

// --- Set table -----------------------------------------------------------------

const QStringList SetTableModel::columnIdentifiers = {"setIsEnabled", "visibleName",
                                                      "visibleFilteredCount"};

SetTableModel::SetTableModel(const SetListSource& source, QObject* parent)
    : QAbstractTableModel(parent), source_(source) {
    source_.establishSetOrder();
    rows_ = source_.setsWithHeaders();
}

void SetTableModel::setStatisticsMode(bool on) {
    if (on == statisticsMode_) {
        return;
    }
    statisticsMode_ = on;
    if (!rows_.isEmpty()) {
        Q_EMIT dataChanged(index(0, CountColumn), index(static_cast<int>(rows_.size()) - 1, CountColumn));
    }
    Q_EMIT headerDataChanged(Qt::Horizontal, CountColumn, CountColumn);
}

void SetTableModel::reload() {
    beginResetModel();
    source_.establishSetOrder();
    rows_ = source_.setsWithHeaders();
    endResetModel();
}

bool SetTableModel::sourceHolds(const AbbreviationSet* set) const {
    const QList<AbbreviationSet*> held = source_.setsWithHeaders();
    return std::find(held.cbegin(), held.cend(), set) != held.cend();
}

AbbreviationSet* SetTableModel::setAtRow(int row) const {
    return row >= 0 && row < rows_.size() ? rows_[row] : nullptr;
}

bool SetTableModel::isHeaderRow(int row) const {
    const AbbreviationSet* set = setAtRow(row);
    return set && set->isHeader();
}

QList<bool> SetTableModel::headerRows() const {
    QList<bool> headers;
    for (const AbbreviationSet* set : rows_) {
        headers.append(set->isHeader());
    }
    return headers;
}

int SetTableModel::rowOfSetWithUniqueID(const QString& id) const {
    if (id.isEmpty()) {
        return -1;
    }
    for (int r = 0; r < rows_.size(); ++r) {
        if (!rows_[r]->isHeader() && rows_[r]->uniqueIDIfPresent() == id) {
            return r;
        }
    }
    return -1;
}

qsizetype SetTableModel::totalCount() const {
    qsizetype total = 0;
    for (AbbreviationSet* set : rows_) {
        if (set->isHeader()) {
            continue;
        }
        if (statisticsMode_ && !set->isFiltered()) {
            total += static_cast<qsizetype>(std::min<std::uint64_t>(
                SetExpansionCounts::forSet(*set).totalExpansionCount(),
                std::numeric_limits<qsizetype>::max() / 2));
        } else {
            total += set->filteredCount();
        }
    }
    return total;
}

int SetTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int SetTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant SetTableModel::data(const QModelIndex& index, int role) const {
    AbbreviationSet* set = setAtRow(index.row());
    if (!set) {
        return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    }
    switch (index.column()) {
    case EnabledColumn:
        if (role == Qt::CheckStateRole && !set->isHeader()) {
            return set->setIsEnabled() ? Qt::Checked : Qt::Unchecked;
        }
        return {};
    case NameColumn:
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            return set->visibleName();
        }
        return {};
    case CountColumn:
        if (role == Qt::DisplayRole) {
            if (set->isHeader()) {
                return QString();
            }
            if (statisticsMode_ && !set->isFiltered()) {
                const std::uint64_t expansions = SetExpansionCounts::forSet(*set).totalExpansionCount();
                return expansions == 0 ? QString() : QString::number(expansions);
            }
            return set->visibleFilteredCount();
        }
        if (role == Qt::TextAlignmentRole) {
            return int(Qt::AlignRight | Qt::AlignVCenter);
        }
        if (set->isHeader()) {
            return {};
        }
        // While searching, sets with matches stand out in bold; the others
        // read a grey "--".
        if (set->isFiltered()) {
            if (role == Qt::FontRole && set->filteredCount() > 0) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            if (role == Qt::ForegroundRole && set->filteredCount() == 0) {
                return QColor(Qt::gray);
            }
            return {};
        }
        if (role == Qt::ForegroundRole && statisticsMode_) {
            return QMColor::petrolColor().effectiveColor();
        }
        return {};
    default:
        return {};
    }
}

bool SetTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    AbbreviationSet* set = setAtRow(index.row());
    if (!set || set->isHeader()) {
        return false;
    }
    if (index.column() == NameColumn && role == Qt::EditRole) {
        set->setVisibleName(value.toString());
        set->save(QStringLiteral("visibleName"));
    } else if (index.column() == EnabledColumn && role == Qt::CheckStateRole) {
        set->setSetIsEnabledInvalidateOverlaps(value.toInt() == Qt::Checked, true);
        set->save(QStringLiteral("setIsEnabled"));
    } else {
        return false;
    }
    Q_EMIT dataChanged(index, index);
    return true;
}

Qt::ItemFlags SetTableModel::flags(const QModelIndex& index) const {
    const AbbreviationSet* set = setAtRow(index.row());
    if (!index.isValid() && dragDrop_) {
        return Qt::ItemIsDropEnabled;  // drops between rows
    }
    if (!set) {
        return Qt::NoItemFlags;
    }
    if (dragDrop_ && set->isHeader()) {
        return Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
    }
    // Header rows are group rows: shown, never selected or edited.
    if (set->isHeader()) {
        return Qt::ItemIsEnabled;
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (dragDrop_) {
        flags |= Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    }
    if (index.column() == NameColumn) {
        flags |= Qt::ItemIsEditable;
    } else if (index.column() == EnabledColumn) {
        flags |= Qt::ItemIsUserCheckable;
    }
    return flags;
}

QVariant SetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    if (role == Qt::ToolTipRole && section == CountColumn) {
        return statisticsMode_ ? tr("How often the rules of each set expanded, and of all sets together")
                               : tr("The rules of each set that the search shows, and of all sets together");
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case NameColumn:
        return tr("Set");
    case CountColumn:
        // The column's name with the total of all sets.
        return (statisticsMode_ ? tr("Uses") : tr("Rules")) + u' ' + QString::number(totalCount());
    default:
        return QString();
    }
}

// --- Rule table ----------------------------------------------------------------

const QStringList RuleTableModel::columnIdentifiers = {
    "abbreviationDisplay", "expansionDescriptor", "optionsSymbol", "lastUsedString",
    "useCountNumber"};

namespace {

qsizetype& sortsBesideFromRules() {
    // A sort of this many rules out of order holds the main thread for a
    // few milliseconds; 100,000 for a tenth of a second or more.
    static qsizetype rules = 5000;
    return rules;
}

}  // namespace

// What a sort beside the main thread works on: the keys, and the order it
// finds. The worker touches nothing else.
struct RuleTableModel::BesideSortWork {
    explicit BesideSortWork(RuleSortKeys k) : keys(std::move(k)) {}
    RuleSortKeys keys;
    std::optional<std::vector<std::size_t>> order;
};

// A sort running beside the main thread, as the main thread keeps it: the
// rules stay here, so that none is ever let go on the worker.
struct RuleTableModel::BesideSort {
    AbbreviationSet* set = nullptr;
    QList<SortDescriptor> descriptors;
    // The set's list and the keys taken from it: the order found holds
    // only while the set holds the same rules with the same keys.
    QList<AbbreviationPtr> rules;
    RuleSortKeys taken;
    // No text changed since (a rule's or its content's): keys of texts
    // alone still hold without being taken again.
    std::uint64_t textChanges = 0;
    std::shared_ptr<BesideSortWork> work;
    // The keys being taken, a slice at a time: before the worker compares
    // them, and again when an order comes back after texts changed (it
    // holds if they are the same; `checkTextChanges` counted before).
    RuleSortKeys taking;
    qsizetype takenUpTo = 0;
    bool checking = false;
    std::uint64_t checkTextChanges = 0;
};

namespace {
// The keys of 100,000 rules held the main thread for 25 ms on a quiet
// machine and three times as long on a busy one: they are taken in slices,
// each its own turn of the event loop, of pieces of this many rules.
struct KeySlices {
    qsizetype rules = 2048;
    qint64 budgetMs = 8;
};

KeySlices& keySlices() {
    static KeySlices slices;
    return slices;
}
}  // namespace

void RuleTableModel::setKeySlices(qsizetype rules, qint64 budgetMs) {
    keySlices() = {std::max<qsizetype>(1, rules), budgetMs};
}

void RuleTableModel::setSortsBesideFrom(qsizetype rules) {
    sortsBesideFromRules() = rules;
}

qsizetype RuleTableModel::sortsBesideFrom() {
    return sortsBesideFromRules();
}

RuleTableModel::RuleTableModel(QObject* parent) : QAbstractTableModel(parent) {
    // The expansions of the drawn cells came in: the column is drawn again
    // (only its visible cells are asked).
    connect(&expansionReads_, &ExpansionCellReads::arrived, this, [this] {
        if (!rows_.isEmpty()) {
            Q_EMIT dataChanged(index(0, ExpansionColumn),
                               index(static_cast<int>(rows_.size()) - 1, ExpansionColumn), {Qt::DisplayRole});
        }
    });
}

RuleTableModel::~RuleTableModel() {
    // A sorter's last step posts to this object: it must have happened
    // before the object goes (its pending events go with it).
    for (std::future<void>& sorter : sorters_) {
        sorter.wait();
    }
}

void RuleTableModel::showSet(AbbreviationSet* set, const QList<SortDescriptor>& descriptors) {
    beginResetModel();
    if (set != set_) {
        besideSort_.reset();
    }
    set_ = set;
    sortRows(descriptors);
    takeFilteredRows();
    endResetModel();
}

void RuleTableModel::resort(const QList<SortDescriptor>& descriptors) {
    if (!set_ || set_->isRegExSet()) {
        return;
    }
    if (needsSort(descriptors) && set_->list().size() >= sortsBesideFrom()) {
        // The rows stay as they are until the order comes back.
        startSortBeside(descriptors);
        return;
    }
    beginResetModel();
    sortRows(descriptors);
    takeFilteredRows();
    endResetModel();
}

void RuleTableModel::takeFilteredRows() {
    rows_ = set_ ? set_->filteredList() : QList<AbbreviationPtr>();
}

bool RuleTableModel::needsSort(const QList<SortDescriptor>& descriptors) const {
    if (!set_ || set_->isRegExSet() || descriptors.isEmpty()) {
        return false;
    }
    // An order by the rules' texts alone holds until the list or a text
    // changes: a search keystroke shows the set again without looking at
    // its 100,000 rules.
    return !ordersByTextsAlone(descriptors) || !set_->isOrderedBy(sortDescriptorsText(descriptors));
}

void RuleTableModel::sortRows(const QList<SortDescriptor>& descriptors) {
    // The set itself is sorted, so its order is the one the table shows
    // (and the one type-select and the editing commands see).
    if (!needsSort(descriptors)) {
        besideSort_.reset();
        return;
    }
    if (set_->list().size() >= sortsBesideFrom()) {
        startSortBeside(descriptors);
        return;
    }
    besideSort_.reset();
    // Counted before: a text that changes while sorting is looked at again.
    const std::uint64_t textChanges = AbbreviationSearch::textChangeCount();
    QList<AbbreviationPtr> sorted = set_->list();
    if (sortRulesByDescriptors(sorted, descriptors)) {
        set_->adoptSortedOrder(sorted);
    }
    if (ordersByTextsAlone(descriptors)) {
        set_->noteOrderedBy(sortDescriptorsText(descriptors), textChanges);
    }
}

void RuleTableModel::startSortBeside(const QList<SortDescriptor>& descriptors) {
    // The sort under way was started from the list the set holds now (a
    // search keystroke shows the set again meanwhile): it goes on, and its
    // keys are looked at again when it comes back.
    if (besideSort_ && besideSort_->set == set_ && besideSort_->descriptors == descriptors &&
        besideSort_->rules == set_->list()) {
        return;
    }
    auto sort = std::make_shared<BesideSort>();
    sort->set = set_;
    sort->descriptors = descriptors;
    sort->rules = set_->list();
    sort->textChanges = AbbreviationSearch::textChangeCount();
    sort->taking = RuleSortKeys(descriptors, static_cast<std::size_t>(sort->rules.size()));
    besideSort_ = sort;
    takeKeys(sort);
}

void RuleTableModel::takeKeys(const std::shared_ptr<BesideSort>& sort) {
    if (besideSort_ != sort) {
        return;  // another set or order was asked for since
    }
    if (set_ != sort->set || set_->list() != sort->rules) {
        // The set's rules changed: their keys are taken from what it holds now.
        besideSort_.reset();
        if (needsSort(sort->descriptors)) {
            startSortBeside(sort->descriptors);
        }
        return;
    }
    QElapsedTimer slice;
    slice.start();
    const qsizetype count = sort->rules.size();
    // At least one piece a turn, so that the keys come in however busy the
    // machine is.
    while (sort->takenUpTo < count) {
        const qsizetype to = std::min(count, sort->takenUpTo + keySlices().rules);
        sort->taking.take(sort->rules, sort->takenUpTo, to);
        sort->takenUpTo = to;
        if (sort->takenUpTo < count && slice.elapsed() >= keySlices().budgetMs) {
            QMetaObject::invokeMethod(this, [this, sort] { takeKeys(sort); }, Qt::QueuedConnection);
            return;
        }
    }
    if (sort->checking) {
        besideSort_.reset();
        if (sort->taking == sort->taken) {
            adoptOrder(*sort, sort->checkTextChanges);
        } else if (needsSort(sort->descriptors)) {
            // A rule was renamed while the keys were compared: the order
            // found is not the set's, so it is found again (the change is
            // kept, the sort redone).
            startSortBeside(sort->descriptors);
        }
        return;
    }
    sort->taken = std::exchange(sort->taking, RuleSortKeys());
    // A copy of its own: the worker folds its texts (they are shared, not copied).
    sort->work = std::make_shared<BesideSortWork>(sort->taken);
    std::erase_if(sorters_, [](const std::future<void>& sorter) {
        return sorter.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    sorters_.push_back(std::async(std::launch::async, [this, work = sort->work] {
        work->order = work->keys.sortedOrder();
        QMetaObject::invokeMethod(this, [this, work] { sortArrived(work); }, Qt::QueuedConnection);
    }));
}

void RuleTableModel::sortArrived(const std::shared_ptr<BesideSortWork>& work) {
    if (!besideSort_ || besideSort_->work != work) {
        return;  // another set or order was asked for since
    }
    const std::shared_ptr<BesideSort> sort = besideSort_;
    // A rule added, removed or renamed while the keys were compared: the
    // order found is not the set's, so it is found again from what the set
    // holds now. Counted before the keys are taken again: a text that
    // changes after is looked at again.
    const std::uint64_t textChanges = AbbreviationSearch::textChangeCount();
    if (set_ != sort->set || set_->list() != sort->rules) {
        besideSort_.reset();
        if (needsSort(sort->descriptors)) {
            startSortBeside(sort->descriptors);
        }
        return;
    }
    if (textChanges == sort->textChanges && ordersByTextsAlone(sort->descriptors)) {
        besideSort_.reset();
        adoptOrder(*sort, textChanges);
        return;
    }
    // Texts changed meanwhile (or the keys are not of texts alone): the
    // keys are taken again, in slices, and the order holds if they are the same.
    sort->checking = true;
    sort->checkTextChanges = textChanges;
    sort->taking = RuleSortKeys(sort->descriptors, static_cast<std::size_t>(sort->rules.size()));
    sort->takenUpTo = 0;
    takeKeys(sort);
}

void RuleTableModel::adoptOrder(const BesideSort& sort, std::uint64_t textChanges) {
    if (sort.work->order) {
        set_->adoptSortedOrder(rulesInOrder(sort.rules, *sort.work->order));
    }
    if (ordersByTextsAlone(sort.descriptors)) {
        set_->noteOrderedBy(sortDescriptorsText(sort.descriptors), textChanges);
    }
    if (sort.work->order) {
        moveToFilteredRows();
    }
    Q_EMIT rowsSorted();
}

void RuleTableModel::moveToFilteredRows() {
    // Rules came or went without the set being shown again: shown anew.
    if (!set_ || set_->filteredList().size() != rows_.size()) {
        beginResetModel();
        takeFilteredRows();
        endResetModel();
        return;
    }
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    QList<const Abbreviation*> heldRules;
    for (const QModelIndex& held : before) {
        heldRules.append(ruleAtRow(held.row()).get());
    }
    takeFilteredRows();
    // Few indexes (a selection of some rules) are looked up one by one;
    // many through one table of the new rows.
    QHash<const Abbreviation*, int> newRows;
    if (before.size() > 16) {
        newRows.reserve(rows_.size());
        for (int r = 0; r < rows_.size(); ++r) {
            newRows.insert(rows_[r].get(), r);
        }
    }
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        const int row = before.size() > 16 ? newRows.value(heldRules[i], -1) : rowOfRule(heldRules[i]);
        after.append(row < 0 ? QModelIndex() : index(row, before[i].column()));
    }
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

AbbreviationPtr RuleTableModel::ruleAtRow(int row) const {
    return row >= 0 && row < rows_.size() ? rows_[row] : AbbreviationPtr{};
}

int RuleTableModel::rowOfRule(const Abbreviation* rule) const {
    for (int r = 0; r < rows_.size(); ++r) {
        if (rows_[r].get() == rule) {
            return r;
        }
    }
    return -1;
}

namespace {

QString caseOptionText(int caseMeaning) {
    switch (caseMeaning) {
    case Abbreviation::CaseIgnore:
        return RuleTableModel::tr("a=A: upper and lower case are the same when typed");
    case Abbreviation::CaseApply:
        return RuleTableModel::tr("a\u21E7A: the expansion takes the case the abbreviation was typed in");
    default:
        return RuleTableModel::tr("a\u2260A: the abbreviation must be typed in its exact case");
    }
}

}  // namespace

QString RuleTableModel::optionsLegend() {
    return tr("Options of each rule:") + u'\n' + caseOptionText(Abbreviation::CaseMatch) + u'\n' +
           caseOptionText(Abbreviation::CaseIgnore) + u'\n' + caseOptionText(Abbreviation::CaseApply) + u'\n' +
           tr("\u25A0: expands only as a whole word");
}

QString RuleTableModel::optionsToolTip(const Abbreviation& rule) {
    return caseOptionText(rule.caseMeaning()) + u'\n' +
           (rule.wholeWord() ? tr("\u25A0: expands only as a whole word")
                             : tr("expands wherever it is typed, also inside a word"));
}

int RuleTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RuleTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

namespace {

// The status icon beside the abbreviation (a conflict, a tab, an empty or
// disabled rule, an overlap, a regular expression). The rule's images are
// shared, so one icon per image serves every row.
QVariant ruleStatusIcon(const Abbreviation& rule) {
    const QImage image = rule.icon();
    if (image.isNull()) {
        // An empty place of the icon's size: the abbreviations stay aligned.
        static const QIcon none = [] {
            QPixmap empty(16, 16);
            empty.fill(Qt::transparent);
            return QIcon(empty);
        }();
        return none;
    }
    static QHash<qint64, QIcon> icons;
    auto found = icons.find(image.cacheKey());
    if (found == icons.end()) {
        found = icons.insert(image.cacheKey(), QIcon(QPixmap::fromImage(image)));
    }
    return *found;
}

}  // namespace

QVariant RuleTableModel::data(const QModelIndex& index, int role) const {
    const AbbreviationPtr rule = ruleAtRow(index.row());
    if (!rule) {
        return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    }
    if (role == StrikeRole) {
        return rule->isStrikeThrough();
    }
    if (role == RuleRole) {
        return QVariant::fromValue(static_cast<void*>(rule.get()));
    }
    if (role == Qt::DecorationRole && index.column() == AbbreviationColumn) {
        return ruleStatusIcon(*rule);
    }
    if (role == Qt::ForegroundRole &&
        (index.column() == LastUsedColumn || index.column() == UseCountColumn)) {
        return QMColor::petrolColor().effectiveColor();
    }
    if (role == Qt::TextAlignmentRole && index.column() == UseCountColumn) {
        return int(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole) {
        return {};
    }
    switch (index.column()) {
    case AbbreviationColumn:
        return QMUtilities::stringWithVisibleSpaces(rule->abbreviationDisplay());
    case ExpansionColumn:
        if (role == Qt::EditRole) {
            return rule->comment().value_or(QString());
        }
        // An expansion still to be read is read beside the main thread with
        // the others of this drawing; the cell is drawn again when it is in.
        if (!rule->comment() && expansionReads_.awaits(rule)) {
            return QString();
        }
        return rule->expansionDescriptor();
    case OptionsColumn:
        return rule->optionsDescriptor();
    case LastUsedColumn:
        return RuleUsage::lastUsedString(*rule, now_ ? now_() : QDateTime::currentDateTime())
            .value_or(QString());
    case UseCountColumn:
        return RuleUsage::useCountString(*rule);
    default:
        return QString();
    }
}

bool RuleTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    const AbbreviationPtr rule = ruleAtRow(index.row());
    if (!rule || role != Qt::EditRole || index.column() != ExpansionColumn || !set_ ||
        set_->restrictedEditing()) {
        return false;
    }
    rule->setComment(value.toString());
    set_->saveChangedAbbreviation(QStringLiteral("expansionDescriptor"), rule.get());
    Q_EMIT dataChanged(index, index);
    return true;
}

Qt::ItemFlags RuleTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid() && dragDrop_) {
        return Qt::ItemIsDropEnabled;  // drops between rows
    }
    if (!ruleAtRow(index.row())) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    if (index.column() == ExpansionColumn && set_ && !set_->restrictedEditing()) {
        flags |= Qt::ItemIsEditable;
    }
    return flags;
}

QVariant RuleTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    if (role == Qt::ToolTipRole && section == OptionsColumn) {
        return optionsLegend();
    }
    if (role != Qt::DisplayRole) {
        return {};
    }
    switch (section) {
    case AbbreviationColumn:
        return set_ && set_->isRegExSet() ? tr("Regular Expression") : tr("Abbreviation");
    case ExpansionColumn:
        return tr("Expansion");
    case OptionsColumn:
        return QString();  // narrow: its legend is the tooltip
    case LastUsedColumn:
        return tr("Last Used");
    case UseCountColumn:
        return tr("Uses");
    default:
        return {};
    }
}

QStringList SetTableModel::mimeTypes() const {
    return dragDrop_ ? dragDrop_->mimeTypes(*this) : QStringList{};
}

QMimeData* SetTableModel::mimeData(const QModelIndexList& indexes) const {
    return dragDrop_ ? dragDrop_->mimeData(*this, indexes) : nullptr;
}

bool SetTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                 const QModelIndex& parent) const {
    return dragDrop_ && dragDrop_->canDropMimeData(*this, data, action, row, parent);
}

bool SetTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                              const QModelIndex& parent) {
    return dragDrop_ && dragDrop_->dropMimeData(*this, data, action, row, parent);
}

QStringList RuleTableModel::mimeTypes() const {
    return dragDrop_ ? dragDrop_->mimeTypes(*this) : QStringList{};
}

QMimeData* RuleTableModel::mimeData(const QModelIndexList& indexes) const {
    return dragDrop_ ? dragDrop_->mimeData(*this, indexes) : nullptr;
}

bool RuleTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                 const QModelIndex& parent) const {
    return dragDrop_ && dragDrop_->canDropMimeData(*this, data, action, row, parent);
}

bool RuleTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                              const QModelIndex& parent) {
    return dragDrop_ && dragDrop_->dropMimeData(*this, data, action, row, parent);
}

}  // namespace editor
