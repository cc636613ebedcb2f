#pragma once
// The update check: a timer on the user's schedule, an idle and full-screen
// gate, a worker per check that calls the counters (only when the user agreed
// to share) and reads the version file, and a completion on the main thread
// that offers a newer version. LWVersionChecker holds the logic and asks
// through overridable operations for addresses, delays and presentation;
// QMVersionChecker is this application's answer to them.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "foundation/LWDefaults.h"
#include "updates/UpdateFetch.h"
#include "updates/UsageQuery.h"

namespace platform {
class Clock;
}

namespace updates {

// A one-shot timer; a fake in tests records what was armed.
class UpdateTimer {
  public:
    virtual ~UpdateTimer() = default;
    // Replaces any armed timer.
    virtual void arm(double seconds, std::function<void()> fired) = 0;
    virtual void cancel() = 0;
};

// The timer the checker uses unless given another: a Qt timer on the
// calling thread's event loop that also holds waits longer than Qt's limit.
std::shared_ptr<UpdateTimer> makeEventLoopUpdateTimer();

// The new-version alert's texts and its four buttons' results.
struct NewVersionAlert {
    QString messageText;
    QString informativeText;
    QString downloadButton;  // result 1; Return does not press it
    QString skipButton;      // result 0
    QString notNowButton;    // result -1
    QString whatsNewButton;  // result 1002
};
enum AlertResult : int { AlertDownload = 1, AlertSkip = 0, AlertNotNow = -1, AlertWhatsNew = 1002 };

// Shows the alert without waiting and reports the pressed button later.
class AlertPresenter {
  public:
    virtual ~AlertPresenter() = default;
    // True while the list window shows another sheet: no alert then.
    virtual bool showsOtherSheet() { return false; }
    virtual void present(const NewVersionAlert& alert, std::function<void(int result)> done) = 0;
};

struct CheckerEnvironment {
    LWDefaults* defaults = nullptr;          // nullptr: LWDefaults::userDefaults()
    const platform::Clock* clock = nullptr;  // nullptr: the installed desktop clock
    // Time that keeps counting while the machine sleeps, for the throttle;
    // empty: CLOCK_BOOTTIME.
    std::function<std::chrono::nanoseconds()> bootTime;
    std::function<double()> idleTime;  // empty: the desktop's idle time
    std::function<bool()> fullScreen;  // empty: the active window is full screen
    std::shared_ptr<UpdateTimer> timer;        // empty: a Qt timer
    std::shared_ptr<UpdateServer> server;      // empty: https to the host setting
    std::shared_ptr<UsageSource> usage;        // empty: no sets known
    std::function<UsageFacts()> facts;         // empty: os-release, language, crashes
    std::function<bool(const QString&)> hasOption;          // empty: QMOptions::hasOption
    std::function<void(const QString&)> updateAppSettings;  // empty: LWAppSettings
    std::shared_ptr<AlertPresenter> presenter;              // empty: no alert shown
    QString currentVersion;  // empty: the application's version
    QString systemVersion;   // empty: os-release's VERSION_ID
    // Tests: the check body runs on the calling thread (its completion is
    // still posted to the event loop).
    bool synchronousChecks = false;
    double pauseBeforeCounters = 0.25;
};

class LWVersionChecker : public QObject, public LWDefaultObserver {
    Q_OBJECT
  public:
    explicit LWVersionChecker(CheckerEnvironment environment);
    ~LWVersionChecker() override;

    // Arms the timer and runs the counters once; called right after
    // construction (the operations it calls are virtual).
    void start();

    // Overridable answers.
    virtual double updateInterval();
    virtual bool minuteCheckEnabled();
    virtual double minimumIdleTimeBeforeUpdateCheck() { return 120; }
    virtual double delayAfterLaunching() { return 0; }
    virtual void checkNow(bool forced) { checkNowOnlyOnceAndMonce(forced, false); }
    virtual QUrl padURL() { return {}; }
    virtual QString whatsNewURL() { return {}; }
    virtual QString downloadBetaURL() { return {}; }
    virtual QString downloadFinalURL() { return {}; }
    virtual QString counterURL() { return {}; }
    virtual QString monceURL() { return {}; }
    virtual QString onceSuffix() { return {}; }
    virtual QString monceSuffix() { return {}; }
    virtual std::optional<QString> extraExplanation() { return std::nullopt; }
    virtual void downloadAndInstallUpdate();
    virtual void showWhatsNew() {}
    virtual void updateAppSettingsPlist() {}

