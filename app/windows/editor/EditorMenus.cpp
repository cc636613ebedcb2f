#include "windows/editor/EditorMenus.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolButton>

#include "foundation/system/LWUtilities.h"
#include "model/AbbreviationSet.h"
#include "windows/editor/ListController.h"
#include "windows/editor/editing/EditingCommands.h"
#include "windows/editor/editing/EditingSupport.h"

namespace editor {

using editing::EditingCommand;

QList<EditingCommandKey> editingCommandKeys() {
    // Ctrl+N and its neighbours as every desktop editor has them; the rule
    // gets the plain key because rules are made far more often than sets.
    return {
        {EditingCommand::AddAbbreviation, QKeySequence(Qt::CTRL | Qt::Key_N)},
        {EditingCommand::AddSet, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
        {EditingCommand::AddRegexSet, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N)},
        {EditingCommand::DuplicateAbbreviation, QKeySequence(Qt::CTRL | Qt::Key_D)},
        {EditingCommand::ToggleStrikeThrough, QKeySequence(Qt::CTRL | Qt::Key_E)},
        {EditingCommand::EnterSearchField, QKeySequence(Qt::CTRL | Qt::Key_F)},
    };
}

namespace {

QToolButton* commandButton(QWidget* parent, QAction* action, const QString& text, const char* name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setText(text);
    button->setToolTip(action->text());
    button->setAutoRaise(true);
    QObject::connect(button, &QToolButton::clicked, action, &QAction::trigger);
    return button;
}

}  // namespace

ListWindowCommandBar installEditingMenus(ListController& controller) {
    editing::EditingCommands& commands = controller.editing().commands();
    for (const EditingCommandKey& entry : editingCommandKeys()) {
        commands.action(entry.command)->setShortcut(entry.keys);
    }
    QMainWindow* window = controller.window();
    QMenu* menu = window->menuBar()->addMenu(QObject::tr("&Edit"));
    const EditingCommand order[] = {
        EditingCommand::AddAbbreviation, EditingCommand::AddSet, EditingCommand::AddRegexSet,
        EditingCommand::DuplicateAbbreviation, EditingCommand::ToggleStrikeThrough,
        EditingCommand::EditComment, EditingCommand::ClearComment, EditingCommand::RemoveAbbreviation,
        EditingCommand::RemoveSet, EditingCommand::EnterSearchField,
    };
    for (EditingCommand command : order) {
        if (command == EditingCommand::DuplicateAbbreviation || command == EditingCommand::EditComment ||
            command == EditingCommand::EnterSearchField) {
            menu->addSeparator();
        }
        menu->addAction(commands.action(command));
    }
    // The titles and enabling follow the selection each time the menu opens.
    QObject::connect(menu, &QMenu::aboutToShow, &commands, &editing::EditingCommands::validateActions);

    ListWindowCommandBar bar;
    QStatusBar* foot = window->statusBar();
    foot->setSizeGripEnabled(true);
    bar.addSetButton = commandButton(foot, commands.action(EditingCommand::AddSet), QStringLiteral("+ ") + QObject::tr("Set"),
                                     "addSetButton");
    auto* setKinds = new QMenu(bar.addSetButton);
    setKinds->addAction(commands.action(EditingCommand::AddSet));
    setKinds->addAction(commands.action(EditingCommand::AddRegexSet));
    bar.addSetButton->setMenu(setKinds);
    bar.addSetButton->setPopupMode(QToolButton::MenuButtonPopup);
    bar.addAbbreviationButton = commandButton(foot, commands.action(EditingCommand::AddAbbreviation),
                                              QStringLiteral("+ ") + QObject::tr("Abbreviation"),
                                              "addAbbreviationButton");
    foot->addWidget(bar.addSetButton);
    foot->addWidget(bar.addAbbreviationButton);
    bar.cornerVersionField = new QLabel(QStringLiteral("V") + LWUtilities::versionString(), foot);
    bar.cornerVersionField->setObjectName(QStringLiteral("cornerVersionField"));
    bar.cornerVersionField->setEnabled(false);
    foot->addPermanentWidget(bar.cornerVersionField);

    // The add-rule button hides where the selected set refuses new rules.
    QToolButton* addRule = bar.addAbbreviationButton;
    auto follow = [&controller, addRule] {
        const AbbreviationSet* set = controller.tables().selectedSet();
        addRule->setVisible(set == nullptr || !set->restrictedEditing());
        addRule->setEnabled(set != nullptr && !set->isHeader());
    };
    QObject::connect(&controller.tables(), &SetEditorTables::selectionChanged, addRule, follow);
    follow();
    return bar;
}

}  // namespace editor
