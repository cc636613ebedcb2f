#pragma once
// Making the set editor at start-up, for the application shell: the
// controller over the running set list, and whether the window opens now.
// The window opens when keystroke capture does not work (the user must see
// why nothing expands), after a migration restart, or when "Open Window at
// Start" is on; an automatic restart ("-relaunch") records its date and
// keeps the window closed.
#include <QStringList>
#include <functional>
#include <memory>

#include "windows/editor/ListController.h"
#include "windows/editor/SetStorageSetList.h"

namespace keystroke::shell {
class ControlServer;
}

namespace editor {

enum class StartDecision { Open, StayHidden, StayHiddenAfterRelaunch };
StartDecision startDecision(bool captureWorks, bool openAtStart, const QStringList& arguments);

class ListWindowHost {
  public:
    ListWindowHost(SetStorage& storage, LWDefaults& defaults, bool captureWorks,
                   const QStringList& arguments);
    ListController& controller() { return *controller_; }
    StartDecision decision() const { return decision_; }
    // A second start of the program opens the editor (after what
    // `secondStart` does with its arguments, e.g. telling the user). The URL
    // command "open" is the window's sheets' (it also opens a sheet and tab
    // the link names): registered there, once.
    void registerOpenCommands(keystroke::shell::ControlServer* control,
                              std::function<void(const QStringList&)> secondStart);

  private:
    SetStorageSetList sets_;
    std::unique_ptr<ListController> controller_;
    StartDecision decision_;
};

}  // namespace editor