    void defaultChanged(const QString& key) override;
    void updateTimer();
    void retriggerTimerAfterDelay(double seconds);
    void checkTimerFired();
    void checkNowOnlyOnceAndMonce(bool forced, bool countersOnly);

    // Version file results.
    QString currentVersion() const;
    QString applicationName() const { return QStringLiteral("Quillmate"); }
    std::optional<QString> availableVersion();
    QString releaseDateString();
    bool betaVersionAvailable();
    QString downloadURL();
    bool canSkipVersion() { return true; }
    void setSkipThisVersion(bool skip);
    bool shouldSkipVersion();
    QString packageName();
    QString packageSHA256();
    QString packageSignature();

    // Alert and status line.
    void showNewVersionAlert();
    void handleAlertResult(int result);
    QString versionStatusMessage();
    bool updateAvailable();

    // The alert's presenter, installed by the windows once they exist.
    void setPresenter(std::shared_ptr<AlertPresenter> presenter) {
        environment_.presenter = std::move(presenter);
    }

    // Where the usage figures come from, installed by the set list.
    void setUsageSource(std::shared_ptr<UsageSource> usage) {
        if (usage) environment_.usage = std::move(usage);
    }

    bool checkRunning() const { return checkRunning_; }
    double minimumIdleReduction() const { return minimumIdleReduction_; }
    LWDefaults& defaults() { return *defaults_; }
    UpdateServer& server() { return *environment_.server; }
    const CheckerEnvironment& environment() const { return environment_; }

  Q_SIGNALS:
    // After every completed check (throttled or not), on the main thread.
    void checkCompletedSignal();

  protected:
    bool hasOption(const QString& key);
    QString usageQuery();

  private:
    void threadedCheck(bool forced, bool countersOnly, const QUrl& pad);
    void checkCompleted();
    void callMonceURL();
    void callOnceURL();
    QDateTime wallNow() const;
    std::chrono::nanoseconds bootNow() const;

    CheckerEnvironment environment_;
    std::shared_ptr<platform::Clock> ownedClock_;
    std::shared_ptr<UsageSource> usageSnapshot_;  // read on the main thread for the worker  // the desktop's clock, kept alive
    LWDefaults* defaults_ = nullptr;
    QDateTime launchDate_;
    double minimumIdleReduction_ = 0;
    bool checkRunning_ = false;
    std::atomic<std::int64_t> lastCheckStartTime_{0};  // boot-clock nanoseconds, 0: none yet
    std::uint64_t updateTimerCallCount_ = 0;
    std::mutex timerLock_;
    std::thread worker_;
};

class QMVersionChecker : public LWVersionChecker {
    Q_OBJECT
  public:
    explicit QMVersionChecker(CheckerEnvironment environment);

    // The shared checker; created on first use (start-up) and never destroyed.
    static QMVersionChecker& checker();

    bool minuteCheckEnabled() override;
    // The built-in waits unless the settings name others.
    double delayAfterLaunching() override;
    double minimumIdleTimeBeforeUpdateCheck() override;
    void checkNow(bool forced) override;
    QUrl padURL() override;
    QString whatsNewURL() override;
    QString downloadBetaURL() override;
    QString downloadFinalURL() override;
    QString counterURL() override { return serverAddress() + QStringLiteral("downloads/products/quillmate/once/"); }
    QString monceURL() override { return serverAddress() + QStringLiteral("downloads/products/quillmate/monce/"); }
    QString onceSuffix() override { return QStringLiteral("?") + usageQuery(); }
    QString monceSuffix() override { return QStringLiteral("?") + usageQuery(); }
    std::optional<QString> extraExplanation() override;
    void downloadAndInstallUpdate() override;
    void showWhatsNew() override;
    void updateAppSettingsPlist() override;

    // What the windows do for the alert's and the preferences' buttons.
    void setActions(std::function<void()> download, std::function<void()> whatsNew);

    // "https://host[:port]/".
    QString serverAddress();

  private:
    std::function<void()> downloadAction_;
    std::function<void()> whatsNewAction_;
};

// The update host setting split into host and port.
struct UpdateHost {
    QString host;
    int port = -1;
};
UpdateHost updateHostFrom(LWDefaults& defaults);
FetchPolicy fetchPolicyFrom(LWDefaults& defaults);
qint64 maxTextBytes(LWDefaults& defaults);
qint64 maxPackageBytes(LWDefaults& defaults);
// A wait in seconds from the settings: the stored number when it is one and
// not negative, else the fallback.
double secondsSetting(LWDefaults& defaults, const QString& key, double fallback);

}  // namespace updates
