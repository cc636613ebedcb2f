#include "keystroke/shell/TrayMenuController.h"

#include "foundation/Logger.h"
#include "keystroke/LWKeyboard.h"
#include "keystroke/shell/AppController.h"
#include "keystroke/shell/GlobalHotKeys.h"
#include "keystroke/shell/HotKeyLabels.h"
#include "keystroke/shell/StatusMenu.h"

namespace keystroke::shell {

TrayMenuController::TrayMenuController(AppController& controller, GlobalHotKeys& hotKeys,
                                       StatusMenu& menu, Commands commands, QObject* parent)
    : QObject(parent),
      controller_(controller),
      hotKeys_(hotKeys),
      menu_(menu),
      commands_(std::move(commands)) {
    connect(&controller_, &AppController::pauseStateChanged, &menu_, &StatusMenu::setPaused);
    menu_.setPaused(controller_.isPausedManually() || controller_.isPausedTemporarily());
    connect(&menu_, &StatusMenu::chosen, this, &TrayMenuController::perform);
    hotKeys_.setMenuUpdater([this](int tag, int keyCode, std::uint64_t modifiers) {
        QKeySequence sequence;
        if (keyCode >= 0) {
            if (const auto keyboard = LWKeyboard::currentKeyboard()) {
                sequence = HotKeyLabels::keySequence(
                    HotKeyLabels::menuKeyEquivalent(keyCode, *keyboard), modifiers);
            }
        }
        menu_.setKeyEquivalent(tag, sequence);
    });
    const auto bind = [this](GlobalHotKeys::Slot slot, std::function<void()> Commands::*member,
                             const char* name) {
        hotKeys_.setAction(slot, [this, member, name](LWHotKey&) { run(commands_.*member, name); });
    };
    bind(GlobalHotKeys::ShowWindow, &Commands::openWindow, "show window");
    bind(GlobalHotKeys::QuickSearch, &Commands::quickSearch, "quick search");
    bind(GlobalHotKeys::Suggestion, &Commands::quickSuggestion, "suggestion");
    bind(GlobalHotKeys::DefineFromSelection, &Commands::defineFromSelection,
         "define from selection");
    bind(GlobalHotKeys::DefineFromClipboard, &Commands::defineFromClipboard,
         "define from clipboard");
}

void TrayMenuController::run(const std::function<void()>& command, const char* name) {
    if (!command) {
        Logger::logWithLevel(Logger::Info, "%s: not available yet", name);
        return;
    }
    command();
}

void TrayMenuController::perform(int tag) {
    switch (tag) {
        case kTagPause:
            controller_.togglePauseFrom(PauseSender::Menu);
            break;
        case kTagOpenWindow:
            run(commands_.openWindow, "open window");
            break;
        case kTagQuickSearch:
            run(commands_.quickSearch, "quick search");
            break;
        case kTagDefineSelection:
            run(commands_.defineFromSelection, "define from selection");
            break;
        case kTagDefineClipboard:
            run(commands_.defineFromClipboard, "define from clipboard");
            break;
        case kTagExplanation:
            run(commands_.explain ? commands_.explain : commands_.openWindow, "explanation");
            break;
        case kTagAbout:
            run(commands_.about, "about");
            break;
        case 0:
            run(commands_.openPreferences, "preferences");
            break;
        case 1:
            run(commands_.quit, "quit");
            break;
        default:
            break;
    }
}

}  // namespace keystroke::shell
