#pragma once
// The application's model of one running process of the user, and of which
// one is in front. One shared object per process: every lookup of the same
// process, by id, identifier or from the front and focused snapshots, gives
// the same object, which keeps what it has learnt about its process for its
// life. A process is identified by its id and its start time, so a process
// that was relaunched, or a new process that got a reused id, is another
// object.
//
// The front and focused process are asked on every keystroke, so they answer
// from snapshots that a worker refreshes at most every 0.1 s (0.05 s after a
// failed focus read); only the very first front read asks the desktop on the
// caller's thread.
#include <sys/types.h>

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/QMNotificationCenter.h"

// Identity of a process: its id and its start time in ticks since boot.
struct LWProcessSerialNumber {
    pid_t pid = 0;
    std::uint64_t startTicks = 0;
    bool operator==(const LWProcessSerialNumber&) const = default;
};

// Posts LWProcessChangeNotification: processChanged("started" | "ended" |
// "front"), always queued to the main loop, so observers run after the event
// that caused it has been handled.
class LWProcessEvents : public QObject {
    Q_OBJECT
  public:
    static LWProcessEvents* instance();
  Q_SIGNALS:
    void processChanged(const QString& change);
};

// The window the user's keys go to, as its one owner (the keystroke road's
// front tracker) last read it. Under a window manager that is the top-level
// client named in _NET_ACTIVE_WINDOW, without one the client window holding
// the keyboard focus; a window of this application holding the keyboard
// wins over both.
struct LWFrontWindow {
    unsigned long window = 0;  // 0 when no window is known
    pid_t pid = -1;            // -1 when the window names no process
    // The window class (else instance name, else executable): what the
    // per-application settings and set assignments are keyed by.
    QString applicationName;
    bool operator==(const LWFrontWindow&) const = default;
};

class LWProcess : public std::enable_shared_from_this<LWProcess> {
  public:
    using Pointer = std::shared_ptr<LWProcess>;

    // The owner of "which window do the keys go to" publishes each new
    // reading here. From the first one on, the front, focused and effective
    // process answer from it, so that the settings an expansion goes by, the
    // status and the matcher all name the same window; the snapshots below
    // answer only in a process without that owner (tools, tests).
    static void publishFront(const LWFrontWindow& front);
    static std::optional<LWFrontWindow> publishedFront();

    // The three notions of the current application.
    static Pointer frontProcess();
    static Pointer focusedProcess();
    static bool shouldUseFocusedProcess();
    // Focused (when per-application set assignments are in use), else front,
    // else the application itself: never nothing.
    static Pointer effectiveProcess();
    static Pointer currentProcess();

    // One process per application with a window, in the desktop's order,
    // followed by the application itself when it has none.
    static std::vector<Pointer> allProcesses();
    static QString processListForDiagnosticsReport();

    static Pointer processWithSerialNumber(LWProcessSerialNumber serialNumber);
    static Pointer processWithPID(pid_t pid);
    static Pointer processWithSignature(std::uint32_t signature);
    static Pointer processWithSignatureString(const QString& signature);
    static Pointer processWithIdentifier(const QString& identifier);
    static Pointer cachedProcessWithSerialNumber(LWProcessSerialNumber serialNumber);
    static void cleanupCache();
    static std::size_t cacheSize();

    static void applicationStarted();
    static void applicationEnded();
    static std::uint64_t applicationLaunchStartEndCount();
    static void installNotifications();

    // Seams. The refreshes of the snapshots run through the dispatcher (a
    // worker of the global thread pool unless a test queues them itself).
    // Whether per-application set assignments are in use comes from the rule
    // and set model, the "disableFocusedProcess" option from the settings;
    // both answer false until they are wired.
    using Dispatcher = std::function<void(std::function<void()>)>;
    static void setDispatcher(Dispatcher dispatcher);
    static void setSetAssignmentsInUseHook(std::function<bool()> hook);
    static void setDisableFocusedProcessHook(std::function<bool()> hook);
    // Forgets the cache, the snapshots and the current process, for tests
    // that install other desktop services.
    static void resetForTesting();

