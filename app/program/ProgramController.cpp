// The status, the controller and the tray of the composition: what the
// controller drives, the pause and its sounds, the global hot keys and the
// tray menu that shows them.
#include "program/ProgramComposition.h"

#include <QApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include "expansion/HeldBackNotices.h"
#include "expansion/InputFormSession.h"
#include "expansion/scripts/ScriptDesktop.h"
#include "foundation/LWAppSettings.h"
#include "foundation/LWDefaults.h"
#include "foundation/QMURLServer.h"
#include "foundation/sound/SoundExtensions.h"
#include "foundation/system/LWProcess.h"
#include "foundation/system/LWUtilities.h"
#include "foundation/system/ProgramEnding.h"
#include "foundation/system/StartGate.h"
#include "keystroke/ApplicationBehaviours.h"
#include "keystroke/ExpansionDecision.h"
#include "keystroke/ExpansionHistory.h"
#include "keystroke/LWHotKey.h"
#include "keystroke/LWKeyboard.h"
#include "keystroke/TypingBuffer.h"
#include "keystroke/shell/AppController.h"
#include "keystroke/shell/ApplicationQuit.h"
#include "keystroke/shell/ControlServer.h"
#include "keystroke/shell/GlobalHotKeys.h"
#include "keystroke/shell/KeyboardServicesX11.h"
#include "keystroke/shell/KeystrokeEngine.h"
#include "keystroke/shell/QMApplication.h"
#include "keystroke/shell/ShutdownSaves.h"
#include "keystroke/shell/StatusMenu.h"
#include "keystroke/shell/TrayMenuController.h"
#include "keystroke/shell/TrayPresenter.h"
#include "model/setlist/SetListStartup.h"
#include "model/setlist/SetStorage.h"
#include "model/storage/QMCore.h"
#include "model/sync/SyncedDirectories.h"
#include "platform/x11/FocusControlX11.h"
#include "platform/x11/HotKeyServiceX11.h"
#include "platform/x11/X11SessionFacts.h"
#include "program/ProgramScriptDesktop.h"
#include "program/ProgramStartup.h"
#include "updates/UpdateSettingNames.h"
#include "windows/editor/ListController.h"
#include "windows/editor/ListWindowStartup.h"
#include "windows/editor/SetEditorTables.h"
#include "windows/editor/editing/EditingSupport.h"
#include "windows/editor/sheets/DiagnosticReport.h"
#include "windows/editor/sheets/EditorSheets.h"
#include "windows/quicksearch/QuickDefineController.h"
#include "windows/quicksearch/QuickSearchController.h"
#include "windows/quicksearch/QuickSearchStartup.h"

