#include "keystroke/shell/AppController.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include "foundation/LWDefaults.h"
#include "foundation/Logger.h"
#include "foundation/QMURLCommands.h"
#include "foundation/QMUtilities.h"
#include "foundation/system/LWLoginPrefs.h"
#include "foundation/system/ProgramEnding.h"
#include "keystroke/LWKeyboard.h"
#include "keystroke/shell/ApplicationQuit.h"
#include "keystroke/shell/ControlServer.h"
#include "keystroke/shell/CrashReporting.h"
#include "keystroke/shell/HotKeyLabels.h"
#include "keystroke/shell/HotKeyRules.h"
#include "keystroke/shell/ShellPreferences.h"

namespace keystroke::shell {

namespace {

AppController* gShared = nullptr;

// Stands in when no capture was handed in: never installed.
class NoCapture final : public CaptureControl {
  public:
    bool install() override { return false; }
    void remove() override {}
    bool isInstalled() const override { return false; }
    bool isHealthy() override { return false; }
    bool repair() override { return false; }
    QString diagnosticStatus() const override { return QStringLiteral("none installed"); }
};

NoCapture& noCapture() {
    static NoCapture capture;
    return capture;
}

// The preferences window's sync folder, as scripts name it.
const QString kSyncFolderSetting = QStringLiteral("customSyncFolder");

// The answer to a change that holds but could not be written.
QString savedNotError(const LWDefaults& defaults, const QString& failure) {
    return QStringLiteral(
               "the settings could not be saved to %1 (%2): the change holds until "
               "Quillmate ends")
        .arg(defaults.filePath(), failure);
}

// A command's settings, each value as JSON gave it: a text, a number, true
// or false, or a list or object that no setting takes (refused with what
// fits).
QMap<QString, QVariant> parametersOf(const QJsonObject& request) {
    QMap<QString, QVariant> parameters;
    const QJsonObject values = request.value(QStringLiteral("settings")).toObject();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        parameters.insert(it.key(), it.value().toVariant());
    }
    return parameters;
}

}  // namespace

AppController::AppController(Services services, const platform::Clock& clock, QObject* parent)
    : QObject(parent), services_(std::move(services)), clock_(clock) {
    StatusSupervisor::Listener listener;
    listener.recordStatusChange = [this](const QString& line) {
        Logger::logWithLevel(Logger::Debug, "status: %@", line);
        if (services_.statusChanged) {
            services_.statusChanged(line);
        }
    };
    listener.iconChanged = [this](const QString& icon, const QString& text) {
        if (!text.isEmpty()) {
            Logger::logWithLevel(Logger::Info, "status: %@", text);
        }
        if (services_.presenter != nullptr) {
            services_.presenter->showStatus(icon, text);
        }
    };
    listener.setTag = [](const QString& tag, const QString& value) {
        CrashReporting::setTag(tag, value);
    };
    listener.clearKeys = [this](const QString& reason) {
        if (services_.clearTypingBuffer) {
            services_.clearTypingBuffer(reason);
        }
    };
    CaptureControl& capture = services_.capture != nullptr ? *services_.capture : noCapture();
    supervisor_ = std::make_unique<StatusSupervisor>(*this, capture, clock_, std::move(listener));
    statusTimer_.setInterval(kStatusInterval);
    connect(&statusTimer_, &QTimer::timeout, this, [this] { supervisor_->tick(); });
    pauseHotKey_.setAction([this](LWHotKey&) { togglePauseFrom(PauseSender::HotKey); });
    gShared = this;
}

AppController::~AppController() {
    if (gShared == this) {
        gShared = nullptr;
    }
}

AppController* AppController::appController() {
    return gShared;
}

