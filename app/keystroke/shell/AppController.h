#pragma once
// The application controller: what runs between the start of the program
// and its end. It sets up the core's folders and loads the sets, starts the
// status supervision (every 0.75 s) that installs the keyboard capture once
// expansion is possible, answers the control socket (a second start's
// hand-over and the scripting commands), the "quit" and "pref" URL commands,
// keeps the pause state, and shows the status in the tray.
//
// Whatever it drives that other parts of the application build comes in
// through Services, so the controller runs headless in tests with simulated
// parts.
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

#include "keystroke/LWHotKey.h"
#include "keystroke/shell/PauseStates.h"
#include "keystroke/shell/StatusFacts.h"
#include "keystroke/shell/StatusSupervisor.h"
#include "platform/Clock.h"

class QUrl;
class QMURLCommands;
enum class QMURLOrigin;

namespace keystroke::shell {

class ControlServer;

// Where the status shows: the tray icon, or nothing when no tray host runs.
class StatusPresenter {
  public:
    virtual ~StatusPresenter() = default;
    virtual void showStatus(const QString& iconName, const QString& userText) = 0;
    virtual void showMessage(const QString& title, const QString& text) = 0;
    // Whether an icon is shown in a tray right now.
    virtual bool hasTrayIcon() const { return false; }
};

class AppController : public QObject, public StatusFactsSource {
    Q_OBJECT
  public:
    struct Services {
        // The session's part of the status facts (capture, secure input,
        // input method); the controller adds its own state.
        std::function<StatusFacts()> sessionFacts;
        CaptureControl* capture = nullptr;
        StatusPresenter* presenter = nullptr;  // may be null
        // Sets up the core's folders and loads the sets; false when the
        // user's data cannot be reached. Empty: nothing to load.
        std::function<bool(QString* message)> loadSets;
        // Whether the front application disables expansion ("disabled") or
        // asks for no capture at all ("uninstall").
        std::function<std::pair<bool, bool>()> frontApplicationFlags;
        std::function<QString()> frontProcessName;
        // The window the keys go to now and the one the last expansion was
        // made for (the "frontApplication" command).
        std::function<QJsonObject()> frontApplication;
        // Expansion commands of the keystroke engine; empty: not available.
        // Expanding by name answers false with the reason in `why`.
        std::function<bool(const QString& text, QString* why)> expandAbbreviation;
        std::function<void(const QString& reason)> clearTypingBuffer;
        std::function<void()> cancelExpansion;
        std::function<void()> quit;  // empty: quit the application
        // A global hot key's setting changed from outside the preferences
        // window: the hot keys are registered again, as the window does.
        std::function<void()> hotKeysChanged;
        // The preferences window's sync folder ("customSyncFolder" of the
        // settings): the folder now, empty for none; and setting it, an
        // empty path removing it, false with the reason (never the path).
        std::function<QString()> syncFolder;
        std::function<bool(const QString& path, QString* reason)> setSyncFolder;
        // The rule count of each set (header rows left out), for the
        // crash reporter's tags and the "ruleSets" command; and the sets as
        // scripts see them (name, uuid, rule count).
        std::function<QList<int>()> rulesPerSet;
        std::function<QJsonArray()> ruleSets;
        // The usage statistics line.
        std::function<QString()> statistics;
        // What the core knows of its rule database now ("state", with the
        // "reason" of a file not usable now); empty: not told.
        std::function<QJsonObject()> databaseState;
        // Whether the set editor shows a sheet (pause requests of the user
        // and of scripts are refused meanwhile, with a beep).
        std::function<bool()> sheetAttached;
        // Plays a feedback sound ("Up", "Down"); empty: silent.
        std::function<void(const QString& name)> playSound;
        std::function<void()> beep;
        // Empties the typing buffer when a temporary pause starts.
        std::function<void()> clearTypingBufferQuietly;
        // Each status change line, for the report's history.
        std::function<void(const QString& line)> statusChanged;
        // The matched texts of the recent expansions, oldest first, one a
        // line (scripts read them).
        std::function<QString()> expansionHistory;
        // The terminator character of the current whole-word match.
        std::function<QString()> currentTerminator;
        // Why no abbreviation expands now although expansion is on (an
        // input form waits for its answer); empty when nothing waits.
        std::function<QString()> expansionWaits;
        // Quick search with a text, and quick define; empty: the windows
        // are not built yet and the commands say so.
        std::function<void(const QString& text)> quickSearch;
        std::function<void()> quickDefineFromSelection;
        std::function<void()> quickDefineFromClipboard;
    };

