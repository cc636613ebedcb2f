#include "windows/editor/EditorToolbar.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QToolButton>
#include <QWidgetAction>

namespace editor {

const QString EditorToolbar::identifier = QStringLiteral("Quillmate3.1 Toolbar");
const QString EditorToolbar::printIdentifier = QStringLiteral("Print");
const QString EditorToolbar::flexibleSpaceIdentifier = QStringLiteral("FlexibleSpace");
const QString EditorToolbar::spaceIdentifier = QStringLiteral("Space");

QStringList EditorToolbar::defaultItemIdentifiers() {
    return {flexibleSpaceIdentifier, "Predefined", "Statistics", "AppSettings", "Preferences",
            flexibleSpaceIdentifier, "Action", "Help", "Search"};
}

QStringList EditorToolbar::allowedItemIdentifiers() {
    return {"Action", "Predefined", "Preferences", "Help", "AppSettings", "Search", "Statistics",
            printIdentifier, flexibleSpaceIdentifier, spaceIdentifier};
}

EditorToolbar::EditorToolbar(ToolbarTarget target, QWidget* parent)
    : QToolBar(parent), target_(std::move(target)) {
    setObjectName(identifier);
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    setContextMenuPolicy(Qt::PreventContextMenu);  // not customisable
    setItemIdentifiers(defaultItemIdentifiers());
}

// An item with a menu opens it on the first click, without an arrow.
void EditorToolbar::showMenuOnClick(QAction* item) {
    if (item->menu() == nullptr) {
        return;
    }
    if (auto* button = qobject_cast<QToolButton*>(widgetForAction(item))) {
        button->setPopupMode(QToolButton::InstantPopup);
        button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    }
}

void EditorToolbar::addTargets(const ToolbarTarget& more) {
    auto take = [](std::function<void()>& into, const std::function<void()>& given) {
        if (given) {
            into = given;
        }
    };
    take(target_.showApplicationAssignment, more.showApplicationAssignment);
    take(target_.showPreferences, more.showPreferences);
    take(target_.showHelp, more.showHelp);
    take(target_.shareStatistics, more.shareStatistics);
    take(target_.addAutocorrections, more.addAutocorrections);
    take(target_.print, more.print);
    if (more.actionMenu != nullptr) {
        target_.actionMenu = more.actionMenu;
        if (QAction* item = items_.value(QStringLiteral("Action"))) {
            item->setMenu(more.actionMenu);
            showMenuOnClick(item);
        }
    }
}

void EditorToolbar::setItemIdentifiers(const QStringList& identifiers) {
    clear();
    items_.clear();
    shown_.clear();
    for (const QString& id : identifiers) {
        if (!allowedItemIdentifiers().contains(id)) {
            continue;
        }
        if (id == flexibleSpaceIdentifier || id == spaceIdentifier) {
            auto* spacer = new QWidget(this);
            if (id == flexibleSpaceIdentifier) {
                spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            } else {
                spacer->setFixedWidth(8);
            }
            addWidget(spacer);
            shown_.append(id);
            continue;
        }
        if (QAction* action = itemForIdentifier(id)) {
            addAction(action);
            showMenuOnClick(action);
            shown_.append(id);
        }
    }
}

QAction* EditorToolbar::plainItem(const QString& id, const QString& label, const QString& toolTip,
                                  const QString& themeIcon, QStyle::StandardPixmap fallback,
                                  std::function<void()> ToolbarTarget::*action) {
    auto* item = new QAction(QIcon::fromTheme(themeIcon, style()->standardIcon(fallback)),
                               tr(label.toUtf8()), this);
    item->setObjectName(id);
    item->setToolTip(tr(toolTip.toUtf8()));
    item->setIconText(tr(label.toUtf8()));
    if (action != nullptr) {
        // Looked up when pressed: the target may be given after the item.
        connect(item, &QAction::triggered, this, [this, action] {
            if (target_.*action) {
                (target_.*action)();
            }
        });
    }
    items_.insert(id, item);
    return item;
}

QAction* EditorToolbar::itemForIdentifier(const QString& id) {
    if (id == "Action") {
        QAction* item = plainItem(id, "Action", "Action", "open-menu-symbolic",
                                  QStyle::SP_ToolBarHorizontalExtensionButton, nullptr);
        item->setMenu(target_.actionMenu);
        return item;
    }
    if (id == "AppSettings") {
        return plainItem(id, "Apps", "Assign Sets to Apps", "preferences-desktop-default-applications",
                         QStyle::SP_DesktopIcon, &ToolbarTarget::showApplicationAssignment);
    }
    if (id == "Preferences") {
        return plainItem(id, "Settings", "Change global preferences", "preferences-system",
                         QStyle::SP_FileDialogDetailedView, &ToolbarTarget::showPreferences);
    }
    if (id == "Help") {
        return plainItem(id, "Help", "Help", "help-browser", QStyle::SP_DialogHelpButton, &ToolbarTarget::showHelp);
    }
    if (id == "Statistics") {
        return plainItem(id, "Statistics", "Statistics", "x-office-spreadsheet",
                         QStyle::SP_FileDialogInfoView, &ToolbarTarget::shareStatistics);
    }
    if (id == "Predefined") {
        return plainItem(id, "Extensions", "Add predefined sets", "view-list-details",
                         QStyle::SP_FileDialogListView, &ToolbarTarget::addAutocorrections);
    }
    if (id == printIdentifier) {
        return plainItem(id, "Print", "Print list of replacement rules", "document-print",
                         QStyle::SP_FileIcon, &ToolbarTarget::print);
    }
    if (id == "Search") {
        auto* field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("searchField"));
        field->setPlaceholderText(tr("Search"));
        field->setToolTip(tr("Search for Abbreviations"));
        field->setClearButtonEnabled(true);
        field->setFixedWidth(150);
        if (target_.searchUsingToolbarTextField) {
            connect(field, &QLineEdit::textChanged, this,
                    [this](const QString& text) { target_.searchUsingToolbarTextField(text); });
        }
        auto* item = new QWidgetAction(this);
        item->setDefaultWidget(field);
        item->setObjectName(id);
        item->setText(tr("Search"));
        if (searchField_) {
            searchField_->deleteLater();
        }
        searchField_ = field;
        items_.insert(id, item);
        return item;
    }
    return nullptr;
}

std::unique_ptr<QMenu> EditorToolbar::searchMenuTemplate() {
    auto menu = std::make_unique<QMenu>(QStringLiteral("Search Menu"));
    QAction* recent = menu->addAction(QStringLiteral("Recent Searches"));
    recent->setData(1000);
    QAction* recents = menu->addAction(QStringLiteral("Recents"));
    recents->setData(1001);
    menu->addSeparator();
    QAction* clear = menu->addAction(QIcon::fromTheme("edit-clear"), QStringLiteral("Clear"));
    clear->setData(1002);
    return menu;
}

}  // namespace editor