StatusFacts AppController::currentFacts() {
    StatusFacts facts = services_.sessionFacts ? services_.sessionFacts() : StatusFacts{};
    facts.pausedManually = pausedManually_;
    facts.pausedTemporarily = pausedTemporarily_;
    facts.activeWindow = activeWindow_;
    if (services_.frontApplicationFlags) {
        const auto [disabled, uninstall] = services_.frontApplicationFlags();
        facts.frontAppDisabled = disabled;
        facts.frontAppUninstalled = uninstall;
    }
    if (services_.frontProcessName) {
        facts.frontProcessName = services_.frontProcessName();
    }
    LWDefaults& defaults = LWDefaults::userDefaults();
    facts.debugKeys = defaults.integerForKey(QStringLiteral("debugkeys"));
    facts.allowAllInputModes = QMUtilities::allowAllInputModes();
    facts.unsafeInputSource = QMUtilities::keyboardInputMode() == 2;
    return facts;
}

bool AppController::continueStartup(QString* message) {
    const bool loaded = loadSetsAtStart(message);
    startStatus();
    return loaded;
}

bool AppController::loadSetsAtStart(QString* message) {
    bool loaded = true;
    if (services_.loadSets) {
        QString why;
        loaded = services_.loadSets(&why);
        if (!loaded) {
            Logger::logWithLevel(Logger::Error, "the sets could not be loaded: %@", why);
            if (services_.presenter != nullptr) {
                services_.presenter->showMessage(QStringLiteral("Quillmate"),
                                                 QStringLiteral("Your sets could not be loaded: %1")
                                                     .arg(why));
            }
            if (message != nullptr) {
                *message = why;
            }
        }
    }
    return loaded;
}

void AppController::startStatus() {
    LWDefaults& defaults = LWDefaults::userDefaults();
    CrashReporting::ScopeFacts scope;
    scope.updateInterval = defaults.integerForKey(QStringLiteral("updateInterval"));
    scope.rulesPerSet = services_.rulesPerSet ? services_.rulesPerSet() : QList<int>{};
    scope.disableFocusedProcess = defaults.boolForKey(QStringLiteral("disableFocusedProcess"));
    scope.quickExpansion = defaults.boolForKey(QStringLiteral("QuickExpansion"));
    CrashReporting::start(false, scope);
    statusTimer_.start();
    supervisor_->updateStatus(true);
}

void AppController::setPausedManually(bool paused) {
    if (paused == pausedManually_ && !pausedTemporarily_) {
        return;
    }
    pausedManually_ = paused;
    pausedTemporarily_ = false;
    Logger::logWithLevel(Logger::Info, paused ? "expansion paused" : "expansion resumed");
    supervisor_->updateStatus(false);
    Q_EMIT pauseStateChanged(pausedManually_);
}

bool AppController::togglePauseFrom(PauseSender sender) {
    const bool sheet = services_.sheetAttached && services_.sheetAttached();
    const QString soundSetting =
        LWDefaults::userDefaults().stringForKey(QStringLiteral("pauseSound"));
    const PauseStep step = keystroke::shell::togglePause(
        PauseFlags{pausedManually_, pausedTemporarily_}, sender, sheet, soundSetting);
    if (step.refused) {
        Logger::logWithLevel(Logger::Debug, "pause refused while a sheet is open");
        if (services_.beep) {
            services_.beep();
        }
        return false;
    }
    pausedManually_ = step.flags.manual;
    pausedTemporarily_ = step.flags.temporary;
    Logger::logWithLevel(Logger::Info,
                         pausedManually_ ? "expansion paused" : "expansion resumed");
    if (!step.sound.isEmpty() && services_.playSound) {
        services_.playSound(step.sound);
    }
    supervisor_->updateStatus(false);
    Q_EMIT pauseStateChanged(step.flags.paused());
    return true;
}

void AppController::pauseTemporarily() {
    const PauseFlags flags =
        keystroke::shell::pauseTemporarily(PauseFlags{pausedManually_, pausedTemporarily_});
    pausedManually_ = flags.manual;
    pausedTemporarily_ = flags.temporary;
    Logger::logWithLevel(Logger::Info, "expansion paused for the next abbreviation");
    if (services_.clearTypingBufferQuietly) {
        services_.clearTypingBufferQuietly();
    }
    supervisor_->updateStatus(false);
    Q_EMIT pauseStateChanged(true);
}

