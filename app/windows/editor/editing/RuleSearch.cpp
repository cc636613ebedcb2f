#include "windows/editor/editing/RuleSearch.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTableView>

#include "foundation/Logger.h"
#include "model/RuleModelServices.h"
#include "windows/editor/editing/ExpansionTextPreload.h"
#include "windows/editor/SetEditorTables.h"

namespace editor::editing {

std::optional<SearchStep> nextSearchMatch(const QList<qsizetype>& matchesPerRow, int setRow,
                                          int ruleRow, bool singleRuleSelected, bool backwards) {
    const int rows = static_cast<int>(matchesPerRow.size());
    const bool inList = setRow >= 0 && setRow < rows;
    if (!backwards) {
        if (singleRuleSelected && inList && ruleRow >= 0 && ruleRow < matchesPerRow[setRow] - 1) {
            return SearchStep{setRow, ruleRow + 1};
        }
        if (singleRuleSelected) {
            for (int row = std::max(setRow + 1, 0); row < rows; ++row) {
                if (matchesPerRow[row] > 0) {
                    return SearchStep{row, 0};
                }
            }
        }
        for (int row = 0; row < rows; ++row) {
            if (matchesPerRow[row] > 0) {
                return SearchStep{row, 0};
            }
        }
        return std::nullopt;
    }
    if (singleRuleSelected && inList && ruleRow > 0 && ruleRow < matchesPerRow[setRow]) {
        return SearchStep{setRow, ruleRow - 1};
    }
    if (singleRuleSelected) {
        for (int row = std::min(setRow - 1, rows - 1); row >= 0; --row) {
            if (matchesPerRow[row] > 0) {
                return SearchStep{row, static_cast<int>(matchesPerRow[row] - 1)};
            }
        }
    }
    for (int row = rows - 1; row >= 0; --row) {
        if (matchesPerRow[row] > 0) {
            return SearchStep{row, static_cast<int>(matchesPerRow[row] - 1)};
        }
    }
    return std::nullopt;
}

void refreshSetCounts(SetEditorTables& tables) {
    SetTableModel& model = tables.setModel();
    if (model.rowCount() > 0) {
        Q_EMIT model.dataChanged(model.index(0, SetTableModel::CountColumn),
                                 model.index(model.rowCount() - 1, SetTableModel::CountColumn));
    }
    tables.updateTotalCount();
}

RuleSearch::RuleSearch(SetEditorTables& tables, QLineEdit* field, QObject* parent)
    : QObject(parent), tables_(tables), field_(field) {
    if (field_) {
        field_->installEventFilter(this);
    }
    preload_ = std::make_unique<ExpansionTextPreload>([this] {
        QList<AbbreviationSet*> sets;
        for (AbbreviationSet* set : tables_.setModel().rows()) {
            if (!set->isHeader()) {
                sets.append(set);
            }
        }
        return sets;
    });
    preload_->setOnPassComplete([this] {
        if (awaitedText_) {
            filter(*awaitedText_);
        }
    });
    // Whenever the editor is shown or shows other sets, their texts are
    // prepared ahead of the first search; a hidden editor holds none.
    tables_.abbreviationTableView()->installEventFilter(this);
    const auto restartWhenShown = [this] {
        if (tables_.abbreviationTableView()->isVisible()) {
            preload_->restart();
        }
    };
    SetTableModel& sets = tables_.setModel();
    connect(&sets, &QAbstractItemModel::modelReset, this, restartWhenShown);
    connect(&sets, &QAbstractItemModel::rowsInserted, this, restartWhenShown);
    restartWhenShown();
}

RuleSearch::~RuleSearch() = default;

QString RuleSearch::searchString() const {
    return field_ ? field_->text() : QString();
}

bool RuleSearch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tables_.abbreviationTableView() && event->type() == QEvent::Show) {
        preload_->restart();
    }
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            searchUsingToolbarTextField(true, key->modifiers().testFlag(Qt::ShiftModifier));
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void RuleSearch::searchUsingToolbarTextField(bool stepKey, bool backwards) {
    const QString text = searchString();
    const bool same = prevSearchString_ && *prevSearchString_ == text;
    if (!text.isEmpty() && same && stepKey && !editedSinceReturn_) {
        step(backwards);
        return;
    }
    editedSinceReturn_ = !stepKey;
    if (!same) {
        // The scroll position belongs to the text the rules were shown with.
        tables_.rememberAbbreviationTableScrollPosition();
    }
    prevSearchString_ = text;
    filter(text);
}

bool RuleSearch::textsReady() const {
    return preload_->passComplete();
}

bool RuleSearch::mustAwaitTexts(const QString& text) const {
    // Searches of the recent expansions need no texts; once a pass is over,
    // a search prepares what is still missing itself.
    return !text.isEmpty() && !preload_->passComplete() &&
           RuleModelServices::current().recentExpansionSearch(text) <= 0 &&
           preload_->rulesAtLeast(readAtOnceLimit);
}

void RuleSearch::filter(const QString& text) {
    Logger::logWithLevel(Logger::Trace, "search with a text of %@ characters", text.size());
    tables_.setSearchText(text);
    const QList<AbbreviationSet*> rows = tables_.setModel().rows();
    // Preparing the texts of a large set at once would freeze the window:
    // the search shows no rule until the slices have prepared them, then
    // filters.
    const bool await = mustAwaitTexts(text);
    if (await) {
        awaitedText_ = text;
        preload_->ensureRunning();
    } else {
        awaitedText_.reset();
    }
    if (await) {
        for (AbbreviationSet* set : rows) {
            set->awaitFilterAbbreviations(text);
        }
    } else {
        AbbreviationSet::filterAbbreviationsOfSets(
            rows, text.isEmpty() ? std::nullopt : std::optional<QString>(text));
    }
    QTableView* ruleTable = tables_.abbreviationTableView();
    ruleTable->clearSelection();
    refreshSetCounts(tables_);
    tables_.showRulesOfSelectedSet();
    tables_.selectInitialAbbreviation();
}

void RuleSearch::step(bool backwards) {
    QList<qsizetype> matches;
    for (AbbreviationSet* set : tables_.setModel().rows()) {
        matches.append(set->isHeader() ? 0 : set->filteredCount());
    }
    const QModelIndexList selected =
        tables_.abbreviationTableView()->selectionModel()->selectedRows();
    const int ruleRow = selected.size() == 1 ? selected.front().row() : -1;
    const std::optional<SearchStep> next =
        nextSearchMatch(matches, tables_.rowOfSelectedSet(), ruleRow, selected.size() == 1, backwards);
    if (next) {
        tables_.selectSetAtRowAbbreviationAtRow(next->setRow, next->ruleRow);
    }
}

void RuleSearch::resetSearch(const QString& reason) {
    Logger::logWithLevel(Logger::Trace, "resetSearch: %@", reason);
    if (!field_ || field_->text().isEmpty()) {
        return;
    }
    {
        const QSignalBlocker quiet(field_);
        field_->clear();
    }
    searchUsingToolbarTextField();
}

}  // namespace editor::editing
