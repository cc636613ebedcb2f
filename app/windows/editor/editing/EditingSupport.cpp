#include "windows/editor/editing/EditingSupport.h"

#include "windows/support/HelpCentre.h"

#include <QLineEdit>
#include <QMenu>
#include <QTableView>

#include "foundation/Logger.h"
#include "foundation/text/LanguageDate.h"
#include "model/Abbreviation.h"
#include "model/storage/AssetsFolder.h"
#include "windows/editor/ListController.h"
#include "windows/editor/editing/AssetInsertion.h"
#include "windows/editor/editing/MarkerAssistantJoin.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextDocumentFragment>

namespace editor::editing {

EditingSupport::EditingSupport(ListController& controller, SetStorage* storage)
    : controller_(controller),
      presenter_(std::make_shared<MessageBoxAlertPresenter>(controller.window())) {
    expansion_ = std::make_unique<ExpansionEditing>(*controller.expField());
    connectMarkerAssistants(controller, *expansion_);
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
    setUpPopUpMenus(controller.wholeWordPopUp(), controller.casePopUp());
    dragDrop_ = std::make_unique<RuleDragDrop>(controller.tables(), storage);
    modifiers_ = [] { return QGuiApplication::queryKeyboardModifiers(); };
    openUrl_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    markerPopUp_ = new QToolButton(controller.expField()->parentWidget());
    markerPopUp_->setObjectName(QStringLiteral("markerPopUp"));
    markerPopUp_->setText(tr("Insert Marker"));
    markerPopUp_->setPopupMode(QToolButton::InstantPopup);
    markerPopUp_->setMenu(new QMenu(markerPopUp_));
    expansion_->markerRow()->insertWidget(0, markerPopUp_);
    fillMarkerPopUpMenu(LanguageDate::preferredLanguage().value_or(QStringLiteral("en")));
    dragDrop_->setMessageShower([this](const QString& message) {
        if (presenter_) {
            presenter_->runAlert({AlertRequest::Style::Classic, message, QString(), {tr("OK")}});
        }
    });
}

EditingSupport::~EditingSupport() {
    disconnectMarkerAssistants();
    // The models outlive this: they must not ask a handler that is gone.
    controller_.tables().setModel().setDragDrop(nullptr);
    controller_.tables().ruleModel().setDragDrop(nullptr);
}

void EditingSupport::setModifiersSource(std::function<Qt::KeyboardModifiers()> source) {
    modifiers_ = source;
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

namespace editor::editing {

bool EditingSupport::insertModifierString(const QString& text) {
    Logger::logWithLevel(-1, "insert modifier (%@ characters)", text.size());
    QMainWindow* window = controller_.window();
    const bool active = windowActive_ ? windowActive_() : (window && window->isActiveWindow());
    if (!active) {
        return false;
    }
    QWidget* focus = window->focusWidget();
    if (focus && focus == controller_.abbrField()) {
        Logger::logWithLevel(-1, "insert in abbreviation");
        controller_.abbrField()->insert(text);
        return true;
    }
    QLineEdit* search = controller_.toolbar() ? controller_.toolbar()->searchField() : nullptr;
    if (focus && focus == search) {
        Logger::logWithLevel(-1, "insert in search");
        QString typed = text;
        if (typed.endsWith(QChar(0x20E3))) {
            typed.chop(1);
        }
        search->insert(typed);
        return true;
    }
    return false;
}

void EditingSupport::showPermissionAlert() {
    controller_.open();
    if (presenter_ && permissionLearnMoreChosen(presenter_->runAlert(permissionAlert()))) {
        openUrl_(support::HelpCentre::pageUrl(permissionHelpArticlePath));
    }
}

void EditingSupport::showExplanationAlert(const QString& iconName, const SecureInputFacts& facts,
                                          const ExplanationNames& names, std::function<void()> switchToHolder) {
    Logger::logWithLevel(-1, "iconName = %@", iconName);
    if (iconName.startsWith(QLatin1String("QsmallX"))) {
        showPermissionAlert();
        return;
    }
    if (!presenter_) {
        return;
    }
    if (iconName.startsWith(QLatin1String("QsmallPW"))) {
        AlertRequest request = secureInputAlert(facts, names);
        if (!switchToHolder && request.buttons.size() > 1) {
            request.buttons[1].clear();
        }
        const int code = presenter_->runAlert(request);
        if (code == -1) {
            openUrl_(support::HelpCentre::pageUrl(secureInputHelpArticlePath));
        } else if (code == 0 && switchToHolder) {
            switchToHolder();
        }
        return;
    }
    const int code = presenter_->runAlert(iconExplanationAlert(iconName, names));
    Logger::logWithLevel(-1, "result=%@", code);
    if (code == -1) {
        openUrl_(support::HelpCentre::pageUrl(support::HelpCentre::startPath));
    }
}

void EditingSupport::contactSupport() {
    openUrl_(support::HelpCentre::pageUrl(support::HelpCentre::newRequestPath));
}

void EditingSupport::setMarkerSources(const QString& resource, const QString& assetsFolder) {
    markerResource_ = resource;
    assetsFolderOverride_ = assetsFolder;
    fillMarkerPopUpMenu(markerLanguage_);
}

QString EditingSupport::assetsFolder() const {
    return assetsFolderOverride_ ? *assetsFolderOverride_ : AssetsFolder::includesFolderPath();
}

void EditingSupport::fillMarkerPopUpMenu(const QString& language) {
    markerLanguage_ = language;
    MarkerMenuActions actions;
    actions.insertMarker = [this](const QString& marker) { expansion_->insertMarker(marker); };
    actions.insertFile = [this](const QString& path) { insertFile(path); };
    actions.openFolder = [this](const QString& path) { openUrl_(QUrl::fromLocalFile(path)); };
    const AssetsScan scan =
        editing::fillMarkerMenu(*markerPopUp_->menu(), language, assetsFolder(), actions, markerResource_);
    if (!scan.includableItems.isEmpty()) {
        AssetsFolder::setIncludableItemsPaths(scan.includableItems);
    }
}

void EditingSupport::insertFile(const QString& relativePath) {
    const Qt::KeyboardModifiers held = modifiers_ ? modifiers_() : Qt::NoModifier;
    const AbbreviationPtr rule = controller_.selectedAbbreviation();
    const bool formatted = rule && rule->expansionType() == Abbreviation::FormattedType;
    QString full = AssetsFolder::includablePathForItem(relativePath);
    if (full.isEmpty() && assetsFolderOverride_) {
        full = QFileInfo(*assetsFolderOverride_ + QLatin1Char('/') + relativePath).absoluteFilePath();
    }
    const FileInsertion insertion = fileInsertion(relativePath, full, held.testFlag(Qt::AltModifier),
                                                  held.testFlag(Qt::ControlModifier), formatted);
    QMExpTextView* view = controller_.expField();
    switch (insertion.action) {
    case FileInsertion::Action::Nothing:
        return;
    case FileInsertion::Action::Open:
        openUrl_(QUrl::fromLocalFile(insertion.path));
        return;
    case FileInsertion::Action::Reveal:
        openUrl_(QUrl::fromLocalFile(QFileInfo(insertion.path).absolutePath()));
        return;
    case FileInsertion::Action::InsertText:
    case FileInsertion::Action::InsertMarker: {
        if (view->isReadOnly()) {
            return;
        }
        QTextCursor cursor = view->textCursor();
        const int start = cursor.selectionStart();
        cursor.beginEditBlock();
        cursor.insertText(insertion.text);
        cursor.endEditBlock();
        if (!insertion.selection.isEmpty()) {
            cursor.setPosition(start + static_cast<int>(insertion.selection.location));
            cursor.setPosition(static_cast<int>(start + insertion.selection.end()), QTextCursor::KeepAnchor);
        }
        view->setTextCursor(cursor);
        break;
    }
    case FileInsertion::Action::InsertFormatted: {
        if (view->isReadOnly()) {
            return;
        }
        QTextDocument document;
        insertion.formatted.writeToDocument(document);
        QTextCursor cursor = view->textCursor();
        cursor.insertFragment(QTextDocumentFragment(&document));
        view->setTextCursor(cursor);
        break;
    }
    }
    if (insertion.formattedInPlain && presenter_ &&
        makeFormattedChosen(presenter_->runAlert(formattedInPlainAlert())) && makeFormatted_) {
        makeFormatted_();
    }
}

}  // namespace editor::editing
