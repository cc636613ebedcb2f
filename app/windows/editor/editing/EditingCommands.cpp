#include "windows/editor/editing/EditingCommands.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QIcon>
#include <QMenu>
#include <QTableView>

#include "foundation/Logger.h"
#include "model/AbbreviationSet.h"
#include "model/setlist/SetStorage.h"
#include "windows/editor/ListController.h"
#include "windows/editor/SetEditorTables.h"
#include "windows/editor/editing/RuleSearch.h"

namespace editor::editing {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("ListController", text);
}

// A theme icon, with the style's own picture where the theme has none.
QIcon themeIcon(const char* name, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(QLatin1String(name), QApplication::style()->standardIcon(fallback));
}

}  // namespace

bool commandEnabled(EditingCommand command, const CommandState& state) {
    if (state.sheetAttached) {
        return false;
    }
    switch (command) {
    case EditingCommand::AddAbbreviation:
        return state.setSelected && !state.setRestricted;
    case EditingCommand::DuplicateAbbreviation:
    case EditingCommand::RemoveAbbreviation:
        return state.selectedRules == 1;
    case EditingCommand::RemoveSet:
        return state.setSelected && state.setsWithoutHeaders > 1;
    case EditingCommand::EditComment:
        return state.selectedRules == 1;
    case EditingCommand::ClearComment:
        return state.anySelectedRuleHasComment;
    case EditingCommand::ToggleStrikeThrough:
        return state.selectedRules > 0;
    case EditingCommand::AddSet:
    case EditingCommand::AddRegexSet:
    case EditingCommand::EnterSearchField:
        return true;
    }
    return true;
}

QString editCommentTitle(const CommandState& state) {
    return state.selectedRules == 1 && !state.singleRuleHasComment ? tr("Add Description")
                                                                   : tr("Edit Description");
}

QStringList setContextMenuTitles(const ContextMenuFacts& facts) {
    QStringList titles = {tr("Set Info…"), tr("Delete Set…"), tr("Export Set…"),
                          QStringLiteral("-")};
    if (facts.subscribed) {
        titles << tr("Subscription Info…") << tr("Update Subscription…")
               << (facts.subscriptionPaused ? tr("Resume Subscription…")
                                            : tr("Pause Subscription…"));
    } else {
        titles << tr("Automatic Publishing…");
    }
    return titles;
}

QStringList ruleContextMenuTitles(const ContextMenuFacts& facts) {
    QStringList titles;
    if (facts.rows < 1) {
        return titles;
    }
    titles << (facts.rows == 1 && facts.subscribed ? tr("Enable / Disable") : tr("Delete…"));
    if (facts.rows == 1 && !facts.subscribed) {
        titles << tr("Duplicate")
               << (facts.clickedHasComment ? tr("Edit Description") : tr("Add Description"));
        if (facts.clickedHasComment) {
            titles << tr("Clear Description");
        }
    }
    return titles;
}

bool setUpPopUpMenus(QComboBox* wholeWord, QComboBox* caseMeaning) {
    bool all = true;
    if (wholeWord && wholeWord->count() == 2) {
        wholeWord->setItemText(0, tr("Immediately after match"));
        wholeWord->setItemIcon(0, QIcon(QStringLiteral(":/rules/partial.png")));
        wholeWord->setItemText(1, tr("After a word break"));
        wholeWord->setItemIcon(1, QIcon(QStringLiteral(":/rules/whole.png")));
    } else {
        Logger::logWithLevel(Logger::Warning, "ListController: WARNING! not setting images to "
                                              "wholeWordPopUp as it has an incorrect number of fields!");
        all = false;
    }
    if (caseMeaning && caseMeaning->count() == 3) {
        caseMeaning->setItemText(0, tr("Exact match required"));
        caseMeaning->setItemIcon(0, QIcon(QStringLiteral(":/rules/match.png")));
        caseMeaning->setItemText(1, tr("Case does not matter"));
        caseMeaning->setItemIcon(1, QIcon(QStringLiteral(":/rules/ignore.png")));
        caseMeaning->setItemText(2, tr("Adapt expansion to typed case"));
        caseMeaning->setItemIcon(2, QIcon(QStringLiteral(":/rules/apply.png")));
    } else {
        Logger::logWithLevel(Logger::Warning, "ListController: WARNING! not setting images to "
                                              "casePopUp as it has an incorrect number of fields!");
        all = false;
    }
    return all;
}