bool AppController::endTemporaryPause() {
    if (!pausedTemporarily_) {
        return false;
    }
    Logger::logWithLevel(Logger::Info, "an abbreviation ended the pause");
    togglePauseFrom(PauseSender::PauseEnded);
    return true;
}

bool AppController::endTemporaryPauseAfterCancellation() {
    if (!pausedTemporarily_) {
        return false;
    }
    Logger::logWithLevel(Logger::Info, "a cancelled expansion ended the pause");
    // The expansion's own step: silent, and never refused for an open sheet.
    togglePauseFrom(PauseSender::Processing);
    return true;
}

void AppController::handleSecondStart(const QStringList& arguments) {
    ++secondStarts_;
    Logger::logWithLevel(Logger::Info, "a second start handed over %d arguments",
                         int(arguments.size()));
    if (services_.presenter != nullptr) {
        services_.presenter->showMessage(QStringLiteral("Quillmate"),
                                         QStringLiteral("Quillmate is already running."));
    }
}

QJsonObject AppController::statusReport() const {
    QJsonObject report{
        {QStringLiteral("enabled"), supervisor_->isEnabled()},
        {QStringLiteral("icon"), supervisor_->statusIconName()},
        {QStringLiteral("text"), supervisor_->userStatusText()},
        {QStringLiteral("statusLine"), supervisor_->lastStatusLine()},
        {QStringLiteral("paused"), pausedManually_ || pausedTemporarily_},
        // Paused until the next abbreviation, which is left as typed and
        // ends the pause.
        {QStringLiteral("pausedUntilNextAbbreviation"), pausedTemporarily_},
        {QStringLiteral("waiting"),
         services_.expansionWaits ? services_.expansionWaits() : QString()},
        {QStringLiteral("secondStarts"), secondStarts_},
        {QStringLiteral("trayIcon"),
         services_.presenter != nullptr && services_.presenter->hasTrayIcon()},
        {QStringLiteral("disabledSummary"), supervisor_->disabledDurationSummary()},
        {QStringLiteral("secureInputSummary"), supervisor_->secureInputDurationSummary()},
    };
    if (services_.databaseState) {
        report.insert(QStringLiteral("database"), services_.databaseState());
    }
    return report;
}

QJsonObject AppController::preferences(const QMap<QString, QString>& parameters, bool localPeer) {
    QMap<QString, QVariant> given;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        given.insert(it.key(), QVariant(it.value()));
    }
    return preferenceValues(given, localPeer);
}

