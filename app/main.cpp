// The application Quillmate: a tray application that watches typing on X11
// and replaces abbreviations with their expansions.
//
// Options that need no display and touch no settings: --version and --help.
// --launch-and-quit starts the foundation (logging, settings, launch count)
// and quits at once, so that scripts can check a start without a session.
// --check-hooks starts the same wiring as a normal start, prints the hooks
// that nobody installed (one per line) and quits, with status 3 when any is
// missing.
//
// A normal start becomes the one running instance of this user (a lock file
// in the private runtime folder); a second start hands its arguments to that
// instance over the control socket and ends. The running instance loads the
// sets (the demo set on a first start without any), watches the keyboard
// once expansion is possible, and shows its status in the tray.
//
// A "quillmate:" URL among the arguments is handed to the instance that
// already runs for this user, and this start ends; without one, this start
// becomes the running instance and performs the URL itself. The desktop's
// link handler entry adds --from-link, so that commands which change things
// ask the user first.
#include <QApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QMessageBox>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstring>
#include <future>

#include "expansion/ExpansionProcessor.h"
#include "expansion/ExpansionVariablesView.h"
#include "expansion/SetListNestedRuleLookup.h"
#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/LoggerQtBridge.h"
#include "foundation/QMApplicationServices.h"
#include "foundation/QMDesktopEntry.h"
#include "foundation/QMHooks.h"
#include "exchange/subscriptions/SubscriptionService.h"
#include "foundation/QMOptions.h"
#include "foundation/QMURLServer.h"
#include "foundation/system/LWLoginPrefs.h"
#include "foundation/system/LWProcess.h"
#include "foundation/LWAppSettings.h"
#include "keystroke/KeyMarkerLayout.h"
#include "keystroke/LWHotKey.h"
#include "keystroke/LWKeyGenerator.h"
#include "keystroke/LWKeyboard.h"
#include "keystroke/LWPasteboardManager.h"
#include "keystroke/TypingBuffer.h"
#include "keystroke/shell/AppController.h"
#include "keystroke/shell/ApplicationQuit.h"
#include "keystroke/shell/ControlCommandLine.h"
#include "keystroke/shell/ControlServer.h"
#include "keystroke/shell/CrashReporting.h"
#include "keystroke/shell/CrashSaver.h"
#include "keystroke/shell/DebugMenu.h"
#include "keystroke/shell/DemoSets.h"
#include "keystroke/shell/GlobalHotKeys.h"
#include "keystroke/shell/InstanceLock.h"
#include "keystroke/shell/KeyboardServicesX11.h"
#include "keystroke/shell/KeystrokeEngine.h"
#include "keystroke/shell/QMApplication.h"
#include "keystroke/shell/StatusMenu.h"
#include "keystroke/shell/TrayMenuController.h"
#include "keystroke/shell/TrayPresenter.h"
#include "model/AbbreviationSet.h"
#include "model/migration/LegacySetMigration.h"
#include "model/scripting/SetDocument.h"
#include "model/scripting/SetScripting.h"
#include "model/setlist/SetListStartup.h"
#include "model/setlist/SetStorage.h"
#include "model/sync/SetListSyncServices.h"
#include "model/storage/QMCore.h"
#include "platform/x11/FocusControlX11.h"
#include "platform/x11/HotKeyServiceX11.h"
#include "platform/x11/X11Display.h"
#include "platform/DesktopServices.h"
#include "platform/x11/X11SessionFacts.h"
#include "platform/x11/X11WindowSystem.h"
#include "windows/editor/ListWindowExchange.h"
#include "windows/editor/editing/EditingCommands.h"
#include "windows/editor/editing/EditingSupport.h"
#include "windows/editor/sheets/SheetHost.h"
#include "windows/editor/ListWindowStartup.h"
#include "windows/editor/exchange/ListExchange.h"
#include "windows/support/MigrationWindow.h"
#include "windows/support/ReportIssueSheet.h"
#include "windows/editor/sheets/DiagnosticReport.h"
#include "windows/editor/sheets/EditorSheets.h"
#include "foundation/sound/SoundExtensions.h"
#include "foundation/system/LWUtilities.h"
#include "windows/forms/FormController.h"
#include "platform/x11/ClipboardX11.h"
#include "windows/quicksearch/QuickDefineController.h"
#include "windows/quicksearch/QuickSearchController.h"
#include "windows/quicksearch/QuickSearchStartup.h"

#ifndef QM_APP_VERSION
#define QM_APP_VERSION "0.0.0"
#endif

