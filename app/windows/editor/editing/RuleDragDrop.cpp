#include "windows/editor/editing/RuleDragDrop.h"

#include <QMouseEvent>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QTableView>
#include <QUrl>

#include "foundation/Logger.h"
#include "foundation/QMOptions.h"
#include "model/AbbreviationSet.h"
#include "model/setlist/SetStorage.h"
#include "windows/editor/SetEditorTables.h"
#include "windows/editor/editing/RuleSearch.h"

namespace editor::editing {

namespace {

// Rule and set drags name the program that started them: a drag from
// another program (or an older run) is no drag of ours.
QByteArray ownMark() {
    return QByteArray::number(QCoreApplication::applicationPid());
}

DropTarget targetOf(const QAbstractItemModel& model, int row, const QModelIndex& parent) {
    if (parent.isValid()) {
        return {parent.row(), true};
    }
    return {row < 0 ? model.rowCount() : row, false};
}

}  // namespace

DropDecision validateSetDrop(const QList<SetRowFacts>& rows, int dragged, DropTarget proposed) {
    const int count = static_cast<int>(rows.size());
    if (proposed.on || dragged < 0 || dragged >= count) {
        return {};
    }
    const int t = proposed.row;
    if (t == dragged || t == dragged + 1) {
        return {};
    }
    int firstRegex = -1;
    for (int i = 0; i < count; ++i) {
        if (rows[i].regex) {
            firstRegex = i;
            break;
        }
    }
    if (rows[dragged].regex) {
        const int after = firstRegex >= 0 ? firstRegex + 1 : count + 1;
        if (t >= after) {
            return {DropOperation::Move, {t, false}};
        }
        if (dragged <= after) {
            return {};
        }
        return {DropOperation::Move, {after, false}};
    }
    if (firstRegex >= 0 && t > firstRegex) {
        return {DropOperation::Move, {firstRegex, false}};
    }
    if (t > 0) {
        return {DropOperation::Move, {t, false}};
    }
    return count > 0 && rows[0].header ? DropDecision{} : DropDecision{DropOperation::Move, {0, false}};
}

DropDecision validateRuleDropOnSets(const QList<SetRowFacts>& rows, int selectedRow,
                                    DropTarget proposed, bool altHeld) {
    const int row = proposed.on ? proposed.row : std::max(proposed.row - 1, 0);
    if (row == selectedRow || row < 0 || row >= rows.size()) {
        return {};
    }
    if (rows[row].header || rows[row].restricted) {
        return {};
    }
    const bool sourceRestricted = selectedRow >= 0 && selectedRow < rows.size() && rows[selectedRow].restricted;
    return {altHeld || sourceRestricted ? DropOperation::Copy : DropOperation::Move, {row, true}};
}

DropDecision validateRuleReorder(bool regexSet, bool filtered, bool restricted, DropTarget proposed,
                                 int firstDragged, int lastDragged) {
    if (!regexSet || filtered || restricted || proposed.on) {
        return {};
    }
    if (proposed.row < firstDragged || proposed.row > lastDragged + 1) {
        return {DropOperation::Move, proposed};
    }
    return {};
}

DropDecision validateFileDrop(DropTarget proposed, int importableFiles) {
    if (proposed.on || importableFiles < 1) {
        return {};
    }
    return {DropOperation::Copy, proposed};
}

RuleDragDrop::RuleDragDrop(SetEditorTables& tables, SetStorage* storage, QObject* parent)
    : QObject(parent),
      tables_(tables),
      storage_(storage),
      modifiers_([] { return QGuiApplication::queryKeyboardModifiers(); }),
      importableCount_([](const QStringList& paths) {
          int count = 0;
          for (const QString& path : paths) {
              count += path.endsWith(QLatin1String(".qmset"), Qt::CaseInsensitive) ? 1 : 0;
          }
          return count;
      }) {
    tables_.setModel().setDragDrop(this);
    tables_.ruleModel().setDragDrop(this);
    for (QTableView* view : {tables_.setTableView(), tables_.abbreviationTableView()}) {
        view->setDragEnabled(true);
        view->setAcceptDrops(true);
        view->setDropIndicatorShown(true);
        view->setDragDropMode(QAbstractItemView::DragDrop);
        view->setDefaultDropAction(Qt::MoveAction);
        view->setDragDropOverwriteMode(false);
    }
    tables_.abbreviationTableView()->viewport()->installEventFilter(this);
}

bool RuleDragDrop::eventFilter(QObject* watched, QEvent* event) {
    QTableView* view = tables_.abbreviationTableView();
    if (view == nullptr || watched != view->viewport()) {
        return false;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        const QModelIndex index = view->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        const bool selectedRow = index.isValid() && view->selectionModel() != nullptr &&
                                 view->selectionModel()->isRowSelected(index.row(), index.parent());
        view->setDragEnabled(!index.isValid() || index.column() < 2 || selectedRow);
    } else if (event->type() == QEvent::MouseButtonRelease) {
        view->setDragEnabled(true);
    }
    return false;
}

bool RuleDragDrop::altHeld() const {
    return modifiers_ && modifiers_().testFlag(Qt::AltModifier);
}

QList<SetRowFacts> RuleDragDrop::setRowFacts() const {
    QList<SetRowFacts> facts;
    for (const AbbreviationSet* set : tables_.setModel().rows()) {
        facts.append({set->isHeader(), set->isRegExSet(), set->restrictedEditing()});
    }
    return facts;
}

QStringList RuleDragDrop::mimeTypes(const QAbstractItemModel& model) const {
    if (&model == &tables_.setModel()) {
        return {setMimeType, ruleMimeType, QStringLiteral("text/uri-list")};
    }
    return {ruleMimeType};
}

QMimeData* RuleDragDrop::mimeData(const QAbstractItemModel& model, const QModelIndexList& indexes) {
    QList<int> rows;
    for (const QModelIndex& index : indexes) {
        if (!rows.contains(index.row())) {
            rows.append(index.row());
        }
    }
    std::sort(rows.begin(), rows.end());
    if (rows.isEmpty()) {
        return nullptr;
    }
    const bool dragText = QMOptions::hasOption(QStringLiteral(" drag text"));
    auto* data = new QMimeData;
    QString text;
    if (&model == &tables_.setModel()) {
        AbbreviationSet* set = tables_.setModel().setAtRow(rows.front());
        if (!set || set->isHeader()) {
            delete data;
            return nullptr;
        }
        rows = {rows.front()};
        data->setData(setMimeType, ownMark());
        Logger::logWithLevel(-1, "dragging a set of %@ rules", set->count());
        for (const AbbreviationPtr& rule : set->list()) {
            text += rule->abbreviation() + QLatin1Char('\t') + rule->expansionString() + QLatin1Char('\n');
        }
    } else {
        data->setData(ruleMimeType, ownMark());
        for (int row : rows) {
            if (const AbbreviationPtr rule = tables_.ruleModel().ruleAtRow(row)) {
                text += rule->abbreviation() + QLatin1Char('\t') + rule->expansionString() + QLatin1Char('\n');
            }
        }
    }
    if (dragText) {
        data->setText(text);
    }
    draggedRows_ = rows;
    draggingSource_ = &model;
    return data;
}

RuleDragDrop::Kind RuleDragDrop::kindOf(const QMimeData* data) const {
    if (!data) {
        return Kind::None;
    }
    if (data->hasFormat(setMimeType)) {
        return data->data(setMimeType) == ownMark() && draggingSource_ == &tables_.setModel() ? Kind::Set
                                                                                               : Kind::None;
    }
    if (data->hasFormat(ruleMimeType)) {
        return data->data(ruleMimeType) == ownMark() && draggingSource_ == &tables_.ruleModel()
                   ? Kind::Rule
                   : Kind::None;
    }
    return data->hasUrls() ? Kind::Files : Kind::None;
}

DropDecision RuleDragDrop::decide(const QAbstractItemModel& model, const QMimeData* data, int row,
                                  const QModelIndex& parent) const {
    const Kind kind = kindOf(data);
    const DropTarget target = targetOf(model, row, parent);
    if (&model == &tables_.ruleModel()) {
        AbbreviationSet* set = tables_.selectedSet();
        if (kind != Kind::Rule || !set || draggedRows_.isEmpty()) {
            return {};
        }
        return validateRuleReorder(set->isRegExSet(), set->isFiltered(), set->restrictedEditing(),
                                   target, draggedRows_.front(), draggedRows_.back());
    }
    switch (kind) {
    case Kind::Set:
        return draggedRows_.isEmpty() ? DropDecision{}
                                      : validateSetDrop(setRowFacts(), draggedRows_.front(), target);
    case Kind::Rule:
        return validateRuleDropOnSets(setRowFacts(), tables_.rowOfSelectedSet(), target, altHeld());
    case Kind::Files: {
        QStringList paths;
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile()) {
                paths.append(url.toLocalFile());
            }
        }
        return validateFileDrop(target, importableCount_ ? importableCount_(paths) : 0);
    }
    case Kind::None:
        break;
    }
    return {};
}

