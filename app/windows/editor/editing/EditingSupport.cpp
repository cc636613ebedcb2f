#include "windows/editor/editing/EditingSupport.h"

#include <QLineEdit>
#include <QMenu>
#include <QTableView>

#include "windows/editor/ListController.h"

namespace editor::editing {

EditingSupport::EditingSupport(ListController& controller, SetStorage* storage)
    : controller_(controller),
      presenter_(std::make_shared<MessageBoxAlertPresenter>(controller.window())) {
    expansion_ = std::make_unique<ExpansionEditing>(*controller.expField());
    QLineEdit* field = controller.toolbar() ? controller.toolbar()->searchField() : nullptr;
    search_ = std::make_unique<RuleSearch>(controller.tables(), field);
    commands_ = std::make_unique<EditingCommands>(controller, storage, search_.get(), presenter_);
    for (EditingCommand command :
         {EditingCommand::AddSet, EditingCommand::AddRegexSet, EditingCommand::RemoveSet,
          EditingCommand::AddAbbreviation, EditingCommand::DuplicateAbbreviation,
          EditingCommand::RemoveAbbreviation, EditingCommand::ToggleStrikeThrough,
          EditingCommand::EditComment, EditingCommand::ClearComment,
          EditingCommand::EnterSearchField}) {
        QAction* action = commands_->action(command);
        action->setShortcutContext(Qt::WindowShortcut);
        controller.window()->addAction(action);
    }
    connect(&controller.tables(), &SetEditorTables::selectionChanged, commands_.get(),
            &EditingCommands::validateActions);
    commands_->validateActions();
    installContextMenus();
    dragDrop_ = std::make_unique<RuleDragDrop>(controller.tables(), storage);
    dragDrop_->setMessageShower([this](const QString& message) {
        if (presenter_) {
            presenter_->runAlert({AlertRequest::Style::Classic, message, QString(), {tr("OK")}});
        }
    });
}

EditingSupport::~EditingSupport() {
    // The models outlive this: they must not ask a handler that is gone.
    controller_.tables().setModel().setDragDrop(nullptr);
    controller_.tables().ruleModel().setDragDrop(nullptr);
}

void EditingSupport::setModifiersSource(std::function<Qt::KeyboardModifiers()> source) {
    commands_->setModifiersSource(source);
    dragDrop_->setModifiersSource(std::move(source));
}

void EditingSupport::setAlertPresenter(std::shared_ptr<AlertPresenter> presenter) {
    presenter_ = std::move(presenter);
    commands_->setAlertPresenter(presenter_);
}

void EditingSupport::installContextMenus() {
    QTableView* sets = controller_.tables().setTableView();
    QTableView* rules = controller_.tables().abbreviationTableView();
    sets->setContextMenuPolicy(Qt::CustomContextMenu);
    rules->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(sets, &QWidget::customContextMenuRequested, this, [this, sets](const QPoint& at) {
        QMenu menu(sets);
        if (commands_->fillSetTableContextMenu(menu, sets->rowAt(at.y()))) {
            menu.exec(sets->viewport()->mapToGlobal(at));
        }
    });
    connect(rules, &QWidget::customContextMenuRequested, this, [this, rules](const QPoint& at) {
        QMenu menu(rules);
        if (commands_->fillRuleTableContextMenu(menu, rules->rowAt(at.y()))) {
            menu.exec(rules->viewport()->mapToGlobal(at));
        }
    });
}

}  // namespace editor::editing
