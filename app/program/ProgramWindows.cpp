// The windows of the composition: the set editor with its sheets and help
// menu, quick define, quick search and the debug menu.
#include "program/ProgramComposition.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include "exchange/subscriptions/SubscriptionService.h"
#include "expansion/InputFormSession.h"
#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/QMOptions.h"
#include "foundation/QMURLCommands.h"
#include "foundation/QMURLServer.h"
#include "keystroke/ExpansionHistory.h"
#include "keystroke/shell/AppController.h"
#include "keystroke/shell/ControlServer.h"
#include "keystroke/shell/DebugMenu.h"
#include "keystroke/shell/GlobalHotKeys.h"
#include "keystroke/shell/KeyboardServicesX11.h"
#include "keystroke/shell/KeystrokeEngine.h"
#include "keystroke/shell/QMApplication.h"
#include "keystroke/shell/StatusMenu.h"
#include "keystroke/shell/StatusSupervisor.h"
#include "keystroke/shell/TrayPresenter.h"
#include "model/SetTrust.h"
#include "model/scripting/SetDocument.h"
#include "model/scripting/SetScripting.h"
#include "model/setlist/SetListStartup.h"
#include "model/setlist/SetStorage.h"
#include "platform/x11/ClipboardX11.h"
#include "platform/x11/FocusControlX11.h"
#include "windows/editor/ListWindowExchange.h"
#include "windows/editor/ListWindowStartup.h"
#include "windows/editor/SetEditorTables.h"
#include "windows/editor/editing/EditingCommands.h"
#include "windows/editor/editing/EditingSupport.h"
#include "windows/editor/exchange/ListExchange.h"
#include "windows/editor/sheets/DiagnosticReport.h"
#include "windows/editor/sheets/EditorSheets.h"
#include "windows/editor/sheets/SheetHost.h"
#include "windows/quicksearch/QuickDefineController.h"
#include "windows/quicksearch/QuickSearchController.h"
#include "windows/quicksearch/QuickSearchStartup.h"
#include "windows/support/ReportIssueSheet.h"