bool RuleDragDrop::canDropMimeData(const QAbstractItemModel& model, const QMimeData* data,
                                   Qt::DropAction, int row, const QModelIndex& parent) {
    return decide(model, data, row, parent).operation != DropOperation::None;
}

bool RuleDragDrop::dropMimeData(const QAbstractItemModel& model, const QMimeData* data,
                                Qt::DropAction, int row, const QModelIndex& parent) {
    const DropDecision decision = decide(model, data, row, parent);
    if (decision.operation == DropOperation::None) {
        return false;
    }
    const Kind kind = kindOf(data);
    AbbreviationSet* selected = tables_.selectedSet();
    if (&model == &tables_.ruleModel()) {
        QList<qsizetype> indexes(draggedRows_.cbegin(), draggedRows_.cend());
        if (!selected || !selected->rearrangeAbbreviationsFromIndexesToIndex(indexes, decision.target.row)) {
            return false;
        }
        selected->save(QStringLiteral("rearrangeAbbreviations"));
        tables_.showRulesOfSelectedSet();
        const int first = decision.target.row -
                          (draggedRows_.front() < decision.target.row ? int(draggedRows_.size()) : 0);
        QItemSelectionModel* selection = tables_.abbreviationTableView()->selectionModel();
        selection->clearSelection();
        for (int r = first; r < first + draggedRows_.size(); ++r) {
            selection->select(tables_.ruleModel().index(r, 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        Q_EMIT tables_.selectionChanged();
        return true;
    }
    if (kind == Kind::Set) {
        AbbreviationSet* set = tables_.setModel().setAtRow(draggedRows_.front());
        if (!storage_ || !set) {
            return false;
        }
        storage_->moveSetToIndex(set, decision.target.row);
        tables_.setModel().reload();
        tables_.selectSet(static_cast<int>(tables_.setModel().rows().indexOf(set)));
        tables_.updateTotalCount();
        return true;
    }
    if (kind == Kind::Rule) {
        AbbreviationSet* target = tables_.setModel().setAtRow(decision.target.row);
        if (!selected || !target) {
            return false;
        }
        const bool copy = decision.operation == DropOperation::Copy;
        QList<AbbreviationPtr> rules;
        QList<qsizetype> indexes;
        for (int r : draggedRows_) {
            if (AbbreviationPtr rule = tables_.ruleModel().ruleAtRow(r)) {
                const qsizetype index = selected->indexOfFilteredAbbreviation(rule.get());
                if (index != AbbreviationSet::notFound && index >= 0) {
                    rules.append(rule);
                    indexes.append(index);
                }
            }
        }
        Logger::logWithLevel(-1, "drop of %@ rules on row %@, copy=%@", rules.size(),
                             decision.target.row, copy);
        target->addFilteredAbbreviationsAtIndexesFromSet(indexes, *selected);
        if (!copy) {
            selected->deleteAbbreviations(rules);
            selected->updateFiltered();
            tables_.abbreviationTableView()->clearSelection();
            selected->save(QStringLiteral("rules moved to another set"));
        }
        target->updateFiltered();
        target->save(QStringLiteral("rules dropped"));
        refreshSetCounts(tables_);
        tables_.showRulesOfSelectedSet();
        Q_EMIT tables_.selectionChanged();
        return true;
    }
    if (kind == Kind::Files) {
        QStringList paths;
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile()) {
                paths.append(url.toLocalFile());
            }
        }
        if (paths.isEmpty()) {
            return false;
        }
        if (!importer_) {
            if (showMessage_) {
                showMessage_(tr("Set files cannot be imported by dropping them yet. Use Import "
                                "in the File menu."));
            }
            Logger::logWithLevel(Logger::Info, "file drop refused: no importer");
            return false;
        }
        // Only the first file is imported (several are validated together).
        return importer_({paths.front()}, decision.target.row);
    }
    return false;
}

}  // namespace editor::editing
