// The keystroke road of the composition: the keyboard's capture and output,
// the engine over them, the services the expansion processor asks, and the
// set list that feeds the matcher.
#include "program/ProgramComposition.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <utility>

#include "exchange/subscriptions/SubscriptionService.h"
#include "expansion/ExpansionProcessor.h"
#include "expansion/SetListNestedRuleLookup.h"
#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/system/ProgramEnding.h"
#include "foundation/system/StartTrace.h"
#include "keystroke/AbbreviationMatcher.h"
#include "keystroke/ApplicationBehaviours.h"
#include "keystroke/ExpansionDecision.h"
#include "keystroke/ExpansionHistory.h"
#include "keystroke/KeyMarkerLayout.h"
#include "keystroke/KeystrokeExpansionHost.h"
#include "keystroke/LWPasteboardManager.h"
#include "keystroke/RuleProcessing.h"
#include "keystroke/TypingBuffer.h"
#include "keystroke/shell/AppController.h"
#include "keystroke/shell/DemoSets.h"
#include "keystroke/shell/KeyboardServicesX11.h"
#include "keystroke/shell/KeystrokeEngine.h"
#include "keystroke/shell/QMApplication.h"
#include "keystroke/shell/SettingsFileNotice.h"
#include "keystroke/shell/ShutdownSaves.h"
#include "keystroke/shell/TrayPresenter.h"
#include "model/migration/LegacySetMigration.h"
#include "model/setlist/CoreSetListStore.h"
#include "model/setlist/SetListStartup.h"
#include "model/setlist/SetStorage.h"
#include "model/storage/AssetsFolder.h"
#include "model/storage/DatabaseDamage.h"
#include "model/storage/QMCore.h"
#include "model/sync/CoreDirectoryWatch.h"
#include "model/sync/SetListSyncServices.h"
#include "platform/DesktopServices.h"
#include "platform/x11/CapsLockStateX11.h"
#include "platform/x11/ClipboardX11.h"
#include "platform/x11/FocusControlX11.h"
#include "platform/x11/HotKeyServiceX11.h"
#include "platform/x11/InputCaptureX11.h"
#include "platform/x11/X11SessionFacts.h"
#include "platform/x11/X11WindowSystem.h"
#include "program/DatabaseNotices.h"
#include "program/OwnWindowFocusWatch.h"
#include "windows/forms/FormController.h"
#include "windows/quicksearch/QuickSearchController.h"
#include "windows/quicksearch/QuickSearchStartup.h"