    explicit LWProcess(LWProcessSerialNumber serialNumber);
    ~LWProcess();
    LWProcess(const LWProcess&) = delete;
    LWProcess& operator=(const LWProcess&) = delete;

    LWProcessSerialNumber serialNumber() const { return psn_; }
    // The process id while the process runs, 0 once it has ended.
    pid_t unixPID() const;
    bool isStillRunning() const;
    bool isSameProcess(LWProcessSerialNumber serialNumber) const { return psn_ == serialNumber; }

    QString name();
    QString displayName();
    QString appName();
    // Four-character creator codes do not exist here: the signature is empty
    // and 0 for every process.
    QString signatureString();
    std::uint32_t signature();
    QString signatureHexString();
    // The window class of the application's windows, else its executable's
    // file name: what per-application settings are keyed by.
    QString identifier();
    QString platform();
    QString path();
    bool isBackgroundOnly();
    QString version();
    int majorVersionNumber();
    bool isAtLeastVersion(const QString& version);
    QDateTime launchDate();
    double secondsRunning();
    double cpuTime();
    bool isFrontProcess();
    bool isEffectiveProcess();

    QVariant infoForKey(const QString& key);
    void setInfoForKey(const QVariant& value, const QString& key);
    QVariant info() { return infoForKey(QString()); }
    void setInfo(const QVariant& value) { setInfoForKey(value, QString()); }

    bool isEqual(const LWProcess* other) const { return other && other->psn_ == psn_; }
    std::size_t hash() const { return std::size_t(psn_.pid) + std::size_t(psn_.startTicks); }
    int compare(LWProcess& other);
    QString description();
    QString detailedDescription();

    // Control of the process.
    // Asks the application to quit (its windows to close, or SIGTERM when it
    // has none), then kills it, waiting at most the time-out for each phase.
    bool quitRunningApplicationWithTimeout(double timeoutSeconds);
    void quit();
    // SIGKILL, only while the id still belongs to this process.
    bool forceQuit();
    void wakeUp();
    void setHidden(bool hidden);
    void setFrontProcess();
    void setFrontProcessFrontWindowOnly();
    void temporarilySwitchOut();
    // Waits until the application answers a ping of its window, at most the
    // time-out; true when it answered or has no window that takes pings.
    bool waitUntilResponding(double timeoutSeconds);

    // Events sent to another application. There is no event manager here:
    // the event sent with a reply serves only to wait until the application
    // has handled it, which is waiting until it answers a ping; of the events
    // sent without one, quit ('aevt'/'quit') asks its windows to close, and
    // the others have no receiver and are logged and dropped.
    void sendAppleEventClassEventIDTimeout(const QString& eventClass, const QString& eventID,
                                           double timeoutSeconds);
    void sendAppleEventClassEventID(const QString& eventClass, const QString& eventID);
    void sendAppleEventClassEventIDParameter(const QString& eventClass, const QString& eventID,
                                             const QString& parameter);

    // Observing the application's user-interface events. No desktop here
    // reports them per application, so the observer cannot be created: the
    // attempt is logged once per process object and no
    // LWProcessUINotification is ever posted.
    void installAXObserver();
    void addAXNotification(const QString& notification);
    void removeAXNotification(const QString& notification);
    void unregisterAXNotifications();
    bool hasAXObserver() const { return false; }

  private:
    struct WindowFacts {
        bool found = false;
        QString className;
    };
    WindowFacts windowFacts();

    const LWProcessSerialNumber psn_;
    QMutex mutex_;  // guards the cached facts and the info store
    std::optional<QString> name_, displayName_, appName_, path_, version_;
    std::optional<QString> className_;
    std::optional<QDateTime> launchDate_;
    std::optional<QVariantMap> customInfo_;
    bool axObserverTried_ = false;
};

struct LWProcessSerialNumberHash {
    std::size_t operator()(const LWProcessSerialNumber& psn) const {
        return std::hash<std::uint64_t>()((std::uint64_t(psn.pid) << 40) ^ psn.startTicks);
    }
};
