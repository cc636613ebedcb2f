#pragma once
// The set editor's editing commands: adding, duplicating, disabling,
// describing and deleting rules and sets, changing case and whole word of
// one or many rules (asking first from five rules on), with the enabling of
// their actions, the two tables' context menus and the deletion that puts
// the tables into a sensible state afterwards. Alt skips the questions.
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "model/Abbreviation.h"
#include "windows/editor/editing/EditorAlerts.h"

class QAction;
class QComboBox;
class QMenu;
class SetStorage;
class AbbreviationSet;

namespace editor {
class ListController;
class SetEditorTables;
}  // namespace editor

namespace editor::editing {

class RuleSearch;

enum class EditingCommand {
    AddSet,
    AddRegexSet,
    RemoveSet,
    AddAbbreviation,
    DuplicateAbbreviation,
    RemoveAbbreviation,
    ToggleStrikeThrough,
    EditComment,
    ClearComment,
    EnterSearchField,
};

// What decides whether a command may run, read from the window.
struct CommandState {
    bool sheetAttached = false;
    bool setSelected = false;
    bool setRestricted = false;
    int setsWithoutHeaders = 0;
    int selectedRules = 0;
    bool singleRuleHasComment = false;
    bool anySelectedRuleHasComment = false;
};
bool commandEnabled(EditingCommand command, const CommandState& state);
// "Add Description" or "Edit Description".
QString editCommentTitle(const CommandState& state);

// The titles of a context menu, in order ("-" for a separator).
struct ContextMenuFacts {
    bool subscribed = false;
    bool subscriptionPaused = false;
    int rows = 0;                // rules concerned (the rules table)
    bool clickedHasComment = false;
};
QStringList setContextMenuTitles(const ContextMenuFacts& facts);
QStringList ruleContextMenuTitles(const ContextMenuFacts& facts);

// Whether a change of several rules asks first.
inline bool changeMultipleAsks(qsizetype rules, bool altHeld) {
    return rules >= 5 && !altHeld;
}

// The titles and pictures of the case pop-up (3 items) and the whole-word
// pop-up (2 items); a pop-up with another count is left alone and logged.
// False when one was left alone.
bool setUpPopUpMenus(QComboBox* wholeWord, QComboBox* caseMeaning);

// The state after a strike-through toggle: disabled unless all are disabled.
bool newStrikeThroughState(const QList<AbbreviationPtr>& rules);

class EditingCommands : public QObject {
    Q_OBJECT
  public:
    EditingCommands(ListController& controller, SetStorage* storage, RuleSearch* search,
                    std::shared_ptr<AlertPresenter> presenter, QObject* parent = nullptr);

    // The keyboard modifiers held now (tests replace them).
    void setModifiersSource(std::function<Qt::KeyboardModifiers()> source);
    void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter);
    AlertPresenter* alertPresenter() const { return presenter_.get(); }
    // Whether the list window shows a sheet now (sheets refuse commands).
    void setSheetAttached(std::function<bool()> attached) { sheetAttached_ = std::move(attached); }

    QAction* action(EditingCommand command) const { return actions_.value(command); }
    CommandState commandState() const;
    // Enables each action as its command allows.
    void validateActions();

    // --- Sets -------------------------------------------------------------------------
    void addNewSetWithRegexOption(bool regex);
    void removeSet();
    void doDeleteSet();
    void deleteSetAtRow(int row, bool keepSelection = false);
    void deleteSet(AbbreviationSet* set);
    // Copies of deleted sets the Trash refused, kept in a private folder.
    const QStringList& lastKeptCopies() const { return lastKeptCopies_; }

    // --- Rules ------------------------------------------------------------------------
    void addAbbreviation();
    void duplicateAbbreviation();
    void removeAbbreviation();
    void doDeleteAbbreviation();
    void deleteAbbreviationsAtIndexesFromSet(const QList<qsizetype>& indexes, AbbreviationSet& set);
    void toggleStrikeThroughSelectedAbbreviations();
    void editComment();
    void clearComment();
    bool selectedAbbreviationsHaveComments() const;
    void changeCaseMeaning(int tag);
    void changeWholeWord(int tag);
    void changeCaseMultiple(int tag);
    void changeWholeWordMultiple(bool wholeWord);

    // --- Context menus ----------------------------------------------------------------
    // Fills the menu for the clicked row; false when no menu shows.
    bool fillSetTableContextMenu(QMenu& menu, int clickedRow);
    bool fillRuleTableContextMenu(QMenu& menu, int clickedRow);

    QList<AbbreviationPtr> selectedRules() const;

  Q_SIGNALS:
    // A set was deleted and its copy could not go to the Trash: where it is.
    void deletedSetCopiesKept(const QStringList& paths);
    // Entry points owned by other parts of the window.
    void setInfoRequested();
    void exportRequested();
    void subscriptionInfoRequested();
    void subscriptionUpdateRequested();
    void subscriptionPauseToggled();
    void publishingRequested();

  private:
    bool altHeld() const;
    void createActions();
    void afterRuleChange(AbbreviationSet& set, const QString& reason);
    QList<int> selectedRuleRows() const;

    ListController& controller_;
    SetEditorTables& tables_;
    SetStorage* storage_ = nullptr;
    QPointer<RuleSearch> search_;
    std::shared_ptr<AlertPresenter> presenter_;
    std::function<Qt::KeyboardModifiers()> modifiers_;
    std::function<bool()> sheetAttached_;
    QHash<EditingCommand, QAction*> actions_;
    QStringList lastKeptCopies_;
};

}  // namespace editor::editing