QJsonObject AppController::preferenceValues(const QMap<QString, QVariant>& parameters,
                                            bool localPeer) {
    Logger::logWithLevel(Logger::Debug, "preferencesViaURL:");
    LWDefaults& defaults = LWDefaults::userDefaults();
    if (parameters.isEmpty()) {
        if (!localPeer) {
            return QJsonObject{{QStringLiteral("ok"), false},
                               {QStringLiteral("error"),
                                QStringLiteral("the settings are shown only to this user's own "
                                               "commands")}};
        }
        // The settings a user changes by name, each with its current value
        // (the standard one where none was set); the store's other keys are
        // the program's own bookkeeping.
        QJsonObject settings = ShellPreferences::currentValues(defaults);
        if (services_.syncFolder) {
            settings.insert(kSyncFolderSetting, services_.syncFolder());
        }
        return QJsonObject{{QStringLiteral("settings"), settings}};
    }
    QMap<QString, QVariant> stored = parameters;
    QStringList syncChanged;
    QStringList syncRefused;
    if (!localPeer) {
        // Where updates come from and what is logged: never from a link.
        for (const QString& key : parameters.keys()) {
            if (ShellPreferences::isOwnCommandsOnly(key)) {
                stored.remove(key);
                syncRefused << QStringLiteral("%1: only this user's own commands change it").arg(key);
            }
        }
    }
    if (stored.contains(kSyncFolderSetting)) {
        // Where the sets are copied to: only this user's own commands may
        // move it, never a link.
        const QVariant given = stored.take(kSyncFolderSetting);
        const QString path =
            given.typeId() == QMetaType::QString ? given.toString().trimmed() : QString();
        QString reason;
        if (given.typeId() != QMetaType::QString) {
            reason =
                QStringLiteral("a text belongs: the path of a folder, or nothing to stop syncing");
        } else if (!localPeer) {
            reason = QStringLiteral("only this user's own commands change the sync folder");
        } else if (!services_.setSyncFolder) {
            reason = QStringLiteral("not available");
        } else if (services_.setSyncFolder(path, &reason)) {
            syncChanged << kSyncFolderSetting;
        }
        if (syncChanged.isEmpty()) {
            syncRefused << QStringLiteral("%1: %2").arg(kSyncFolderSetting, reason);
        }
    }
    const auto known =
        ShellPreferences::knownSettings(LWDefaults::builtInDefaultValues().value_or(QVariantMap{}));
    auto outcome = ShellPreferences::applyValues(defaults, known, stored);
    outcome.changed << syncChanged;
    outcome.refused << syncRefused;
    // What the preferences window does besides storing these two.
    if (outcome.changed.contains(QStringLiteral("Start at Login"))) {
        LWLoginPrefs::updateMyselfInLoginItemsNamePart(
            defaults.boolForKey(QStringLiteral("Start at Login")), QStringLiteral("Quillmate"));
    }
    if (outcome.changed.contains(QStringLiteral("shareInfoWithDevelopers"))) {
        if (defaults.boolForKey(QStringLiteral("shareInfoWithDevelopers"))) {
            CrashReporting::start(false, {});
        } else {
            CrashReporting::stop();
        }
    }
    for (const QString& key : ShellPreferences::hotKeySettingKeys()) {
        if (outcome.changed.contains(key)) {
            if (services_.hotKeysChanged) {
                services_.hotKeysChanged();
            }
            break;
        }
    }
    QJsonObject answer{
        {QStringLiteral("ok"), outcome.refused.isEmpty() && outcome.saveFailure.isEmpty()},
        {QStringLiteral("changed"), QJsonArray::fromStringList(outcome.changed)},
        {QStringLiteral("refused"), QJsonArray::fromStringList(outcome.refused)}};
    if (!outcome.saveFailure.isEmpty()) {
        answer.insert(QStringLiteral("saved"), false);
        answer.insert(QStringLiteral("error"), savedNotError(defaults, outcome.saveFailure));
    }
    return answer;
}

QString AppController::setPauseHotKey(const QString& serialized) {
    // The same road as "pref pauseHotkey=…": what the hot-key field would
    // not record, or another shortcut's key, is refused with its reason and
    // the shortcut in place stays; what is taken is stored, so that "pref",
    // the preferences and the next start know it.
    LWDefaults& defaults = LWDefaults::userDefaults();
    const QString key = QStringLiteral("pauseHotkey");
    const QString previous = defaults.stringForKey(key);
    const ShellPreferences::Outcome outcome = ShellPreferences::apply(
        defaults, ShellPreferences::knownSettings({}), QMap<QString, QString>{{key, serialized}});
    if (!outcome.refused.isEmpty()) {
        QString reason = outcome.refused.first();
        return reason.startsWith(key + QStringLiteral(": ")) ? reason.mid(key.size() + 2) : reason;
    }
    const QString stored = defaults.stringForKey(key);
    pauseHotKey_.setSerializedDescription(stored);
    if (services_.hotKeysChanged) {
        services_.hotKeysChanged();
    }
    if (!stored.isEmpty() && !pauseHotKey_.isEnabled()) {
        // Another program holds it: the shortcut in place stays.
        const QString reason = pauseHotKey_.lastError().isEmpty()
                                   ? QStringLiteral("the shortcut is not a valid key combination")
                                   : pauseHotKey_.lastError();
        defaults.setStringForKey(previous, key);
        pauseHotKey_.setSerializedDescription(previous);
        if (services_.hotKeysChanged) {
            services_.hotKeysChanged();
        }
        return reason;
    }
    if (!outcome.saveFailure.isEmpty()) {
        return savedNotError(defaults, outcome.saveFailure);
    }
    return QString();
}

