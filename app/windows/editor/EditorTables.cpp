#include "windows/editor/EditorTables.h"

#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>
#include <system_error>
#include <thread>

#include "foundation/QMUtilities.h"
#include "foundation/text/StringExtensions.h"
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

QString abbreviationSortKey(const QString& abbreviation) {
    // Most abbreviations are folded already: they are shared, not copied.
    const auto unfolded = std::find_if(abbreviation.cbegin(), abbreviation.cend(),
                                       [](QChar c) { return c.toCaseFolded() != c; });
    if (unfolded == abbreviation.cend()) {
        return abbreviation;
    }
    QString key = abbreviation;
    for (qsizetype i = unfolded - abbreviation.cbegin(); i < key.size(); ++i) {
        key[i] = key[i].toCaseFolded();
    }
    return key;
}

void sortRulesByAbbreviation(QList<AbbreviationPtr>& rules, bool ascending) {
    struct Keyed {
        QString key;
        AbbreviationPtr rule;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(static_cast<std::size_t>(rules.size()));
    for (AbbreviationPtr& rule : rules) {
        keyed.push_back({abbreviationSortKey(rule->abbreviation()), std::move(rule)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [ascending](const Keyed& a, const Keyed& b) {
        const int order = StringExtensions::numericCompare(a.key, b.key);
        return ascending ? order < 0 : order > 0;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) {
        rules[static_cast<qsizetype>(i)] = std::move(keyed[i].rule);
    }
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

namespace {

enum class SortKeyKind { Text, Number };

struct SortColumn {
    SortKeyKind kind = SortKeyKind::Text;
    bool ascending = true;
    std::vector<QString> texts;
    std::vector<std::int64_t> numbers;
};

std::optional<SortColumn> sortColumnFor(const SortDescriptor& d, const QList<AbbreviationPtr>& rules) {
    SortColumn column;
    column.ascending = d.ascending;
    const auto n = static_cast<std::size_t>(rules.size());
    if (d.key == "abbreviation" || d.key == "abbreviationDisplay" || d.key == "expansionDescriptor") {
        const bool abbreviation = d.key != "expansionDescriptor";
        column.texts.reserve(n);
        for (const AbbreviationPtr& rule : rules) {
            column.texts.push_back(abbreviationSortKey(abbreviation ? rule->abbreviation()
                                                                    : rule->expansionDescriptor()));
        }
        return column;
    }
    column.kind = SortKeyKind::Number;
    column.numbers.reserve(n);
    if (d.key == "optionsSymbol") {
        for (const AbbreviationPtr& rule : rules) {
            column.numbers.push_back(rule->optionsSortKey());
        }
    } else if (d.key == "lastUsedString") {
        // By the date itself: the shown text ("0:05", "3d") does not sort.
        for (const AbbreviationPtr& rule : rules) {
            const std::optional<QDateTime> last = RuleUsage::lastUsedDate(*rule);
            column.numbers.push_back(last ? last->toMSecsSinceEpoch()
                                          : std::numeric_limits<std::int64_t>::min());
        }
    } else if (d.key == "useCountNumber") {
        for (const AbbreviationPtr& rule : rules) {
            const std::uint64_t count = RuleUsage::useCount(*rule);
            column.numbers.push_back(static_cast<std::int64_t>(
                std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max())));
        }
    } else {
        return std::nullopt;
    }
    return column;
}

// Below this many rules one thread compares them; above, the list is cut
// into a part per thread (the keys are plain data by then).
constexpr std::size_t sortAloneBelow = 20000;
constexpr std::size_t maxSortThreads = 4;

std::size_t sortParts(std::size_t count) {
    if (count < sortAloneBelow) {
        return 1;
    }
    return std::min<std::size_t>(maxSortThreads, std::max(1u, std::thread::hardware_concurrency()));
}

// Runs work(part) for every part: the first on this thread, the others on
// helpers (on this thread, too, when no helper can be had).
void runInParts(std::size_t parts, const std::function<void(std::size_t)>& work) {
    std::vector<std::thread> helpers;
    std::size_t part = 1;
    for (; part < parts; ++part) {
        try {
            helpers.emplace_back(work, part);
        } catch (const std::system_error&) {
            break;
        }
    }
    for (std::size_t left = part; left < parts; ++left) {
        work(left);
    }
    work(0);
    for (std::thread& helper : helpers) {
        helper.join();
    }
}

// Whether no rule comes before its neighbour above.
bool inOrder(std::size_t count, const std::function<bool(std::size_t, std::size_t)>& before) {
    const std::size_t parts = sortParts(count);
    std::vector<char> partInOrder(parts, 1);
    runInParts(parts, [&](std::size_t part) {
        const std::size_t from = std::max<std::size_t>(1, part * count / parts);
        const std::size_t to = (part + 1) * count / parts;
        for (std::size_t i = from; i < to; ++i) {
            if (before(i, i - 1)) {
                partInOrder[part] = 0;
                return;
            }
        }
    });
    return std::all_of(partInOrder.begin(), partInOrder.end(), [](char held) { return held != 0; });
}

// The indexes in a stable order: each part sorted on its own thread, then
// neighbouring parts merged (a merge keeps equal rules in their order).
std::vector<std::size_t> stableOrder(std::size_t count,
                                     const std::function<bool(std::size_t, std::size_t)>& before) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    const std::size_t parts = sortParts(count);
    std::vector<std::size_t> runs;  // where each sorted run begins, and the end
    for (std::size_t part = 0; part <= parts; ++part) {
        runs.push_back(part * count / parts);
    }
    const auto at = [](std::vector<std::size_t>& v, std::size_t i) {
        return v.begin() + static_cast<std::ptrdiff_t>(i);
    };
    runInParts(parts, [&](std::size_t part) {
        std::stable_sort(at(order, runs[part]), at(order, runs[part + 1]), before);
    });
    std::vector<std::size_t> merged(count);
    while (runs.size() > 2) {
        const std::size_t runCount = runs.size() - 1;
        const std::size_t pairs = (runCount + 1) / 2;
        runInParts(pairs, [&](std::size_t pair) {
            const std::size_t begin = runs[2 * pair];
            const std::size_t middle = runs[std::min(2 * pair + 1, runCount)];
            const std::size_t end = runs[std::min(2 * pair + 2, runCount)];
            std::merge(at(order, begin), at(order, middle), at(order, middle), at(order, end),
                       at(merged, begin), before);
        });
        std::vector<std::size_t> fewer{0};
        for (std::size_t pair = 0; pair < pairs; ++pair) {
            fewer.push_back(runs[std::min(2 * pair + 2, runCount)]);
        }
        runs = std::move(fewer);
        order.swap(merged);
    }
    return order;
}

}  // namespace

bool sortRulesByDescriptors(QList<AbbreviationPtr>& rules, const QList<SortDescriptor>& descriptors) {
    std::vector<SortColumn> columns;
    for (const SortDescriptor& d : descriptors) {
        if (std::optional<SortColumn> column = sortColumnFor(d, rules)) {
            columns.push_back(std::move(*column));
        }
    }
    if (columns.empty() || rules.size() < 2) {
        return false;
    }
    const auto before = [&columns](std::size_t a, std::size_t b) {
        for (const SortColumn& column : columns) {
            int c = 0;
            if (column.kind == SortKeyKind::Text) {
                c = StringExtensions::numericCompare(column.texts[a], column.texts[b]);
            } else if (column.numbers[a] != column.numbers[b]) {
                c = column.numbers[a] < column.numbers[b] ? -1 : 1;
            }
            if (c != 0) {
                return column.ascending ? c < 0 : c > 0;
            }
        }
        return false;
    };
    // The rules are mostly in order already (the set was sorted when shown
    // before): one pass over neighbours instead of sorting 100,000 rules.
    const auto count = static_cast<std::size_t>(rules.size());
    if (inOrder(count, before)) {
        return false;
    }
    const std::vector<std::size_t> order = stableOrder(count, before);
    QList<AbbreviationPtr> sorted;
    sorted.reserve(rules.size());
    for (const std::size_t i : order) {
        sorted.append(std::move(rules[static_cast<qsizetype>(i)]));
    }
    rules = std::move(sorted);
    return true;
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

RuleTableModel::RuleTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void RuleTableModel::showSet(AbbreviationSet* set, const QList<SortDescriptor>& descriptors) {
    beginResetModel();
    set_ = set;
    sortRows(descriptors);
    endResetModel();
}

void RuleTableModel::resort(const QList<SortDescriptor>& descriptors) {
    if (!set_ || set_->isRegExSet()) {
        return;
    }
    beginResetModel();
    sortRows(descriptors);
    endResetModel();
}

void RuleTableModel::takeFilteredRows() {
    rows_ = set_ ? set_->filteredList() : QList<AbbreviationPtr>();
}

void RuleTableModel::sortRows(const QList<SortDescriptor>& descriptors) {
    // The set itself is sorted, so its order is the one the table shows
    // (and the one type-select and the editing commands see).
    if (set_ && !set_->isRegExSet() && !descriptors.isEmpty()) {
        // An order by the rules' texts alone holds until the list or a text
        // changes: a search keystroke shows the set again without looking
        // at its 100,000 rules.
        const bool byTexts =
            std::all_of(descriptors.begin(), descriptors.end(), [](const SortDescriptor& d) {
                return d.key == "abbreviation" || d.key == "abbreviationDisplay" ||
                       d.key == "expansionDescriptor";
            });
        const QString ordering = sortDescriptorsText(descriptors);
        if (!byTexts || !set_->isOrderedBy(ordering)) {
            // Counted before: a text that changes while sorting is looked at again.
            const std::uint64_t textChanges = AbbreviationSearch::textChangeCount();
            QList<AbbreviationPtr> sorted = set_->list();
            if (sortRulesByDescriptors(sorted, descriptors)) {
                set_->adoptSortedOrder(sorted);
            }
            if (byTexts) {
                set_->noteOrderedBy(ordering, textChanges);
            }
        }
    }
    takeFilteredRows();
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
