#include "program/ProgramComposition.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include "exchange/subscriptions/SubscriptionService.h"
#include "expansion/ExpansionProcessor.h"
#include "expansion/HeldBackNotices.h"
#include "expansion/SetListNestedRuleLookup.h"
#include "expansion/scripts/ScriptDesktop.h"
#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/LoggerQtBridge.h"
#include "foundation/QMApplicationServices.h"
#include "foundation/QMHooks.h"
#include "foundation/QMURLServer.h"
#include "foundation/system/LWLoginPrefs.h"
#include "foundation/system/ProgramEnding.h"
#include "foundation/system/StartGate.h"
#include "foundation/system/StartTrace.h"
#include "keystroke/KeyMarkerLayout.h"
#include "keystroke/LWHotKey.h"
#include "keystroke/shell/AppController.h"
#include "keystroke/shell/ControlCommandLine.h"
#include "keystroke/shell/ControlServer.h"
#include "keystroke/shell/CrashReporting.h"
#include "keystroke/shell/CrashSaver.h"
#include "keystroke/shell/GlobalHotKeys.h"
#include "keystroke/shell/InstanceLock.h"
#include "keystroke/shell/KeyboardServicesX11.h"
#include "keystroke/shell/KeystrokeEngine.h"
#include "keystroke/shell/QMApplication.h"
#include "keystroke/shell/SettingsFileNotice.h"
#include "keystroke/shell/ShutdownSaves.h"
#include "keystroke/shell/StatusMenu.h"
#include "keystroke/shell/TrayMenuController.h"
#include "keystroke/shell/TrayPresenter.h"
#include "model/RuleModelServices.h"
#include "model/migration/LegacySetMigration.h"
#include "model/scripting/SetDocument.h"
#include "model/scripting/SetScripting.h"
#include "model/setlist/CoreSetListStore.h"
#include "model/setlist/SetListStartup.h"
#include "model/setlist/SetStorage.h"
#include "model/storage/AssetsFolder.h"
#include "model/storage/DatabaseDamage.h"
#include "model/storage/QMCore.h"
#include "model/sync/SetListSyncServices.h"
#include "platform/x11/CapsLockStateX11.h"
#include "platform/x11/ClipboardX11.h"
#include "platform/x11/HotKeyServiceX11.h"
#include "platform/x11/X11SessionFacts.h"
#include "program/ProgramStartup.h"
#include "updates/UpdateSettingNames.h"
#include "windows/editor/ListWindowStartup.h"
#include "windows/editor/sheets/EditorSheets.h"
#include "windows/quicksearch/QuickDefineController.h"
#include "windows/quicksearch/QuickSearchStartup.h"
#include "windows/support/MigrationWindow.h"

#ifndef QM_APP_VERSION
#define QM_APP_VERSION "0.0.0"
#endif