void AppController::requestQuit() {
    LWDefaults::userDefaults().synchronize();
    if (services_.quit) {
        services_.quit();
        return;
    }
    quitApplication();
}

void AppController::registerControlCommands(ControlServer& server) {
    auto notAvailable = [] {
        return QJsonObject{{QStringLiteral("ok"), false},
                           {QStringLiteral("error"),
                            QStringLiteral("expansion is not available in this build")}};
    };
    server.registerCommand(QStringLiteral("activate"), [this](const QJsonObject& request) {
        QStringList arguments;
        for (const QJsonValue& value : request.value(QStringLiteral("arguments")).toArray()) {
            arguments << value.toString();
        }
        handleSecondStart(arguments);
        return QJsonObject{};
    });
    server.registerCommand(QStringLiteral("status"),
                           [this](const QJsonObject&) { return statusReport(); });
    // Pause and resume change the state only when it differs; an open sheet
    // of the set editor refuses the change and the reply tells the state
    // as it stays.
    auto pauseReply = [this](bool wanted) {
        Logger::logWithLevel(Logger::Debug, wanted ? "script: pause" : "script: resume");
        QJsonObject reply;
        const bool paused = pausedManually_ || pausedTemporarily_;
        if (paused != wanted && !togglePauseFrom(PauseSender::Script)) {
            reply.insert(QStringLiteral("ok"), false);
            reply.insert(QStringLiteral("refused"), true);
            reply.insert(QStringLiteral("error"),
                         QStringLiteral("a sheet of the set editor is open: close it first"));
        }
        reply.insert(QStringLiteral("paused"), pausedManually_ || pausedTemporarily_);
        return reply;
    };
    server.registerCommand(QStringLiteral("pause"),
                           [pauseReply](const QJsonObject&) { return pauseReply(true); });
    server.registerCommand(QStringLiteral("resume"),
                           [pauseReply](const QJsonObject&) { return pauseReply(false); });
    server.registerCommand(QStringLiteral("currentTerminator"), [this](const QJsonObject&) {
        return QJsonObject{{QStringLiteral("terminator"), services_.currentTerminator
                                                              ? services_.currentTerminator()
                                                              : QString()}};
    });
    server.registerCommand(QStringLiteral("history"), [](const QJsonObject&) {
        return QJsonObject{{QStringLiteral("history"), true}};
    });
    auto notYet = [](const QString& what) {
        Logger::logWithLevel(Logger::Info, "%@: not available yet", what);
        return QJsonObject{{QStringLiteral("ok"), false},
                           {QStringLiteral("error"),
                            QStringLiteral("%1 is not available yet").arg(what)}};
    };
    server.registerCommand(QStringLiteral("quickSearch"), [this, notYet](const QJsonObject& request) {
        const QString text = request.value(QStringLiteral("text")).toString();
        Logger::logWithLevel(Logger::Debug, "script: quick search for %d characters",
                             int(text.size()));
        if (!services_.quickSearch) {
            return notYet(QStringLiteral("quick search"));
        }
        // After the sender has had its reply.
        QTimer::singleShot(100, this, [this, text] { services_.quickSearch(text); });
        return QJsonObject{};
    });
    server.registerCommand(QStringLiteral("quickDefineSelection"), [this, notYet](const QJsonObject&) {
        Logger::logWithLevel(Logger::Debug, "script: quick define (selection)");
        if (!services_.quickDefineFromSelection) {
            return notYet(QStringLiteral("quick define"));
        }
        services_.quickDefineFromSelection();
        return QJsonObject{};
    });
    server.registerCommand(QStringLiteral("quickDefineClipboard"), [this, notYet](const QJsonObject&) {
        Logger::logWithLevel(Logger::Debug, "script: quick define (clipboard)");
        if (!services_.quickDefineFromClipboard) {
            return notYet(QStringLiteral("quick define"));
        }
        services_.quickDefineFromClipboard();
        return QJsonObject{};
    });
    server.registerCommand(QStringLiteral("flush"), [this](const QJsonObject&) {
        if (services_.clearTypingBuffer) {
            services_.clearTypingBuffer(QStringLiteral("(script)"));
        }
        return QJsonObject{};
    });
    server.registerCommand(QStringLiteral("cancel"), [this, notAvailable](const QJsonObject&) {
        if (!services_.cancelExpansion) {
            return notAvailable();
        }
        services_.cancelExpansion();
        return QJsonObject{};
    });
    server.registerCommand(QStringLiteral("expand"), [this, notAvailable](const QJsonObject& request) {
        const QString text = request.value(QStringLiteral("text")).toString();
        if (text.isEmpty()) {
            return QJsonObject{{QStringLiteral("ok"), false},
                               {QStringLiteral("error"),
                                QStringLiteral("expand needs the abbreviation to expand as "
                                               "\"text\"")}};
        }
        if (!services_.expandAbbreviation) {
            return notAvailable();
        }
        Logger::logWithLevel(Logger::Debug, "expandAbbreviation: %d characters", int(text.size()));
        QString why;
        if (!services_.expandAbbreviation(text, &why)) {
            return QJsonObject{
                {QStringLiteral("ok"), false},
                {QStringLiteral("error"), why.isEmpty() ? QStringLiteral("nothing was expanded") : why}};
        }
        return QJsonObject{{QStringLiteral("ok"), true}};
    });
    server.registerCommand(QStringLiteral("pref"), [this](const QJsonObject& request) {
        // A "settings" that is no object of names and values is a malformed
        // request, not a read of every setting.
        const QJsonValue settings = request.value(QStringLiteral("settings"));
        if (!settings.isUndefined() && !settings.isObject()) {
            return QJsonObject{{QStringLiteral("ok"), false},
                               {QStringLiteral("error"),
                                QStringLiteral("\"settings\" must be an object of setting names and values")}};
        }
        return preferenceValues(parametersOf(request), true);
    });
    server.registerCommand(QStringLiteral("pauseHotKey"), [this](const QJsonObject& request) {
        const QString error = setPauseHotKey(request.value(QStringLiteral("shortcut")).toString());
        if (!error.isEmpty()) {
            return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
        }
        // The key as the current layout labels it, so a caller sees which
        // key the number named.
        const std::shared_ptr<LWKeyboard> keyboard = LWKeyboard::currentKeyboard();
        const QString key = pauseHotKey_.isEnabled() && keyboard
                                ? HotKeyLabels::keyString(pauseHotKey_.keyCode(), *keyboard)
                                : QString();
        return QJsonObject{{QStringLiteral("registered"), pauseHotKey_.isEnabled()},
                           {QStringLiteral("key"), key}};
    });
    server.registerCommand(QStringLiteral("expansionHistory"), [this](const QJsonObject&) {
        Logger::logWithLevel(Logger::Debug, "=== expansion history");
        return QJsonObject{{QStringLiteral("expansionHistory"),
                            services_.expansionHistory ? services_.expansionHistory() : QString()}};
    });
    server.registerCommand(QStringLiteral("frontApplication"),
                           [this, notAvailable](const QJsonObject&) {
                               if (!services_.frontApplication) {
                                   return notAvailable();
                               }
                               return services_.frontApplication();
                           });
    server.registerCommand(QStringLiteral("isPaused"), [this](const QJsonObject&) {
        return QJsonObject{{QStringLiteral("paused"), pausedManually_ || pausedTemporarily_}};
    });
    server.registerCommand(QStringLiteral("setPaused"), [this](const QJsonObject& request) {
        // true or false, or as a command line gives it: 1, 0, yes, no.
        const QJsonValue value = request.value(QStringLiteral("paused"));
        std::optional<bool> wanted;
        if (value.isBool()) {
            wanted = value.toBool();
        } else if (value.isString()) {
            if (const auto text = ShellPreferences::checkedValue(QVariant(false), value.toString())) {
                wanted = text->toBool();
            }
        }
        if (!wanted) {
            return QJsonObject{{QStringLiteral("ok"), false},
                               {QStringLiteral("error"),
                                QStringLiteral("setPaused needs \"paused\": true or false")}};
        }
        setPausedManually(*wanted);
        return QJsonObject{{QStringLiteral("paused"), pausedManually_}};
    });
    server.registerCommand(QStringLiteral("ruleSets"), [this](const QJsonObject&) {
        return QJsonObject{
            {QStringLiteral("sets"), services_.ruleSets ? services_.ruleSets() : QJsonArray{}}};
    });
    server.registerCommand(QStringLiteral("statistics"), [this](const QJsonObject&) {
        return QJsonObject{{QStringLiteral("statistics"),
                            services_.statistics ? services_.statistics() : QString()}};
    });
    server.registerCommand(QStringLiteral("diagnostics"), [this](const QJsonObject&) {
        QJsonObject tags;
        const auto kept = CrashReporting::tags();
        for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
            tags.insert(it.key(), it.value());
        }
        return QJsonObject{
            {QStringLiteral("disabledSummary"), supervisor_->disabledDurationSummary()},
            {QStringLiteral("secureInputSummary"), supervisor_->secureInputDurationSummary()},
            {QStringLiteral("crashReporting"), CrashReporting::isRunning()},
            {QStringLiteral("tags"), tags}};
    });
    server.registerCommand(QStringLiteral("quit"), [this](const QJsonObject&) {
        if (foundation::startInProgress()) {
            // Asked before the start finished: the start ends at its next
            // step, or at the event loop's next turn while it waits for the
            // database (else the start guard ends it), once this answer is
            // written.
            foundation::requestEndDuringStart();
            QTimer::singleShot(0, this, [] { foundation::endHereIfAsked(); });
            return QJsonObject{};
        }
        QTimer::singleShot(0, this, [this] { requestQuit(); });
        return QJsonObject{};
    });
}

