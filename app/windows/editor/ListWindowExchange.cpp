#include "windows/editor/ListWindowExchange.h"

#include "exchange/TextImporters.h"
#include "exchange/foreign/TextExpanderTranslation.h"
#include "exchange/foreign/TranslationAlert.h"
#include "model/setlist/SetStorage.h"
#include "windows/editor/ListController.h"
#include "windows/editor/editing/EditingCommands.h"
#include "windows/editor/editing/EditingSupport.h"
#include "windows/editor/editing/RuleDragDrop.h"
#include "windows/editor/exchange/ListExchange.h"
#include "windows/editor/subscriptions/SubscriptionCommands.h"
#include "windows/support/ImportSheet.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

namespace editor {

// The import sheet's handler: the window's import run.
struct ListWindowExchange::ImportRun final : support::ImportHandler {
    ListExchange *exchange = nullptr;
    exchange::QMImportOutcome importFiles(const QStringList &paths) override {
        return exchange != nullptr ? exchange->importFiles(paths) : exchange::QMImportOutcome();
    }
    void startImport(const QStringList &paths, Progress progress, Finished finished) override {
        if (exchange == nullptr || !exchange->startImport(paths, progress, finished)) {
            // Another run still goes on: nothing of this one was imported.
            exchange::QMImportOutcome outcome;
            for (const QString &path : paths)
                outcome.addFailure(path, QObject::tr("another import is still running"));
            finished(std::move(outcome));
        }
    }
    void cancelImport() override {
        if (exchange != nullptr)
            exchange->cancelImport();
    }
};

ListWindowExchange::ListWindowExchange(ListController &controller, SetStorage &storage,
                                       exchange::subscriptions::SubscriptionService *subscriptions)
    : QObject(&controller), controller_(controller), storage_(storage), importRun_(std::make_unique<ImportRun>()) {
    exchange::SetListImportServices services;
    services.openSubscriptionSheet = [this](const QString &url) {
        if (commands_)
            commands_->openSubscriptionSheet(url);
    };
    exchange_ = new ListExchange(controller_, storage_, std::move(services));
    importRun_->exchange = exchange_;

    SubscriptionCommands::Services commandServices;
    commandServices.window = controller_.window();
    commandServices.selectedSet = [this] { return selectedSet(); };
    commandServices.reloadSetTable = [this] { controller_.tables().reloadSets(); };
    commandServices.importPublished = [this](const QByteArray &data, const QString &url,
                                             QString *reason) -> AbbreviationSetPtr {
        if (!exchange_)
            return nullptr;
        AbbreviationSetPtr set = exchange_->importer().importCompactData(data, url, url, {}, 9999);
        if (!set && reason != nullptr)
            *reason = exchange_->importer().lastError();
        return set;
    };
    commandServices.selectSet = [this](const AbbreviationSetPtr &set) { selectSet(set); };
    commands_ = new SubscriptionCommands(std::move(commandServices), subscriptions, this);

    // Dropped set files, and the tables' context-menu entries of exchange.
    editing::EditingSupport &editing = controller_.editing();
    editing.dragDrop().setFileDropImporter([this](const QStringList &paths, int row) {
        return exchange_ && exchange_->importSetFiles(paths, row, false) > 0;
    });
    // Asked on every move of a drag: the same paths are looked at once.
    editing.dragDrop().setImportableFileCount(
        [this, lastPaths = QStringList(), lastCount = 0](const QStringList &paths) mutable {
            if (paths != lastPaths) {
                lastPaths = paths;
                lastCount = exchange_ ? int(exchange_->importableFileCount(paths)) : 0;
            }
            return lastCount;
        });
    editing::EditingCommands &commands = editing.commands();
    connect(&commands, &editing::EditingCommands::exportRequested, this, [this] {
        if (exchange_)
            exchange_->exportSelectedSet();
    });
    connect(&commands, &editing::EditingCommands::subscriptionInfoRequested, commands_->subscriptionInfo(),
            &QAction::trigger);
    connect(&commands, &editing::EditingCommands::subscriptionUpdateRequested, commands_->checkSelected(),
            &QAction::trigger);
    connect(&commands, &editing::EditingCommands::subscriptionPauseToggled, commands_->pauseSelected(),
            &QAction::trigger);
    connect(&commands, &editing::EditingCommands::publishingRequested, commands_->publishing(), &QAction::trigger);

    // A CSV file exported by TextExpander has its markers translated, if the
    // user agrees.
    exchange::TextExpanderCSVSeam seam;
    seam.expansionContainsMarker = [](const QString &text) { return exchange::foreign::expansionContainsTEMarker(text); };
    seam.askToTranslate = [this](const QString &fileName) {
        return exchange::foreign::showTETranslationAlert(controller_.window(), fileName);
    };
    seam.translate = [](const QString &text) { return exchange::foreign::translateTEText(text); };
    exchange::setTextExpanderCSVSeam(std::move(seam));

    buildMenu();
}

ListWindowExchange::~ListWindowExchange() { exchange::setTextExpanderCSVSeam({}); }

ListExchange &ListWindowExchange::exchange() { return *exchange_; }

SubscriptionCommands &ListWindowExchange::subscriptions() { return *commands_; }

AbbreviationSetPtr ListWindowExchange::selectedSet() const {
    AbbreviationSet *set = controller_.tables().selectedSet();
    return set != nullptr && !set->isHeader() ? storage_.sharedSet(set) : nullptr;
}

void ListWindowExchange::selectSet(const AbbreviationSetPtr &set) {
    const QList<AbbreviationSetPtr> &sets = storage_.setsWithHeaders();
    for (qsizetype row = 0; row < sets.size(); ++row) {
        if (sets[row] == set) {
            controller_.tables().selectSet(int(row));
            controller_.updateDetails();
            return;
        }
    }
}

void ListWindowExchange::buildMenu() {
    QMainWindow *window = controller_.window();
    if (window == nullptr)
        return;
    QMenu *menu = window->menuBar()->addMenu(tr("&Sets"));
    QAction *import = menu->addAction(tr("Import…"));
    import->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+I")));
    connect(import, &QAction::triggered, this, &ListWindowExchange::showImportSheet);
    menu->addAction(exchange_->exportAction());
    menu->addAction(exchange_->saveAsAction());
    menu->addSeparator();
    for (QAction *action : {commands_->subscribe(), commands_->checkSelected(), commands_->pauseSelected(),
                            commands_->subscriptionInfo(), commands_->publishing(), commands_->checkAll()})
        menu->addAction(action);
    connect(menu, &QMenu::aboutToShow, commands_, &SubscriptionCommands::updateEnabling);
}

void ListWindowExchange::showImportSheet() {
    if (importSheet_) {
        importSheet_->raise();
        return;
    }
    auto *dialog = new QDialog(controller_.window());
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Import"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new support::ImportSnippetsView(support::importAllowedExtensions(), *importRun_,
                                                      [dialog] { dialog->accept(); }, dialog));
    importSheet_ = dialog;
    dialog->open();
}

} // namespace editor