namespace program {

using keystroke::shell::ControlServer;
using keystroke::shell::InstanceLock;

ProgramComposition::ProgramComposition(QApplication& application, ProgramArguments arguments)
    : application_(application),
      arguments_(std::move(arguments)),
      loadedSets_(std::make_shared<QList<AbbreviationSetPtr>>()) {}

ProgramComposition::~ProgramComposition() {
    tearDown();
}

int ProgramComposition::run() {
    if (arguments_.runsAsInstance()) {
        // An end asked for before the event loop runs ends the start where
        // it is (no change of the person's can be pending yet), answering
        // a quit request first and writing the settings.
        foundation::setEndDuringStart([this] {
            Logger::logWithLevel(Logger::Info, "the program ends during its start");
            foundation::quitStamp("ended during the start");
            QMCore::stopFileChecks();
            if (control_) {
                control_->flushAnswers();
            }
            if (defaults_ != nullptr) {
                defaults_->synchronize();
            }
            std::fflush(nullptr);
            ::_exit(0);
        });
        foundation::startStartGuard();
    }
    if (const std::optional<int> status = compose()) {
        return *status;
    }
    foundation::endHereIfAsked();
    if (!setsAwaited_) {
        finishStart();
    }
    foundation::startStamp("event loop");
    QTimer::singleShot(0, [] { foundation::startStamp("first turn of the event loop"); });
    const int status = QApplication::exec();
    foundation::quitStamp("event loop left");
    // The event loop ended before the start had its sets (the tray's quit,
    // the session's end): it ends as an end asked for during the start does,
    // without waiting for the core's reading.
    if (foundation::startInProgress()) {
        foundation::requestEndDuringStart();
        foundation::endHereIfAsked();
    }
    tearDown();
    foundation::quitStamp("torn down");
    return status;
}

std::optional<int> ProgramComposition::compose() {
    // One log for the whole application: the toolkit's Qt categories go
    // through Logger as well.
    LoggerQtBridge::install();
    if (arguments_.runsAsInstance()) {
        int status = 0;
        if (!becomeInstance(&status)) {
            return status;
        }
    }
    startFoundation();
    foundation::startStamp("foundation");
    if (arguments_.checkHooks) {
        // The whole program is composed as a normal start composes it, so
        // that a seam left uninstalled anywhere shows here. Its control
        // server takes the commands without listening, to be compared with
        // the help's table.
        control_ = std::make_unique<ControlServer>();
        composeInstance();
        const QStringList missing = missingSeams() + unlistedControlCommands();
        for (const QString& name : missing) {
            std::printf("%s\n", name.toUtf8().constData());
        }
        std::fflush(stdout);
        return missing.isEmpty() ? 0 : 3;
    }
    // A first start over a legacy set folder shows the migration window and
    // nothing else; it starts the program again when it is done.
    if (arguments_.runsAsInstance() && support::needsMigrationWindow()) {
        return runMigrationWindow();
    }
    scheduleArguments();
    if (arguments_.quitAfterLaunch) {
        QTimer::singleShot(0, &application_, &QApplication::quit);
        return std::nullopt;
    }
    composeInstance();
    return std::nullopt;
}

QStringList ProgramComposition::missingSeams() {
    return QMHooks::missingHooks();
}

QStringList ProgramComposition::unlistedControlCommands() const {
    // The help lists the socket's commands from one table: a command the
    // socket accepts without a line there shows here.
    QStringList unlisted;
    if (control_) {
        for (const QString& name : control_->commandNames()) {
            if (!keystroke::shell::isListedControlCommand(name)) {
                unlisted << QStringLiteral("control command not in the help: %1").arg(name);
            }
        }
    }
    return unlisted;
}

// One instance per user: a second start hands its arguments over and ends.
bool ProgramComposition::becomeInstance(int* status) {
    QString error;
    const QString lockPath = InstanceLock::defaultPath(&error);
    if (lockPath.isEmpty()) {
        std::fprintf(stderr, "quillmate: no private runtime folder: %s\n",
                     error.toLocal8Bit().constData());
        *status = 1;
        return false;
    }
    instanceLock_ = std::make_unique<InstanceLock>(lockPath);
    URLHandOver handOverURL;
    if (arguments_.urlFoundNoListener) {
        handOverURL = [this] {
            return QMURLServer::handOverURL(arguments_.commandURL, arguments_.urlOrigin(),
                                            QMURLServer::kHandOverAnswerMilliseconds);
        };
    }
    switch (acquireInstance(*instanceLock_, arguments_.relaunched || arguments_.afterMigration,
                            QCoreApplication::arguments().mid(1), handOverURL)) {
        case InstanceOutcome::HandedOver:
            *status = 0;
            return false;
        case InstanceOutcome::Failed:
            *status = 1;
            return false;
        case InstanceOutcome::Become:
            break;
    }
    // Listening at once: a second start meanwhile gets an answer instead
    // of taking this instance for a hung one.
    control_ = std::make_unique<ControlServer>();
    if (!control_->listen(QString(), &error)) {
        Logger::logWithLevel(Logger::Warning, "no control socket: %@", error);
    }
    return true;
}

// The foundation first: the settings store reads the user's settings,
// renames older keys, registers the defaults and counts this launch.
void ProgramComposition::startFoundation() {
    // Standard error carries only what a user should act on: trace, debug
    // and info lines are off in normal use, from the start; the application
    // controller keeps this level once launching has finished.
    Logger::setLogLevel(Logger::Warning);
    defaults_ = &LWDefaults::userDefaults();
    Logger::logWithLevel(Logger::Info, "Quillmate %@ started (launch %d)", QM_APP_VERSION,
                         defaults_->launchCount());
    if (arguments_.runsAsInstance()) {
        // Values of the file that no road would take go back to their
        // standard values before anything reads them; the start tells it.
        updates::nameUpdateSettingsForCommands();
        keystroke::shell::SettingsFileNotice::checkAtStart(*defaults_);
    }

    QMApplicationServices::StartOptions services;
    // A check start (--launch-and-quit) leaves the desktop's files alone.
    if (!arguments_.quitAfterLaunch) {
        services.executablePath = QCoreApplication::applicationFilePath();
    }
    // Only the user's instance takes links and scripts: a check start beside
    // a running one would find the socket taken, which is no problem.
    services.listen = arguments_.runsAsInstance();
    if (QMURLServer* server = QMApplicationServices::start(services)) {
        // Other programs of this user read and change sets and rules here.
        server->setScriptHandler([](const QByteArray& request) {
            return SetScripting::handleRequestText(request, SetStorage::shared());
        });
        // A set's rules are listed beside the event loop. While the start
        // waits for the rule database, a script waits for the sets.
        server->setDeferredScriptHandler(
            [](const QByteArray& request, const QMURLServer::ScriptReply& reply) {
                if (foundation::startGateOpen()) {
                    return SetScripting::handleRequestLater(request, SetStorage::shared(), reply);
                }
                foundation::afterStartGate([request, reply] {
                    if (!SetScripting::handleRequestLater(request, SetStorage::shared(), reply)) {
                        reply(SetScripting::handleRequestText(request, SetStorage::shared()));
                    }
                });
                return true;
            });
        // So does a URL command.
        server->setDispatcher([](const QUrl& url, QMURLOrigin origin) {
            foundation::afterStartGate(
                [url, origin] { QMURLCommands::handler().dispatch(url, origin); });
        });
    }
    installFoundationHooks();
    // The login item follows "Start at Login" on a worker; a check start
    // leaves the desktop's files alone.
    if (!arguments_.quitAfterLaunch) {
        loginEntry_ = LWLoginPrefs::updateLoginEntry();
    }
}

int ProgramComposition::runMigrationWindow() {
    support::MigrationFinish finish;
    finish.defaults = defaults_;
    finish.startCrashReporting = [] { keystroke::shell::CrashReporting::start(false, {}); };
    // Kept for the update checks, which send it with their figures.
    finish.recordMigrationReport = [defaults = defaults_] {
        defaults->setObjectForKey(QDateTime::currentDateTimeUtc().toString(Qt::ISODate),
                                  QStringLiteral("pendingMigrationReport"));
    };
    finish.executable = QCoreApplication::applicationFilePath();
    finish.launcher = [this](const QString& program, const QStringList& arguments) {
        // The new copy becomes the instance: this one lets go first.
        control_.reset();
        instanceLock_.reset();
        return QProcess::startDetached(program, arguments);
    };
    finish.quit = [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); };
    support::MigrationWindow window(
        support::runLegacyMigration,
        [finish](bool share) { support::finishMigration(share, finish); },
        [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); });
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        window.move(screen->availableGeometry().center() - window.rect().center());
    }
    window.show();
    window.raise();
    window.activateWindow();
    const int status = QApplication::exec();
    defaults_->synchronize();
    return status;
}

