#pragma once
// Quick search in the running program: the window over the loaded sets, the
// keystroke road that inserts the chosen rule, the desktop's focus and the
// calculator's variables shared with expansions.
#include "model/AbbreviationSet.h"

#include <functional>
#include <memory>

class LWDefaults;
class LWExpressionCalculator;

namespace platform {
class Clock;
class FocusControl;
namespace x11 {
class X11WindowSystem;
}
} // namespace platform

namespace keystroke::shell {
class KeystrokeEngine;
}

namespace quicksearch {

class QuickSearchController;
class QuickSearchVariables;

struct QuickSearchStartupOptions {
    LWDefaults *defaults = nullptr;
    const platform::Clock *clock = nullptr;
    // The sets the program runs with (no header rows).
    std::function<QList<AbbreviationSetPtr>()> loadedSets;
    // The keystroke road; null when typing cannot be captured (nothing is
    // inserted then).
    keystroke::shell::KeystrokeEngine *engine = nullptr;
    bool onX11 = false;
    // The set editor.
    std::function<bool()> sheetAttached;
    std::function<bool()> listWindowVisible;
    std::function<void()> closeListWindow;
    std::function<void()> openListWindow;
    std::function<void(const AbbreviationPtr &)> showRuleInEditor;
    std::function<void()> beep;
    // A message to the user (the tray's).
    std::function<void(const QString &title, const QString &text)> tellUser;
};

class QuickSearchProgram {
public:
    explicit QuickSearchProgram(QuickSearchStartupOptions options);
    ~QuickSearchProgram();
    QuickSearchController &controller() { return *controller_; }

private:
    std::unique_ptr<platform::x11::X11WindowSystem> windows_;
    std::shared_ptr<platform::FocusControl> focus_;
    std::shared_ptr<LWExpressionCalculator> calculator_;
    std::unique_ptr<QuickSearchVariables> variables_;
    std::unique_ptr<QuickSearchController> controller_;
};

} // namespace quicksearch
