#pragma once
// Joins the tray menu to the rest of the shell: the pause item follows the
// controller's pause state, the items show the global hot keys' shortcuts,
// and the chosen items run their commands. Windows that do not exist yet
// (quick search, quick define) are seams that say so in the log.
#include <QObject>

#include <functional>

namespace keystroke::shell {

class AppController;
class GlobalHotKeys;
class StatusMenu;

class TrayMenuController final : public QObject {
    Q_OBJECT
  public:
    struct Commands {
        std::function<void()> openWindow;
        // The explanation line: explains the status icon (the window when empty).
        std::function<void()> explain;
        std::function<void()> openPreferences;
        std::function<void()> about;
        std::function<void()> quickSearch;
        std::function<void()> quickSuggestion;
        std::function<void()> defineFromSelection;
        std::function<void()> defineFromClipboard;
        std::function<void()> quit;
    };

    TrayMenuController(AppController& controller, GlobalHotKeys& hotKeys, StatusMenu& menu,
                       Commands commands, QObject* parent = nullptr);

    // Runs the command of a menu tag (what choosing the item does).
    void perform(int tag);

  private:
    void run(const std::function<void()>& command, const char* name);

    AppController& controller_;
    GlobalHotKeys& hotKeys_;
    StatusMenu& menu_;
    Commands commands_;
};

}  // namespace keystroke::shell
