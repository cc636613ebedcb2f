#pragma once
// The sheets of the set editor: one at a time, each a window-modal dialog
// over the editor window. Opening another sheet cancels the one shown (as
// its Cancel would). Other programs open sheets by name ("quillmate://open?
// sheet=pref&tab=upd" and the control socket's "open" command); a name that
// matches no sheet only closes the one shown.
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <map>

class QDialog;
class QWidget;
class QMURLCommands;

namespace keystroke::shell {
class ControlServer;
}

namespace editor::sheets {

enum class SheetKind {
    None,
    About,
    Preferences,
    Predefined,
    SetInfo,
    ApplicationAssignment,
    Statistics,
};

struct SheetRequest {
    bool sheetGiven = false;  // without "sheet" the window only comes to the front
    SheetKind kind = SheetKind::None;
    int tab = -1;  // the preferences' tab to select; -1: leave it
    bool operator==(const SheetRequest&) const = default;
};

// Where a sheet of that size goes: its area centred on the window's area
// (frames aside), moved inside the screen's available area when given.
QRect centredSheetGeometry(const QRect& window, const QSize& sheet, const QRect& screen);

// "sheet" compared by prefix without regard to case: about, pref, predef,
// setinfo or info, app, stat; "tab" (case kept) "exp" is the preferences' second
// tab, "upd" the third.
SheetRequest sheetForParameters(const QMap<QString, QString>& parameters);

class SheetHost final : public QObject {
    Q_OBJECT
  public:
    // Makes the sheet's dialog over the window; the host shows it and deletes
    // it once it ends.
    using Maker = std::function<QDialog*(QWidget* window)>;

    explicit SheetHost(std::function<QWidget*()> window, QObject* parent = nullptr);
    ~SheetHost() override;

    void setMaker(SheetKind kind, Maker maker);
    bool isSheetAttached() const { return !current_.isNull(); }
    SheetKind currentKind() const { return isSheetAttached() ? currentKind_ : SheetKind::None; }
    QDialog* currentSheet() const { return current_; }
    // Shows the sheet, cancelling another one; the one shown already stays.
    // None (or a kind nobody makes) only cancels the sheet shown.
    QDialog* openSheet(SheetKind kind);

  Q_SIGNALS:
    void sheetOpened(editor::sheets::SheetKind kind, QDialog* sheet);

  private:
    std::function<QWidget*()> window_;
    std::map<SheetKind, Maker> makers_;
    QPointer<QDialog> current_;
    SheetKind currentKind_ = SheetKind::None;
};

// What the set editor's commands from other programs do.
struct ListWindowCommands {
    std::function<void()> orderFront;
    std::function<void(int tab)> selectPreferencesTab;
    std::function<void()> checkForUpdates;
    std::function<void()> updateAppSettings;
    std::function<void(const QString& text)> search;
    std::function<void()> showStatistics;
};

// "open", "vcheck", "updateplist", "search" and "statistics" on the URL
// registry; "updateplist" rewrites the per-application settings, so a link
// asks first.
void registerListWindowURLCommands(QMURLCommands& commands, SheetHost& host,
                                   ListWindowCommands actions);
// "open" (sheet, tab) on the control socket.
void registerListWindowControlCommands(keystroke::shell::ControlServer& server, SheetHost& host,
                                       ListWindowCommands actions);
// Runs "open" with its parameters: front, then the sheet and its tab.
void openWithParameters(SheetHost& host, const ListWindowCommands& actions,
                        const QMap<QString, QString>& parameters);

}  // namespace editor::sheets
