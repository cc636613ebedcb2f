#pragma once
// The list window's fixed toolbar: the sheets and views of the set editor,
// the action menu, help, printing and the search field that filters the
// tables. Icons come from the desktop theme, with bundled fallbacks.
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QToolBar>
#include <functional>
#include <memory>

class QAction;
class QLineEdit;
class QMenu;

namespace editor {

// Where the toolbar's items send their actions (the list window controller).
struct ToolbarTarget {
    std::function<void()> showApplicationAssignment;
    std::function<void()> showPreferences;
    std::function<void()> showHelp;
    std::function<void()> shareStatistics;
    std::function<void()> addAutocorrections;
    std::function<void()> print;
    // Every change of the search text, at once.
    std::function<void(const QString&)> searchUsingToolbarTextField;
    QMenu* actionMenu = nullptr;
};

class EditorToolbar : public QToolBar {
    Q_OBJECT
  public:
    static const QString identifier;         // "Quillmate3.1 Toolbar"
    static const QString printIdentifier;    // the print item
    static const QString flexibleSpaceIdentifier;
    static const QString spaceIdentifier;
    static QStringList defaultItemIdentifiers();
    static QStringList allowedItemIdentifiers();

    explicit EditorToolbar(ToolbarTarget target, QWidget* parent = nullptr);
    // The targets the program knows only once its sheets exist; the given
    // ones replace the current ones, the empty ones leave them. Items made
    // earlier reach the new targets too.
    void addTargets(const ToolbarTarget& more);
    // Lays the toolbar out from identifiers (the defaults, or a saved
    // configuration); identifiers that name no item are skipped.
    void setItemIdentifiers(const QStringList& identifiers);
    QStringList itemIdentifiers() const { return shown_; }
    // The item made for an identifier; nothing for an unknown one. Making the
    // search item again replaces the search field.
    QAction* itemForIdentifier(const QString& identifier);
    QAction* item(const QString& identifier) const { return items_.value(identifier); }
    QLineEdit* searchField() const { return searchField_; }
    // A new search menu: "Recent Searches" (1000), "Recents" (1001), a
    // separator and "Clear" (1002); no actions.
    static std::unique_ptr<QMenu> searchMenuTemplate();

  private:
    QAction* plainItem(const QString& id, const QString& label, const QString& toolTip,
                       const QString& themeIcon, QStyle::StandardPixmap fallback,
                       std::function<void()> ToolbarTarget::*action);
    void showMenuOnClick(QAction* item);
    ToolbarTarget target_;
    QHash<QString, QAction*> items_;
    QStringList shown_;
    QPointer<QLineEdit> searchField_;
};

}  // namespace editor