namespace {

void printHelp() {
    std::printf(
        "Usage: quillmate [option]\n"
        "  --version          print the version and quit\n"
        "  --launch-and-quit  start up (settings, launch count) and quit\n"
        "  --check-hooks      start the wiring, list the hooks not installed, quit\n"
        "  --command NAME [KEY=VALUE...]\n"
        "                     send a command to the running instance (status,\n"
        "                     pause, resume, quit, pref KEY=VALUE...) and print\n"
        "                     its reply\n"
        "  --help             print this help and quit\n"
        "  quillmate://...    perform a URL command (in the running instance)\n"
        "Without options it starts Quillmate, or tells the instance that already\n"
        "runs for this user about the start and ends.\n");
}

// The toolkit's platform for this start: "-platform NAME" among the
// arguments, else QT_QPA_PLATFORM, else the X11 default.
QByteArray requestedPlatform(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
            return QByteArray(argv[i + 1]);
        }
    }
    return qgetenv("QT_QPA_PLATFORM");
}

bool isCommandURL(const char* argument) {
    return QString::fromLocal8Bit(argument).startsWith(QLatin1String("quillmate:"),
                                                       Qt::CaseInsensitive);
}

// The hooks this program fills at start; the rule model and the controller
// install theirs when they start. Every one left empty is logged.
void installHooks() {
    // The layout model answers which keyboard input source is current.
    LWKeyboard::installKeyboardSourceHook();
    // The typing buffer's recording switch and its typing-speed histogram.
    TypingBuffer::buffer().setEnvironment(std::make_shared<SettingsTypingBufferEnvironment>());
    // The key generator's pacing follows the front application.
    keystroke::LWKeyGenerator::setPacingSource(&keystroke::keyPacingForFrontApplication);
    // The process model's "disableFocusedProcess" comes from the settings.
    LWProcess::setDisableFocusedProcessHook([] {
        return LWDefaults::userDefaults().boolForKey(QStringLiteral("disableFocusedProcess"));
    });
    // The hidden options and "set assignments in use" answer from the set list.
    SetStorage::installHooks();
    // Before the set list loads: the one-time move of the legacy set folder,
    // whose failure the user is told about (it is tried again next start).
    SetStorage::setBeforeLoadHook(LegacySetMigration::migrateSetsToCoreIfNecessary);
    LegacySetMigration::setFailureReporter([](const QString& error) {
        QTimer::singleShot(0, [error] {
            QMessageBox::warning(nullptr, QStringLiteral("Quillmate"),
                                 QStringLiteral("The sets of the older set folder could not be moved completely "
                                                "(%1). They stay where they are, and Quillmate tries again at "
                                                "the next start.")
                                     .arg(error));
        });
    });
    // A completed move that had to leave unreadable sets behind names them.
    LegacySetMigration::setUnreadableSetsReporter([](const QList<LegacySetMigration::UnreadableSet>& sets) {
        const QString message = LegacySetMigration::unreadableSetsMessage(sets);
        QTimer::singleShot(0, [message] {
            QMessageBox::warning(nullptr, QStringLiteral("Quillmate"), message);
        });
    });
    // The variables answer scripts of this user on the local socket.
    QMVariable::registerScriptCommands();
    SetDocument::registerScriptCommand();
}

using keystroke::shell::ControlServer;
using keystroke::shell::InstanceLock;

enum class InstanceOutcome { Become, HandedOver, Failed };

// Takes the lock, or hands the arguments to the instance that holds it. An
// instance that holds the lock but never answers is ended as the setting
// "quitOther" says, and only when the lock file names a process of this
// user running this program.
InstanceOutcome acquireInstance(InstanceLock& lock, bool relaunch, const QStringList& arguments) {
    QString error;
    // A relaunch after a crash may start while the crashed process is still
    // going away: wait for its lock for a moment.
    for (int attempt = 0; attempt < (relaunch ? 100 : 1); ++attempt) {
        if (lock.tryLock(&error)) {
            return InstanceOutcome::Become;
        }
        if (relaunch) {
            QThread::msleep(50);
        }
    }
    const QJsonObject request{{QStringLiteral("command"), QStringLiteral("activate")},
                              {QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)}};
    // The instance may still be starting: ask again for a few seconds.
    for (int attempt = 0; attempt < 25; ++attempt) {
        if (ControlServer::send(request, 2000)) {
            std::printf("Quillmate already runs for this user; it was told about this start.\n");
            return InstanceOutcome::HandedOver;
        }
        if (lock.tryLock()) {
            return InstanceOutcome::Become;
        }
        QThread::msleep(200);
    }
    const auto mode = InstanceLock::quitModeFromSetting(LWDefaults::userDefaults().stringForKeyDefaultValue(
        QStringLiteral("quitOther"), QStringLiteral("quitkill")));
    if (lock.endRecordedInstance(QCoreApplication::applicationFilePath(), mode, 4000) &&
        lock.tryLock(&error)) {
        return InstanceOutcome::Become;
    }
    std::fprintf(stderr,
                 "quillmate: another instance holds %s and does not answer; end it and start "
                 "again\n",
                 lock.path().toLocal8Bit().constData());
    return InstanceOutcome::Failed;
}

