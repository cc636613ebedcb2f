#pragma once
// Everything the set editor adds for editing, made once with the window:
// the marker handling of the expansion editor, the toolbar search, the
// editing commands with their alerts, and the two tables' context menus.
#include <QObject>
#include <memory>

#include "windows/editor/editing/EditingCommands.h"
#include "windows/editor/editing/EditorAlerts.h"
#include "windows/editor/editing/ExpansionEditing.h"
#include "windows/editor/editing/RuleDragDrop.h"
#include "windows/editor/editing/RuleSearch.h"

class SetStorage;

namespace editor {
class ListController;
}

namespace editor::editing {

class EditingSupport : public QObject {
    Q_OBJECT
  public:
    EditingSupport(ListController& controller, SetStorage* storage);
    ~EditingSupport() override;

    ExpansionEditing& expansion() { return *expansion_; }
    RuleSearch& search() { return *search_; }
    EditingCommands& commands() { return *commands_; }
    RuleDragDrop& dragDrop() { return *dragDrop_; }
    // The keyboard modifiers held now, for commands and drops (tests).
    void setModifiersSource(std::function<Qt::KeyboardModifiers()> source);
    // The presenter of every alert (tests answer them).
    void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter);
    std::shared_ptr<AlertPresenter> alertPresenter() const { return presenter_; }

  private:
    void installContextMenus();

    ListController& controller_;
    std::shared_ptr<AlertPresenter> presenter_;
    std::unique_ptr<ExpansionEditing> expansion_;
    std::unique_ptr<RuleSearch> search_;
    std::unique_ptr<EditingCommands> commands_;
    std::unique_ptr<RuleDragDrop> dragDrop_;
};

}  // namespace editor::editing