namespace program {

namespace {

// Quick define over the running set list, the clipboard and the key output:
// a rule it adds reaches the typing road at once and the set editor shows it.
std::unique_ptr<quickdefine::QuickDefineController> makeQuickDefine(
    LWDefaults& defaults, platform::Clipboard& clipboard, bool onX11,
    keystroke::shell::KeystrokeEngine* engine, std::function<void()> flushRules,
    std::function<editor::ListController*()> list) {
    quickdefine::QuickDefineServices services;
    services.sets = [] {
        SetStorage* storage = SetListStartup::storage();
        return storage != nullptr ? storage->setsWithoutHeaders() : QList<AbbreviationSet*>{};
    };
    services.defaults = &defaults;
    services.clipboard = &clipboard;
    services.selection.clipboard = &clipboard;
    services.selection.primaryText = [&clipboard] { return clipboard.primarySelectionText(); };
    services.selection.modifiersHeld = [] {
        return (QGuiApplication::queryKeyboardModifiers() &
                (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) !=
               0;
    };
    services.selection.postCopy = [engine] {
        return engine != nullptr && engine->queue() != nullptr &&
               quickdefine::postCopyKey(*engine->queue());
    };
    services.flushAbbreviations = std::move(flushRules);
    services.ruleAdded = [list = std::move(list)](AbbreviationSet& set, const AbbreviationPtr& rule,
                                                  bool openEditor) {
        editor::ListController* controller = list();
        if (controller == nullptr) {
            return;
        }
        editor::SetEditorTables& tables = controller->tables();
        if (openEditor) {
            const int setRow = int(tables.setModel().rows().indexOf(&set));
            if (setRow >= 0) {
                tables.selectSet(setRow);
                tables.selectSetAtRowAbbreviationAtRow(setRow,
                                                       tables.ruleModel().rowOfRule(rule.get()));
            }
            controller->updateDetails();
            controller->open();
        } else if (tables.selectedSet() == &set) {
            tables.showRulesOfSelectedSet();
        }
    };
    if (onX11) {
        services.focus = ProgramComposition::focusControl();
    }
    return std::make_unique<quickdefine::QuickDefineController>(std::move(services));
}

}  // namespace

void ProgramComposition::composeSetEditor() {
    // The set editor over the running set list; its window opens now when
    // the user asked for it or when typing cannot be captured.
    if (SetStorage* storage = SetListStartup::storage()) {
        // The window starts hidden: its rule table is sorted when first shown.
        editor::SetEditorTables::setSortsOnlyWhenShown(true);
        listWindow_ = std::make_unique<editor::ListWindowHost>(
            *storage, *defaults_, engine_ && engine_->isReady(), QCoreApplication::arguments());
        listWindow_->registerOpenCommands(control_.get(), [this](const QStringList& arguments) {
            controller_->handleSecondStart(arguments);
        });
    }
    if (listWindow_) {
        editor::sheets::EditorSheets::Options sheetOptions;
        sheetOptions.window = [this] { return listWindow_->controller().window(); };
        sheetOptions.orderFront = [this] { listWindow_->controller().open(); };
        sheetOptions.hotKeys = globalHotKeys_.get();
        // "search" links: the text goes into the toolbar's search field and
        // the search runs, also when the field held that text already.
        sheetOptions.search = [this](const QString& text) {
            editor::ListController& list = listWindow_->controller();
            if (QLineEdit* field = list.toolbar() ? list.toolbar()->searchField() : nullptr) {
                field->setText(text);
            }
            list.editing().search().searchUsingToolbarTextField();
        };
        sheetOptions.list = &listWindow_->controller();
        // Reporting a problem shows exactly what will be sent, and Send
        // only queues it in the user's outbox.
        sheetOptions.reportIssue = [this] {
            support::showReportIssueSheet(listWindow_->controller().window(),
                                          editor::sheets::diagnostics::currentDiagnosticReport);
        };
        listWindow_->controller().editingCommands().reportAnIssue = sheetOptions.reportIssue;
        if (QMainWindow* window = listWindow_->controller().window()) {
            QMenu* help = window->menuBar()->addMenu(QObject::tr("&Help"));
            help->setObjectName(QStringLiteral("helpMenu"));
            QObject::connect(help->addAction(QObject::tr("Help Centre")), &QAction::triggered,
                             window, [this] { listWindow_->controller().openHelpCenter(); });
            QObject::connect(help->addAction(QObject::tr("Contact Support…")), &QAction::triggered,
                             window,
                             [this] { listWindow_->controller().editing().contactSupport(); });
            QObject::connect(help->addAction(QObject::tr("Report a Problem…")), &QAction::triggered,
                             window, sheetOptions.reportIssue);
            help->addSeparator();
            QAction* about = help->addAction(QObject::tr("About Quillmate"));
            about->setObjectName(QStringLiteral("helpAbout"));
            QObject::connect(about, &QAction::triggered, window, [this] {
                if (sheets_) {
                    sheets_->showAbout();
                }
            });
        }
        // The report's lines that only the keystroke side can fill.
        editor::sheets::diagnostics::setLiveFacts([this](editor::sheets::diagnostics::Facts& facts) {
            if (const auto* program = qobject_cast<keystroke::shell::QMApplication*>(&application_)) {
                facts.statisticsLine = program->statistics();
            }
            if (controller_) {
                keystroke::shell::StatusSupervisor& supervisor = controller_->supervisor();
                facts.tapStatus = supervisor.lastStatusLine();
                facts.disabledSummary = supervisor.disabledDurationSummary();
                facts.secureInputSummary = supervisor.secureInputDurationSummary();
            }
            // The recent key events and expansion attempts; the report keeps
            // of them what may leave the machine (no key codes, no text).
            if (engine_) {
                facts.rawKeyHistory = engine_->keyHistory();
                if (const keystroke::ExpansionHistory* history = engine_->history()) {
                    for (const keystroke::ExpansionHistory::Attempt& attempt :
                         history->attempts()) {
                        facts.keyHistory.append(
                            {attempt.when, attempt.matched, attempt.outcome, attempt.ruleId});
                        if (attempt.expandedLength >= 0) {
                            facts.expansions.append({attempt.ruleId, int(attempt.matched.size()),
                                                     int(attempt.expandedLength)});
                        }
                    }
                }
            }
            const QString capture = keyboard_ ? keyboard_->diagnosticStatus() : QStringLiteral("none installed");
            facts.tapStatus += (facts.tapStatus.isEmpty() ? QString() : QStringLiteral("\n")) +
                               QStringLiteral("keyboard capture: %1").arg(capture);
        });
        // Imports, exports, subscriptions and publishing of the window
        // (owned by the window's controller).
        auto* windowExchange = new editor::ListWindowExchange(
            listWindow_->controller(), *SetListStartup::storage(), subscriptions_.get());
        // Help stays the menu bar's last menu, after the Sets menu just added.
        if (QMainWindow* window = listWindow_->controller().window()) {
            if (QMenu* help = window->menuBar()->findChild<QMenu*>(QStringLiteral("helpMenu"))) {
                window->menuBar()->removeAction(help->menuAction());
                window->menuBar()->addAction(help->menuAction());
            }
        }
        // The catalogue's sets are the program's own files, not a file the
        // user brought: they arrive trusted, as a set made here does.
        sheetOptions.insertSetFile = [windowExchange](const QString& path, int row) {
            AbbreviationSetPtr set = windowExchange->exchange().importSingleFile(path, row, false);
            if (set) {
                SetTrust::recordOrigin(set->uuid(), SetOrigin::createdHere);
            }
            return set;
        };
        // Rules and sets that scripts change show at once in the editor.
        SetScripting::EditorHooks scripted;
        const auto showChanges = [this](const AbbreviationSet* set) {
            if (!listWindow_) {
                return;
            }
            editor::ListController& list = listWindow_->controller();
            // The set's count and the total change with its rules, shown or not.
            list.tables().updateTotalCount();
            list.tables().setTableView()->viewport()->update();
            if (set == nullptr || list.tables().selectedSet() == set) {
                list.tables().showRulesOfSelectedSet();
                list.updateDetails();
            }
        };
        scripted.setAdded = [this](AbbreviationSet&) {
            if (listWindow_) {
                listWindow_->controller().tables().reloadSets();
            }
        };
        scripted.ruleAdded = [showChanges](Abbreviation&, AbbreviationSet& set) {
            showChanges(&set);
        };
        scripted.ruleChanged = [showChanges](Abbreviation& rule) {
            showChanges(rule.containingSet());
        };
        scripted.prefixOrSuffixChanged = [showChanges](AbbreviationSet& set) { showChanges(&set); };
        SetScripting::setEditorHooks(std::move(scripted));
        // A set file opened from the desktop is imported after the selected
        // set, and the window opens.
        SetDocument::setImporter(
            [exchange = QPointer<editor::ListWindowExchange>(windowExchange)](const QString& path) {
                if (exchange) {
                    exchange->exchange().importSetFile(path);
                }
            });
        sheets_ =
            std::make_unique<editor::sheets::EditorSheets>(*defaults_, std::move(sheetOptions));
        sheets_->registerCommands(QMURLCommands::handler(), control_.get());
        QObject::connect(&listWindow_->controller().editing().commands(),
                         &editor::editing::EditingCommands::setInfoRequested, &application_,
                         [this] {
                             if (sheets_) {
                                 sheets_->host().openSheet(editor::sheets::SheetKind::SetInfo);
                             }
                         });
        sheets_->installWindowActions();
        // Links of our scheme whose host names no command: published sets
        // open the subscribe sheet (the user decides there).
        QMURLCommands::handler().registerCommand(
            QStringLiteral("*"),
            [exchange = QPointer<editor::ListWindowExchange>(windowExchange)](
                const QUrl& url, QMURLOrigin) -> std::optional<QVariant> {
                if (exchange) {
                    exchange->exchange().importFromURL(url.toString());
                }
                return std::nullopt;
            });
        composeWindowJoins();
        editor::sheets::diagnostics::watchKeyboardLayouts();
    }
}

void ProgramComposition::composeQuickDefine() {
    quickDefineClipboard_ = std::make_unique<platform::x11::ClipboardX11>();
    quickDefine_ = makeQuickDefine(
        *defaults_, *quickDefineClipboard_, onX11_, engine_.get(),
        [this] {
            if (engine_) {
                engine_->setSets(*loadedSets_);
            }
        },
        [this]() -> editor::ListController* {
            return listWindow_ ? &listWindow_->controller() : nullptr;
        });
}

// Quick search over the loaded sets, inserting by the keystroke road.
void ProgramComposition::composeQuickSearch() {
    quicksearch::QuickSearchStartupOptions options;
    options.defaults = defaults_;
    options.clock = &clock_;
    options.loadedSets = [this] { return *loadedSets_; };
    options.engine = engine_ && engine_->isReady() ? engine_.get() : nullptr;
    options.onX11 = onX11_;
    options.sheetAttached = [this] { return sheets_ && sheets_->isSheetAttached(); };
    options.listWindowVisible = [this] {
        return listWindow_ && listWindow_->controller().window() &&
               listWindow_->controller().window()->isVisible();
    };
    options.closeListWindow = [this] {
        if (listWindow_) {
            listWindow_->controller().close();
        }
    };
    options.openListWindow = [this] {
        if (listWindow_) {
            listWindow_->controller().open();
        }
    };
    options.showRuleInEditor = [this](const AbbreviationPtr& rule) {
        if (!listWindow_) {
            return;
        }
        editor::ListController& list = listWindow_->controller();
        list.open();
        editor::SetEditorTables& tables = list.tables();
        const int setRow = int(tables.setModel().rows().indexOf(rule->containingSet()));
        if (setRow >= 0) {
            tables.selectSet(setRow);
            tables.selectSetAtRowAbbreviationAtRow(setRow,
                                                   tables.ruleModel().rowOfRule(rule.get()));
        }
    };
    options.beep = [] { QApplication::beep(); };
    options.tellUser = [tray = QPointer<keystroke::shell::TrayPresenter>(tray_.get())](const QString& title,
                                                                                    const QString& text) {
        if (tray) {
            tray->showMessage(title, text);
        } else {
            Logger::logWithLevel(Logger::Info, "%@: %@", title, text);
        }
    };
    quickSearch_ = std::make_unique<quicksearch::QuickSearchProgram>(std::move(options));
}

void ProgramComposition::setListReplaced() {
    if (listWindow_) {
        editor::ListController& list = listWindow_->controller();
        list.tables().setListReloaded();
        list.updateDetails();
    }
    if (quickDefine_) {
        quickDefine_->setListReloaded();
    }
}

std::optional<QString> ProgramComposition::interactionInProgress() {
    if (sheets_ && sheets_->isSheetAttached()) {
        return QStringLiteral("directory change while sheet is open");
    }
    if (quickSearch_ && quickSearch_->controller().isSearching()) {
        return QStringLiteral("directory change while searching");
    }
    if (quickDefine_ && quickDefine_->hasOpenWindow()) {
        return QStringLiteral("directory change while defining");
    }
    if (InputFormSession::isActive()) {
        return QStringLiteral("directory change while a form is open");
    }
    return std::nullopt;
}

void ProgramComposition::composeDebugMenu() {
    if (QMOptions::hasOption(QStringLiteral(" debug menu"))) {
        keystroke::shell::debugmenu::Commands debugCommands;
        debugCommands.storage = SetListStartup::storage();
        debugCommands.setAdded = [this] {
            if (listWindow_) {
                listWindow_->controller().tables().reloadSets();
                listWindow_->controller().tables().selectSet(9999);
            }
        };
        debugCommands.selectedSet = [this]() -> AbbreviationSet* {
            return listWindow_ ? listWindow_->controller().tables().selectedSet() : nullptr;
        };
        debugCommands.beep = [] { QApplication::beep(); };
        debugMenu_ = keystroke::shell::debugmenu::makeDebugMenu(std::move(debugCommands));
        statusMenu_->setExtraSubmenu(debugMenu_.get());
    }
}

}  // namespace program
