#pragma once
// Everything the set editor adds for editing, made once with the window:
// the marker handling of the expansion editor, the toolbar search, the
// editing commands with their alerts, and the two tables' context menus.
#include <QObject>
#include <QPointer>
#include <QToolButton>
#include <QUrl>
#include <memory>

#include "windows/editor/editing/EditingCommands.h"
#include "windows/editor/editing/EditorAlerts.h"
#include "windows/editor/editing/ExpansionEditing.h"
#include "windows/editor/editing/MarkerMenu.h"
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

    // --- The marker menu ---------------------------------------------------------------
    QToolButton* markerPopUp() const { return markerPopUp_; }
    // Rebuilds the marker menu for the date language; publishes the assets'
    // includable items (an empty scan keeps the previous ones).
    void fillMarkerPopUpMenu(const QString& language);
    const QString& markerMenuLanguage() const { return markerLanguage_; }
    // Inserts an asset chosen from the menu (or opens or reveals it).
    void insertFile(const QString& relativePath);
    // Where files and folders are opened (tests watch it).
    void setUrlOpener(std::function<void(const QUrl&)> open) { openUrl_ = std::move(open); }
    // Makes the selected rule formatted (the details pane's type pop-up does
    // it; asked after a formatted file went into a plain rule).
    void setMakeFormatted(std::function<void()> make) { makeFormatted_ = std::move(make); }
    // A modifier combination typed while the window is active goes into the
    // focused abbreviation field or search field (a trailing keycap mark
    // dropped there); other views take nothing. False when nothing took it.
    bool insertModifierString(const QString& text);
    // Whether the window counts as active (tests).
    void setWindowActive(std::function<bool()> active) { windowActive_ = std::move(active); }

    // Keystroke capture cannot work: says so and offers the help article
    // (opened with the desktop; nothing is run).
    void showPermissionAlert();
    // The status menu's explanation of its icon: the permission alert for
    // "QsmallX", the secure-input explanation for "QsmallPW" (with a button
    // to the holder only when `switchToHolder` is given), a short
    // explanation for the others.
    void showExplanationAlert(const QString& iconName, const SecureInputFacts& facts, const ExplanationNames& names,
                              std::function<void()> switchToHolder = {});
    // The help centre's new-request page.
    void contactSupport();
    // Tests: another resource and assets folder.
    void setMarkerSources(const QString& resource, const QString& assetsFolder);

  private:
    void installContextMenus();
    QString assetsFolder() const;

    ListController& controller_;
    std::shared_ptr<AlertPresenter> presenter_;
    std::unique_ptr<ExpansionEditing> expansion_;
    std::unique_ptr<RuleSearch> search_;
    std::unique_ptr<EditingCommands> commands_;
    std::unique_ptr<RuleDragDrop> dragDrop_;
    QPointer<QToolButton> markerPopUp_;
    QString markerLanguage_;
    QString markerResource_ = markersResourcePath;
    std::optional<QString> assetsFolderOverride_;
    std::function<void(const QUrl&)> openUrl_;
    std::function<void()> makeFormatted_;
    std::function<Qt::KeyboardModifiers()> modifiers_;
    std::function<bool()> windowActive_;
};

}  // namespace editor::editing