void AppController::registerURLCommands(QMURLCommands& commands) {
    commands.registerCommand(
        QStringLiteral("quit"),
        [this](const QUrl&, QMURLOrigin) -> std::optional<QVariant> {
            QTimer::singleShot(0, this, [this] { requestQuit(); });
            return std::nullopt;
        },
        QMURLCommandEffect::Changes);
    commands.registerCommand(
        QStringLiteral("pref"),
        [this](const QUrl& url, QMURLOrigin origin) -> std::optional<QVariant> {
            const QMap<QString, QString> parameters = QMURLCommands::parameterDictionary(url);
            const QJsonObject answer = preferences(parameters, origin == QMURLOrigin::LocalSocket);
            if (answer.contains(QStringLiteral("settings"))) {
                return QVariant(QString::fromUtf8(
                    QJsonDocument(answer.value(QStringLiteral("settings")).toObject())
                        .toJson(QJsonDocument::Indented)));
            }
            if (parameters.isEmpty()) {
                return std::nullopt;
            }
            // What the link could not change is shown, as a command is
            // answered with it.
            QStringList untold;
            for (const QJsonValue& refusal : answer.value(QStringLiteral("refused")).toArray()) {
                untold << refusal.toString();
            }
            if (answer.contains(QStringLiteral("error"))) {
                untold << answer.value(QStringLiteral("error")).toString();
            }
            if (!untold.isEmpty()) {
                return QVariant(QStringLiteral("Quillmate did not change every setting the link "
                                               "named:\n\n%1")
                                    .arg(untold.join(QStringLiteral("\n"))));
            }
            return std::nullopt;
        },
        QMURLCommandEffect::Changes);
}

}  // namespace keystroke::shell