namespace program {

void ProgramComposition::composeController() {
    // "pref" lists and changes the update check's settings by name too.
    updates::nameUpdateSettingsForCommands();
    keystroke::shell::AppController::Services shell;
    if (onX11_) {
        shell.sessionFacts = [this] { return sessionFacts(*session_); };
        shell.capture = keyboard_.get();
    } else {
        shell.sessionFacts = [] {
            keystroke::shell::StatusFacts facts;
            facts.xConnection = false;
            return facts;
        };
    }
    tray_ = std::make_unique<keystroke::shell::TrayPresenter>();
    shell.presenter = tray_.get();
    // Why a set's scripts did not run reaches the user as a tray message;
    // a click on it opens the set editor on the set, where it is allowed.
    HeldBackNotices::install([this, tray = QPointer<keystroke::shell::TrayPresenter>(tray_.get())](
                                 const QString& title, const QString& text, const QString& setUUID) {
        if (tray) {
            tray->showMessage(title, text, [this, setUUID] { showSetInEditor(setUUID); });
        }
    });
    installScriptDesktop();
    shell.loadSets = [this](QString* message) { return loadSets(message); };
    shell.rulesPerSet = [this] {
        QList<int> counts;
        for (const auto& set : *loadedSets_) {
            counts << int(set->list().size());
        }
        return counts;
    };
    shell.ruleSets = [this] {
        QJsonArray sets;
        for (const auto& set : *loadedSets_) {
            sets.append(QJsonObject{{QStringLiteral("name"), set->visibleName()},
                                    {QStringLiteral("uuid"), set->uuid()},
                                    {QStringLiteral("rules"), int(set->list().size())}});
        }
        return sets;
    };
    shell.databaseState = [] {
        const QMCore::DatabaseHealth health = QMCore::databaseHealth();
        static const char* const names[] = {"none", "unchecked", "sound", "not_usable", "damaged"};
        QJsonObject state{{QStringLiteral("state"), QLatin1String(names[int(health.state)])}};
        if (!health.reason.isEmpty()) {
            state.insert(QStringLiteral("reason"), health.reason);
        }
        if (!health.rebuiltSetAside.isEmpty()) {
            state.insert(QStringLiteral("rebuilt"), true);
        }
        // Changes made now are taken, and written once the check beside the
        // start has given its verdict (asked for once the sets are in).
        if (foundation::startFinished()) {
            state.insert(QStringLiteral("changesHeld"), QMCore::writesWaitForStartCheck());
        }
        return state;
    };
    shell.statistics = [this] {
        const auto* program = qobject_cast<keystroke::shell::QMApplication*>(&application_);
        return program != nullptr ? program->statistics() : QString();
    };
    shell.frontApplicationFlags = [] {
        const auto settings = LWAppSettings::settingsForFrontApplication();
        if (!settings) {
            return std::pair<bool, bool>(false, false);
        }
        return std::pair<bool, bool>(settings->boolForKey(QStringLiteral("disabled")),
                                     settings->boolForKey(QStringLiteral("uninstall")));
    };
    // The application in front, as the keystroke road knows it, for the
    // status's messages: a window that names no process is named by its
    // class, not taken for this program.
    shell.frontProcessName = [this] {
        if (engine_ && engine_->front() != nullptr) {
            const keystroke::FrontApplicationFacts& facts = engine_->front()->facts();
            if (facts.pid > 0 || facts.window != 0) {
                return facts.applicationName();
            }
        }
        const LWProcess::Pointer front = LWProcess::frontProcess();
        return front ? front->name() : QString();
    };
    // The window the keys go to, the settings an expansion there would go
    // by, and the window and settings the last expansion went by.
    shell.frontApplication = [this] {
        const auto describe = [](const keystroke::FrontApplicationFacts& facts) {
            return QJsonObject{{QStringLiteral("window"), double(facts.window)},
                               {QStringLiteral("pid"), int(facts.pid)},
                               {QStringLiteral("application"), facts.applicationName()},
                               {QStringLiteral("title"), facts.title}};
        };
        QJsonObject answer;
        if (engine_ && engine_->front() != nullptr) {
            answer = describe(engine_->front()->facts());
            answer.insert(QStringLiteral("own"), engine_->front()->isOwnApplication());
            const keystroke::shell::KeystrokeEngine::ExpansionFront& last =
                engine_->lastExpansionFront();
            QJsonObject expansion = describe(last.facts);
            expansion.insert(QStringLiteral("count"), double(last.count));
            expansion.insert(QStringLiteral("settings"), last.settingsApplication);
            answer.insert(QStringLiteral("lastExpansion"), expansion);
            answer.insert(QStringLiteral("keyHistory"), engine_->keyHistory());
        }
        if (const auto settings = LWAppSettings::settingsForFrontApplication()) {
            answer.insert(QStringLiteral("settings"), settings->process().identifier);
        }
        return answer;
    };
    shell.clearTypingBuffer = [this](const QString& reason) {
        if (engine_ && engine_->isReady()) {
            engine_->clearKeys(reason);
        } else {
            TypingBuffer::buffer().clear(false);
        }
    };
    if (engine_ && engine_->isReady()) {
        shell.expandAbbreviation = [this](const QString& text, QString* why) {
            return engine_->expandByName(text, why);
        };
        shell.cancelExpansion = [this] { engine_->cancelExpansion(); };
    }
    // Pause requests of the user and of scripts wait while a sheet of the
    // set editor is open; the pause sounds follow "pauseSound".
    shell.sheetAttached = [this] { return sheets_ && sheets_->isSheetAttached(); };
    shell.beep = [] { QApplication::beep(); };
    // Do Not Disturb matters only with "muteDND": the notification server is
    // asked only then, and once now, since its answer comes through the event
    // loop and should be there for the first sound.
    shell.playSound = [this](const QString& name) {
        const bool muteDND = LWDefaults::userDefaults().boolForKey(QStringLiteral("muteDND"));
        QMUtilitiesSounds::playSoundInBackgroundIfNotDND(
            name, muteDND, muteDND && LWUtilities::doNotDisturbMode(), clock_);
    };
    if (LWDefaults::userDefaults().boolForKey(QStringLiteral("muteDND"))) {
        LWUtilities::doNotDisturbMode();
    }
    shell.currentTerminator = [this] {
        return engine_ ? engine_->currentWholeWordTerminator() : QString();
    };
    shell.expansionWaits = [] {
        return InputFormSession::isActive()
                   ? QStringLiteral("an input form waits for its answer (Escape in the form "
                                    "cancels it)")
                   : QString();
    };
    shell.expansionHistory = [this] {
        return engine_ && engine_->history() != nullptr
                   ? engine_->history()->recentAbbreviationsAsHistoryString()
                   : QString();
    };
    shell.clearTypingBufferQuietly = [] { TypingBuffer::buffer().clear(false); };
    // The hot keys answer from the start on: what they open waits for the
    // sets, as the tray's commands do.
    shell.quickDefineFromSelection = [this] {
        foundation::afterStartGate([this] {
            if (quickDefine_) {
                quickDefine_->quickDefineFromSelection();
            }
        });
    };
    shell.quickDefineFromClipboard = [this] {
        foundation::afterStartGate([this] {
            if (quickDefine_) {
                quickDefine_->quickDefineFromClipboard();
            }
        });
    };
    shell.statusChanged = [](const QString& line) {
        editor::sheets::diagnostics::Histories::shared().recordStatusChange(
            QDateTime::currentDateTime(), line);
    };
    // The script command opens quick search seeded with its text.
    shell.quickSearch = [this](const QString& text) {
        if (quickSearch_) {
            quickSearch_->controller().showQuickSearchWithString(text);
        }
    };
    // The sync folder as the preferences window sets it.
    shell.syncFolder = [] { return SyncedDirectories::currentCustomSyncedPath(); };
    shell.setSyncFolder = [](const QString& path, QString* reason) {
        SyncedDirectories::Error failure;
        const bool done = path.isEmpty()
                              ? SyncedDirectories::removeCustomSyncedDirectory(&failure)
                              : SyncedDirectories::addOrReplaceCustomSyncDirectoryWithPath(path, &failure);
        if (!done) {
            *reason = failure.description;
        }
        return done;
    };
    // A hot key set by a script is registered at once, as from the window.
    shell.hotKeysChanged = [this] {
        if (globalHotKeys_) {
            globalHotKeys_->setupMenuHotkeys();
        }
    };
    controller_ = std::make_unique<keystroke::shell::AppController>(std::move(shell), clock_);
    if (engine_) {
        // Nothing expands while quick search or quick define is open:
        // what the user types there is an abbreviation being defined or
        // searched for.
        engine_->setCanExpand([this] {
            return controller_ && controller_->supervisor().isEnabledForKey() &&
                   !(quickSearch_ && quickSearch_->controller().isSearching()) &&
                   !(quickDefine_ && quickDefine_->hasOpenWindow());
        });
        // {X>} paused expansion until the next abbreviation: that one stays
        // as typed and ends the pause.
        engine_->setTemporaryPauseEnded([this] {
            if (!controller_ || !controller_->endTemporaryPause()) {
                return false;
            }
            engine_->clearKeys(QStringLiteral("(CLR-pause-end)"));
            return true;
        });
        // A cancelled expansion ends such a pause as well.
        engine_->setExpansionCancelled([this] {
            if (controller_) {
                controller_->endTemporaryPauseAfterCancellation();
            }
        });
    }
}

void ProgramComposition::showSetInEditor(const QString& setUUID) {
    SetStorage* storage = SetListStartup::storage();
    if (!listWindow_ || storage == nullptr) {
        return;
    }
    editor::ListController& list = listWindow_->controller();
    list.open();
    const QList<AbbreviationSetPtr>& sets = storage->setsWithHeaders();
    for (qsizetype row = 0; row < sets.size(); ++row) {
        if (!setUUID.isEmpty() && sets[row]->uuid().compare(setUUID, Qt::CaseInsensitive) == 0) {
            list.tables().selectSet(int(row));
            list.updateDetails();
            return;
        }
    }
}

// What scripts of an expansion reach: the pause, the window in front and
// the tray for notices.
void ProgramComposition::installScriptDesktop() {
    ProgramScriptDesktop::Services desktop;
    desktop.pauseState = [this] {
        if (!controller_) {
            return ScriptDesktop::Pause::none;
        }
        return controller_->isPausedTemporarily() ? ScriptDesktop::Pause::temporary
               : controller_->isPausedManually()  ? ScriptDesktop::Pause::manual
                                                  : ScriptDesktop::Pause::none;
    };
    desktop.setPauseState = [this](ScriptDesktop::Pause pause) {
        if (!controller_) {
            return;
        }
        if (pause == ScriptDesktop::Pause::temporary) {
            controller_->pauseTemporarily();
        } else {
            controller_->setPausedManually(pause == ScriptDesktop::Pause::manual);
        }
    };
    if (onX11_) {
        desktop.frontWindow = []() -> std::optional<QString> {
            const auto window = focusControl()->currentWindow();
            return window != 0 ? std::optional<QString>(QString::number(window)) : std::nullopt;
        };
        desktop.frontWindowArea = [] {
            const auto focus = focusControl();
            return focus->windowArea(focus->currentWindow());
        };
        desktop.raiseWindow = [](const QString& token) {
            bool number = false;
            const auto window = token.toULongLong(&number);
            if (number && window != 0) {
                focusControl()->activateWindow(window, 0);
            }
        };
    }
    desktop.notify = [tray = QPointer<keystroke::shell::TrayPresenter>(tray_.get())](
                         const QString& title, const QString& text) {
        if (tray) {
            tray->showMessage(title, text);
        }
    };
    desktop.scriptRunning = [](bool running) {
        if (auto* program = keystroke::shell::QMApplication::application()) {
            program->setScriptRunningFromExpansion(running);
        }
    };
    ScriptDesktop::install(std::make_shared<ProgramScriptDesktop>(std::move(desktop)));
}

void ProgramComposition::composeTrayMenu() {
    tray_->setActions([this] { controller_->togglePause(); }, keystroke::shell::quitApplication);
    if (control_) {
        controller_->registerControlCommands(*control_);
        keystroke::shell::registerUnsavedChangesCommands(*control_);
    }
    controller_->registerURLCommands(QMURLCommands::handler());
    LWHotKey::setErrorReporter([this](const LWHotKey&, const QString& message) {
        tray_->showMessage(QStringLiteral("Quillmate shortcut"), message);
    });
    LWHotKey::setService(hotKeys_.get());
    // The six global hot keys and the tray menu that shows them.
    statusMenu_ = std::make_unique<keystroke::shell::StatusMenu>();
    tray_->setStatusMenu(statusMenu_.get());
    globalHotKeys_ = std::make_unique<keystroke::shell::GlobalHotKeys>(
        *defaults_, &controller_->pauseHotKeyForSetup());
    keystroke::shell::TrayMenuController::Commands trayCommands;
    trayCommands.openWindow = [this] {
        if (listWindow_) {
            listWindow_->controller().open();
        }
    };
    trayCommands.explain = [this] {
        if (!listWindow_) {
            return;
        }
        listWindow_->controller().open();
        const keystroke::shell::SecureInputHolder& holder = statusMenu_->secureInputHolder();
        editor::editing::SecureInputFacts facts;
        facts.category = holder.category;
        facts.holderKnown = !holder.name.isEmpty();
        facts.holderRunning = holder.category != 6;
        editor::editing::ExplanationNames names;
        names.secureApplication = holder.name;
        if (const LWProcess::Pointer front = LWProcess::frontProcess()) {
            names.frontApplication = front->name();
        }
        if (const auto keyboard = LWKeyboard::currentKeyboard()) {
            names.inputMethod = keyboard->keyboardSourceName();
        }
        // Shown a moment after the menu closed, as the menu's own item.
        QTimer::singleShot(10, &listWindow_->controller(), [this, facts, names] {
            listWindow_->controller().editing().showExplanationAlert(statusMenu_->iconToExplain(),
                                                                     facts, names);
        });
    };
    trayCommands.openPreferences = [this] {
        if (sheets_) {
            sheets_->showPreferences();
        }
    };
    trayCommands.about = [this] {
        if (sheets_) {
            sheets_->showAbout();
        }
    };
    trayCommands.quit = keystroke::shell::quitApplication;
    trayCommands.defineFromSelection = [this] {
        if (quickDefine_) {
            quickDefine_->quickDefineFromSelection();
        }
    };
    trayCommands.defineFromClipboard = [this] {
        if (quickDefine_) {
            quickDefine_->quickDefineFromClipboard();
        }
    };
    trayCommands.quickSearch = [this] {
        if (quickSearch_) {
            quickSearch_->controller().quickSearch();
        }
    };
    trayCommands.quickSuggestion = [this] {
        if (quickSearch_) {
            quickSearch_->controller().quickSuggestion();
        }
    };
    // A command given while the start still waits for the rule database
    // (the tray and the hot keys answer from the start on) runs once the
    // windows it opens are made, as a click the event loop took late did.
    for (std::function<void()>* command :
         {&trayCommands.openWindow, &trayCommands.explain, &trayCommands.openPreferences, &trayCommands.about,
          &trayCommands.defineFromSelection, &trayCommands.defineFromClipboard, &trayCommands.quickSearch,
          &trayCommands.quickSuggestion}) {
        *command = [run = std::move(*command)] { foundation::afterStartGate(run); };
    }
    // Shift-click on the tray icon opens quick search too.
    tray_->setShiftClickAction(trayCommands.quickSearch);
    trayMenu_ = std::make_unique<keystroke::shell::TrayMenuController>(
        *controller_, *globalHotKeys_, *statusMenu_, std::move(trayCommands));
    globalHotKeys_->setupMenuHotkeys();
}

}  // namespace program
