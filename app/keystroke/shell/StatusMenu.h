#pragma once
// The tray menu. Its items carry fixed tags in their action data, so the
// hot-key setup and the pause state find them wherever they stand:
//   -1 pause or resume, -2 open the set editor, -3 quick search,
//   -4 define from the selection, -5 define from the clipboard,
//   -6 the line that explains the status icon, -7 the secure-input line
//   (made when first needed, below the -6 line, never enabled).
// The set editor's toolbar gets a reduced copy, the action menu.
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include <sys/types.h>

class QAction;
class QMenu;

namespace keystroke::shell {

enum StatusMenuTag : int {
    kTagPause = -1,
    kTagOpenWindow = -2,
    kTagQuickSearch = -3,
    kTagDefineSelection = -4,
    kTagDefineClipboard = -5,
    kTagExplanation = -6,
    kTagSecureInput = -7,
    kTagAbout = -8,
};

// Who holds secure keyboard input, as the secure-input line names it.
struct SecureInputHolder {
    QString name;
    int category = 0;  // QMUtilities' secure-input categories; 6: the holder has quit
};

// What the lookup of the holder starts from: the registry's answer (flag -1:
// no registry, 1: holders found, 0: none) and a way to name each process.
struct SecureInputFacts {
    int flag = 0;
    std::vector<pid_t> pids;
    // The process's display name and category, or nothing when it is gone.
    std::function<std::optional<SecureInputHolder>(pid_t)> describe;
    bool weAreFront = false;
    QString frontName;
};
SecureInputHolder findSecureInputHolder(const SecureInputFacts& facts);
// The facts from the desktop.
SecureInputFacts currentSecureInputFacts();

class StatusMenu final : public QObject {
    Q_OBJECT
  public:
    explicit StatusMenu(QObject* parent = nullptr);
    ~StatusMenu() override;

    QMenu* menu() const { return menu_.get(); }
    // The reduced copy for the set editor's toolbar, made on the first call.
    QMenu* actionMenu();
    static QAction* actionWithTag(const QMenu& menu, int tag);
    // A copy of the menu without the define items (and the separator above
    // them), the open-window item and the explanation line.
    static std::unique_ptr<QMenu> makeActionMenu(const QMenu& status);

    // "Pause Expansions" or "Resume Expansions" in both menus.
    void setPaused(bool paused);
    // The shortcut shown by the items of that tag in both menus.
    void setKeyEquivalent(int tag, const QKeySequence& sequence);
    // The status icon that needs an explanation (empty: none); for the
    // secure-input icon "QsmallPW" the holder is looked up and named.
    void setIconToExplain(const QString& iconName);
    QString iconToExplain() const { return iconToExplain_; }
    const SecureInputHolder& secureInputHolder() const { return holder_; }
    void setSecureInputFactsSource(std::function<SecureInputFacts()> source) {
        factsSource_ = std::move(source);
    }
    // The tray icon's tool tip from the secure-input line; empty otherwise.
    QString toolTip() const { return toolTip_; }

    // A submenu placed above Quit (the Debug menu); null to remove it.
    void setExtraSubmenu(QMenu* submenu);
    // Moves the open menu back onto its screen after it grew.
    void keepOnScreen();

  Q_SIGNALS:
    // An item was chosen: its tag, or 0 for Preferences and 1 for Quit.
    void chosen(int tag);

  private:
    void updateSecureInputLine();

    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QMenu> actionMenu_;
    QAction* quitAction_ = nullptr;
    QPointer<QAction> extraAction_;
    QString iconToExplain_;
    SecureInputHolder holder_;
    QString toolTip_;
    std::function<SecureInputFacts()> factsSource_;
};

}  // namespace keystroke::shell