// The session's facts for the status supervision, from the X server and
// the desktop.
keystroke::shell::StatusFacts sessionFacts(platform::x11::X11SessionFacts& source) {
    const platform::x11::SessionFacts facts = source.current();
    keystroke::shell::StatusFacts status;
    status.waylandSession = facts.waylandSession;
    status.xConnection = facts.xConnection;
    status.xinput22 = facts.xinput22;
    status.xtest = facts.xtest;
    status.keyboardGrabbed = facts.keyboardGrabbed;
    status.screenLocked = facts.screenLocked;
    status.inputMethodEngine = facts.inputMethodEngine;
    return status;
}

// Crash handlers restart the program, unless three restarts came within a
// minute; a start after a crash notes its date for that guard.
void installCrashRescue(bool relaunched) {
    LWDefaults& defaults = LWDefaults::userDefaults();
    const QString datesKey = QStringLiteral("RelaunchDates");
    if (relaunched) {
        QVariantList dates = defaults.objectForKey(datesKey).toList();
        dates.append(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        while (dates.size() > 10) {
            dates.removeFirst();
        }
        defaults.setObjectForKey(dates, datesKey);
    }
    if (!defaults.boolForKeyDefaultValue(QStringLiteral("relaunchOnCrash"), true)) {
        return;
    }
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    if (!keystroke::shell::CrashSaver::shouldInstallHandlers(defaults.objectForKey(datesKey), now)) {
        return;
    }
    if (!keystroke::shell::CrashSaver::setupRelaunchTask(QCoreApplication::applicationFilePath())) {
        return;
    }
    Logger::logWithLevel(Logger::Debug, "Install signal handlers");
    for (const int signalNumber : keystroke::shell::CrashSaver::crashSignals()) {
        keystroke::shell::CrashSaver::rescueFromSignal(signalNumber);
    }
}

// The connection the program's windows hand the keyboard focus back by (the
// input form and quick define share it).
platform::x11::X11WindowSystem& focusWindowSystem() {
    static const std::unique_ptr<platform::x11::X11WindowSystem> windows =
        platform::x11::openApplicationWindowSystem();
    return *windows;
}

// The input form of expansions with fields: shown over the keystroke road,
// which lets the user's keys go to it while it is open, and afterwards hands
// the keyboard back to the window the user typed in.
void installInputForm(keystroke::shell::KeystrokeEngine& engine) {
    auto focus = std::make_shared<platform::x11::FocusControlX11>(focusWindowSystem());
    InputFormHooks hooks = engine.inputFormHooks();
    hooks.triggeringKeyTime = [focus] { return focus->serverTime(); };
    ExpansionServices services = ExpansionProcessor::services();
    services.inputForm = FormController::makeInputForm(focus, std::move(hooks));
    ExpansionProcessor::setServices(std::move(services));
}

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
                (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0;
    };
    services.selection.postCopy = [engine] {
        return engine != nullptr && engine->queue() != nullptr && quickdefine::postCopyKey(*engine->queue());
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
                tables.selectSetAtRowAbbreviationAtRow(setRow, tables.ruleModel().rowOfRule(rule.get()));
            }
            controller->updateDetails();
            controller->open();
        } else if (tables.selectedSet() == &set) {
            tables.showRulesOfSelectedSet();
        }
    };
    if (onX11) {
        services.focus = std::make_shared<platform::x11::FocusControlX11>(focusWindowSystem());
    }
    return std::make_unique<quickdefine::QuickDefineController>(std::move(services));
}

}  // namespace