bool newStrikeThroughState(const QList<AbbreviationPtr>& rules) {
    for (auto it = rules.crbegin(); it != rules.crend(); ++it) {
        if (*it && !(*it)->isStrikeThrough()) {
            return true;
        }
    }
    return false;
}

EditingCommands::EditingCommands(ListController& controller, SetStorage* storage,
                                 RuleSearch* search, std::shared_ptr<AlertPresenter> presenter,
                                 QObject* parent)
    : QObject(parent),
      controller_(controller),
      tables_(controller.tables()),
      storage_(storage),
      search_(search),
      presenter_(std::move(presenter)),
      modifiers_([] { return QGuiApplication::queryKeyboardModifiers(); }) {
    createActions();
}

void EditingCommands::setModifiersSource(std::function<Qt::KeyboardModifiers()> source) {
    modifiers_ = std::move(source);
}

void EditingCommands::setAlertPresenter(std::shared_ptr<AlertPresenter> presenter) {
    presenter_ = std::move(presenter);
}

bool EditingCommands::altHeld() const {
    return modifiers_ && modifiers_().testFlag(Qt::AltModifier);
}

void EditingCommands::createActions() {
    auto make = [this](EditingCommand command, const QString& title, std::function<void()> run,
                       const QKeySequence& keys = {}) {
        auto* action = new QAction(title, this);
        action->setShortcut(keys);
        connect(action, &QAction::triggered, this, [run = std::move(run)] { run(); });
        actions_.insert(command, action);
    };
    make(EditingCommand::AddSet, tr("New Set"), [this] { addNewSetWithRegexOption(false); });
    make(EditingCommand::AddRegexSet, tr("New Regular Expression Set"),
         [this] { addNewSetWithRegexOption(true); });
    make(EditingCommand::RemoveSet, tr("Delete Set…"), [this] { removeSet(); });
    make(EditingCommand::AddAbbreviation, tr("New Abbreviation"), [this] { addAbbreviation(); });
    make(EditingCommand::DuplicateAbbreviation, tr("Duplicate"), [this] { duplicateAbbreviation(); },
         QKeySequence(Qt::CTRL | Qt::Key_D));
    make(EditingCommand::RemoveAbbreviation, tr("Delete…"), [this] { removeAbbreviation(); });
    make(EditingCommand::ToggleStrikeThrough, tr("Enable / Disable"),
         [this] { toggleStrikeThroughSelectedAbbreviations(); });
    make(EditingCommand::EditComment, tr("Add Description"), [this] { editComment(); });
    make(EditingCommand::ClearComment, tr("Clear Description"), [this] { clearComment(); });
    make(EditingCommand::EnterSearchField, tr("Find"), [this] {
        if (QLineEdit* field = controller_.toolbar() ? controller_.toolbar()->searchField() : nullptr) {
            controller_.open();
            field->setFocus();
            field->selectAll();
        }
    });
}

