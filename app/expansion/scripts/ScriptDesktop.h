#pragma once
// What running scripts for an expansion asks of the desktop and the main
// window, behind one interface so that scripts run headless in tests: the
// pause of expansion around include items, the front window, the alert for
// a missing interpreter, notices to the user, and the flag that a script
// runs for an expansion. The default answers log what a window would show.
#include <QString>

#include <memory>
#include <optional>

class ScriptDesktop {
  public:
    enum class Pause { none, temporary, manual };

    virtual ~ScriptDesktop() = default;

    virtual Pause pauseState() { return Pause::none; }
    virtual void setPauseState(Pause) {}
    // A token for the window in front, to bring it back after a script.
    virtual std::optional<QString> frontWindow() { return std::nullopt; }
    virtual void raiseWindow(const QString&) {}
    // "Python", "PHP", "Perl", "Ruby" or "Swift": shows the alert of
    // missingInterpreterAlert where the person can read it, without taking
    // the keys they type on.
    virtual void showMissingInterpreterAlert(const QString& family);
    // Tells the user something about an expansion that they should know
    // (a script part that was removed and why).
    virtual void showNotice(const QString& message);
    // While set, the scripting command that expands an abbreviation defers
    // it until after the current expansion.
    virtual void setScriptRunningFromExpansion(bool) {}

    // The installed desktop (a logging default until one is installed).
    static ScriptDesktop& shared();
    static void install(std::shared_ptr<ScriptDesktop> desktop);
};

// The texts of the missing-interpreter alert, as the window shows them.
struct MissingInterpreterAlert {
    QString message;          // "Python is not available."
    QString informativeText;  // "To use Python scripts in Quillmate, …"
    QString firstButton;      // "OK"
    QString secondButton;     // "More…"
    QString moreAddress;      // the page with installation instructions
};
MissingInterpreterAlert missingInterpreterAlert(const QString& family);

// Pauses expansion while it lives unless it already is paused, and then
// restores exactly the state it found (a temporary pause stays temporary),
// bringing the window that was in front back when another came forward.
class ScopedScriptPause {
  public:
    ScopedScriptPause();
    ~ScopedScriptPause();
    ScopedScriptPause(const ScopedScriptPause&) = delete;
    ScopedScriptPause& operator=(const ScopedScriptPause&) = delete;

  private:
    ScriptDesktop::Pause previous_;
    std::optional<QString> front_;
};

// Marks the application as running a script for an expansion while it lives.
class ScopedScriptRunning {
  public:
    ScopedScriptRunning() { ScriptDesktop::shared().setScriptRunningFromExpansion(true); }
    ~ScopedScriptRunning() { ScriptDesktop::shared().setScriptRunningFromExpansion(false); }
    ScopedScriptRunning(const ScopedScriptRunning&) = delete;
    ScopedScriptRunning& operator=(const ScopedScriptRunning&) = delete;
};