// A URL command or a set file given to this start is performed once the
// event loop runs.
void ProgramComposition::scheduleArguments() {
    // Both need the sets: behind the start gate.
    if (!arguments_.commandURL.isEmpty()) {
        const QUrl url(arguments_.commandURL);
        const QMURLOrigin origin = arguments_.urlOrigin();
        QTimer::singleShot(0, &application_, [url, origin] {
            foundation::afterStartGate(
                [url, origin] { QMURLCommands::handler().dispatch(url, origin); });
        });
    }
    if (!arguments_.setFilePath.isEmpty()) {
        QTimer::singleShot(0, &application_, [path = arguments_.setFilePath] {
            foundation::afterStartGate([path] {
                if (const auto refused = SetDocument::openSetFile(path)) {
                    Logger::logWithLevel(Logger::Warning, "set file not opened: %@", *refused);
                }
            });
        });
    }
}

// The running instance: keyboard, status, tray, hot keys, sets, windows.
void ProgramComposition::composeInstance() {
    onX11_ = QGuiApplication::platformName() == QLatin1String("xcb");
    // The core reads its database, and the sets and their rules are read
    // from it, while the keyboard, the controller and the tray are put
    // together; the set list's start takes what was read.
    if (arguments_.runsAsInstance()) {
        QMCore::beginSetupInBackground();
        CoreSetListStore::beginPrefetch();
        // Tests hold the verdict of the check beside the start here, to
        // have changes come while it runs.
        if (const QString until = qEnvironmentVariable("QM_TEST_HOLD_CHECK_UNTIL");
            !until.isEmpty()) {
            DatabaseDamage::setStartCheckGate([until] {
                while (!QFile::exists(until) && !foundation::endingRequested()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
        }
    }
    if (arguments_.runsAsInstance()) {
        shutdownSaves_ = std::make_unique<keystroke::shell::ShutdownSaves>(
            keystroke::shell::ShutdownSaves::setListActions());
        shutdownSaves_->install(application_);
    }
    registerSeams();
    composeKeystrokes();
    foundation::startStamp("keystrokes");
    foundation::endHereIfAsked();
    composeController();
    composeTrayMenu();
    registerWindowsCommand();
    foundation::startStamp("controller and tray");
    foundation::endHereIfAsked();
    if (!arguments_.runsAsInstance()) {
        composeWithSets();
        return;
    }
    installCrashRescue(arguments_.relaunched);
    // The rest needs the sets. The core reads a large base for a second or
    // more (many on a busy machine): the event loop runs meanwhile (X
    // events, the control socket's `status`, `windows` and `quit`), the
    // requests that need the sets wait behind the start gate, and the rest
    // is put together on the main thread once the reading is done.
    setsAwaited_ = true;
    foundation::closeStartGate();
    const QString holdSetListUntil = qEnvironmentVariable("QM_TEST_HOLD_SET_LIST_UNTIL");
    std::thread([this, holdSetListUntil] {
        CoreSetListStore::prefetchFoundSets();
        foundation::startStamp("database read; the sets are taken next");
        // Expansion needs the rules and the keyboard only: the typing road
        // takes the rules in a turn of their own, before anything else.
        foundation::onMainThreadUnlessEnding([this] { expandBeforeTheSetList(); });
        // Tests hold the set list back here, to show what comes before it.
        while (!holdSetListUntil.isEmpty() && !QFile::exists(holdSetListUntil) &&
               !foundation::endingRequested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Taking the sets and making the set editor each hold the main
        // thread for some tens of milliseconds on a large base (more on a
        // busy machine): each has a turn of the event loop of its own, so
        // that keys, X events and the control socket are served in
        // between, and each waits while the person types towards the first
        // expansion. Unless the typing road expanded before, the status says
        // "enabled" only in the last turn, once the windows over the sets
        // are there (a set editor that opens at the start would otherwise
        // take the keyboard after it).
        foundation::onMainThreadUnlessEnding([this] {
            afterTheFirstTyping([this] {
                takeSetsAtStart();
                afterTheFirstTyping([this] {
                    composeSetEditorAtStart();
                    foundation::onMainThreadUnlessEnding([this] {
                        composeRestWithSets();
                        finishStart();
                    });
                });
            });
        });
    }).detach();
}

void ProgramComposition::afterTheFirstTyping(std::function<void()> step) {
    // Keys typed while a step holds the main thread wait for it: the
    // person who types from the launch on would get the first expansion
    // only after the set list and the set editor are made. So while keys
    // come (a pause between them shorter than `quiet`; the keyboard is
    // watched only from when the typing road took the rules, so that long
    // is waited for a first key) and nothing has expanded yet, the step
    // waits; never for long, for the windows must come too. A smaller base
    // makes its set list in a few milliseconds: nothing waits then.
    static constexpr std::chrono::milliseconds quiet{200};
    static constexpr std::chrono::milliseconds longest{2000};
    static constexpr std::chrono::milliseconds look{20};
    const auto typing = [this] {
        return statusStarted_ && largeBaseBeforeTheList_ && engine_ &&
               engine_->typingBeforeTheFirstExpansion(quiet, keysAwaitedSince_);
    };
    if (!typing()) {
        foundation::onMainThreadUnlessEnding(std::move(step));
        return;
    }
    foundation::startStamp("the set list waits for the typing");
    auto* timer = new QTimer(&application_);
    const auto since = std::chrono::steady_clock::now();
    QObject::connect(timer, &QTimer::timeout, &application_, [timer, typing, since, step] {
        if (foundation::endingRequested()) {
            timer->deleteLater();
            return;
        }
        if (typing() && std::chrono::steady_clock::now() - since < longest) {
            return;
        }
        timer->stop();
        timer->deleteLater();
        step();
    });
    timer->start(look);
}

void ProgramComposition::expandBeforeTheSetList() {
    if (!engine_ || !expansionCanWork() || !controller_) {
        return;
    }
    if (editor::startDecision(true, defaults_->boolForKey(QStringLiteral("Open Window at Start")),
                              QCoreApplication::arguments()) == editor::StartDecision::Open) {
        return;
    }
    QList<AbbreviationSetPtr> sets = CoreSetListStore::prefetchedSetsWithRules();
    if (sets.isEmpty()) {
        return;
    }
    // What expansions ask of the set list (nested rules, set questions,
    // key markers) is there from now on; nested rules are looked up in these
    // sets until the set list runs.
    installSetListExpansionServices();
    keystroke::installKeyMarkerResolver();
    SetListNestedRuleLookup::setSetsBeforeTheList([sets] {
        QList<AbbreviationSet*> raw;
        for (const AbbreviationSetPtr& set : sets) {
            raw.append(set.get());
        }
        return raw;
    });
    // Also for the status's figures (what lists the sets waits for the
    // start gate, and takes the set list's).
    *loadedSets_ = sets;
    setsBeforeTheList_ = sets;
    engine_->setSets(std::move(sets));
    controller_->startStatus();
    statusStarted_ = true;
    keysAwaitedSince_ = std::chrono::steady_clock::now();
    qsizetype rules = 0;
    for (const AbbreviationSetPtr& set : setsBeforeTheList_) {
        rules += set->list().size();
    }
    largeBaseBeforeTheList_ = rules >= kRulesWhoseSetListHoldsTheKeys;
    foundation::startStamp("rules given to the typing road");
}

// The parts that need the sets: the set list over what the core read, the
// set editor, quick define and quick search.
void ProgramComposition::composeWithSets() {
    takeSetsAtStart();
    composeSetEditorAtStart();
    composeRestWithSets();
}

void ProgramComposition::takeSetsAtStart() {
    controller_->loadSetsAtStart();
    foundation::startStamp("sets taken");
    foundation::endHereIfAsked();
}

void ProgramComposition::composeSetEditorAtStart() {
    composeSetEditor();
    foundation::startStamp("set editor");
    foundation::endHereIfAsked();
}

void ProgramComposition::composeRestWithSets() {
    composeQuickDefine();
    composeQuickSearch();
    composeDebugMenu();
    foundation::startStamp("quick define and search");
    foundation::endHereIfAsked();
    if (!statusStarted_) {
        controller_->startStatus();
        statusStarted_ = true;
    }
    foundation::startStamp("status");
    // Why nothing expands is said once, in the user's words: the status
    // names the cause (a Wayland session, an X server without XTest), else
    // the keyboard's own problem. The services left uninstalled for that
    // cause are no news then; --check-hooks still names them.
    const QString status = controller_->supervisor().userStatusText();
    const QString keyboardProblem = keyboard_ ? keyboard_->problem() : QString();
    if (expansionCanWork()) {
        QMHooks::logMissingHooks();
    }
    if (!status.isEmpty()) {
        std::fprintf(stderr, "quillmate: %s\n", status.toLocal8Bit().constData());
    } else if (!keyboardProblem.isEmpty()) {
        std::fprintf(stderr, "quillmate: %s\n", keyboardProblem.toLocal8Bit().constData());
    }
}

void ProgramComposition::finishStart() {
    if (arguments_.runsAsInstance()) {
        // From here on the main thread serves typing and requests: another
        // program's lock on the database must not hold it. The start's
        // steps before waited as long as any thread.
        QMCore::keepLockWaitsShortOnThisThread();
        // Nor does it set the core up again itself (that reads the whole
        // base): a start that failed is tried again beside it.
        QMCore::setUpOnlyBesideThisThread();
    }
    foundation::noteStartFinished();
    foundation::startStamp("start finished");
    // What waited for the sets runs now, in the order it came.
    foundation::openStartGate();
}

bool ProgramComposition::expansionCanWork() {
    const bool keyboardWorks = onX11_ && keyboard_ && keyboard_->problem().isEmpty();
    return keyboardWorks && (!controller_ || controller_->currentFacts().captureWorks());
}

// The windows go before the application object, and every pending save and
// count file is written before the set list goes.
void ProgramComposition::tearDown() {
    if (tornDown_) {
        return;
    }
    tornDown_ = true;
    foundation::noteEndingRequested();
    keystroke::shell::CrashSaver::standDown();
    quickDefine_.reset();
    quickDefineClipboard_.reset();
    quickSearch_.reset();
    debugMenu_.reset();
    sheets_.reset();
    trayMenu_.reset();
    globalHotKeys_.reset();
    {
        // The input form's window goes before the application object; the
        // host and the rule services ask parts that go now.
        ExpansionServices services = ExpansionProcessor::services();
        services.inputForm.reset();
        services.host.reset();
        ExpansionProcessor::setServices(std::move(services));
        RuleModelServices rules = RuleModelServices::current();
        rules.quickSearchString = nullptr;
        rules.capsLockOn = nullptr;
        RuleModelServices::install(std::move(rules));
        SetDocument::setImporter({});
        SetScripting::setEditorHooks({});
        AssetsFolder::Services assets;
        assets.legacySetsFolderPath = LegacySetMigration::legacySetsFolderPath;
        AssetsFolder::setServices(std::move(assets));
        HeldBackNotices::install({});
        ScriptDesktop::install(nullptr);
        SetListNestedRuleLookup::setSetsBeforeTheList({});
    }
    listWindow_.reset();
    LWHotKey::setService(nullptr);
    LWHotKey::setErrorReporter({});
    controller_.reset();
    ownWindowFocus_.reset();
    engine_.reset();
    subscriptions_.reset();
    joins_.reset();
    foundation::quitStamp("windows and services gone");
    keystroke::shell::waitForUnsavedChangesRestore();
    // What the ending's saves kept for the next start was said then; the
    // list's last flush is refused the same way and says nothing new.
    if (SetListStartup::storage() != nullptr && !SetListStartup::quit() &&
        !(shutdownSaves_ && shutdownSaves_->keptChanges())) {
        std::fprintf(stderr, "quillmate: the last changes to the sets could not be saved\n");
    }
    foundation::quitStamp("sets saved");
    keyboard_.reset();
    hotKeys_.reset();
    foundation::quitStamp("keyboard let go");
    if (loginEntry_.valid()) {
        loginEntry_.wait();
    }
    if (defaults_ != nullptr) {
        defaults_->synchronize();
    }
}

}  // namespace program