namespace program {

namespace {

// The connection the program's windows hand the keyboard focus back by (the
// input form and quick define share it).
platform::x11::X11WindowSystem& focusWindowSystem() {
    static const std::unique_ptr<platform::x11::X11WindowSystem> windows =
        platform::x11::openApplicationWindowSystem();
    return *windows;
}

// The front application as the keystroke road knows it, for the processor's
// context: the executable's name, its path, the window class.
FrontProcessFacts frontProcessFacts(const keystroke::FrontApplicationFacts& facts) {
    FrontProcessFacts front;
    front.name = !facts.executableName.isEmpty() ? facts.executableName : facts.applicationName();
    front.identifier = facts.applicationName();
    front.path = QFileInfo(QStringLiteral("/proc/%1/exe").arg(facts.pid)).symLinkTarget();
    return front;
}

}  // namespace

std::shared_ptr<platform::x11::FocusControlX11> ProgramComposition::focusControl() {
    return std::make_shared<platform::x11::FocusControlX11>(focusWindowSystem());
}

void ProgramComposition::composeKeystrokes() {
    if (!onX11_) {
        composeExpansionServices();
        return;
    }
    session_ = std::make_unique<platform::x11::X11SessionFacts>();
    capsLock_ = std::make_unique<platform::x11::CapsLockStateX11>();
    keyboard_ = std::make_unique<keystroke::shell::KeyboardServicesX11>(
        QByteArray(), clock_, keystroke::shell::KeyboardServicesX11::defaultRecordFile());
    engine_ = std::make_unique<keystroke::shell::KeystrokeEngine>(*keyboard_, clock_);
    if (engine_->isReady()) {
        // A restore still pending goes back before we quit, so that the
        // clipboard manager keeps the user's copy, not an expansion.
        QObject::connect(&application_, &QCoreApplication::aboutToQuit, [this] {
            if (engine_ && engine_->pasteboard() != nullptr) {
                engine_->pasteboard()->applicationWillQuit();
            }
        });
        // Nothing expands while one of our windows has the keyboard.
        ownWindowFocus_ = std::make_unique<OwnWindowFocusWatch>([this] {
            if (engine_) {
                engine_->refreshFrontNow();
            }
        });
    }
    composeExpansionServices();
    QString error;
    hotKeys_ = platform::x11::HotKeyServiceX11::open(QByteArray(), &error);
    if (!hotKeys_) {
        Logger::logWithLevel(Logger::Warning, "no global shortcuts: %@", error);
    }
}

// What the expansion processor asks of the running program.
void ProgramComposition::composeExpansionServices() {
    ExpansionServices services = ExpansionProcessor::services();
    if (engine_ && engine_->isReady()) {
        // The input form of expansions with fields: shown over the keystroke
        // road, which lets the user's keys go to it while it is open, and
        // afterwards hands the keyboard back to the window the user typed in.
        auto focus = focusControl();
        InputFormHooks hooks = engine_->inputFormHooks();
        hooks.triggeringKeyTime = [focus] { return focus->serverTime(); };
        // The window the expansion was made for: the keyboard goes back
        // there after the form.
        hooks.frontWindow = [this]() -> unsigned long {
            return engine_ && engine_->front() != nullptr ? engine_->front()->facts().window : 0;
        };
        services.inputForm = FormController::makeInputForm(focus, std::move(hooks));
    }
    keystroke::KeystrokeExpansionHost::Services host;
    host.frontProcess = [this]() -> std::optional<FrontProcessFacts> {
        if (!engine_ || engine_->front() == nullptr || engine_->front()->facts().pid <= 0) {
            return std::nullopt;
        }
        return frontProcessFacts(engine_->front()->facts());
    };
    host.clearTypingBuffer = [this] {
        if (engine_ && engine_->isReady()) {
            engine_->clearKeys(QStringLiteral("(CLR-X)"));
        } else {
            TypingBuffer::buffer().clear(false);
        }
    };
    host.pauseTemporarily = [this] {
        if (controller_) {
            controller_->pauseTemporarily();
        }
    };
    host.savedClipboard = [this]() -> std::optional<platform::ClipboardContents> {
        if (!engine_ || engine_->pasteboard() == nullptr) {
            return std::nullopt;
        }
        return engine_->pasteboard()->savedContents();
    };
    host.userKeysHeld = [this] {
        return keyboard_ && keyboard_->capture() != nullptr &&
               keyboard_->capture()->isHoldingUserKeys();
    };
    platform::Clipboard* clipboard = engine_ ? engine_->clipboard() : nullptr;
    services.host = std::make_shared<keystroke::KeystrokeExpansionHost>(clipboard, std::move(host));
    ExpansionProcessor::setServices(std::move(services));

    // The assets folder: the legacy set folder's includes for users who come
    // from it, the names that are functions and script languages, and the
    // set list that takes a changed folder in at once.
    AssetsFolder::Services assets;
    assets.legacySetsFolderPath = LegacySetMigration::legacySetsFolderPath;
    assets.isFunctionOrScriptLanguage = [](const QString& name) {
        return ExpansionProcessor::isFunctionName(name) ||
               ExpansionProcessor::isScriptLanguage(name);
    };
    assets.updateStorageImmediately = [this] {
        if (joins_) {
            joins_->directoryWatch().updateStorageUnlessHeld();
        }
    };
    AssetsFolder::setServices(std::move(assets));

    // The rule objects process their expansions through the processor and
    // read the typed text, Caps Lock and quick search's text.
    keystroke::installRuleProcessing(
        [this] { return capsLock_ && capsLock_->isLocked(); },
        [this] { return quickSearch_ ? quickSearch_->controller().searchString() : QString(); });
}

bool ProgramComposition::loadSets(QString* message) {
    // A check start leaves the user's sets as they are.
    QString demo;
    // A store the read-ahead found sets in needs no first sets (and is not
    // listed once more to find out).
    if (arguments_.runsAsInstance() && CoreSetListStore::prefetchFoundSets() != true &&
        keystroke::shell::DemoSets::installIfNoSets(&demo, expansionCanWork())) {
        std::printf("%s\n", demo.toUtf8().constData());
        std::fflush(stdout);
        if (tray_) {
            tray_->showMessage(QStringLiteral("Quillmate"), demo);
        }
    }
    // The set list runs over the core; synced folders, subscriptions and
    // publishing watch what its store confirms.
    subscriptions_.reset();
    joins_.reset();
    SetListStartup::Options options;
    options.wrapStore = observedSetListStore;
    foundation::startStamp("set list start");
    const SetListStartup::Outcome outcome = SetListStartup::start(options);
    foundation::startStamp("set list started");
    // Nested rules are looked up in the set list from here on; the sets the
    // typing road took before it go when it lets them go.
    SetListNestedRuleLookup::setSetsBeforeTheList({});
    // Once a backup took the file's place, the sets are read from it.
    const auto loadAgain = [this] {
        QString why;
        if (!loadSets(&why)) {
            Logger::logWithLevel(Logger::Error, "the sets could not be loaded: %@", why);
        }
    };
    if (!outcome.coreReady) {
        const QMCore::DatabaseHealth health = QMCore::databaseHealth();
        if (health.state == QMCore::DatabaseHealth::State::NotUsable) {
            // Not damaged: it keeps the person's rules, is never replaced by
            // a backup, and is tried again beside the event loop.
            *message =
                QStringLiteral("the rule database cannot be used now: %1").arg(health.message);
            if (arguments_.runsAsInstance() && !foundation::endingRequested()) {
                DatabaseNotices::tellNotUsable(DatabaseNotices::notUsableText(health));
                retryDatabaseLater(health);
            }
            return false;
        }
        *message = QStringLiteral("the rule database cannot be opened: %1").arg(QMCore::setUpRefusal());
        // The user is told in a window, with the way back to a backup when
        // the file is damaged; the sets are loaded once one is in place.
        if (arguments_.runsAsInstance() && !foundation::endingRequested()) {
            DatabaseNotices::offerRestoreAtStart(
                health.state == QMCore::DatabaseHealth::State::Damaged, loadAgain);
        }
        return false;
    }
    if (!outcome.problem.isEmpty()) {
        *message = outcome.problem;
        // The file opened but its sets cannot be read (a damage the set-up
        // did not meet): nothing would be listed, without a word. The person
        // is told as for a file that does not open, with the newest backup
        // offered: a file the core opens and cannot read is damaged, unless
        // the core found it out of reach for now.
        if (arguments_.runsAsInstance() && !foundation::endingRequested()) {
            const bool damaged = QMCore::databaseHealth().state !=
                                 QMCore::DatabaseHealth::State::NotUsable;
            DatabaseNotices::offerRestoreOfUnreadableSets(
                QStringLiteral("its sets cannot be read: %1").arg(outcome.load.error), damaged,
                loadAgain);
        }
        return false;
    }
    installSetListExpansionServices();
    keystroke::installKeyMarkerResolver();
    takeSets();
    if (arguments_.runsAsInstance()) {
        // The dated backups a damaged database is restored from: one a
        // day, a minute after the start, beside the event loop.
        QTimer::singleShot(std::chrono::minutes(1), &application_, [] {
            QThreadPool::globalInstance()->start([] { QMCore::backUpDatabaseIfDue(); });
        });
        // The full check of the database runs beside the start. A file it
        // finds unreadable (and will not rebuild) is told with its count and
        // the way back to a backup; the sets are loaded again from one.
        QThreadPool::globalInstance()->start([] { DatabaseDamage::checkAfterStartCheck(); });
    }
    foundation::startStamp("sets given to the typing road");
    if (arguments_.runsAsInstance()) {
        keystroke::shell::offerUnsavedChanges();
        keystroke::shell::SettingsFileNotice::tellAtStart(LWDefaults::userDefaults());
    }
    // Each change of a rule or a set (the set editor, scripts, a reload)
    // reaches the typing road: one re-read per turn of the event loop,
    // however many changes it made.
    if (SetStorage* storage = SetListStartup::storage()) {
        storage->setListReplacedObserver([this] { setListReplaced(); });
        storage->setReloadGate([this] { return interactionInProgress(); });
        storage->setMatcherFlush([this, queued = std::make_shared<bool>(false)] {
            if (*queued) {
                return;
            }
            *queued = true;
            QTimer::singleShot(0, &application_, [this, queued] {
                *queued = false;
                takeSets();
            });
        });
    }
    SetListJoins::Options joinOptions;
    joinOptions.application = &application_;
    joinOptions.setListReloaded = [this] { takeSets(); };
    // A reload waits while the user works in a window of ours that holds
    // sets or rules; it runs once the window has closed.
    joinOptions.interactionInProgress = [this] { return interactionInProgress(); };
    if (onX11_) {
        // The desktop's idle time, read on the program's own display (the
        // same reader the rest of the program asks).
        joinOptions.idle = platform::DesktopServices::current().idle;
    }
    // Subscribed sets are checked in the background, when the user is not
    // busy.
    subscriptions_ =
        std::make_unique<exchange::subscriptions::SubscriptionService>(clock_, joinOptions.idle);
    joinOptions.schedule = subscriptions_->scheduleServices();
    joins_ = SetListJoins::install(std::move(joinOptions));
    subscriptions_->start();
    return true;
}

void ProgramComposition::retryDatabaseLater(const QMCore::DatabaseHealth& last) {
    // Another program's lock goes in moments; a file's permissions or a
    // pipe in its place wait for the person.
    const auto wait =
        last.reason == QLatin1String("in_use") ? std::chrono::seconds(2) : std::chrono::seconds(5);
    QTimer::singleShot(wait, &application_, [this] {
        if (foundation::endingRequested()) {
            return;
        }
        // Beside the event loop: the set-up reads the whole base, and never
        // waits long for another program's lock there either.
        QThreadPool::globalInstance()->start([this] {
            const bool ready = DatabaseNotices::setUpAgainAndReadAhead();
            const QMCore::DatabaseHealth health =
                ready ? QMCore::DatabaseHealth{} : QMCore::databaseHealth();
            foundation::onMainThreadUnlessEnding([this, ready, health] {
                if (!ready) {
                    if (health.state == QMCore::DatabaseHealth::State::NotUsable) {
                        DatabaseNotices::updateNotUsable(DatabaseNotices::notUsableText(health));
                    }
                    retryDatabaseLater(health);
                    return;
                }
                Logger::logWithLevel(Logger::Warning,
                                     "the rule database can be used again; loading the sets");
                DatabaseNotices::closeNotUsable();
                QString why;
                if (!loadSets(&why)) {
                    Logger::logWithLevel(Logger::Error, "the sets could not be loaded: %@", why);
                } else if (tray_) {
                    tray_->showMessage(
                        QStringLiteral("Quillmate"),
                        QStringLiteral(
                            "The rule database can be used again: your sets are loaded."));
                }
            });
        });
    });
}

void ProgramComposition::takeSets() {
    loadedSets_->clear();
    if (SetStorage* storage = SetListStartup::storage()) {
        for (const AbbreviationSetPtr& set : storage->setsWithHeaders()) {
            if (!set->isHeader()) {
                loadedSets_->append(set);
            }
        }
    }
    Logger::logWithLevel(Logger::Info, "%d sets loaded", int(loadedSets_->size()));
    if (engine_) {
        // The same sets the typing road took before the set list (the same
        // objects, with the same rules, in the same order) need no new index.
        if (std::exchange(setsBeforeTheList_, {}) != *loadedSets_) {
            engine_->setSets(*loadedSets_);
        }
        // A new expansion log begins with the machine, the typing speed and
        // the rules it expands with.
        if (!logHeaderWritten_ && engine_->history() != nullptr) {
            logHeaderWritten_ = true;
            qsizetype rules = 0;
            for (const AbbreviationSetPtr& set : *loadedSets_) {
                rules += set->list().size();
            }
            engine_->history()->writeLogHeader(TypingBuffer::sharedKeystrokesPerMinute(), rules,
                                               loadedSets_->size());
        }
    }
}

}  // namespace program
