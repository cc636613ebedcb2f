#pragma once
// The running program, put together in one place: the foundation and its
// hooks, this user's one instance, the set list, the keystroke road with
// every service the expansion processor asks, the status and the tray, the
// set editor with its sheets, quick define and quick search. The program's
// entry only reads its arguments and runs this; a test builds the same
// composition without a display of its own and asks which seams are left
// uninstalled.
#include <QList>
#include <QString>

#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "model/AbbreviationSet.h"
#include "model/storage/QMCore.h"
#include "platform/Clock.h"
#include "program/ProgramArguments.h"

class QAbstractNativeEventFilter;
class QApplication;
class QMenu;
class SetListJoins;

namespace keystroke::shell {
class AppController;
class ControlServer;
class GlobalHotKeys;
class InstanceLock;
class KeyboardServicesX11;
class KeystrokeEngine;
class QMApplication;
class ShutdownSaves;
class StatusMenu;
class TrayMenuController;
class TrayPresenter;
}  // namespace keystroke::shell
namespace platform::x11 {
class CapsLockStateX11;
class ClipboardX11;
class FocusControlX11;
class HotKeyServiceX11;
class X11SessionFacts;
}  // namespace platform::x11
namespace exchange::subscriptions {
class SubscriptionService;
}
namespace editor {
class ListWindowHost;
namespace sheets {
class EditorSheets;
}
}  // namespace editor
namespace quickdefine {
class QuickDefineController;
}
namespace quicksearch {
class QuickSearchProgram;
}
class LWDefaults;

namespace program {

class ProgramComposition {
  public:
    // The application object is the program's QMApplication; a test's own
    // QApplication does as well (its statistics are then empty).
    ProgramComposition(QApplication& application, ProgramArguments arguments);
    ~ProgramComposition();
    ProgramComposition(const ProgramComposition&) = delete;
    ProgramComposition& operator=(const ProgramComposition&) = delete;

    // Starts, runs the event loop and answers the exit status.
    int run();

    // The steps of run(), for tests. compose() answers an exit status when
    // the start ends there (a hand-over, a check start, the migration
    // window), nothing when the event loop should run.
    std::optional<int> compose();
    // The seams of the running program nobody installed (--check-hooks).
    static QStringList missingSeams();
    // The commands the control socket accepts that the help's table lacks.
    QStringList unlistedControlCommands() const;

    // A focus control over the connection the program's windows hand the
    // keyboard focus back by (the input form and quick define share it).
    static std::shared_ptr<platform::x11::FocusControlX11> focusControl();

    keystroke::shell::KeystrokeEngine* engine() const { return engine_.get(); }
    keystroke::shell::AppController* controller() const { return controller_.get(); }

  private:
    bool becomeInstance(int* status);
    void startFoundation();
    int runMigrationWindow();
    void scheduleArguments();
    void composeInstance();
    void composeWithSets();
    // The typing road takes the rules the core read as soon as they are
    // in, before the set list and the windows over it are made, and the
    // status starts ("enabled"); not when a window that opens at the start
    // would take the keyboard after it.
    void expandBeforeTheSetList();
    // The steps of composeWithSets(), each a turn of the event loop of its
    // own in a start that read the database beside it; the last one has the
    // status evaluated ("enabled") unless the typing road expanded before.
    void takeSetsAtStart();
    void composeSetEditorAtStart();
    // Runs a step of the start's set list in a turn of its own, once the
    // person is not typing towards the first expansion.
    void afterTheFirstTyping(std::function<void()> step);
    void composeRestWithSets();
    // The start has its sets: the main thread serves the person from here
    // on, and what waited behind the start gate runs.
    void finishStart();
    // Whether the keyboard can be watched and typed into in this session (an
    // X11 session whose server has XInput 2.2 and XTest).
    bool expansionCanWork();
    void composeKeystrokes();
    void composeExpansionServices();
    void composeController();
    void composeTrayMenu();
    void composeSetEditor();
    void installScriptDesktop();
    // Opens the set editor with the set selected (a notice about it was
    // clicked).
    void showSetInEditor(const QString& setUUID);
    void composeWindowJoins();
    void registerWindowsCommand();
    void composeQuickDefine();
    void composeQuickSearch();
    void composeDebugMenu();
    bool loadSets(QString* message);
    // The database could not be used at the start (not damaged): the set-up
    // is tried again beside the event loop, and the sets loaded once it works.
    void retryDatabaseLater(const QMCore::DatabaseHealth& last);
    void takeSets();
    // The set list was loaded anew: the windows that show sets take the new
    // ones (the old objects are gone).
    void setListReplaced();
    // Why a reload of the sets must wait for the user (a sheet, searching,
    // defining, a form), or nothing.
    std::optional<QString> interactionInProgress();
    void registerSeams();
    void tearDown();