int main(int argc, char** argv) {
    bool quitAfterLaunch = false;
    bool checkHooks = false;
    bool relaunched = false;
    bool afterMigration = false;  // started by the migration window
    QString commandURL;
    QString setFilePath;  // a set file opened from the desktop
    QMURLOrigin origin = QMURLOrigin::LocalSocket;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Quillmate %s\n", QM_APP_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            printHelp();
            return 0;
        }
        if (std::strcmp(argv[i], "--command") == 0) {
            QCoreApplication client(argc, argv);
            return keystroke::shell::runControlCommand(QCoreApplication::arguments().mid(i + 1));
        }
        if (std::strcmp(argv[i], "--launch-and-quit") == 0) {
            quitAfterLaunch = true;
        }
        if (std::strcmp(argv[i], "--check-hooks") == 0) {
            checkHooks = true;
        }
        if (std::strcmp(argv[i], "-relaunch") == 0) {
            relaunched = true;
        }
        if (std::strcmp(argv[i], "-migrationRelaunch") == 0) {
            afterMigration = true;
        }
        if (std::strcmp(argv[i], QMDesktopEntry::fromLinkOption) == 0) {
            origin = QMURLOrigin::Link;
        }
        if (isCommandURL(argv[i])) {
            commandURL = QString::fromLocal8Bit(argv[i]);
        } else if (SetDocument::isSetFilePath(QString::fromLocal8Bit(argv[i]))) {
            setFilePath = QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath();
        }
    }
    // Before anything else: a running instance takes the URL, and this start
    // has nothing more to do.
    if (!commandURL.isEmpty() && QMURLServer::handOver(commandURL, origin)) {
        return 0;
    }
    if (!setFilePath.isEmpty() && SetDocument::handOver(setFilePath)) {
        return 0;
    }

    // Without a display the toolkit would abort: say so in one line instead.
    const QByteArray platformName = requestedPlatform(argc, argv);
    if (platformName.isEmpty() || platformName.startsWith("xcb")) {
        if (const auto problem = platform::x11::displayProblem()) {
            std::fprintf(stderr, "quillmate: %s\n", problem->toLocal8Bit().constData());
            return 1;
        }
    }

    keystroke::shell::QMApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmate"));
    QApplication::setOrganizationName(QStringLiteral("Quillmate"));
    QApplication::setApplicationVersion(QStringLiteral(QM_APP_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    // One log for the whole application: the toolkit's Qt categories go
    // through Logger as well.
    LoggerQtBridge::install();

    // One instance per user. Check starts (--launch-and-quit, --check-hooks)
    // do not run as the instance and take no lock.
    const bool runsAsInstance = !quitAfterLaunch && !checkHooks;
    std::unique_ptr<InstanceLock> instanceLock;
    std::unique_ptr<ControlServer> control;
    if (runsAsInstance) {
        QString error;
        const QString lockPath = InstanceLock::defaultPath(&error);
        if (lockPath.isEmpty()) {
            std::fprintf(stderr, "quillmate: no private runtime folder: %s\n",
                         error.toLocal8Bit().constData());
            return 1;
        }
        instanceLock = std::make_unique<InstanceLock>(lockPath);
        switch (acquireInstance(*instanceLock, relaunched || afterMigration,
                                QCoreApplication::arguments().mid(1))) {
            case InstanceOutcome::HandedOver:
                return 0;
            case InstanceOutcome::Failed:
                return 1;
            case InstanceOutcome::Become:
                break;
        }
        // Listening at once: a second start meanwhile gets an answer instead
        // of taking this instance for a hung one.
        control = std::make_unique<ControlServer>();
        if (!control->listen(QString(), &error)) {
            Logger::logWithLevel(Logger::Warning, "no control socket: %@", error);
        }
    }

    // Standard error carries only what a user should act on: trace, debug
    // and info lines are off in normal use, from the start; the application
    // controller keeps this level once launching has finished.
    Logger::setLogLevel(Logger::Warning);
    // The foundation first: the settings store reads the user's settings,
    // renames older keys, registers the defaults and counts this launch.
    LWDefaults& defaults = LWDefaults::userDefaults();
    Logger::logWithLevel(Logger::Info, "Quillmate %@ started (launch %d)", QM_APP_VERSION,
                         defaults.launchCount());

    QMApplicationServices::StartOptions services;
    // A check start (--launch-and-quit) leaves the desktop's files alone.
    if (!quitAfterLaunch) {
        services.executablePath = QCoreApplication::applicationFilePath();
    }
    services.listen = !quitAfterLaunch;
    if (QMURLServer* server = QMApplicationServices::start(services)) {
        // Other programs of this user read and change sets and rules here.
        server->setScriptHandler([](const QByteArray& request) {
            return SetScripting::handleRequestText(request, SetStorage::shared());
        });
    }
    installHooks();
    // The login item follows "Start at Login" on a worker; a check start
    // leaves the desktop's files alone.
    std::future<void> loginEntry;
    if (!quitAfterLaunch) {
        loginEntry = LWLoginPrefs::updateLoginEntry();
    }
    QMHooks::logMissingHooks();
    if (checkHooks) {
        const QStringList missing = QMHooks::missingHooks();
        for (const QString& name : missing) {
            std::printf("%s\n", name.toUtf8().constData());
        }
        std::fflush(stdout);
        if (loginEntry.valid()) {
            loginEntry.wait();
        }
        defaults.synchronize();
        return missing.isEmpty() ? 0 : 3;
    }
    // A first start over a legacy set folder shows the migration window and
    // nothing else; it starts the program again when it is done.
    if (runsAsInstance && support::needsMigrationWindow()) {
        support::MigrationFinish finish;
        finish.defaults = &defaults;
        finish.startCrashReporting = [] { keystroke::shell::CrashReporting::start(false, {}); };
        // Kept for the update checks, which send it with their figures.
        finish.recordMigrationReport = [&defaults] {
            defaults.setObjectForKey(QDateTime::currentDateTimeUtc().toString(Qt::ISODate),
                                     QStringLiteral("pendingMigrationReport"));
        };
        finish.executable = QCoreApplication::applicationFilePath();
        finish.launcher = [&control, &instanceLock](const QString& program, const QStringList& arguments) {
            // The new copy becomes the instance: this one lets go first.
            control.reset();
            instanceLock.reset();
            return QProcess::startDetached(program, arguments);
        };
        finish.quit = [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); };
        support::MigrationWindow window(
            support::runLegacyMigration, [finish](bool share) { support::finishMigration(share, finish); },
            [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); });
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            window.move(screen->availableGeometry().center() - window.rect().center());
        }
        window.show();
        window.raise();
        window.activateWindow();
        const int status = QApplication::exec();
        defaults.synchronize();
        return status;
    }

    if (!commandURL.isEmpty()) {
        const QUrl url(commandURL);
        QTimer::singleShot(0, &application,
                           [url, origin] { QMURLCommands::handler().dispatch(url, origin); });
    }

    if (!setFilePath.isEmpty()) {
        QTimer::singleShot(0, &application, [setFilePath] {
            if (const auto refused = SetDocument::openSetFile(setFilePath)) {
                Logger::logWithLevel(Logger::Warning, "set file not opened: %@", *refused);
            }
        });
    }

    if (quitAfterLaunch) {
        QTimer::singleShot(0, &application, &QApplication::quit);
    }

    // The running instance: keyboard, status, tray, hot keys, sets.
    std::unique_ptr<platform::x11::X11SessionFacts> session;
    std::unique_ptr<keystroke::shell::KeyboardServicesX11> keyboard;
    std::unique_ptr<keystroke::shell::KeystrokeEngine> engine;
    std::unique_ptr<platform::x11::HotKeyServiceX11> hotKeys;
    std::unique_ptr<keystroke::shell::TrayPresenter> tray;
    std::unique_ptr<keystroke::shell::AppController> controller;
    std::unique_ptr<SetListJoins> joins;
    std::unique_ptr<exchange::subscriptions::SubscriptionService> subscriptions;
    std::unique_ptr<editor::ListWindowHost> listWindow;
    std::unique_ptr<keystroke::shell::StatusMenu> statusMenu;
    std::unique_ptr<keystroke::shell::GlobalHotKeys> globalHotKeys;
    std::unique_ptr<keystroke::shell::TrayMenuController> trayMenu;
    std::unique_ptr<editor::sheets::EditorSheets> sheets;
    std::unique_ptr<QMenu> debugMenu;
    std::unique_ptr<platform::x11::ClipboardX11> quickDefineClipboard;
    std::unique_ptr<quickdefine::QuickDefineController> quickDefine;
    std::unique_ptr<quicksearch::QuickSearchProgram> quickSearch;
    if (runsAsInstance) {
        const bool onX11 = QGuiApplication::platformName() == QLatin1String("xcb");
        static platform::SystemClock clock;
        keystroke::shell::AppController::Services shell;
        if (onX11) {
            session = std::make_unique<platform::x11::X11SessionFacts>();
            shell.sessionFacts = [&session] { return sessionFacts(*session); };
            keyboard = std::make_unique<keystroke::shell::KeyboardServicesX11>(
                QByteArray(), clock, keystroke::shell::KeyboardServicesX11::defaultRecordFile());
            shell.capture = keyboard.get();
            engine = std::make_unique<keystroke::shell::KeystrokeEngine>(*keyboard, clock);
            if (engine->isReady()) {
                installInputForm(*engine);
                // A restore still pending goes back before we quit, so that
                // the clipboard manager keeps the user's copy, not an expansion.
                QObject::connect(&application, &QCoreApplication::aboutToQuit, [&engine] {
                    if (engine && engine->pasteboard() != nullptr) {
                        engine->pasteboard()->applicationWillQuit();
                    }
                });
            }
            QString error;
            hotKeys = platform::x11::HotKeyServiceX11::open(QByteArray(), &error);
            if (!hotKeys) {
                Logger::logWithLevel(Logger::Warning, "no global shortcuts: %@", error);
            }
        } else {
            shell.sessionFacts = [] {
                keystroke::shell::StatusFacts facts;
                facts.xConnection = false;
                return facts;
            };
        }
        tray = std::make_unique<keystroke::shell::TrayPresenter>();
        shell.presenter = tray.get();
        auto loadedSets = std::make_shared<QList<AbbreviationSetPtr>>();
        shell.loadSets = [&tray, &engine, &joins, &subscriptions, &application, onX11,
                          loadedSets](QString* message) {
            QString demo;
            if (keystroke::shell::DemoSets::installIfNoSets(&demo)) {
                std::printf("%s\n", demo.toUtf8().constData());
                std::fflush(stdout);
                tray->showMessage(QStringLiteral("Quillmate"), demo);
            }
            // The set list runs over the core; synced folders, subscriptions
            // and publishing watch what its store confirms.
            subscriptions.reset();
            joins.reset();
            SetListStartup::Options options;
            options.wrapStore = observedSetListStore;
            const SetListStartup::Outcome outcome = SetListStartup::start(options);
            if (!outcome.coreReady) {
                *message = QStringLiteral("the folder %1 cannot be used")
                               .arg(QMCore::getLocalCoreDirectory());
                return false;
            }
            if (!outcome.problem.isEmpty()) {
                *message = outcome.problem;
                return false;
            }
            installSetListExpansionServices();
            keystroke::installKeyMarkerResolver();
            const auto takeSets = [&engine, loadedSets] {
                loadedSets->clear();
                if (SetStorage* storage = SetListStartup::storage()) {
                    for (const AbbreviationSetPtr& set : storage->setsWithHeaders()) {
                        if (!set->isHeader()) {
                            loadedSets->append(set);
                        }
                    }
                }
                Logger::logWithLevel(Logger::Info, "%d sets loaded", int(loadedSets->size()));
                if (engine) {
                    engine->setSets(*loadedSets);
                }
            };
            takeSets();
            // Each change of a rule or a set (the set editor, scripts, a
            // reload) reaches the typing road: one re-read per turn of the
            // event loop, however many changes it made.
            if (SetStorage* storage = SetListStartup::storage()) {
                storage->setMatcherFlush(
                    [&application, takeSets, queued = std::make_shared<bool>(false)] {
                        if (*queued) {
                            return;
                        }
                        *queued = true;
                        QTimer::singleShot(0, &application, [takeSets, queued] {
                            *queued = false;
                            takeSets();
                        });
                    });
            }
            SetListJoins::Options joinOptions;
            joinOptions.application = &application;
            joinOptions.setListReloaded = takeSets;
            if (onX11) {
                // The desktop's idle time, read on the program's own
                // display (the same reader the rest of the program asks).
                joinOptions.idle = platform::DesktopServices::current().idle;
            }
            // Subscribed sets are checked in the background, when the user
            // is not busy.
            subscriptions = std::make_unique<exchange::subscriptions::SubscriptionService>(clock, joinOptions.idle);
            joinOptions.schedule = subscriptions->scheduleServices();
            joins = SetListJoins::install(std::move(joinOptions));
            subscriptions->start();
            return true;
        };
        shell.rulesPerSet = [loadedSets] {
            QList<int> counts;
            for (const auto& set : *loadedSets) {
                counts << int(set->list().size());
            }
            return counts;
        };
        shell.ruleSets = [loadedSets] {
            QJsonArray sets;
            for (const auto& set : *loadedSets) {
                sets.append(QJsonObject{{QStringLiteral("name"), set->visibleName()},
                                        {QStringLiteral("uuid"), set->uuid()},
                                        {QStringLiteral("rules"), int(set->list().size())}});
            }
            return sets;
        };
        shell.statistics = [&application] { return application.statistics(); };
        shell.frontApplicationFlags = [] {
            const auto settings = LWAppSettings::settingsForFrontApplication();
            if (!settings) {
                return std::pair<bool, bool>(false, false);
            }
            return std::pair<bool, bool>(settings->boolForKey(QStringLiteral("disabled")),
                                         settings->boolForKey(QStringLiteral("uninstall")));
        };
        shell.clearTypingBuffer = [&engine](const QString& reason) {
            if (engine && engine->isReady()) {
                engine->clearKeys(reason);
            } else {
                TypingBuffer::buffer().clear(false);
            }
        };
        if (engine && engine->isReady()) {
            shell.expandAbbreviation = [&engine](const QString& text) {
                return engine->expandByName(text);
            };
            shell.cancelExpansion = [&engine] { engine->cancelExpansion(); };
        }
        // Pause requests of the user and of scripts wait while a sheet of the
        // set editor is open; the pause sounds follow "pauseSound".
        shell.sheetAttached = [&sheets] { return sheets && sheets->isSheetAttached(); };
        shell.beep = [] { QApplication::beep(); };
        shell.playSound = [](const QString& name) {
            LWDefaults& settings = LWDefaults::userDefaults();
            QMUtilitiesSounds::playSoundInBackgroundIfNotDND(
                name, settings.boolForKey(QStringLiteral("muteDND")), LWUtilities::doNotDisturbMode(),
                clock);
        };
        shell.clearTypingBufferQuietly = [] { TypingBuffer::buffer().clear(false); };
        shell.quickDefineFromSelection = [&quickDefine] {
            if (quickDefine) {
                quickDefine->quickDefineFromSelection();
            }
        };
        shell.quickDefineFromClipboard = [&quickDefine] {
            if (quickDefine) {
                quickDefine->quickDefineFromClipboard();
            }
        };
        shell.statusChanged = [](const QString& line) {
            editor::sheets::diagnostics::Histories::shared().recordStatusChange(
                QDateTime::currentDateTime(), line);
        };
        // The script command opens quick search seeded with its text.
        shell.quickSearch = [&quickSearch](const QString& text) {
            if (quickSearch) {
                quickSearch->controller().showQuickSearchWithString(text);
            }
        };
        controller = std::make_unique<keystroke::shell::AppController>(std::move(shell), clock);
        if (engine) {
            // Nothing expands while quick search or quick define is open:
            // what the user types there is an abbreviation being defined or
            // searched for.
            engine->setCanExpand([&controller, &quickSearch, &quickDefine] {
                return controller && controller->supervisor().isEnabled() &&
                       !(quickSearch && quickSearch->controller().isSearching()) &&
                       !(quickDefine && quickDefine->hasOpenWindow());
            });
        }
        tray->setActions([&controller] { controller->togglePause(); },
                         keystroke::shell::quitApplication);
        if (control) {
            controller->registerControlCommands(*control);
        }
        controller->registerURLCommands(QMURLCommands::handler());
        LWHotKey::setErrorReporter([&tray](const LWHotKey&, const QString& message) {
            tray->showMessage(QStringLiteral("Quillmate shortcut"), message);
        });
        LWHotKey::setService(hotKeys.get());
        // The six global hot keys and the tray menu that shows them.
        statusMenu = std::make_unique<keystroke::shell::StatusMenu>();
        tray->setStatusMenu(statusMenu.get());
        globalHotKeys = std::make_unique<keystroke::shell::GlobalHotKeys>(
            defaults, &controller->pauseHotKeyForSetup());
        keystroke::shell::TrayMenuController::Commands trayCommands;
        trayCommands.openWindow = [&listWindow] {
            if (listWindow) {
                listWindow->controller().open();
            }
        };
        trayCommands.explain = [&listWindow, &statusMenu] {
            if (!listWindow) {
                return;
            }
            listWindow->controller().open();
            const keystroke::shell::SecureInputHolder& holder = statusMenu->secureInputHolder();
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
            QTimer::singleShot(10, &listWindow->controller(), [&listWindow, &statusMenu, facts, names] {
                listWindow->controller().editing().showExplanationAlert(statusMenu->iconToExplain(), facts, names);
            });
        };
        trayCommands.openPreferences = [&sheets] {
            if (sheets) {
                sheets->showPreferences();
            }
        };
        trayCommands.quit = keystroke::shell::quitApplication;
        trayCommands.defineFromSelection = [&quickDefine] {
            if (quickDefine) {
                quickDefine->quickDefineFromSelection();
            }
        };
        trayCommands.defineFromClipboard = [&quickDefine] {
            if (quickDefine) {
                quickDefine->quickDefineFromClipboard();
            }
        };
        trayCommands.quickSearch = [&quickSearch] {
            if (quickSearch) {
                quickSearch->controller().quickSearch();
            }
        };
        trayCommands.quickSuggestion = [&quickSearch] {
            if (quickSearch) {
                quickSearch->controller().quickSuggestion();
            }
        };
        // Shift-click on the tray icon opens quick search too.
        tray->setShiftClickAction(trayCommands.quickSearch);
        trayMenu = std::make_unique<keystroke::shell::TrayMenuController>(
            *controller, *globalHotKeys, *statusMenu, std::move(trayCommands));
        globalHotKeys->setupMenuHotkeys();
        installCrashRescue(relaunched);
        controller->continueStartup();
        // The set editor over the running set list; its window opens now when
        // the user asked for it or when typing cannot be captured.
        if (SetStorage* storage = SetListStartup::storage()) {
            listWindow = std::make_unique<editor::ListWindowHost>(
                *storage, defaults, engine && engine->isReady(), QCoreApplication::arguments());
            listWindow->registerOpenCommands(
                control.get(),
                [&controller](const QStringList& arguments) { controller->handleSecondStart(arguments); });
        }
        if (listWindow) {
            editor::sheets::EditorSheets::Options sheetOptions;
            sheetOptions.window = [&listWindow] { return listWindow->controller().window(); };
            sheetOptions.orderFront = [&listWindow] { listWindow->controller().open(); };
            sheetOptions.hotKeys = globalHotKeys.get();
            sheetOptions.list = &listWindow->controller();
            // Reporting a problem shows exactly what will be sent, and Send
            // only queues it in the user's outbox.
            sheetOptions.reportIssue = [&listWindow] {
                support::showReportIssueSheet(listWindow->controller().window(),
                                              editor::sheets::diagnostics::currentDiagnosticReport);
            };
            listWindow->controller().editingCommands().reportAnIssue = sheetOptions.reportIssue;
            if (QMainWindow* window = listWindow->controller().window()) {
                QMenu* help = window->menuBar()->addMenu(QObject::tr("&Help"));
                QObject::connect(help->addAction(QObject::tr("Help Centre")), &QAction::triggered, window,
                                 [&listWindow] { listWindow->controller().openHelpCenter(); });
                QObject::connect(help->addAction(QObject::tr("Contact Support…")), &QAction::triggered, window,
                                 [&listWindow] { listWindow->controller().editing().contactSupport(); });
                QObject::connect(help->addAction(QObject::tr("Report a Problem…")), &QAction::triggered, window,
                                 sheetOptions.reportIssue);
            }
            // Imports, exports, subscriptions and publishing of the window
            // (owned by the window's controller).
            auto* windowExchange = new editor::ListWindowExchange(listWindow->controller(),
                                                                  *SetListStartup::storage(), subscriptions.get());
            sheetOptions.insertSetFile = [windowExchange](const QString& path, int row) {
                return windowExchange->exchange().importSingleFile(path, row, false);
            };
            sheets = std::make_unique<editor::sheets::EditorSheets>(defaults, std::move(sheetOptions));
            sheets->registerCommands(QMURLCommands::handler(), control.get());
            QObject::connect(&listWindow->controller().editing().commands(),
                             &editor::editing::EditingCommands::setInfoRequested, &application, [&sheets] {
                                 if (sheets) {
                                     sheets->host().openSheet(editor::sheets::SheetKind::SetInfo);
                                 }
                             });
            sheets->installWindowActions();
            editor::sheets::diagnostics::watchKeyboardLayouts();
        }
        quickDefineClipboard = std::make_unique<platform::x11::ClipboardX11>();
        quickDefine = makeQuickDefine(
            defaults, *quickDefineClipboard, onX11, engine.get(),
            [&engine, loadedSets] {
                if (engine) {
                    engine->setSets(*loadedSets);
                }
            },
            [&listWindow]() -> editor::ListController* {
                return listWindow ? &listWindow->controller() : nullptr;
            });
        {
            // Quick search over the loaded sets, inserting by the keystroke road.
            quicksearch::QuickSearchStartupOptions options;
            options.defaults = &defaults;
            options.clock = &clock;
            options.loadedSets = [loadedSets] { return *loadedSets; };
            options.engine = engine && engine->isReady() ? engine.get() : nullptr;
            options.onX11 = onX11;
            options.sheetAttached = [&sheets] { return sheets && sheets->isSheetAttached(); };
            options.listWindowVisible = [&listWindow] {
                return listWindow && listWindow->controller().window() &&
                       listWindow->controller().window()->isVisible();
            };
            options.closeListWindow = [&listWindow] {
                if (listWindow) {
                    listWindow->controller().close();
                }
            };
            options.openListWindow = [&listWindow] {
                if (listWindow) {
                    listWindow->controller().open();
                }
            };
            options.showRuleInEditor = [&listWindow](const AbbreviationPtr& rule) {
                if (!listWindow) {
                    return;
                }
                editor::ListController& list = listWindow->controller();
                list.open();
                editor::SetEditorTables& tables = list.tables();
                const int setRow = int(tables.setModel().rows().indexOf(rule->containingSet()));
                if (setRow >= 0) {
                    tables.selectSet(setRow);
                    tables.selectSetAtRowAbbreviationAtRow(setRow, tables.ruleModel().rowOfRule(rule.get()));
                }
            };
            options.beep = [] { QApplication::beep(); };
            quickSearch = std::make_unique<quicksearch::QuickSearchProgram>(std::move(options));
        }
        if (QMOptions::hasOption(QStringLiteral(" debug menu"))) {
            keystroke::shell::debugmenu::Commands debugCommands;
            debugCommands.storage = SetListStartup::storage();
            debugCommands.setAdded = [&listWindow] {
                if (listWindow) {
                    listWindow->controller().tables().reloadSets();
                    listWindow->controller().tables().selectSet(9999);
                }
            };
            debugCommands.selectedSet = [&listWindow]() -> AbbreviationSet* {
                return listWindow ? listWindow->controller().tables().selectedSet() : nullptr;
            };
            debugCommands.beep = [] { QApplication::beep(); };
            debugMenu = keystroke::shell::debugmenu::makeDebugMenu(std::move(debugCommands));
            statusMenu->setExtraSubmenu(debugMenu.get());
        }
        if (keyboard && !keyboard->problem().isEmpty()) {
            std::fprintf(stderr, "quillmate: %s\n", keyboard->problem().toLocal8Bit().constData());
        }
        const QString status = controller->supervisor().userStatusText();
        if (!status.isEmpty()) {
            std::fprintf(stderr, "quillmate: %s\n", status.toLocal8Bit().constData());
        }
    }

    const int status = QApplication::exec();
    quickDefine.reset();
    quickDefineClipboard.reset();
    quickSearch.reset();
    debugMenu.reset();
    sheets.reset();
    trayMenu.reset();
    globalHotKeys.reset();
    {
        // The input form's window goes before the application object.
        ExpansionServices services = ExpansionProcessor::services();
        services.inputForm.reset();
        ExpansionProcessor::setServices(std::move(services));
    }
    listWindow.reset();
    LWHotKey::setService(nullptr);
    controller.reset();
    engine.reset();
    // Every pending save and count file is written before the set list goes.
    subscriptions.reset();
    joins.reset();
    if (SetListStartup::storage() != nullptr && !SetListStartup::quit()) {
        std::fprintf(stderr, "quillmate: the last changes to the sets could not be saved\n");
    }
    keyboard.reset();
    hotKeys.reset();
    defaults.synchronize();
    return status;
}