QList<int> EditingCommands::selectedRuleRows() const {
    QList<int> rows;
    for (const QModelIndex& index : tables_.abbreviationTableView()->selectionModel()->selectedRows()) {
        rows.append(index.row());
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<AbbreviationPtr> EditingCommands::selectedRules() const {
    QList<AbbreviationPtr> rules;
    for (int row : selectedRuleRows()) {
        if (AbbreviationPtr rule = tables_.ruleModel().ruleAtRow(row)) {
            rules.append(rule);
        }
    }
    return rules;
}

CommandState EditingCommands::commandState() const {
    CommandState state;
    state.sheetAttached = sheetAttached_ && sheetAttached_();
    AbbreviationSet* set = tables_.selectedSet();
    state.setSelected = set != nullptr;
    state.setRestricted = set && set->restrictedEditing();
    for (AbbreviationSet* row : tables_.setModel().rows()) {
        state.setsWithoutHeaders += row->isHeader() ? 0 : 1;
    }
    const QList<AbbreviationPtr> rules = selectedRules();
    state.selectedRules = static_cast<int>(rules.size());
    for (const AbbreviationPtr& rule : rules) {
        if (rule->comment() && !rule->comment()->isEmpty()) {
            state.anySelectedRuleHasComment = true;
        }
    }
    state.singleRuleHasComment = rules.size() == 1 && state.anySelectedRuleHasComment;
    return state;
}

void EditingCommands::validateActions() {
    const CommandState state = commandState();
    for (auto it = actions_.cbegin(); it != actions_.cend(); ++it) {
        const bool enabled = commandEnabled(it.key(), state);
        it.value()->setEnabled(enabled);
        Logger::logWithLevel(-1, "validateMenuItem %@ = %@%@", it.value()->text(), enabled,
                             state.sheetAttached ? QStringLiteral(" sheet") : QString());
    }
    actions_.value(EditingCommand::EditComment)->setText(editCommentTitle(state));
}

void EditingCommands::afterRuleChange(AbbreviationSet& set, const QString& reason) {
    set.save(reason);
    tables_.showRulesOfSelectedSet();
    refreshSetCounts(tables_);
    controller_.updateDetails();
    validateActions();
}

// --- Sets ----------------------------------------------------------------------------

void EditingCommands::addNewSetWithRegexOption(bool regex) {
    controller_.setEditingNewItem(false);
    if (search_) {
        search_->resetSearch(regex ? QStringLiteral("addRegexSet") : QStringLiteral("addSet"));
    }
    if (!storage_) {
        Logger::logWithLevel(Logger::Trace, "addSet: no set storage");
        return;
    }
    const AbbreviationSetPtr set = storage_->addEmptySetWithRegexOption(regex);
    if (!set) {
        return;
    }
    tables_.setModel().reload();
    const int row = static_cast<int>(tables_.setModel().rows().indexOf(set.get()));
    tables_.selectSet(row);
    tables_.updateTotalCount();
    validateActions();
    // The user names the new set right away: its name is being edited,
    // selected, so typing replaces it.
    if (row >= 0) {
        QTableView* table = tables_.setTableView();
        const QModelIndex name = tables_.setModel().index(row, SetTableModel::NameColumn);
        table->setFocus();
        table->scrollTo(name);
        table->edit(name);
    }
}

void EditingCommands::removeSet() {
    Logger::logWithLevel(-1, "remove set");
    controller_.setEditingNewItem(false);
    const int row = tables_.rowOfSelectedSet();
    AbbreviationSet* set = tables_.selectedSet();
    if (row < 0 || !set) {
        Logger::logWithLevel(Logger::Trace, "No set selected for deletion");
        return;
    }
    // The last set is never deleted, whichever way the command came.
    if (!commandEnabled(EditingCommand::RemoveSet, commandState())) {
        Logger::logWithLevel(Logger::Trace, "the last set is not deleted");
        QApplication::beep();
        return;
    }
    if (set->count() == 0 || altHeld()) {
        doDeleteSet();
        return;
    }
    if (presenter_ && deleteSetConfirmed(presenter_->runAlert(deleteSetAlert()))) {
        doDeleteSet();
    }
}

void EditingCommands::doDeleteSet() {
    const int row = tables_.rowOfSelectedSet();
    if (row < 0) {
        Logger::logWithLevel(Logger::Trace, "No set selected for deletion");
        return;
    }
    deleteSetAtRow(row);
}

void EditingCommands::deleteSet(AbbreviationSet* set) {
    const qsizetype row = tables_.setModel().rows().indexOf(set);
    if (row < 0) {
        Logger::logWithLevel(Logger::Trace, "cannot delete set (not found in set list)");
        return;
    }
    deleteSetAtRow(static_cast<int>(row));
}

void EditingCommands::deleteSetAtRow(int row, bool keepSelection) {
    const QList<AbbreviationSet*> rows = tables_.setModel().rows();
    if (row < 0 || row >= rows.size()) {
        Logger::logWithLevel(Logger::Trace, "deleteSetAtRow: %@ index out of range (%@ items)", row,
                             rows.size());
        return;
    }
    AbbreviationSet* set = rows[row];
    if (set->isHeader()) {
        Logger::logWithLevel(Logger::Trace, "Cannot delete header set at %@", row);
        return;
    }
    if (!storage_) {
        Logger::logWithLevel(Logger::Trace, "deleteSetAtRow: no set storage");
        return;
    }
    controller_.setEditingNewItem(false);
    if (search_) {
        search_->resetSearch(QStringLiteral("deleteSetAtRow"));
    }
    qsizetype index = -1;
    const QList<AbbreviationSetPtr>& stored = storage_->setsWithHeaders();
    for (qsizetype i = 0; i < stored.size(); ++i) {
        if (stored[i].get() == set) {
            index = i;
        }
    }
    if (index < 0) {
        Logger::logWithLevel(Logger::Trace, "deleteSetAtRow: set not in storage");
        return;
    }
    const qsizetype before = stored.size();
    // Kept alive until the tables no longer show it.
    const AbbreviationSetPtr keep = storage_->sharedSet(set);
    storage_->removeSetAtIndexToTrashTombstoneRules(index, !keepSelection, !keepSelection);
    if (storage_->setsWithHeaders().size() == before) {
        Logger::logWithLevel(Logger::Error, "deleteSetAtRow: the set was not removed");
        return;
    }
    lastKeptCopies_ = storage_->store().takeKeptSetCopies();
    tables_.setModel().reload();
    if (!keepSelection) {
        tables_.selectSet(std::max(0, row - 1));
    } else {
        tables_.reloadSets();
    }
    tables_.updateTotalCount();
    controller_.updateDetails();
    validateActions();
    if (!lastKeptCopies_.isEmpty()) {
        // The set is gone from the list; its copy is safe, only not where
        // the user would look for it.
        if (presenter_) {
            presenter_->runAlert(keptCopyAlert(lastKeptCopies_));
        }
        Q_EMIT deletedSetCopiesKept(lastKeptCopies_);
    }
}

// --- Rules ---------------------------------------------------------------------------

void EditingCommands::addAbbreviation() {
    AbbreviationSet* set = tables_.selectedSet();
    if (!set) {
        QApplication::beep();
        return;
    }
    if (set->restrictedEditing()) {
        return;
    }
    const AbbreviationPtr rule = set->addNewAbbreviation();
    if (!rule) {
        return;
    }
    tables_.showRulesOfSelectedSet();
    tables_.selectSetAtRowAbbreviationAtRow(tables_.rowOfSelectedSet(),
                                            tables_.ruleModel().rowOfRule(rule.get()));
    controller_.setEditingNewItem(true);
    controller_.updateDetails();
    controller_.abbrField()->setFocus();
    controller_.abbrField()->selectAll();
    refreshSetCounts(tables_);
    validateActions();
}

void EditingCommands::duplicateAbbreviation() {
    AbbreviationSet* set = tables_.selectedSet();
    if (!set) {
        QApplication::beep();
        return;
    }
    if (set->restrictedEditing()) {
        return;
    }
    controller_.setEditingNewItem(false);
    const AbbreviationPtr source = controller_.selectedAbbreviation();
    if (!source) {
        return;
    }
    const AbbreviationPtr copy = Abbreviation::abbreviationWithAbbreviation(*source);
    if (set->isRegExSet()) {
        set->insertAbbreviationAfterAbbreviation(copy, source.get());
    } else {
        set->addAbbreviation(copy);
    }
    set->updateFiltered();
    set->saveChangedAbbreviation(QStringLiteral("duplicateAbbreviation"), copy.get());
    tables_.showRulesOfSelectedSet();
    tables_.selectSetAtRowAbbreviationAtRow(tables_.rowOfSelectedSet(),
                                            tables_.ruleModel().rowOfRule(copy.get()));
    controller_.updateDetails();
    refreshSetCounts(tables_);
    validateActions();
}

void EditingCommands::removeAbbreviation() {
    AbbreviationSet* set = tables_.selectedSet();
    const QList<AbbreviationPtr> rules = selectedRules();
    if (!set || rules.isEmpty()) {
        QApplication::beep();
        return;
    }
    if (set->restrictedEditing()) {
        toggleStrikeThroughSelectedAbbreviations();
        return;
    }
    if ((rules.size() == 1 && rules.front()->expansionString().isEmpty()) || altHeld()) {
        doDeleteAbbreviation();
        return;
    }
    if (presenter_ &&
        deleteRulesConfirmed(presenter_->runAlert(deleteRulesAlert(rules.size(), set->isRegExSet())))) {
        doDeleteAbbreviation();
    }
}

void EditingCommands::doDeleteAbbreviation() {
    controller_.setEditingNewItem(false);
    AbbreviationSet* set = tables_.selectedSet();
    const QList<int> rows = selectedRuleRows();
    if (!set || rows.isEmpty()) {
        Logger::logWithLevel(Logger::Trace, "Cannot delete without selection");
        return;
    }
    const QList<AbbreviationPtr> rules = selectedRules();
    set->deleteAbbreviations(rules);
    set->updateFiltered();
    tables_.abbreviationTableView()->clearSelection();
    tables_.showRulesOfSelectedSet();
    const int remaining = tables_.ruleModel().rowCount();
    if (rows.size() == 1 && remaining > 0) {
        const int row = std::clamp(rows.front() - 1, 0, remaining - 1);
        tables_.selectSetAtRowAbbreviationAtRow(tables_.rowOfSelectedSet(), row);
    }
    set->save(QStringLiteral("deleteAbbreviation"));
    refreshSetCounts(tables_);
    controller_.updateDetails();
    validateActions();
}

void EditingCommands::deleteAbbreviationsAtIndexesFromSet(const QList<qsizetype>& indexes,
                                                          AbbreviationSet& set) {
    if (set.restrictedEditing()) {
        return;
    }
    controller_.setEditingNewItem(false);
    if (indexes.isEmpty()) {
        Logger::logWithLevel(Logger::Trace, "Cannot delete without selection (from script)");
        return;
    }
    tables_.abbreviationTableView()->clearSelection();
    set.deleteAbbreviationsAtIndexes(indexes);
    refreshSetCounts(tables_);
    tables_.showRulesOfSelectedSet();
    controller_.updateDetails();
    set.save(QStringLiteral("deleteAbbreviationsAtIndexes"));
}

void EditingCommands::toggleStrikeThroughSelectedAbbreviations() {
    controller_.setEditingNewItem(false);
    const QList<AbbreviationPtr> rules = selectedRules();
    AbbreviationSet* set = tables_.selectedSet();
    if (rules.isEmpty() || !set) {
        Logger::logWithLevel(Logger::Trace, "Cannot strike through without selection");
        return;
    }
    const QList<int> rows = selectedRuleRows();
    const bool disable = newStrikeThroughState(rules);
    for (const AbbreviationPtr& rule : rules) {
        rule->setStrikeThrough(disable);
    }
    set->save(QStringLiteral("toggleStrikeThrough"));
    Q_EMIT tables_.ruleModel().dataChanged(
        tables_.ruleModel().index(0, 0),
        tables_.ruleModel().index(tables_.ruleModel().rowCount() - 1,
                                  tables_.ruleModel().columnCount() - 1));
    controller_.updateDetails();
    validateActions();
}

void EditingCommands::editComment() {
    const QList<int> rows = selectedRuleRows();
    if (rows.size() != 1) {
        return;
    }
    QTableView* table = tables_.abbreviationTableView();
    const QModelIndex index = tables_.ruleModel().index(rows.front(), RuleTableModel::ExpansionColumn);
    if (tables_.ruleModel().flags(index).testFlag(Qt::ItemIsEditable)) {
        table->edit(index);
    }
}

void EditingCommands::clearComment() {
    AbbreviationSet* set = tables_.selectedSet();
    bool any = false;
    for (const AbbreviationPtr& rule : selectedRules()) {
        if (rule->comment() && !rule->comment()->isEmpty()) {
            rule->setComment(QString());
            any = true;
        }
    }
    if (any && set) {
        set->save(QStringLiteral("clearComment"));
        tables_.showRulesOfSelectedSet();
        validateActions();
    }
}

bool EditingCommands::selectedAbbreviationsHaveComments() const {
    return commandState().anySelectedRuleHasComment;
}

void EditingCommands::changeCaseMeaning(int tag) {
    controller_.setEditingNewItem(false);
    Logger::logWithLevel(-1, "case meaning = %@", tag);
    const QList<AbbreviationPtr> rules = selectedRules();
    if (rules.isEmpty()) {
        return;
    }
    if (rules.size() > 1 && changeMultipleAsks(rules.size(), altHeld())) {
        if (!presenter_ ||
            !changeMultipleConfirmed(presenter_->runAlert(changeMultipleAlert(rules.size())))) {
            controller_.updateDetails();  // the pop-up shows the rules' value again
            return;
        }
    }
    changeCaseMultiple(tag);
}

void EditingCommands::changeCaseMultiple(int tag) {
    const QList<AbbreviationPtr> rules = selectedRules();
    AbbreviationSet* set = tables_.selectedSet();
    if (rules.isEmpty() || !set) {
        return;
    }
    for (const AbbreviationPtr& rule : rules) {
        rule->setCaseMeaning(tag);
    }
    set->resolveExistingConflicts();
    for (const AbbreviationPtr& rule : rules) {
        rule->updateConflictStatus();
    }
    set->saveChangedAbbreviation(QStringLiteral("changeCaseMultiple"),
                                 rules.size() == 1 ? rules.front().get() : nullptr);
    Q_EMIT tables_.ruleModel().layoutChanged();
    controller_.updateDetails();
}

void EditingCommands::changeWholeWord(int tag) {
    controller_.setEditingNewItem(false);
    const QList<AbbreviationPtr> rules = selectedRules();
    if (rules.isEmpty()) {
        return;
    }
    if (rules.size() > 1 && changeMultipleAsks(rules.size(), altHeld())) {
        if (!presenter_ ||
            !changeMultipleConfirmed(presenter_->runAlert(changeMultipleAlert(rules.size())))) {
            controller_.updateDetails();
            return;
        }
    }
    changeWholeWordMultiple(tag != 0);
}

void EditingCommands::changeWholeWordMultiple(bool wholeWord) {
    const QList<AbbreviationPtr> rules = selectedRules();
    AbbreviationSet* set = tables_.selectedSet();
    if (rules.isEmpty() || !set) {
        return;
    }
    for (const AbbreviationPtr& rule : rules) {
        rule->setWholeWord(wholeWord);
        rule->updateConflictStatus();
    }
    set->saveChangedAbbreviation(QStringLiteral("changeWholeWordMultiple"),
                                 rules.size() == 1 ? rules.front().get() : nullptr);
    Q_EMIT tables_.ruleModel().layoutChanged();
    controller_.updateDetails();
}

// --- Context menus -------------------------------------------------------------------

bool EditingCommands::fillSetTableContextMenu(QMenu& menu, int clickedRow) {
    controller_.setEditingNewItem(false);
    menu.clear();
    Logger::logWithLevel(-1, "set table context menu for row %@", clickedRow);
    const QList<AbbreviationSet*> rows = tables_.setModel().rows();
    if (clickedRow < 0 || clickedRow >= rows.size() || rows[clickedRow]->isHeader()) {
        return false;
    }
    if (clickedRow != tables_.rowOfSelectedSet()) {
        tables_.selectSet(clickedRow);
    }
    AbbreviationSet* set = rows[clickedRow];
    validateActions();
    ContextMenuFacts facts{set->isSubscribed(), set->subscriptionIsPaused()};
    const QStringList titles = setContextMenuTitles(facts);
    struct Entry {
        const char* icon;
        QStyle::StandardPixmap fallback;
        std::function<void()> run;
    };
    const QList<Entry> entries = {
        {"dialog-information", QStyle::SP_MessageBoxInformation, [this] { Q_EMIT setInfoRequested(); }},
        {"edit-delete", QStyle::SP_TrashIcon, [this] { removeSet(); }},
        {"document-export", QStyle::SP_DialogSaveButton, [this] { Q_EMIT exportRequested(); }},
    };
    for (qsizetype i = 0; i < titles.size(); ++i) {
        if (titles[i] == QLatin1String("-")) {
            menu.addSeparator();
            continue;
        }
        QAction* item = nullptr;
        if (i < entries.size()) {
            item = menu.addAction(themeIcon(entries[i].icon, entries[i].fallback), titles[i]);
            connect(item, &QAction::triggered, this, entries[i].run);
        } else if (facts.subscribed) {
            const qsizetype k = i - entries.size() - 1;
            static const char* icons[] = {"dialog-information", "view-refresh",
                                          "media-playback-pause"};
            item = menu.addAction(themeIcon(icons[k], QStyle::SP_BrowserReload), titles[i]);
            if (k == 0) {
                connect(item, &QAction::triggered, this, [this] { Q_EMIT subscriptionInfoRequested(); });
            } else if (k == 1) {
                connect(item, &QAction::triggered, this, [this] { Q_EMIT subscriptionUpdateRequested(); });
            } else {
                connect(item, &QAction::triggered, this, [this] { Q_EMIT subscriptionPauseToggled(); });
            }
        } else {
            item = menu.addAction(themeIcon("document-send", QStyle::SP_ArrowUp), titles[i]);
            connect(item, &QAction::triggered, this, [this] { Q_EMIT publishingRequested(); });
        }
        if (i == 1) {
            item->setEnabled(action(EditingCommand::RemoveSet)->isEnabled());
        }
    }
    return true;
}

bool EditingCommands::fillRuleTableContextMenu(QMenu& menu, int clickedRow) {
    controller_.setEditingNewItem(false);
    menu.clear();
    const int rowCount = tables_.ruleModel().rowCount();
    if (clickedRow < 0 || clickedRow >= rowCount) {
        return false;
    }
    if (!selectedRuleRows().contains(clickedRow)) {
        tables_.selectSetAtRowAbbreviationAtRow(tables_.rowOfSelectedSet(), clickedRow);
    }
    AbbreviationSet* set = tables_.selectedSet();
    const AbbreviationPtr clicked = tables_.ruleModel().ruleAtRow(clickedRow);
    ContextMenuFacts facts;
    facts.subscribed = set && set->isSubscribed();
    facts.rows = static_cast<int>(selectedRuleRows().size());
    facts.clickedHasComment = clicked && clicked->comment() && !clicked->comment()->isEmpty();
    const QStringList titles = ruleContextMenuTitles(facts);
    for (qsizetype i = 0; i < titles.size(); ++i) {
        QAction* item = menu.addAction(titles[i]);
        switch (i) {
        case 0:
            connect(item, &QAction::triggered, this, [this] { removeAbbreviation(); });
            break;
        case 1:
            item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
            connect(item, &QAction::triggered, this, [this] { duplicateAbbreviation(); });
            break;
        case 2:
            connect(item, &QAction::triggered, this, [this] { editComment(); });
            break;
        default:
            connect(item, &QAction::triggered, this, [this] { clearComment(); });
            break;
        }
    }
    return !titles.isEmpty();
}

}  // namespace editor::editing