    QApplication& application_;
    const ProgramArguments arguments_;
    bool onX11_ = false;
    platform::SystemClock clock_;
    LWDefaults* defaults_ = nullptr;
    std::future<void> loginEntry_;
    std::shared_ptr<QList<AbbreviationSetPtr>> loadedSets_;

    std::unique_ptr<keystroke::shell::InstanceLock> instanceLock_;
    std::unique_ptr<keystroke::shell::ControlServer> control_;
    std::unique_ptr<platform::x11::X11SessionFacts> session_;
    std::unique_ptr<platform::x11::CapsLockStateX11> capsLock_;
    std::unique_ptr<keystroke::shell::KeyboardServicesX11> keyboard_;
    std::unique_ptr<keystroke::shell::KeystrokeEngine> engine_;
    // Reads the front again when our windows gain or lose the keyboard.
    std::unique_ptr<QAbstractNativeEventFilter> ownWindowFocus_;
    std::unique_ptr<platform::x11::HotKeyServiceX11> hotKeys_;
    std::unique_ptr<keystroke::shell::TrayPresenter> tray_;
    std::unique_ptr<keystroke::shell::AppController> controller_;
    std::unique_ptr<SetListJoins> joins_;
    std::unique_ptr<exchange::subscriptions::SubscriptionService> subscriptions_;
    std::unique_ptr<editor::ListWindowHost> listWindow_;
    std::unique_ptr<keystroke::shell::StatusMenu> statusMenu_;
    std::unique_ptr<keystroke::shell::GlobalHotKeys> globalHotKeys_;
    std::unique_ptr<keystroke::shell::TrayMenuController> trayMenu_;
    std::unique_ptr<editor::sheets::EditorSheets> sheets_;
    std::unique_ptr<QMenu> debugMenu_;
    std::unique_ptr<platform::x11::ClipboardX11> quickDefineClipboard_;
    std::unique_ptr<quickdefine::QuickDefineController> quickDefine_;
    std::unique_ptr<quicksearch::QuickSearchProgram> quickSearch_;
    // Pending saves written however the program ends (signals, logout, a lost display).
    std::unique_ptr<keystroke::shell::ShutdownSaves> shutdownSaves_;
    bool logHeaderWritten_ = false;
    // The sets are taken once the core has read its database, beside the
    // event loop (a running instance's start).
    bool setsAwaited_ = false;
    // The sets the typing road took before the set list (see
    // expandBeforeTheSetList); its status runs from then on.
    QList<AbbreviationSetPtr> setsBeforeTheList_;
    bool statusStarted_ = false;
    // When the typing road began to watch the person's keys for them.
    platform::Clock::Monotonic keysAwaitedSince_{};
    // From about this many rules, making the set list and the set editor
    // holds the main thread (and the person's keys) for tens of milliseconds
    // and more: the start's set list then waits while the person types.
    static constexpr qsizetype kRulesWhoseSetListHoldsTheKeys = 5000;
    bool largeBaseBeforeTheList_ = false;
    bool tornDown_ = false;
};

}  // namespace program