    static constexpr std::chrono::milliseconds kStatusInterval{750};

    AppController(Services services, const platform::Clock& clock, QObject* parent = nullptr);
    ~AppController() override;

    static AppController* appController();

    // Start-up: loads the sets, starts the status timer, evaluates the
    // status once. False when the sets could not be loaded (the message says
    // why; the application keeps running without expansion).
    bool continueStartup(QString* message = nullptr);
    // The two halves of continueStartup(), for a start that puts the windows
    // over the sets together in between: the status says "enabled" only
    // once they are there.
    bool loadSetsAtStart(QString* message = nullptr);
    void startStatus();
    // Serves the control commands on the server.
    void registerControlCommands(ControlServer& server);
    // "quit" and "pref" on the URL registry.
    void registerURLCommands(QMURLCommands& commands);

    StatusSupervisor& supervisor() { return *supervisor_; }
    void updateStatus(bool force) { supervisor_->updateStatus(force); }

    bool isPausedManually() const { return pausedManually_; }
    void setPausedManually(bool paused);
    void togglePause() { setPausedManually(!pausedManually_); }
    // A pause request with who sent it: the sound and whether an open sheet
    // refuses it follow the sender. False when it was refused.
    bool togglePauseFrom(PauseSender sender);
    // Lets the next recognised abbreviation pass unexpanded; ended by any
    // toggle (from the keystroke side with PauseSender::PauseEnded).
    void pauseTemporarily();
    // A recognised abbreviation ends a temporary pause instead of expanding:
    // true when one was on (it is over now).
    bool endTemporaryPause();
    // A cancelled expansion ({X}, a cancelled input form, a script that
    // cancelled) ends a temporary pause too, also one the same expansion
    // started: true when one was on.
    bool endTemporaryPauseAfterCancellation();
    bool isPausedTemporarily() const { return pausedTemporarily_; }
    void setActiveWindow(bool active) { activeWindow_ = active; }

    // A second start's arguments: tells the user the application already
    // runs (its window opens once the set editor exists).
    void handleSecondStart(const QStringList& arguments);
    QJsonObject statusReport() const;

    // "pref": without parameters the snapshot of the settings, for a local
    // peer only; otherwise the checked changes. Each value is a text (a
    // link's) or a JSON value read as a QVariant (a command's).
    QJsonObject preferences(const QMap<QString, QString>& parameters, bool localPeer);
    QJsonObject preferenceValues(const QMap<QString, QVariant>& parameters, bool localPeer);

    // The global shortcut that pauses and resumes expansion, from its
    // serialized form ("<modifiers>,<key code>"; empty: none), stored as
    // the setting "pauseHotkey" as "pref" stores it. Answers the reason
    // when it was refused (a form no key makes, another shortcut's key) or
    // could not be registered (the user is told as well), or when the
    // settings could not be saved.
    QString setPauseHotKey(const QString& serialized);
    const LWHotKey& pauseHotKey() const { return pauseHotKey_; }
    // The same hot key, for the setup of the six global hot keys.
    LWHotKey& pauseHotKeyForSetup() { return pauseHotKey_; }

    // The session's facts with the controller's own state added.
    StatusFacts currentFacts() override;

  Q_SIGNALS:
    // Either pause flag changed; paused: one of them is set.
    void pauseStateChanged(bool paused);

  private:
    void requestQuit();

    Services services_;
    const platform::Clock& clock_;
    std::unique_ptr<StatusSupervisor> supervisor_;
    QTimer statusTimer_;
    bool pausedManually_ = false;
    bool pausedTemporarily_ = false;
    bool activeWindow_ = false;
    int secondStarts_ = 0;
    LWHotKey pauseHotKey_;
};

}  // namespace keystroke::shell
