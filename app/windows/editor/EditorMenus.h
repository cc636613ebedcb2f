#pragma once
// The list window's own menu and command bar: a new user makes sets and
// rules from the "Edit" menu, from the buttons below the tables or with the
// keys alone; the bar's corner shows the running version.
#include <QKeySequence>
#include <QList>

class QLabel;
class QToolButton;

namespace editor {

class ListController;

namespace editing {
enum class EditingCommand;
}

// The key of each editing command that has one.
struct EditingCommandKey {
    editing::EditingCommand command;
    QKeySequence keys;
};
QList<EditingCommandKey> editingCommandKeys();

// The parts the window shows (tests press the buttons).
struct ListWindowCommandBar {
    QToolButton* addAbbreviationButton = nullptr;
    QToolButton* addSetButton = nullptr;  // its menu holds both kinds of set
    QLabel* cornerVersionField = nullptr;
};

// Puts the editing commands into the window's "Edit" menu with their keys
// and builds the command bar at the window's foot. Once per window.
ListWindowCommandBar installEditingMenus(ListController& controller);

}  // namespace editor
