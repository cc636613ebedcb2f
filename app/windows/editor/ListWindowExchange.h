#pragma once
// The set editor joined to set exchange: imports of dropped, opened and
// picked files, the import sheet, export and "Save As", subscribing and the
// subscription and publishing sheets, all reachable from the window's "Sets"
// menu and from the tables' context menus.
#include "model/AbbreviationSet.h"

#include <QObject>
#include <QPointer>

#include <memory>

class SetStorage;
class QDialog;

namespace exchange::subscriptions {
class SubscriptionService;
}

namespace editor {

class ListController;
class ListExchange;
class SubscriptionCommands;

class ListWindowExchange : public QObject {
    Q_OBJECT
public:
    ListWindowExchange(ListController &controller, SetStorage &storage,
                       exchange::subscriptions::SubscriptionService *subscriptions);
    ~ListWindowExchange() override;

    ListExchange &exchange();
    SubscriptionCommands &subscriptions();
    // The import sheet on the window: dropped or chosen files, then a summary.
    void showImportSheet();

private:
    AbbreviationSetPtr selectedSet() const;
    void selectSet(const AbbreviationSetPtr &set);
    void buildMenu();

    ListController &controller_;
    SetStorage &storage_;
    QPointer<ListExchange> exchange_;
    QPointer<SubscriptionCommands> commands_;
    QPointer<QDialog> importSheet_;
    struct ImportRun;
    std::unique_ptr<ImportRun> importRun_;
};

} // namespace editor
